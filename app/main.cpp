// The app module's entry point.
#include "app_module.h"

#include "base/clock.h"
#include "database/connection.h"
#include "database/database.h"
#include "engine/engine_context.h"
#include "platform/file_manager.h"
#include "platform/url_launcher.h"
#include "presentation/views/app_shell.h"
#include "qml_types.h"
#include "shell/stowline_app.h"
#include "theme/icon_font.h"
#include "theme/system_color_scheme.h"
#include "theme/theme_controller.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QQuickView>

namespace {
// Everything the running app owns, declared so that later members depend on earlier ones: the
// coordinator is built on the database, the theme on the colour scheme, the shell on the
// coordinator. The view comes from the host's context and is only watched; QPointer turns null if
// it is destroyed elsewhere.
struct AppModule {
    std::unique_ptr<stowline::AppDatabase> database;
    std::unique_ptr<stowline::StowlineAppCoordinator> coordinator;
    std::unique_ptr<stowline::SystemColorScheme> colorScheme;
    std::unique_ptr<stowline::ThemeController> theme;
    std::unique_ptr<stowline::AppShell> shell;
    QPointer<QQuickView> view;
};

// A missing font is only logged, and the start goes on.
void loadIconFont() {
    if (stowline::IconFont::load().isEmpty()) {
        qWarning() << "Stowline: the Material Icons font is missing; icons show as their names";
    }
}

AppModule module;

// Prefers a launcher registered with the engine under "url_launcher" and falls back to the system
// one, so the result has a launcher even when the context has no module registry.
stowline::UiServices desktopServices(const stowline::engine::EngineContext& context) {
    std::shared_ptr<stowline::platform::UrlLauncher> launcher;
    if (context.modules) {
        launcher =
            context.modules->get<stowline::platform::UrlLauncher>(QStringLiteral("url_launcher"));
    }
    if (!launcher) {
        // The system launcher is handed out by reference and not owned here, so the empty deleter
        // lets it share the pointer type without being deleted with the last copy.
        launcher = std::shared_ptr<stowline::platform::UrlLauncher>(
            &stowline::platform::systemUrlLauncher(), [](stowline::platform::UrlLauncher*) {});
    }
    stowline::UiServices ui;
    ui.copyToClipboard = [](const QString& text) {
        if (auto* clipboard = QGuiApplication::clipboard()) {
            clipboard->setText(text);
        }
    };
    // Captured by value, so a launcher from the registry lives at least as long as this callback.
    ui.openUrl = [launcher](const QUrl& url) { launcher->openUrl(url); };
    ui.revealInFileManager = [](const QString& path) {
        return stowline::platform::revealInFileManager(path);
    };
    return ui;
}

} // namespace

// Tears down in the reverse order of construction, so nothing outlives what it refers to. A
// repeated call does nothing more, since each pointer is null after the first.
extern "C" void stowline_app_shutdown() {
    // The screens go first: they refer to the shell and the theme.
    if (module.view) {
        // An empty source makes the view delete its root object, and with it the bindings that
        // read the shell and the theme.
        module.view->setSource(QUrl());
        module.view->engine()->collectGarbage();
        module.view = nullptr;
    }
    // Cleared before the objects are freed, so QML never finds a pointer to a deleted one.
    stowline::qml::Singletons::shell = nullptr;
    stowline::qml::Singletons::theme = nullptr;
    module.shell.reset();
    module.theme.reset();
    module.colorScheme.reset();
    module.coordinator.reset();
    module.database.reset();
}

// Returns 0 once the app is set up and 1 when the context or the application is absent or the main
// QML fails to load. It starts no event loop; the host runs that.
extern "C" int stowline_app_main(stowline::engine::EngineContext* context) {
    if (!context || !QCoreApplication::instance()) {
        qWarning() << "Stowline: the app module needs an engine context and a running application";
        return 1;
    }

    // The connection is lazy: the file opens at the first statement, on the
    // database's own worker thread.
    module.database = std::make_unique<stowline::AppDatabase>(stowline::openConnection());
    module.coordinator = std::make_unique<stowline::StowlineAppCoordinator>(
        *module.database, *context, stowline::Clock::system());
    // Connected before start() so that state changes made while starting are logged too. The
    // coordinator is also the receiver, which ends the connection with it.
    QObject::connect(module.coordinator.get(), &stowline::StowlineAppCoordinator::flowStateChanged,
                     module.coordinator.get(), []() {
                         qDebug().noquote()
                             << "Stowline:" << stowline::toString(module.coordinator->flowState());
                     });
    module.coordinator->start();

    // With no QQuickView in the context the coordinator runs without a user interface, and the
    // theme and shell stay null.
    if (auto* view = qobject_cast<QQuickView*>(context->view)) {
        loadIconFont();
        // Qt Quick Controls takes its style when first imported, so this has to come before the
        // QML is loaded.
        QQuickStyle::setStyle(QStringLiteral("Material"));
        module.colorScheme = std::make_unique<stowline::SystemColorScheme>();
        module.theme = std::make_unique<stowline::ThemeController>(module.colorScheme.get());
        module.shell =
            std::make_unique<stowline::AppShell>(*module.coordinator, desktopServices(*context));
        module.shell->setShownByWindow(true);
        module.view = view;
        view->setTitle(QStringLiteral("Stowline"));
        view->setResizeMode(QQuickView::SizeRootObjectToView);
        // Both singletons and the import path must be in place before setSource(), which creates
        // the screens that use them.
        stowline::qml::Singletons::shell = module.shell.get();
        stowline::qml::Singletons::theme = module.theme.get();
        view->engine()->addImportPath(QStringLiteral("qrc:/stowline"));
        view->setSource(QUrl(QStringLiteral("qrc:/stowline/Stowline/Main.qml")));
        if (view->status() != QQuickView::Ready) {
            for (const auto& error : view->errors()) {
                qWarning().noquote() << "Stowline:" << error.toString();
            }
            return 1;
        }
    }

    // aboutToQuit comes while the application object still exists, so the Qt objects held in the
    // global are destroyed before it rather than at static destruction.
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, qApp, &stowline_app_shutdown);
    return 0;
}
