// stowline_system: the host process. One instance per user: a later start
// hands its callback URI to the running one, brings its window to the front
// and ends. The first instance registers the "stowline" URI scheme, owns the
// window, the tray icon and the host's side of the channels, loads the app
// module and runs the event loop.
#include "engine_window.h"
#include "host_runtime.h"
#include "single_instance.h"
#include "url_scheme_registration.h"

#include <QApplication>
#include <QCoreApplication>

#include <cstdio>

using namespace stowline;

namespace {
// A second start needs no display: it only talks to the running instance.
host::SingleInstance::ForwardResult forwardToRunningInstance(int argc, char** argv) {
    QCoreApplication probe(argc, argv);
    host::SingleInstance instance;
    return instance.forwardToRunningInstance(probe.arguments().mid(1), 2000);
}
} // namespace

int main(int argc, char** argv) {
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
    QApplication::setQuitOnLastWindowClosed(false);
    const QStringList arguments = application.arguments().mid(1);

    host::SingleInstance instance;
    if (!instance.listen()) {
        std::fprintf(stderr, "stowline_system: cannot listen for later starts: %s\n",
                     qPrintable(instance.errorString()));
    }
    host::registerUrlScheme(QCoreApplication::applicationFilePath());

    host::HostRuntime runtime(arguments);
    QObject::connect(&instance, &host::SingleInstance::uriReceived, &instance,
                     [&runtime](const QString& uri) { runtime.onForwardedUri(uri); });
    QObject::connect(&instance, &host::SingleInstance::activationRequested, &instance,
                     [&runtime]() { runtime.onActivationRequested(); });
    if (!runtime.start(QCoreApplication::applicationDirPath() + QStringLiteral("/data"))) {
        std::fprintf(stderr, "stowline_system: %s\n", qPrintable(runtime.errorString()));
        return 1;
    }
    return application.exec();
}
