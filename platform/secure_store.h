#pragma once

#include <QCoroTask>
#include <QString>

#include <optional>

namespace stowline::platform {

// A per-user store of text values under text keys, every value protected at
// rest. Operations throw PlatformError when the store itself fails.
class SecureKeyValueStore {
public:
    virtual ~SecureKeyValueStore() = default;
    virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    virtual QCoro::Task<void> write(QString key, QString value) = 0;
    virtual QCoro::Task<void> remove(QString key) = 0;
    // A new sign-in: when the store cannot be opened because the keyring
    // answers but no longer holds its key (KeyMissingError), a new key is
    // made, the old store is kept aside under a dated name (never deleted)
    // and the store starts empty. Returns where the old store was kept, or
    // nothing when the store was readable (or there was none). Throws
    // KeyUnavailableError when the keyring does not answer.
    virtual QCoro::Task<std::optional<QString>> startOverIfKeyMissing() { co_return std::nullopt; }
};

} // namespace stowline::platform
