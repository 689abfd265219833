#pragma once

#include <QString>

namespace stowline {

// A byte count for people: unit = floor(log1024(bytes)), at most TB, units
// "B", "KB", "MB", "GB", "TB", `decimals` places (halves rounded up, computed
// in integers: no rounding error at the powers of 1024); "0 B" below one byte.
// The one byte-size formatter: the screens and the command line show one
// decimal, the audit (its report and its screen) two.
inline constexpr int kReportDecimals = 2;
QString formatByteSize(qint64 bytes, int decimals = 1);

} // namespace stowline
