#pragma once

#include "secure_store.h"

#include <QHash>

namespace stowline::platform {

// A secure store that lives only in memory, for headless drivers and tests:
// nothing reaches the disk, and everything is gone when the process ends.
class MemorySecureStore final : public SecureKeyValueStore {
public:
    QCoro::Task<std::optional<QString>> read(QString key) override {
        if (!_values.contains(key)) {
            co_return std::nullopt;
        }
        co_return QString(_values.value(key));
    }
    QCoro::Task<void> write(QString key, QString value) override {
        _values.insert(key, value);
        co_return;
    }
    QCoro::Task<void> remove(QString key) override {
        _values.remove(key);
        co_return;
    }
    const QHash<QString, QString>& values() const { return _values; }

private:
    QHash<QString, QString> _values;
};

} // namespace stowline::platform
