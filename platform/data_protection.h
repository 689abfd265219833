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
    // For a new sign-in: when the key that sealed the data so far is missing
    // where it is kept (KeyMissingError), makes a new one and returns true;
    // what was sealed under the old key can then no longer be opened here.
    // False when the key is there. Throws KeyUnavailableError when the key's
    // keeper does not answer.
    virtual QCoro::Task<bool> replaceMissingKey() { co_return false; }
};

} // namespace stowline::platform
