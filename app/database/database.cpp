/*
 * Stores downloads, a recordings listing, an audit report and remote copies in SQLite and signals
 * when rows change. A call copies its values into a lambda for the connection's worker thread,
 * where a Statement binds and steps one SQL text; the coroutine then resumes on the caller's
 * thread and emits. A QPointer taken before the wait tells whether the object still exists
 * afterwards. Progress writes are signalled through timers, so a busy transfer does not cause a
 * signal per write. DownloadsLiveList turns these signals into rereads of the table or of its
 * running rows. The open hook, migrate(), brings the schema up to date first.
 */
#include "database.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>

#include <string_view>

#include <sqlite3.h>

namespace stowline {

namespace {

// A statement being used: a one-off (prepared here, finalized after) or one
// of the connection's kept statements (reset and unbound after, kept for the
// next use).
struct Statement {
    sqlite3* db;
    sqlite3_stmt* stmt = nullptr;
    bool kept = false;
    // If the prepare fails, the constructor throws and the destructor does not run; nothing leaks,
    // because SQLite leaves stmt null on a failed prepare.
    Statement(sqlite3* database, const char* sql)
        : db(database) {
        checkSqlite(db, sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr), "prepare");
    }
    // The sqlite3_stmt is shared by SQL text, so two Statements of the same text must not be alive
    // at once: they would step one cursor, and the first one destroyed would reset it under the
    // other.
    Statement(KeptStatements& statements, const char* sql)
        : db(statements.db())
        , stmt(statements.get(sql))
        , kept(true) {}
    // A copy would finalize or reset the same handle a second time.
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement() {
        // Also runs when a bind or a step throws, so a kept statement goes back without a
        // half-read cursor. The result of the reset is ignored because it repeats the error of the
        // last step, which step() has already thrown.
        if (kept) {
            sqlite3_reset(stmt);
            // A reset alone keeps the old values. bindCompanion leaves absent columns unbound and
            // counts on them being NULL, and a blob bound in place would leave a dangling pointer
            // behind.
            sqlite3_clear_bindings(stmt);
        } else {
            sqlite3_finalize(stmt);
        }
    }
    void bind(int i, const QString& v) {
        const QByteArray utf8 = v.toUtf8();
        // SQLITE_TRANSIENT makes SQLite copy the bytes at once, since utf8 is gone when this
        // method returns.
        checkSqlite(
            db, sqlite3_bind_text(stmt, i, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT),
            "bind");
    }
    void bind(int i, qint64 v) { checkSqlite(db, sqlite3_bind_int64(stmt, i, v), "bind"); }
    void bindNull(int i) { checkSqlite(db, sqlite3_bind_null(stmt, i), "bind"); }
    // Bound in place: `v` outlives the statement's step.
    void bindBlob(int i, const QByteArray& v) {
        // SQLITE_STATIC spares a copy of what may be a large body. The lambdas in keepListing and
        // keepAudit own the bytes, and their Statement drops the pointer before they are freed.
        checkSqlite(
            db,
            sqlite3_bind_blob64(stmt, i, v.constData(), sqlite3_uint64(v.size()), SQLITE_STATIC),
            "bind");
    }
    // An empty text is NULL.
    void bindOrNull(int i, const QString& v) {
        if (v.isEmpty()) {
            bindNull(i);
        } else {
            bind(i, v);
        }
    }
    // A list of texts as one JSON array (read by json_each in the statement).
    void bindList(int i, const QStringList& values) {
        // One placeholder takes a list of whatever length, so the SQL text stays fixed and one
        // kept statement serves them all. The list {"a", "b"} is bound as ["a","b"]; an empty list
        // becomes [], for which IN matches no row.
        bind(i,
             QString::fromUtf8(
                 QJsonDocument(QJsonArray::fromStringList(values)).toJson(QJsonDocument::Compact)));
    }
    // True when a row is ready to read, false when the statement has finished; other results, such
    // as a broken constraint or a busy database, throw.
    bool step() {
        const int rc = sqlite3_step(stmt);
        if (rc == SQLITE_ROW) {
            return true;
        }
        checkSqlite(db, rc, "step", SQLITE_DONE);
        return false;
    }
    // Steps a statement that returns no row; how many rows it changed.
    int change() {
        // The count must be read right after the step, before another statement on this connection
        // replaces it. SQLite counts the rows an UPDATE matched, so writing the value a row
        // already has still counts as 1.
        step();
        return sqlite3_changes(db);
    }
    // A NULL column gives a null pointer and length 0, which becomes a null string; remoteCopyOf
    // relies on this for its failure reason.
    QString text(int col) const {
        return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, col)),
                                 sqlite3_column_bytes(stmt, col));
    }
    qint64 integer(int col) const { return sqlite3_column_int64(stmt, col); }
    QByteArray blob(int col) const {
        // Copies the bytes, because SQLite's buffer is valid only until the next step or reset.
        return QByteArray(static_cast<const char*>(sqlite3_column_blob(stmt, col)),
                          sqlite3_column_bytes(stmt, col));
    }
    // Ask this before text() or blob() on the same column: once SQLite has converted a value, the
    // type it reports is undefined.
    bool isNull(int col) const { return sqlite3_column_type(stmt, col) == SQLITE_NULL; }
};

// The statements of the downloads table, one per purpose, each kept prepared
// by the connection. Numbered placeholders: ?1 is the same value wherever it
// appears.
namespace Sql {
// A macro, so that the list can be joined to the SQL literals at compile time. Its order is the
// column numbering downloadOf reads by.
#define STOWLINE_DOWNLOAD_COLUMNS                                                                  \
    "id, meeting_id, file_id, path, status, progress, total_size, created_at, meeting_uuid, md5, " \
    "sha256, digested_at, failure_reason, topic, file_type"
// Stops the build when this list and the one in DownloadsTable drift apart.
static_assert(std::string_view(STOWLINE_DOWNLOAD_COLUMNS) ==
              std::string_view(DownloadsTable::selectColumns));
// Several rows may share a path; the oldest one wins, with rowid settling equal times.
constexpr char kSelectByPath[] = "SELECT " STOWLINE_DOWNLOAD_COLUMNS
                                 " FROM downloads WHERE path = ?1 ORDER BY created_at, rowid "
                                 "LIMIT 1";
constexpr char kSelectByStatuses[] =
    "SELECT " STOWLINE_DOWNLOAD_COLUMNS
    " FROM downloads WHERE status IN (SELECT value FROM json_each(?1)) "
    "ORDER BY created_at, rowid";
// Newest first, unlike the selects by status, which give the oldest first.
constexpr char kSelectAll[] =
    "SELECT " STOWLINE_DOWNLOAD_COLUMNS " FROM downloads ORDER BY created_at DESC";
constexpr char kSelectRunning[] =
    "SELECT " STOWLINE_DOWNLOAD_COLUMNS " FROM downloads WHERE status IN (?1, ?2) "
    "ORDER BY created_at, rowid";
#undef STOWLINE_DOWNLOAD_COLUMNS

// The columns a DownloadsCompanion may carry, for the two statements that
// write any of them (bindCompanion): column k is ?(2k+1), whether it is
// written (1; left NULL when not), and ?(2k+2), its value. An insert writes a column that
// is absent as its default (progress 0, created_at now, a new rowid, NULL).
constexpr char kUpsert[] =
    "INSERT INTO downloads (id, meeting_id, file_id, path, status, progress, total_size, "
    "created_at, rowid, meeting_uuid, md5, sha256, digested_at, failure_reason, topic, file_type) "
    "VALUES (?2, ?4, ?6, ?8, ?10, IIF(?11, ?12, 0), ?14, "
    "IIF(?15, ?16, CAST(strftime('%s', CURRENT_TIMESTAMP) AS INTEGER)), IIF(?17, ?18, NULL), "
    "?20, ?22, ?24, ?26, ?28, ?30, ?32) "
    "ON CONFLICT(id) DO UPDATE SET "
    "meeting_id = excluded.meeting_id, file_id = excluded.file_id, path = excluded.path, "
    "status = excluded.status, progress = IIF(?11, excluded.progress, progress), "
    "total_size = excluded.total_size, created_at = IIF(?15, excluded.created_at, created_at), "
    "rowid = IIF(?17, excluded.rowid, rowid), "
    "meeting_uuid = IIF(?19, excluded.meeting_uuid, meeting_uuid), "
    "md5 = IIF(?21, excluded.md5, md5), sha256 = IIF(?23, excluded.sha256, sha256), "
    "digested_at = IIF(?25, excluded.digested_at, digested_at), "
    "failure_reason = IIF(?27, excluded.failure_reason, failure_reason), "
    "topic = IIF(?29, excluded.topic, topic), file_type = IIF(?31, excluded.file_type, file_type)";
// Each column has a flag and a value: status is column 4 counting from 0, so ?9 says whether to
// write it and ?10 holds the value. An unbound flag is NULL, which IIF takes as false, and the
// column keeps what it had. The WHERE clause tests the path as it was before the update, so a row
// can be given a new path here.
constexpr char kUpdateByPath[] =
    "UPDATE downloads SET id = IIF(?1, ?2, id), meeting_id = IIF(?3, ?4, meeting_id), "
    "file_id = IIF(?5, ?6, file_id), path = IIF(?7, ?8, path), status = IIF(?9, ?10, status), "
    "progress = IIF(?11, ?12, progress), total_size = IIF(?13, ?14, total_size), "
    "created_at = IIF(?15, ?16, created_at), rowid = IIF(?17, ?18, rowid), "
    "meeting_uuid = IIF(?19, ?20, meeting_uuid), md5 = IIF(?21, ?22, md5), "
    "sha256 = IIF(?23, ?24, sha256), digested_at = IIF(?25, ?26, digested_at), "
    "failure_reason = IIF(?27, ?28, failure_reason), topic = IIF(?29, ?30, topic), "
    "file_type = IIF(?31, ?32, file_type) WHERE path = ?33";
// The first number after the 16 column pairs, which take ?1 to ?32. It has to move when a column
// is added.
constexpr int kUpdatePath = 33;

constexpr char kSetTotalSize[] = "UPDATE downloads SET total_size = ?2 WHERE path = ?1";
constexpr char kSetProgress[] = "UPDATE downloads SET progress = ?2 WHERE path = ?1";
constexpr char kSetStatus[] = "UPDATE downloads SET status = ?2 WHERE path = ?1";
// The test and the write are one statement, so no other job can change the status between them;
// the number of changed rows tells whether the test held.
constexpr char kSetStatusIf[] = "UPDATE downloads SET status = ?2 WHERE path = ?1 AND status IN "
                                "(SELECT value FROM json_each(?3))";
// Digests: NULL when none were taken (stale ones are cleared); the time
// they were taken stays as it was then.
constexpr char kMarkCompleted[] =
    "UPDATE downloads SET status = ?2, progress = ?3, total_size = ?3, failure_reason = NULL, "
    "md5 = ?4, sha256 = ?5, digested_at = IFNULL(?6, digested_at) WHERE path = ?1";
constexpr char kMarkFailed[] =
    "UPDATE downloads SET status = ?2, failure_reason = ?3 WHERE path = ?1";
constexpr char kDeleteRow[] = "DELETE FROM downloads WHERE path = ?1 AND status IN "
                              "(SELECT value FROM json_each(?2))";
constexpr char kDeleteWithStatus[] = "DELETE FROM downloads WHERE status = ?1";
// A row that turns "completed" is a file the kept audit has not seen.
constexpr char kCountCompletion[] =
    "UPDATE kept_audit SET completed_since = completed_since + 1, "
    "completed_during = completed_during + 1 WHERE EXISTS (SELECT 1 FROM downloads "
    "WHERE path = ?1 AND status != ?2)";

constexpr char kSelectKeptListing[] = "SELECT taken_at, body FROM kept_listing WHERE id = 1";
// The table admits only id 1, so a new listing replaces the old one.
constexpr char kKeepListing[] =
    "INSERT OR REPLACE INTO kept_listing (id, taken_at, body) VALUES (1, ?1, ?2)";
// The row exists even without a report, so the test on body is what makes "no report" come back as
// no row.
constexpr char kSelectKeptAudit[] = "SELECT taken_at, body, completed_since FROM kept_audit "
                                    "WHERE id = 1 AND body IS NOT NULL";
constexpr char kForgetListing[] = "DELETE FROM kept_listing";
// Files completed while the audit ran may have been missed by it, so they become the starting
// count of the new report. If 2 files complete during the audit, completed_since starts at 2, and
// the next completion makes it 3.
constexpr char kKeepAudit[] = "UPDATE kept_audit SET taken_at = ?1, body = ?2, "
                              "completed_since = completed_during WHERE id = 1";
// completed_since is left alone: the earlier report stays the kept one until the running audit
// finishes.
constexpr char kAuditStarted[] = "UPDATE kept_audit SET completed_during = 0";
// Empties the row instead of deleting it, because kCountCompletion and kKeepAudit are UPDATEs and
// would find nothing to write to.
constexpr char kForgetAudit[] = "UPDATE kept_audit SET taken_at = NULL, body = NULL, "
                                "completed_since = 0, completed_during = 0";

#define STOWLINE_REMOTE_COPY_COLUMNS                                                               \
    "path, destination, object_key, status, progress, total_size, failure_reason, updated_at"
// The placeholders follow the order of the column macro, which is also the order remoteCopyOf
// reads.
constexpr char kPutRemoteCopy[] =
    "INSERT OR REPLACE INTO remote_copies (" STOWLINE_REMOTE_COPY_COLUMNS ") "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)";
constexpr char kSelectRemoteCopy[] =
    "SELECT " STOWLINE_REMOTE_COPY_COLUMNS " FROM remote_copies WHERE path = ?1";
// A NULL ?1 switches the filter off and selects the whole table, while an empty JSON array would
// select nothing.
constexpr char kSelectRemoteCopies[] =
    "SELECT " STOWLINE_REMOTE_COPY_COLUMNS " FROM remote_copies WHERE ?1 IS NULL OR status IN "
    "(SELECT value FROM json_each(?1)) ORDER BY updated_at, rowid";
#undef STOWLINE_REMOTE_COPY_COLUMNS
constexpr char kRemoteProgress[] =
    "UPDATE remote_copies SET progress = ?2, updated_at = ?3 WHERE path = ?1";
// A NULL ?5 makes the change unconditional; otherwise the present status has to be in the list.
// The reason is overwritten each time, so a change without one clears the old reason.
constexpr char kRemoteStatus[] =
    "UPDATE remote_copies SET status = ?2, failure_reason = ?3, updated_at = ?4 WHERE path = ?1 "
    "AND (?5 IS NULL OR status IN (SELECT value FROM json_each(?5)))";
constexpr char kDeleteRemoteCopy[] = "DELETE FROM remote_copies WHERE path = ?1";
} // namespace Sql

// Binds the companion's columns as kUpsert and kUpdateByPath number them.
// Texts that may be NULL are NULL when empty; created_at is in seconds,
// digested_at in milliseconds.
void bindCompanion(Statement& s, const DownloadsCompanion& row) {
    // Index of the column being bound, advanced by text() and number(). For progress it is 5,
    // giving the pair ?11 and ?12; for the last column it is 15, giving ?31 and ?32.
    int k = 0;
    const auto text = [&s, &k](const std::optional<QString>& v, bool emptyIsNull) {
        if (v) {
            s.bind(2 * k + 1, qint64(1));
            // A column that is present but empty is still written, as NULL or as empty text. That
            // differs from an absent column, which leaves the stored value as it is in an update.
            emptyIsNull ? s.bindOrNull(2 * k + 2, *v) : s.bind(2 * k + 2, *v);
        }
        // Advances for absent columns too; otherwise the columns after them would land in the
        // wrong pairs.
        ++k;
    };
    const auto number = [&s, &k](std::optional<qint64> v) {
        if (v) {
            s.bind(2 * k + 1, qint64(1));
            s.bind(2 * k + 2, *v);
        }
        ++k;
    };
    // An absent time stays absent, so its flag remains unbound and is not mistaken for the epoch.
    const auto seconds = [](const std::optional<QDateTime>& t) {
        return t ? std::optional<qint64>(t->toSecsSinceEpoch()) : std::nullopt;
    };
    const auto milliseconds = [](const std::optional<QDateTime>& t) {
        return t ? std::optional<qint64>(t->toMSecsSinceEpoch()) : std::nullopt;
    };
    // In the order of the statements' columns; an absent column leaves its
    // pair unbound (0 and NULL).
    text(row.id, false);
    text(row.meetingId, false);
    text(row.fileId, false);
    text(row.path, false);
    text(row.status, false);
    number(row.progress);
    number(row.totalSize);
    number(seconds(row.createdAt));
    number(row.rowid);
    text(row.meetingUuid, false);
    text(row.md5, true);
    text(row.sha256, true);
    number(milliseconds(row.digestedAt));
    text(row.failureReason, true);
    text(row.topic, true);
    text(row.fileType, true);
}

// One row of the downloads table as a Download. Must match the column list
// of the SELECT statements above (DownloadsTable::selectColumns), column for
// column; NULL texts read as null strings, a NULL digested_at as an invalid
// time.
Download downloadOf(const Statement& s) {
    // Tests for NULL before reading the text, the order SQLite needs for a dependable type.
    const auto optText = [&s](int col) { return s.isNull(col) ? QString() : s.text(col); };
    Download::Extra extra{
        .md5 = optText(9),
        .sha256 = optText(10),
        .digestedAt = s.isNull(11) ? QDateTime()
                                   : QDateTime::fromMSecsSinceEpoch(s.integer(11)).toLocalTime(),
        .failureReason = optText(12),
        .topic = optText(13),
        .fileType = optText(14),
    };
    // Columns 0 to 8 go to the constructor and 9 to 14 to the extras. Adding or moving a column in
    // the SELECT list means changing these numbers with it.
    return Download(s.text(0), s.text(1), s.text(2), s.text(3), s.text(4), s.integer(5),
                    s.integer(6), QDateTime::fromSecsSinceEpoch(s.integer(7)).toLocalTime(),
                    optText(8), std::move(extra));
}

// Expects a statement that is bound but not yet stepped, and leaves it at its end. No matching row
// gives an empty list.
QList<Download> readRows(Statement& s) {
    QList<Download> rows;
    while (s.step()) {
        rows.append(downloadOf(s));
    }
    return rows;
}

void exec(sqlite3* db, const char* sql) {
    checkSqlite(db, sqlite3_exec(db, sql, nullptr, nullptr, nullptr), "exec");
}

// One row at most: the last complete recordings listing.
constexpr char kCreateKeptListing[] = "CREATE TABLE kept_listing ("
                                      "id INTEGER PRIMARY KEY CHECK (id = 1), "
                                      "taken_at INTEGER NOT NULL, "
                                      "body BLOB NOT NULL)";

// One row, always there from version 6 on: the last finished audit report
// (none yet: NULL) and two counts of completed transfers, since the kept
// report's audit began and since the audit now running (if any) began.
constexpr char kCreateKeptAudit[] = "CREATE TABLE kept_audit ("
                                    "id INTEGER PRIMARY KEY CHECK (id = 1), "
                                    "taken_at INTEGER, "
                                    "body BLOB, "
                                    "completed_since INTEGER NOT NULL DEFAULT 0, "
                                    "completed_during INTEGER NOT NULL DEFAULT 0)";
// The counts take their defaults of 0, and taken_at and body stay NULL.
constexpr char kSeedKeptAudit[] = "INSERT INTO kept_audit (id) VALUES (1)";

// SQLite reports 0 for a file whose version was never set, which migrate() takes as a new
// database.
int userVersion(sqlite3* db) {
    Statement s(db, "PRAGMA user_version");
    return s.step() ? int(s.integer(0)) : 0;
}

} // namespace

AppDatabase::AppDatabase(std::unique_ptr<DatabaseConnection> connection, QObject* parent)
    : QObject(parent)
    , _connection(std::move(connection)) {
    // Has to be set before the first statement, since that is what opens the file. The hook runs
    // on the worker thread and is given only the handle, so it does not touch this object's
    // members.
    _connection->setOpenHook(&AppDatabase::migrate);
    _progressTimer.setSingleShot(true);
    _progressTimer.setInterval(kProgressRefreshMs);
    connect(&_progressTimer, &QTimer::timeout, this, &AppDatabase::progressChanged);
    _remoteProgressTimer.setSingleShot(true);
    _remoteProgressTimer.setInterval(kProgressRefreshMs);
    // Remote copies have one signal for both progress and other changes, whereas downloads
    // announce progress separately.
    connect(&_remoteProgressTimer, &QTimer::timeout, this, &AppDatabase::remoteCopiesChanged);
}

AppDatabase::~AppDatabase() = default;

// The create statements in the order migrate() runs them on a new file. The steps that alter the
// downloads table and the seed row of kept_audit are not among them.
QStringList AppDatabase::allSchemaEntities() {
    return {QString::fromLatin1(DownloadsTable::createStatement),
            QString::fromLatin1(kCreateKeptListing),
            QString::fromLatin1(DownloadsTable::statusIndex), QString::fromLatin1(kCreateKeptAudit),
            QString::fromLatin1(RemoteCopiesTable::createStatement)};
}

// Runs the steps the file has not had yet, in order, as one transaction. A new file (version 0)
// runs them from the first; a file at version 5 skips to the labels, then gets kept_audit and the
// remote copies table.
void AppDatabase::migrate(sqlite3* db) {
    const int version = userVersion(db);
    // Refused before anything is written, so a file from a newer program is left as it was.
    if (version > schemaVersion) {
        throw AppError(QStringLiteral("The database was written by a newer version of Stowline "
                                      "(schema %1; this version knows %2)")
                           .arg(version)
                           .arg(schemaVersion));
    }
    if (version == schemaVersion) {
        return;
    }
    // IMMEDIATE takes the write lock now, so a competing writer makes this line fail instead of a
    // step halfway through.
    exec(db, "BEGIN IMMEDIATE");
    try {
        if (version == 0) {
            // A new file goes through the later steps as well, so this statement has to keep the
            // first version's shape: a column both here and in a later step would be added twice
            // and fail.
            exec(db, DownloadsTable::createStatement);
        }
        // Upgrade steps, one per version; rows of earlier versions are kept.
        if (version < 2) {
            exec(db, DownloadsTable::addMeetingUuid);
        }
        if (version < 3) {
            for (const char* step : DownloadsTable::digestsAndReason) {
                exec(db, step);
            }
        }
        if (version < 4) {
            exec(db, kCreateKeptListing);
        }
        if (version < 5) {
            exec(db, DownloadsTable::statusIndex);
        }
        if (version < 6) {
            for (const char* step : DownloadsTable::labels) {
                exec(db, step);
            }
        }
        if (version < 7) {
            exec(db, kCreateKeptAudit);
            // Later code updates this row and never inserts it, so it must be there from the
            // start.
            exec(db, kSeedKeptAudit);
        }
        if (version < 8) {
            exec(db, RemoteCopiesTable::createStatement);
        }
        exec(db,
             QByteArray("PRAGMA user_version = " + QByteArray::number(schemaVersion)).constData());
        exec(db, "COMMIT");
    } catch (...) {
        // Calls SQLite directly instead of exec(), so a failing rollback cannot replace the
        // exception that is being passed on.
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

// Inserts the row, or updates the one with the same id; in an update the optional columns that are
// absent keep their stored values. A missing required column throws before anything is queued.
QCoro::Task<void> AppDatabase::insertOrReplaceColumns(DownloadsCompanion row) {
    // These are the columns kUpsert writes without looking at their flag, so an absent one would
    // be written as NULL.
    const std::pair<const char*, bool> required[] = {
        {"id", row.id.has_value()},          {"meeting_id", row.meetingId.has_value()},
        {"file_id", row.fileId.has_value()}, {"path", row.path.has_value()},
        {"status", row.status.has_value()},  {"total_size", row.totalSize.has_value()}};
    for (const auto& [column, present] : required) {
        if (!present) {
            throw AppError(QStringLiteral("A download row needs the column %1")
                               .arg(QString::fromLatin1(column)));
        }
    }
    QPointer<AppDatabase> self(this);
    co_await _connection->run([row](KeptStatements& kept) {
        Statement s(kept, Sql::kUpsert);
        bindCompanion(s, row);
        s.step();
    });
    if (self) {
        // Announced without a count, because the upsert writes a row whenever it succeeds.
        Q_EMIT self->downloadsChanged();
    }
}

// Writes the present columns to the rows with this path. A path without a row is no error: nothing
// changes and nothing is announced.
QCoro::Task<void> AppDatabase::updateByPath(QString path, DownloadsCompanion changes) {
    if (changes == DownloadsCompanion()) {
        co_return; // nothing to write
    }
    QPointer<AppDatabase> self(this);
    const int changed = co_await _connection->run([path, changes](KeptStatements& kept) {
        Statement s(kept, Sql::kUpdateByPath);
        bindCompanion(s, changes);
        s.bind(Sql::kUpdatePath, path);
        return s.change();
    });
    if (self && changed > 0) {
        Q_EMIT self->downloadsChanged();
    }
}

// Runs one fixed statement that changes rows of the downloads table:
// `bind` binds its values. How many rows changed; a change is announced.
template <typename Bind> QCoro::Task<int> AppDatabase::_change(const char* sql, Bind bind) {
    QPointer<AppDatabase> self(this);
    // The lambda runs on another thread while this coroutine is suspended, so `bind` is copied and
    // has to hold its own values, not references.
    const int changed = co_await _connection->run([sql, bind](KeptStatements& kept) {
        Statement s(kept, sql);
        bind(s);
        return s.change();
    });
    if (self && changed > 0) {
        // Emitted before the count is returned, so slots connected directly run before the
        // awaiting caller goes on.
        Q_EMIT self->downloadsChanged();
    }
    co_return changed;
}

QCoro::Task<void> AppDatabase::setTotalSize(QString path, qint64 totalSize) {
    co_await _change(Sql::kSetTotalSize, [path, totalSize](Statement& s) {
        s.bind(1, path);
        s.bind(2, totalSize);
    });
}

// Does not go through _change, whose downloadsChanged would make live lists read the whole table
// again for each progress write.
QCoro::Task<void> AppDatabase::recordProgress(QString path, qint64 progress) {
    QPointer<AppDatabase> self(this);
    co_await _connection->run([path, progress](KeptStatements& kept) {
        Statement s(kept, Sql::kSetProgress);
        s.bind(1, path);
        s.bind(2, progress);
        s.step();
    });
    if (self) {
        self->noteProgress();
    }
}

void AppDatabase::noteProgress() {
    // A running timer is not restarted: writes within one interval share a signal, and a steady
    // stream of them cannot keep putting it off.
    if (!_progressTimer.isActive()) {
        _progressTimer.start();
    }
}

QCoro::Task<void> AppDatabase::markCompleted(QString path, qint64 finalSize,
                                             std::optional<FileDigests> digests) {
    // A new file in the archive (a row that was not completed before): the
    // kept audit has not seen it. Counted before the change is announced, so
    // whoever reads the count on the announcement finds it.
    QPointer<AppDatabase> self(this);
    // Must be queued before the update below: the count looks for a row that is not completed yet,
    // and after the update it would find none. For the same reason, completing a file again adds
    // nothing.
    co_await _connection->run([path](KeptStatements& kept) {
        Statement s(kept, Sql::kCountCompletion);
        s.bind(1, path);
        s.bind(2, DownloadStatus::completed);
        s.step();
    });
    // _change is a member, so it must not be called once the object is gone.
    if (!self) {
        co_return;
    }
    // A file finished without digests (an earlier version's bytes) keeps
    // none rather than stale ones.
    co_await _change(Sql::kMarkCompleted, [path, finalSize, digests](Statement& s) {
        s.bind(1, path);
        s.bind(2, DownloadStatus::completed);
        // Fills both progress and total_size: a final size of 500 reads as 500 of 500, whatever
        // size was expected earlier.
        s.bind(3, finalSize);
        s.bindOrNull(4, digests ? digests->md5 : QString());
        s.bindOrNull(5, digests ? digests->sha256 : QString());
        // Without digests ?6 stays NULL, and IFNULL in the statement then keeps the stored time.
        if (digests) {
            s.bind(6, digests->takenAt.toMSecsSinceEpoch());
        }
    });
}

// Progress and size stay as they were; an empty reason is stored as NULL.
QCoro::Task<void> AppDatabase::markFailed(QString path, QString reason) {
    co_await _change(Sql::kMarkFailed, [path, reason](Statement& s) {
        s.bind(1, path);
        s.bind(2, DownloadStatus::failed);
        s.bindOrNull(3, reason);
    });
}

// Unconditional, and a stored failure reason stays in place; setStatusIf is the form that tests
// the present status.
QCoro::Task<void> AppDatabase::setStatus(QString path, QString status) {
    co_await _change(Sql::kSetStatus, [path, status](Statement& s) {
        s.bind(1, path);
        s.bind(2, status);
    });
}

// True when a row was in one of the `from` statuses and has been changed. An empty `from` matches
// nothing and gives false.
QCoro::Task<bool> AppDatabase::setStatusIf(QString path, QString status, QStringList from) {
    co_return co_await _change(Sql::kSetStatusIf, [path, status, from](Statement& s) {
        s.bind(1, path);
        s.bind(2, status);
        s.bindList(3, from);
    }) > 0;
}

QCoro::Task<std::optional<Download>> AppDatabase::downloadAt(QString path) {
    // The return type is spelled out because the two returns, nullopt and a Download, would not
    // deduce to one type.
    co_return co_await _connection->run([path](KeptStatements& kept) -> std::optional<Download> {
        Statement s(kept, Sql::kSelectByPath);
        s.bind(1, path);
        if (!s.step()) {
            return std::nullopt;
        }
        return downloadOf(s);
    });
}

// An empty list of statuses gives no rows, unlike remoteCopies(), where it means no filter.
QCoro::Task<QList<Download>> AppDatabase::downloadsWithStatus(QStringList statuses) {
    co_return co_await _connection->run([statuses](KeptStatements& kept) {
        Statement s(kept, Sql::kSelectByStatuses);
        s.bindList(1, statuses);
        return readRows(s);
    });
}

// Deletes the path's rows whose status is listed, testing and deleting in one statement; false
// means that no row qualified.
QCoro::Task<bool> AppDatabase::deleteRow(QString path, QStringList statuses) {
    co_return co_await _change(Sql::kDeleteRow, [path, statuses](Statement& s) {
        s.bind(1, path);
        s.bindList(2, statuses);
    }) > 0;
}

QCoro::Task<QList<Download>> AppDatabase::allDownloads() {
    co_return co_await _connection->run([](KeptStatements& kept) {
        Statement s(kept, Sql::kSelectAll);
        return readRows(s);
    });
}

QCoro::Task<int> AppDatabase::clearFinished() {
    co_return co_await _change(Sql::kDeleteWithStatus,
                               [](Statement& s) { s.bind(1, DownloadStatus::completed); });
}

QCoro::Task<QList<Download>> AppDatabase::runningTransfers() {
    co_return co_await _connection->run([](KeptStatements& kept) {
        Statement s(kept, Sql::kSelectRunning);
        s.bind(1, DownloadStatus::downloading);
        s.bind(2, DownloadStatus::queued);
        return readRows(s);
    });
}

std::unique_ptr<DownloadsLiveList> AppDatabase::watchAll() {
    // The list keeps a reference to this database and has no parent: the caller owns it and must
    // destroy it before the database.
    return std::make_unique<DownloadsLiveList>(*this);
}

DownloadsLiveList::DownloadsLiveList(AppDatabase& database)
    : _database(database) {
    connect(&database, &AppDatabase::downloadsChanged, this, &DownloadsLiveList::refresh);
    connect(&database, &AppDatabase::progressChanged, this, &DownloadsLiveList::refreshProgress);
    // Asks for a full read. The signals are connected first, so a change that arrives during this
    // read leads to another pass.
    _again = true;
    _refresh();
}

void DownloadsLiveList::refresh() {
    // While a pass is running, the flag alone is enough: its loop tests it after the read. Many
    // notices during one read therefore cost one more pass, not one each.
    _again = true;
    if (!_running) {
        _refresh();
    }
}

void DownloadsLiveList::refreshProgress() {
    // Kept apart from _again so that progress alone can be served by the cheaper read of the
    // running rows.
    _againProgress = true;
    if (!_running) {
        _refresh();
    }
}

// Puts freshly read running rows into their places in _rows. Returns false when a row is unknown
// or its path now belongs to another id, which tells _refresh() to read the whole table.
bool DownloadsLiveList::_patch(const QList<Download>& running) {
    // The places are collected before anything is written, so a false result leaves _rows
    // untouched. The pointers refer into `running`, which does not change meanwhile.
    QList<std::pair<qsizetype, const Download*>> places;
    places.reserve(running.size());
    for (const Download& row : running) {
        const auto at = _indexOfPath.constFind(row.path());
        if (at == _indexOfPath.cend() || _rows.at(*at).id() != row.id()) {
            return false;
        }
        places.append({*at, &row});
    }
    bool changed = false;
    for (const auto& [at, row] : places) {
        if (!(_rows.at(at) == *row)) {
            _rows[at] = *row;
            changed = true;
        }
    }
    if (changed) {
        Q_EMIT rowsChanged();
    }
    return true;
}

// One loop at a time, guarded by _running, so an older read cannot finish after a newer one and
// overwrite it. It repeats for as long as notices came in during the last read.
QCoro::Task<void> DownloadsLiveList::_refresh() {
    QPointer<DownloadsLiveList> self(this);
    _running = true;
    do {
        // A progress notice alone reads only the running rows and puts them
        // in their places; anything else reads the whole table.
        const bool progressOnly = !_again && _loaded;
        // Cleared before the read, not after it: a notice that arrives while waiting sets the flag
        // again and is not lost.
        _againProgress = false;
        if (!progressOnly) {
            _again = false;
        }
        QList<Download> rows;
        try {
            rows =
                co_await (progressOnly ? _database.runningTransfers() : _database.allDownloads());
        } catch (const AppError& error) {
            qWarning() << "Downloads list: cannot read the table:" << error.message();
            if (!self) {
                co_return;
            }
            // The rows read earlier stay in place, and the next notice starts a new attempt.
            break;
        }
        if (!self) {
            co_return;
        }
        if (progressOnly) {
            // With a full read already asked for, patching is skipped, since that read replaces
            // the rows anyway. A patch that does not fit asks for a full read itself.
            if (!_again && !_patch(rows)) {
                _again = true;
            }
            // In a do-while loop this goes on to the condition, so the flags are still tested.
            continue;
        }
        const bool first = !_loaded;
        _loaded = true;
        // The first read is announced even when the table is empty, so listeners learn that
        // loading is done. Later reads are announced when something differs.
        if (first || rows != _rows) {
            _rows = std::move(rows);
            // The index has to be rebuilt with each new set of rows, because _patch writes at the
            // positions it gives.
            _indexOfPath.clear();
            _indexOfPath.reserve(_rows.size());
            for (qsizetype i = 0; i < _rows.size(); ++i) {
                _indexOfPath.insert(_rows.at(i).path(), i); // the last of a shared path
            }
            // A slot may destroy this list, which is why the loop condition and the lines after it
            // test `self` first.
            Q_EMIT rowsChanged();
        }
    } while (self && (_again || _againProgress));
    if (self) {
        _running = false;
    }
}

QCoro::Task<std::optional<AppDatabase::KeptListing>> AppDatabase::keptListing() {
    co_return co_await _connection->run([](KeptStatements& kept) -> std::optional<KeptListing> {
        Statement s(kept, Sql::kSelectKeptListing);
        if (!s.step()) {
            return std::nullopt;
        }
        KeptListing listing;
        listing.takenAt = QDateTime::fromMSecsSinceEpoch(s.integer(0)).toLocalTime();
        listing.body = s.blob(1);
        return listing;
    });
}

QCoro::Task<void> AppDatabase::keepListing(QDateTime takenAt, QByteArray body,
                                           std::optional<quint64> generation) {
    // Drops a listing whose fetch began before a forgetListing(). If the caller noted generation 3
    // and a sign-out has since made it 4, nothing is written. Without a generation the listing is
    // stored unconditionally.
    if (generation && *generation != _listingGeneration) {
        co_return; // begun before a sign-out: not this account's listing
    }
    // Queued behind a forgetListing() asked for before, in order.
    co_await _connection->run([takenAt, body = std::move(body)](KeptStatements& kept) {
        Statement s(kept, Sql::kKeepListing);
        s.bind(1, takenAt.toMSecsSinceEpoch());
        s.bindBlob(2, body);
        s.step();
    });
}

QCoro::Task<void> AppDatabase::forgetListing() {
    // Raised before the deletion is queued. Saves already queued run first and are deleted; later
    // ones carrying the old number are turned away by keepListing().
    ++_listingGeneration;
    co_await _connection->run([](KeptStatements& kept) {
        Statement s(kept, Sql::kForgetListing);
        s.step();
    });
}

QCoro::Task<std::optional<AppDatabase::KeptAudit>> AppDatabase::keptAudit() {
    co_return co_await _connection->run([](KeptStatements& kept) -> std::optional<KeptAudit> {
        Statement s(kept, Sql::kSelectKeptAudit);
        if (!s.step()) {
            return std::nullopt;
        }
        KeptAudit audit;
        audit.takenAt = QDateTime::fromMSecsSinceEpoch(s.integer(0)).toLocalTime();
        audit.body = s.blob(1);
        audit.completedSince = int(s.integer(2));
        return audit;
    });
}

// Gives 0 both when no report is kept and when nothing has completed since; keptAudit() tells the
// two apart.
QCoro::Task<int> AppDatabase::completedSinceAudit() {
    co_return co_await _connection->run([](KeptStatements& kept) {
        Statement s(kept, Sql::kSelectKeptAudit);
        return s.step() ? int(s.integer(2)) : 0;
    });
}

// To be called before each audit begins: keepAudit() takes over the count that starts here, which
// would otherwise still include completions from before the audit.
QCoro::Task<void> AppDatabase::auditStarted() {
    co_await _connection->run([](KeptStatements& kept) {
        Statement s(kept, Sql::kAuditStarted);
        s.step();
    });
}

QCoro::Task<void> AppDatabase::keepAudit(QDateTime takenAt, QByteArray body) {
    co_await _connection->run([takenAt, body = std::move(body)](KeptStatements& kept) {
        Statement s(kept, Sql::kKeepAudit);
        s.bind(1, takenAt.toMSecsSinceEpoch());
        s.bindBlob(2, body);
        s.step();
    });
}

QCoro::Task<void> AppDatabase::forgetAudit() {
    co_await _connection->run([](KeptStatements& kept) {
        Statement s(kept, Sql::kForgetAudit);
        s.step();
    });
}

namespace {
// Reads by the order of STOWLINE_REMOTE_COPY_COLUMNS, so a change to that list has to be made here
// too.
RemoteCopy remoteCopyOf(Statement& s) {
    return RemoteCopy{
        .path = s.text(0),
        .destination = s.text(1),
        .objectKey = s.text(2),
        .status = s.text(3),
        .progress = s.integer(4),
        .totalSize = s.integer(5),
        .failureReason = s.text(6),
        .updatedAt = QDateTime::fromMSecsSinceEpoch(s.integer(7)).toLocalTime(),
    };
}
} // namespace

QCoro::Task<void> AppDatabase::putRemoteCopy(RemoteCopy copy) {
    QPointer<AppDatabase> self(this);
    // The time is stored and orders remoteCopies(), so a copy that comes without one is stamped
    // now.
    if (!copy.updatedAt.isValid()) {
        copy.updatedAt = QDateTime::currentDateTimeUtc();
    }
    co_await _connection->run([copy](KeptStatements& kept) {
        Statement s(kept, Sql::kPutRemoteCopy);
        s.bind(1, copy.path);
        s.bind(2, copy.destination);
        s.bind(3, copy.objectKey);
        s.bind(4, copy.status);
        s.bind(5, copy.progress);
        s.bind(6, copy.totalSize);
        s.bindOrNull(7, copy.failureReason);
        s.bind(8, copy.updatedAt.toMSecsSinceEpoch());
        s.step();
    });
    if (self) {
        Q_EMIT self->remoteCopiesChanged();
    }
}

QCoro::Task<void> AppDatabase::recordRemoteProgress(QString path, qint64 progress) {
    QPointer<AppDatabase> self(this);
    // The time of the call, not of the write, which may wait behind other jobs on the worker.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    co_await _connection->run([path, progress, now](KeptStatements& kept) {
        Statement s(kept, Sql::kRemoteProgress);
        s.bind(1, path);
        s.bind(2, progress);
        s.bind(3, now);
        s.step();
    });
    // As in noteProgress(), a running timer is left alone, so writes within one interval share one
    // signal.
    if (self && !self->_remoteProgressTimer.isActive()) {
        self->_remoteProgressTimer.start();
    }
}

QCoro::Task<bool> AppDatabase::setRemoteCopyStatus(QString path, QString status, QString reason,
                                                   QStringList from) {
    QPointer<AppDatabase> self(this);
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const int changed =
        co_await _connection->run([path, status, reason, now, from](KeptStatements& kept) {
            Statement s(kept, Sql::kRemoteStatus);
            s.bind(1, path);
            s.bind(2, status);
            s.bindOrNull(3, reason);
            s.bind(4, now);
            // Here an empty `from` means whatever the present status is, the opposite of
            // setStatusIf(), so NULL is bound instead of an empty array.
            if (from.isEmpty()) {
                s.bindNull(5);
            } else {
                s.bindList(5, from);
            }
            return s.change();
        });
    if (self && changed > 0) {
        Q_EMIT self->remoteCopiesChanged();
    }
    co_return changed > 0;
}

QCoro::Task<std::optional<RemoteCopy>> AppDatabase::remoteCopyAt(QString path) {
    co_return co_await _connection->run([path](KeptStatements& kept) -> std::optional<RemoteCopy> {
        Statement s(kept, Sql::kSelectRemoteCopy);
        s.bind(1, path);
        if (!s.step()) {
            return std::nullopt;
        }
        return remoteCopyOf(s);
    });
}

QCoro::Task<QList<RemoteCopy>> AppDatabase::remoteCopies(QStringList statuses) {
    co_return co_await _connection->run([statuses](KeptStatements& kept) {
        Statement s(kept, Sql::kSelectRemoteCopies);
        // NULL selects the copies of every status; bindList would turn the empty list into [] and
        // select none.
        if (statuses.isEmpty()) {
            s.bindNull(1);
        } else {
            s.bindList(1, statuses);
        }
        QList<RemoteCopy> copies;
        while (s.step()) {
            copies.append(remoteCopyOf(s));
        }
        return copies;
    });
}

// False when the path had no remote copy; nothing is announced then.
QCoro::Task<bool> AppDatabase::deleteRemoteCopy(QString path) {
    QPointer<AppDatabase> self(this);
    const int changed = co_await _connection->run([path](KeptStatements& kept) {
        Statement s(kept, Sql::kDeleteRemoteCopy);
        s.bind(1, path);
        return s.change();
    });
    if (self && changed > 0) {
        Q_EMIT self->remoteCopiesChanged();
    }
    co_return changed > 0;
}

} // namespace stowline
