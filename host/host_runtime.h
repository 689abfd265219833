#pragma once

#include <QLibrary>
#include <QString>
#include <QStringList>

#include <memory>

namespace stowline::engine {
class BinaryMessenger;
class MethodChannel;
class NativeModuleRegistry;
struct EngineContext;
} // namespace stowline::engine

namespace stowline::host {

class DeepLinkHost;
class EngineWindow;

// Everything the running instance owns: both ends of the messenger, the
// native modules, the host's channel handlers, the window and the loaded app
// module.
class HostRuntime {
public:
    explicit HostRuntime(QStringList arguments);
    ~HostRuntime();
    HostRuntime(const HostRuntime&) = delete;
    HostRuntime& operator=(const HostRuntime&) = delete;

    // Makes the window, loads the app module from `moduleFolder` (the "data"
    // folder beside the executable) and starts it. False with `error` set
    // when the window or the module cannot be made.
    bool start(const QString& moduleFolder);
    QString errorString() const { return _error; }

    // A callback URI forwarded by a second start: kept for the app and sent
    // to it. (The activation that comes with it shows the window.)
    void onForwardedUri(const QString& uri);
    void onActivationRequested();

    EngineWindow* window() const { return _window.get(); }
    // The native modules handed to the app; a test may add its own before
    // start() (one that start() would add is then kept).
    engine::NativeModuleRegistry& modules() const { return *_modules; }
    engine::MethodChannel& trayChannel() const { return *_trayChannel; }

private:
    QStringList _arguments;
    QString _error;
    std::unique_ptr<engine::BinaryMessenger> _messenger;
    std::unique_ptr<engine::BinaryMessenger> _appMessenger;
    std::unique_ptr<engine::NativeModuleRegistry> _modules;
    std::unique_ptr<engine::MethodChannel> _dpapiChannel;
    std::unique_ptr<engine::MethodChannel> _deepLinkChannel;
    std::unique_ptr<DeepLinkHost> _deepLink;
    std::unique_ptr<engine::MethodChannel> _trayChannel;
    std::unique_ptr<EngineWindow> _window;
    std::unique_ptr<engine::EngineContext> _context;
    QLibrary _library;
};

} // namespace stowline::host
