// stowline_system: the host process. One instance per user: a later start
// hands its callback URI to the running one, brings its window to the front
// and ends. The first instance registers the "stowline" URI scheme (a copy
// in a build folder; an installed one has the package's desktop entry), owns
// the window, the tray icon and the host's side of the channels, loads the app
// module and runs the event loop. Installed, it is "stowline-desktop".
#include "engine_window.h"
#include "host_runtime.h"
#include "install_layout.h"
#include "single_instance.h"
#include "url_scheme_registration.h"

#include "stowline/build_config.h"
#include "stowline/build_info.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFileInfo>
#include <QUrl>

#include <cstdio>
#include <cstring>

using namespace stowline;

namespace {
// A second start needs no display: it only talks to the running instance.
host::SingleInstance::ForwardResult forwardToRunningInstance(int argc, char** argv) {
    QCoreApplication probe(argc, argv);
    host::SingleInstance instance;
    return instance.forwardToRunningInstance(probe.arguments().mid(1), 2000);
}

// --version and --help answer without a display or a running instance.
bool answeredOnTheSpot(int argc, char** argv) {
    if (argc != 2) {
        return false;
    }
    const QByteArray name = QFileInfo(QString::fromLocal8Bit(argv[0])).fileName().toLocal8Bit();
    if (std::strcmp(argv[1], "--version") == 0) {
        std::printf("%s %s\n", name.constData(), build::versionLine());
        return true;
    }
    if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
        std::printf("Usage: %s [stowline:LINK]\n"
                    "Starts the Stowline window, or brings the running one to the front and\n"
                    "hands it the link (the browser sign-in's return).\n\n"
                    "  --version  the version and the build's commit\n"
                    "  --help     this text\n",
                    name.constData());
        return true;
    }
    return false;
}
} // namespace

int main(int argc, char** argv) {
    if (answeredOnTheSpot(argc, argv)) {
        return 0;
    }
    switch (forwardToRunningInstance(argc, argv)) {
    case host::SingleInstance::ForwardResult::Forwarded:
        return 0;
    case host::SingleInstance::ForwardResult::Refused:
        return 1; // said why on standard error
    case host::SingleInstance::ForwardResult::NoInstance:
        break;
    }
#ifdef Q_OS_LINUX
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
        qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        // Qt would abort; say why and end as any failed window does.
        std::fprintf(stderr, "stowline_system: the window cannot be made: no display "
                             "(neither DISPLAY nor WAYLAND_DISPLAY is set)\n");
        return 1;
    }
#endif
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Stowline"));
    QApplication::setApplicationVersion(QString::fromLatin1(build::versionNumber()));
    // The installed desktop entry's name, so the desktop shows its icon and
    // name for the window.
    QGuiApplication::setDesktopFileName(QString::fromLatin1(build::appId()));
    QApplication::setQuitOnLastWindowClosed(false);
    const QStringList arguments = application.arguments().mid(1);

    host::SingleInstance instance;
    if (!instance.listen()) {
        std::fprintf(stderr, "stowline_system: cannot listen for later starts: %s\n",
                     qPrintable(instance.errorString()));
    }
    const host::AppModuleLocation module = host::locateAppModule(
        QCoreApplication::applicationDirPath(), host::installedModuleFolderFromBin());
    if (!module.installed) {
        host::registerUrlScheme(QCoreApplication::applicationFilePath());
    }

    host::HostRuntime runtime(arguments);
    const bool reportLinks = qEnvironmentVariableIsSet("STOWLINE_REPORT_LINKS");
    QObject::connect(&instance, &host::SingleInstance::uriReceived, &instance,
                     [&runtime, reportLinks](const QString& uri) {
                         if (reportLinks) {
                             // Without its query: a sign-in's code stays out of logs.
                             const QUrl url(uri);
                             std::printf(
                                 "link received: %s\n",
                                 qPrintable(url.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment |
                                                         QUrl::RemoveUserInfo)
                                                .toString()));
                             std::fflush(stdout);
                         }
                         runtime.onForwardedUri(uri);
                     });
    QObject::connect(&instance, &host::SingleInstance::activationRequested, &instance,
                     [&runtime]() { runtime.onActivationRequested(); });
    if (!runtime.start(module.folder)) {
        std::fprintf(stderr, "stowline_system: %s\n", qPrintable(runtime.errorString()));
        return 1;
    }
    return application.exec();
}
