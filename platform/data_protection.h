#pragma once

#include <QByteArray>
#include <QCoroTask>

namespace stowline::platform {

// Protects byte strings so that only the current user can open them again.
// Both operations throw PlatformError; unprotect() never returns garbage for a
// tampered, truncated or foreign blob.
class DataProtection {
public:
    virtual ~DataProtection() = default;
    virtual QCoro::Task<QByteArray> protect(QByteArray plain) = 0;
    virtual QCoro::Task<QByteArray> unprotect(QByteArray blob) = 0;
};

} // namespace stowline::platform
