#pragma once

#include "base/app_error.h"
#include "engine/deferred.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <type_traits>
#include <variant>

struct sqlite3;
class QThread;

namespace stowline {

// A SQLite connection that opens itself lazily, at the first statement, on a
// worker thread of its own. Statements are queued to that thread and run one
// after another; their results come back to the caller's thread.
class DatabaseConnection : public QObject {
    Q_OBJECT
public:
    struct Location {
        QString databasePath;
        QString tempFolder;
    };
    // Called on the first statement, on the caller's thread.
    using LocationProvider = std::function<Location()>;
    // Runs once on the worker right after the file is opened (schema set-up).
    using OpenHook = std::function<void(sqlite3*)>;

    explicit DatabaseConnection(LocationProvider location, QObject* parent = nullptr);
    ~DatabaseConnection() override;

    void setOpenHook(OpenHook hook) { _openHook = std::move(hook); }
    bool isOpen() const { return _opened; }
    QString path() const { return _path; }

    // Runs fn(db) on the worker and awaits its result; an exception thrown
    // there is rethrown here.
    template <typename F> auto run(F fn) -> QCoro::Task<std::invoke_result_t<F, sqlite3*>>;

private:
    using Job = std::function<void(sqlite3*)>;
    void post(Job job, std::function<void(std::exception_ptr)> onOpenFailure);
    void ensureStarted();

    LocationProvider _location;
    OpenHook _openHook;
    QThread* _thread = nullptr;
    QObject* _worker = nullptr;
    struct Shared;
    std::shared_ptr<Shared> _shared;
    bool _opened = false;
    QString _path;
};

// Throws AppError with SQLite's message when rc is not one of the accepted codes.
void checkSqlite(sqlite3* db, int rc, const char* what, int okCode = 0);

template <typename F>
auto DatabaseConnection::run(F fn) -> QCoro::Task<std::invoke_result_t<F, sqlite3*>> {
    using R = std::invoke_result_t<F, sqlite3*>;
    using Value = std::conditional_t<std::is_void_v<R>, std::monostate, R>;
    using Outcome = std::variant<Value, std::exception_ptr>;
    engine::Deferred<Outcome> done;
    QPointer<QObject> home(this);
    auto deliver = [home, done](Outcome outcome) {
        if (!home) {
            return;
        }
        QMetaObject::invokeMethod(
            home.data(),
            [done, outcome = std::move(outcome)]() mutable { done.set(std::move(outcome)); },
            Qt::QueuedConnection);
    };
    post(
        [fn = std::move(fn), deliver](sqlite3* db) mutable {
            try {
                if constexpr (std::is_void_v<R>) {
                    fn(db);
                    deliver(Outcome(std::in_place_index<0>, std::monostate{}));
                } else {
                    deliver(Outcome(std::in_place_index<0>, fn(db)));
                }
            } catch (...) {
                deliver(Outcome(std::in_place_index<1>, std::current_exception()));
            }
        },
        [deliver](std::exception_ptr error) { deliver(Outcome(std::in_place_index<1>, error)); });
    _opened = true;
    Outcome outcome = co_await done;
    if (outcome.index() == 1) {
        std::rethrow_exception(std::get<1>(outcome));
    }
    if constexpr (!std::is_void_v<R>) {
        co_return std::move(std::get<0>(outcome));
    }
}

// The connection of the app: "db.sqlite" in the data folder, SQLite's
// temporary files in the temporary folder.
std::unique_ptr<DatabaseConnection> openConnection(QObject* parent = nullptr);

} // namespace stowline
