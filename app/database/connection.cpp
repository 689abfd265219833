/*
 * Runs database jobs in order on one worker thread, which alone uses the SQLite handle and its
 * prepared statements. The first job posted starts the thread and queues the opening of the file
 * ahead of itself, so a job finds either an open database or the stored reason why there is none.
 * Queued calls hold the shared state by shared pointer and do not touch the connection object.
 */
#include "connection.h"

#include "platform/private_files.h"

#include "platform/platform_folders.h"

#include <QDebug>
#include <QDir>
#include <QThread>

#include <sqlite3.h>

#include <mutex>

namespace stowline {

// The okCode is a second result that counts as success. With a handle, the text is that of its
// latest error, so this must run before another call on the same handle.
void checkSqlite(sqlite3* db, int rc, const char* what, int okCode) {
    if (rc == SQLITE_OK || rc == okCode) {
        return;
    }
    const QString detail =
        db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString::fromUtf8(sqlite3_errstr(rc));
    throw AppError(QStringLiteral("Database error (%1): %2").arg(QString::fromUtf8(what), detail));
}

KeptStatements::~KeptStatements() {
    for (const auto& [sql, stmt] : _statements) {
        sqlite3_finalize(stmt);
    }
}

// Prepares a text on first use and returns the same statement afterwards. It comes back as its
// last user left it: nothing here resets it or clears its bindings. The caller must not finalize
// it.
sqlite3_stmt* KeptStatements::get(const char* sql) {
    const auto found = _statements.find(sql);
    if (found != _statements.end()) {
        return found->second;
    }
    sqlite3_stmt* stmt = nullptr;
    // Throws on failure before the text is stored, so a failed statement is prepared afresh next
    // time.
    checkSqlite(_db, sqlite3_prepare_v3(_db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr),
                "prepare");
    _statements.emplace(sql, stmt);
    return stmt;
}

// Lives on the worker thread; owned by the connection.
struct DatabaseConnection::Shared {
    sqlite3* db = nullptr;
    std::unique_ptr<KeptStatements> kept; // finalized before the file closes
    // Kept for good: the opening is not retried, and later jobs get this same failure.
    std::exception_ptr openFailure;
    bool openTried = false;
    ~Shared() {
        // Done by hand because members are destroyed after this body, which would finalize the
        // statements after the close call.
        kept.reset();
        if (db) {
            sqlite3_close_v2(db);
        }
    }
};

namespace {
void setTempDirectory(const QString& folder) {
    // SQLite's temporary directory is process-wide and must be set before any
    // connection opens; setting it once is enough.
    static std::once_flag once;
    // The first call decides for the whole process, even if its folder is empty; later folders are
    // ignored.
    std::call_once(once, [&]() {
        if (folder.isEmpty()) {
            return;
        }
        const QByteArray native = QFile::encodeName(folder);
        // SQLite may free this string itself, so it has to come from SQLite's own allocator.
        sqlite3_temp_directory = sqlite3_mprintf("%s", native.constData());
    });
}
} // namespace

DatabaseConnection::DatabaseConnection(LocationProvider location, QObject* parent)
    : QObject(parent)
    , _location(std::move(location))
    , _shared(std::make_shared<Shared>()) {}

DatabaseConnection::~DatabaseConnection() {
    if (_thread) {
        // Let queued statements finish, then close the file on the worker.
        auto shared = std::move(_shared);
        QMetaObject::invokeMethod(
            _worker, [shared]() mutable { shared.reset(); }, Qt::QueuedConnection);
        _thread->quit();
        // Must return before the deletes: the worker object lives on that thread, and a running
        // QThread must not be destroyed.
        _thread->wait();
        delete _worker;
        delete _thread;
    }
}

// Tests and sets _thread without a lock, so jobs must be posted from one thread.
void DatabaseConnection::ensureStarted() {
    if (_thread) {
        return;
    }
    // The location is asked for here, on the first job, and not again.
    const Location where = _location();
    _path = where.databasePath;
    _thread = new QThread();
    _thread->setObjectName(QStringLiteral("stowline-db"));
    _worker = new QObject();
    _worker->moveToThread(_thread);
    _thread->start();
    auto shared = _shared;
    // Copied now: a hook set after the first job has no effect.
    auto hook = _openHook;
    QMetaObject::invokeMethod(
        _worker,
        [shared, where, hook]() {
            shared->openTried = true;
            try {
                setTempDirectory(where.tempFolder);
                QDir().mkpath(QFileInfo(where.databasePath).absolutePath());
                // The file is the user's alone (SQLite gives its journal
                // files the database's own permissions).
                {
                    // Created empty with owner-only rights before SQLite opens it, as SQLite would
                    // use its default permissions. SQLite takes an empty file for a new database.
                    QFile file(where.databasePath);
                    if (!file.exists()) {
                        file.open(QIODevice::WriteOnly | QIODevice::NewOnly,
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner);
                    }
                }
                platform::makeFilePrivate(where.databasePath);
                const QByteArray native = QFile::encodeName(where.databasePath);
                sqlite3* db = nullptr;
                // NOMUTEX turns off SQLite's own locking of the handle, which holds as long as the
                // worker thread alone uses it.
                const int rc = sqlite3_open_v2(
                    native.constData(), &db,
                    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
                if (rc != SQLITE_OK) {
                    const QString message =
                        QString::fromUtf8(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
                    // A failed open may still return a handle, which has to be closed; its message
                    // was copied first.
                    sqlite3_close_v2(db);
                    throw AppError(QStringLiteral("The database %1 cannot be opened: %2")
                                       .arg(QDir::toNativeSeparators(where.databasePath), message));
                }
                shared->db = db;
                shared->kept = std::make_unique<KeptStatements>(db);
                // Waits up to 5 seconds for another connection's lock. Set before the journal
                // mode, since changing that may need a lock too.
                sqlite3_busy_timeout(db, 5000);
                checkSqlite(db,
                            sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr),
                            "journal mode");
                checkSqlite(
                    db, sqlite3_exec(db, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr),
                    "synchronous");
                // Runs on the worker thread; an exception from it counts as a failed opening.
                if (hook) {
                    hook(db);
                }
            } catch (...) {
                // An exception must not escape into Qt's event loop, so it is stored for the jobs
                // that follow.
                shared->openFailure = std::current_exception();
                shared->kept.reset();
                if (shared->db) {
                    sqlite3_close_v2(shared->db);
                    shared->db = nullptr;
                }
            }
        },
        Qt::QueuedConnection);
}

// Exactly one of the two callbacks runs for a job, on the worker thread. A job has to catch its
// own exceptions, as nothing here does.
void DatabaseConnection::post(Job job, std::function<void(std::exception_ptr)> onOpenFailure) {
    ensureStarted();
    auto shared = _shared;
    QMetaObject::invokeMethod(
        _worker,
        [shared, job = std::move(job), onOpenFailure = std::move(onOpenFailure)]() {
            if (shared->openFailure) {
                onOpenFailure(shared->openFailure);
                return;
            }
            job(*shared->kept);
        },
        Qt::QueuedConnection);
}

std::unique_ptr<DatabaseConnection> openConnection(QObject* parent) {
    return std::make_unique<DatabaseConnection>(
        []() {
            // Runs when the first job is posted, not when the connection is created.
            auto& folders = platform::systemFolders();
            return DatabaseConnection::Location{folders.dataFolder() + QDir::separator() +
                                                    QStringLiteral("db.sqlite"),
                                                folders.tempFolder()};
        },
        parent);
}

} // namespace stowline
