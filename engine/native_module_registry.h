#pragma once

#include <QHash>
#include <QString>

#include <any>
#include <memory>

namespace stowline::engine {

// The native extension modules the host hands to the app module: platform
// services (secure store, folders, URL launcher, ...) under a name, each behind
// its interface type. Tests register fakes under the same names.
class NativeModuleRegistry {
public:
    template <typename Interface> void add(const QString& name, std::shared_ptr<Interface> module) {
        _modules.insert(name, std::any(std::move(module)));
    }

    // The module of that name and interface, or null.
    template <typename Interface> std::shared_ptr<Interface> get(const QString& name) const {
        const auto it = _modules.constFind(name);
        if (it == _modules.cend()) {
            return nullptr;
        }
        if (const auto* module = std::any_cast<std::shared_ptr<Interface>>(&*it)) {
            return *module;
        }
        return nullptr;
    }

    bool contains(const QString& name) const { return _modules.contains(name); }
    QStringList names() const { return _modules.keys(); }

private:
    QHash<QString, std::any> _modules;
};

} // namespace stowline::engine
