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
};

} // namespace stowline::platform
