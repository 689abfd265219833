// stowline_system: the host process. One instance per user: a later start
// hands its callback URI to the running one and ends. The first instance owns
// the engine side of the channels and the platform services, registers the
// "stowline" URI scheme, loads the app module and runs the event loop.
#include "app/app_module.h"
#include "dpapi_channel_handler.h"
#include "engine/engine_context.h"
#include "engine/method_channel.h"
#include "host_channels.h"
#include "platform/platform_folders.h"
#include "platform/protection_factory.h"
#include "platform/secure_store.h"
#include "single_instance.h"
#include "url_scheme_registration.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibrary>

#include <cstdio>

using namespace stowline;

namespace {
// Until the desktop window arrives the host runs headless: showing and hiding
// have nothing to act on, and quitting ends the event loop.
class HeadlessWindow final : public host::HostWindow {
public:
    void showWindow() override {}
    void hideToTray() override {}
    void forceQuit() override { QCoreApplication::exit(0); }
};
} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Stowline"));
    const QStringList arguments = application.arguments().mid(1);

    host::SingleInstance instance;
    if (instance.forwardToRunningInstance(arguments, 2000)) {
        return 0;
    }
    if (!instance.listen()) {
        std::fprintf(stderr, "stowline_system: cannot listen for later starts: %s\n",
                     qPrintable(instance.errorString()));
    }
    host::registerUrlScheme(QCoreApplication::applicationFilePath());

    // The host's and the app module's ends of the engine's messenger.
    engine::BinaryMessenger messenger;
    engine::BinaryMessenger appMessenger;
    engine::BinaryMessenger::connectPeers(messenger, appMessenger);
    engine::NativeModuleRegistry modules;
    auto& folders = platform::systemFolders();
    auto protection = platform::makeUserDataProtection(folders.dataFolder());
    modules.add<platform::SecureKeyValueStore>(
        QStringLiteral("secure_storage"),
        platform::makeSecureStore(folders.dataFolder(), protection));

    engine::MethodChannel dpapi(messenger, QStringLiteral("stowline/dpapi"));
    host::registerDpapiHandler(dpapi, protection);
    engine::MethodChannel deepLinkChannel(messenger, QStringLiteral("stowline/deeplink"));
    host::DeepLinkHost deepLink(deepLinkChannel, arguments);
    QObject::connect(&instance, &host::SingleInstance::uriReceived, &instance,
                     [&deepLink](const QString& uri) { deepLink.onForwardedUri(uri); });
    HeadlessWindow window;
    engine::MethodChannel tray(messenger, QStringLiteral("stowline/tray"));
    host::registerTrayHandler(tray, window);

    const QString dir = QCoreApplication::applicationDirPath();
    QLibrary library;
    for (const QString& candidate :
         QStringList{dir + QStringLiteral("/data/app"), dir + QStringLiteral("/app")}) {
        library.setFileName(candidate);
        if (library.load()) {
            break;
        }
    }
    if (!library.isLoaded()) {
        std::fprintf(stderr, "stowline_system: the app module cannot be loaded: %s\n",
                     qPrintable(library.errorString()));
        return 1;
    }
    using Entry = int (*)(engine::EngineContext*);
    auto entry = reinterpret_cast<Entry>(library.resolve(kStowlineAppEntry));
    static engine::EngineContext context{&appMessenger, &modules, nullptr};
    if (!entry || entry(&context) != 0) {
        std::fprintf(stderr, "stowline_system: the app module did not start\n");
        return 1;
    }
    return application.exec();
}
