// The app module's entry point.
#include "app_module.h"

#include "data/clock.h"
#include "data/database/connection.h"
#include "data/database/database.h"
#include "engine/engine_context.h"
#include "presentation/stowline_app.h"

#include <QCoreApplication>
#include <QDebug>

namespace {
struct AppModule {
    std::unique_ptr<stowline::AppDatabase> database;
    std::unique_ptr<stowline::StowlineApp> app;
    std::unique_ptr<stowline::StowlineAppCoordinator> coordinator;
};
} // namespace

extern "C" int stowline_app_main(stowline::engine::EngineContext* context) {
    if (!context || !QCoreApplication::instance()) {
        qWarning() << "Stowline: the app module needs an engine context and a running application";
        return 1;
    }
    static AppModule module;
    // The connection is lazy: the file opens at the first statement, on the
    // database's own worker thread.
    module.database = std::make_unique<stowline::AppDatabase>(stowline::openConnection());
    module.app = std::make_unique<stowline::StowlineApp>(*module.database);
    module.coordinator = std::make_unique<stowline::StowlineAppCoordinator>(
        *module.database, *context, stowline::Clock::system());
    QObject::connect(module.coordinator.get(), &stowline::StowlineAppCoordinator::flowStateChanged,
                     module.coordinator.get(), []() {
                         qDebug().noquote()
                             << "Stowline:" << stowline::toString(module.coordinator->flowState());
                     });
    module.coordinator->start();
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, qApp, []() {
        module.coordinator.reset();
        module.app.reset();
        module.database.reset();
    });
    return 0;
}
