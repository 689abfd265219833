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
#include <string>
#include <type_traits>
#include <unordered_map>
#include <variant>

struct sqlite3;
struct sqlite3_stmt;
class QThread;

namespace stowline {

// The statements a connection keeps prepared, one per SQL text (a purpose's
// fixed statement): prepared at its first use, reset and cleared of its
// bindings after each use, finalized when the connection closes. Lives on the
// connection's worker thread.
class KeptStatements {
public:
    explicit KeptStatements(sqlite3* db)
        : _db(db) {}
    ~KeptStatements();
    KeptStatements(const KeptStatements&) = delete;
    KeptStatements& operator=(const KeptStatements&) = delete;

    sqlite3* db() const { return _db; }
    // The statement of `sql`, ready to bind; throws AppError when it does
    // not prepare.
    sqlite3_stmt* get(const char* sql);
    int size() const { return int(_statements.size()); }

private:
    sqlite3* _db;
    std::unordered_map<std::string, sqlite3_stmt*> _statements;
};

namespace detail {
// What a job run on the worker returns: it takes the connection's kept
// statements, or the bare handle.
template <typename F> struct RunResult {
    using type = typename std::conditional_t<std::is_invocable_v<F, KeptStatements&>,
                                             std::invoke_result<F, KeptStatements&>,
                                             std::invoke_result<F, sqlite3*>>::type;
};
} // namespace detail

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

    // Runs fn on the worker and awaits its result; an exception thrown
    // there is rethrown here. fn takes the connection's KeptStatements (for
    // the fixed statements reused from one call to the next) or the bare
    // sqlite3 handle.
    template <typename F> auto run(F fn) -> QCoro::Task<typename detail::RunResult<F>::type>;

private:
    using Job = std::function<void(KeptStatements&)>;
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
auto DatabaseConnection::run(F fn) -> QCoro::Task<typename detail::RunResult<F>::type> {
    using R = typename detail::RunResult<F>::type;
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
        [fn = std::move(fn), deliver](KeptStatements& kept) mutable {
            const auto call = [&fn, &kept]() -> decltype(auto) {
                if constexpr (std::is_invocable_v<F, KeptStatements&>) {
                    return fn(kept);
                } else {
                    return fn(kept.db());
                }
            };
            try {
                if constexpr (std::is_void_v<R>) {
                    call();
                    deliver(Outcome(std::in_place_index<0>, std::monostate{}));
                } else {
                    deliver(Outcome(std::in_place_index<0>, call()));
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
