// stowline_system: the host process. It owns the engine side of the channels
// and the platform services, loads the app module and runs the event loop.
#include "app/app_module.h"
#include "dpapi_channel_handler.h"
#include "engine/engine_context.h"
#include "engine/method_channel.h"
#include "platform/platform_folders.h"
#include "platform/protection_factory.h"
#include "platform/secure_store.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibrary>

#include <cstdio>

using namespace stowline;

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Stowline"));

    engine::BinaryMessenger messenger;
    engine::NativeModuleRegistry modules;
    auto& folders = platform::systemFolders();
    auto protection = platform::makeUserDataProtection(folders.dataFolder());
    modules.add<platform::SecureKeyValueStore>(QStringLiteral("secure_storage"),
                                               platform::makeSecureStore(folders.dataFolder(), protection));

    engine::MethodChannel dpapi(messenger, QStringLiteral("stowline/dpapi"));
    host::registerDpapiHandler(dpapi, protection);

    const QString dir = QCoreApplication::applicationDirPath();
    QLibrary library;
    for (const QString& candidate : QStringList
         {dir + QStringLiteral("/data/app"), dir + QStringLiteral("/app")}) {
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
    static engine::EngineContext context{&messenger, &modules, nullptr};
    if (!entry || entry(&context) != 0) {
        std::fprintf(stderr, "stowline_system: the app module did not start\n");
        return 1;
    }
    return application.exec();
}
