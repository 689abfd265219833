#pragma once

#include "audit/cleanup_report_service.h"

#include <QByteArray>

#include <optional>

namespace stowline {

// A finished audit report as it is kept between runs (JSON, every field of
// the report), and read back. Reading takes only what it wrote: anything
// else gives nothing, never a half report.
namespace KeptReport {

QByteArray encode(const CleanupAuditReport& report);
std::optional<CleanupAuditReport> decode(const QByteArray& body);

} // namespace KeptReport

} // namespace stowline
