/*
 * Builds the host's half of the running instance and starts the app module inside it. The
 * constructor joins two messengers, one for the host's channels and one for the app; start() then
 * fills the module registry, makes the channel handlers and the window, loads the library and
 * calls its entry point. When loading or starting the app fails, start() leaves the reason in
 * _error and this object still owns what was made so far. Forwarded links and activations do
 * nothing until start() has made the objects they go to.
 */
#include "host_runtime.h"

#include "app/app_module.h"
#include "dpapi_channel_handler.h"
#include "engine/engine_context.h"
#include "engine/method_channel.h"
#include "engine_window.h"
#include "host_channels.h"
#include "platform/platform_folders.h"
#include "platform/private_files.h"
#include "platform/protection_factory.h"
#include "platform/secure_store.h"
#include "platform/url_launcher.h"

#include <QDir>

namespace stowline::host {

HostRuntime::HostRuntime(QStringList arguments)
    : _arguments(std::move(arguments))
    , _messenger(std::make_unique<engine::BinaryMessenger>())
    , _appMessenger(std::make_unique<engine::BinaryMessenger>())
    , _modules(std::make_unique<engine::NativeModuleRegistry>()) {
    engine::BinaryMessenger::connectPeers(*_messenger, *_appMessenger);
}

HostRuntime::~HostRuntime() {
    // The app goes first, while the window and the messenger it uses exist.
    if (_library.isLoaded()) {
        using Shutdown = void (*)();
        // Runs whenever the library is loaded, so also after start() returned false because the
        // entry point failed. A module without this symbol is let go without a call.
        if (auto shutdown = reinterpret_cast<Shutdown>(_library.resolve(kStowlineAppShutdown))) {
            shutdown();
        }
    }
    // The remaining members go in reverse order of declaration, so the tray channel outlives the
    // window that was given a bare pointer to it.
    _window.reset();
}

bool HostRuntime::start(const QString& moduleFolder) {
    auto& folders = platform::systemFolders();
    // The secure store, its key file and the database live here.
    if (const auto failure = platform::ensurePrivateDirectory(folders.dataFolder())) {
        // Not fatal: the failure is logged and the start goes on with the same folder.
        qWarning("stowline_system: %s", qPrintable(*failure));
    }
    auto protection = platform::makeUserDataProtection(folders.dataFolder());
    if (!_modules->get<platform::SecureKeyValueStore>(QStringLiteral("secure_storage"))) {
        _modules->add<platform::SecureKeyValueStore>(
            QStringLiteral("secure_storage"),
            platform::makeSecureStore(folders.dataFolder(), protection));
    }
    // The registry takes a shared pointer, but the launcher is owned elsewhere; the empty deleter
    // keeps the last release from deleting it.
    if (!_modules->get<platform::UrlLauncher>(QStringLiteral("url_launcher"))) {
        // The system's launcher lives for the process.
        _modules->add<platform::UrlLauncher>(
            QStringLiteral("url_launcher"),
            std::shared_ptr<platform::UrlLauncher>(&platform::systemUrlLauncher(),
                                                   [](platform::UrlLauncher*) {}));
    }

    // The channels get their handlers before the entry point runs, so calls the app makes while it
    // starts find them in place.
    _dpapiChannel =
        std::make_unique<engine::MethodChannel>(*_messenger, QStringLiteral("stowline/dpapi"));
    registerDpapiHandler(*_dpapiChannel, protection);
    _deepLinkChannel =
        std::make_unique<engine::MethodChannel>(*_messenger, QStringLiteral("stowline/deeplink"));
    _deepLink = std::make_unique<DeepLinkHost>(*_deepLinkChannel, _arguments);

    applySceneRenderer();
    _window = std::make_unique<EngineWindow>();
    _trayChannel =
        std::make_unique<engine::MethodChannel>(*_messenger, QStringLiteral("stowline/tray"));
    registerTrayHandler(*_trayChannel, *_window);
    _window->setTrayChannel(_trayChannel.get());

    // QLibrary adds the platform's suffix and, on Linux, also tries the "lib" prefix, so "/app"
    // can already load libapp.so. If both names fail, the error text is that of the second.
    for (const QString& candidate : QStringList{moduleFolder + QStringLiteral("/app"),
                                                moduleFolder + QStringLiteral("/libapp")}) {
        _library.setFileName(candidate);
        if (_library.load()) {
            break;
        }
    }
    if (!_library.isLoaded()) {
        _error = QStringLiteral("the app module cannot be loaded: ") + _library.errorString();
        return false;
    }
    using Entry = int (*)(engine::EngineContext*);
    auto entry = reinterpret_cast<Entry>(_library.resolve(kStowlineAppEntry));
    if (!entry) {
        _error = QStringLiteral("the app module has no entry point");
        return false;
    }
    // Kept in a member, not on the stack, so the address given to the entry point stays valid
    // after it returns.
    _context = std::make_unique<engine::EngineContext>(
        engine::EngineContext{_appMessenger.get(), _modules.get(), _window.get()});
    if (entry(_context.get()) != 0) {
        _error = QStringLiteral("the app module did not start (see the lines above)");
        return false;
    }
    // An entry point can answer 0 and still leave the window empty, so the content is checked
    // before showing.
    if (!_window->rootObject()) {
        _error = QStringLiteral("the app module made no window content");
        return false;
    }
    _window->showWhenReady();
    return true;
}

void HostRuntime::onForwardedUri(const QString& uri) {
    if (_deepLink) {
        _deepLink->onForwardedUri(uri);
    }
}

void HostRuntime::onActivationRequested() {
    if (_window) {
        _window->showWindow();
    }
}

} // namespace stowline::host
