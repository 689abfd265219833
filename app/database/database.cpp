#include "database.h"

#include <QDebug>
#include <QPointer>

#include <sqlite3.h>

namespace stowline {

namespace {

struct Statement {
    sqlite3* db;
    sqlite3_stmt* stmt = nullptr;
    Statement(sqlite3* database, const char* sql)
        : db(database) {
        checkSqlite(db, sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr), "prepare");
    }
    ~Statement() { sqlite3_finalize(stmt); }
    void bind(int i, const QString& v) {
        const QByteArray utf8 = v.toUtf8();
        checkSqlite(
            db, sqlite3_bind_text(stmt, i, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT),
            "bind");
    }
    void bind(int i, qint64 v) { checkSqlite(db, sqlite3_bind_int64(stmt, i, v), "bind"); }
    // Bound in place: `v` outlives the statement's step.
    void bindBlob(int i, const QByteArray& v) {
        checkSqlite(
            db,
            sqlite3_bind_blob64(stmt, i, v.constData(), sqlite3_uint64(v.size()), SQLITE_STATIC),
            "bind");
    }
    // An empty text is NULL.
    void bindOrNull(int i, const QString& v) {
        if (v.isEmpty()) {
            checkSqlite(db, sqlite3_bind_null(stmt, i), "bind");
        } else {
            bind(i, v);
        }
    }
    bool step() {
        const int rc = sqlite3_step(stmt);
        if (rc == SQLITE_ROW) {
            return true;
        }
        checkSqlite(db, rc, "step", SQLITE_DONE);
        return false;
    }
    QString text(int col) const {
        return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, col)),
                                 sqlite3_column_bytes(stmt, col));
    }
    qint64 integer(int col) const { return sqlite3_column_int64(stmt, col); }
    QByteArray blob(int col) const {
        return QByteArray(static_cast<const char*>(sqlite3_column_blob(stmt, col)),
                          sqlite3_column_bytes(stmt, col));
    }
    bool isNull(int col) const { return sqlite3_column_type(stmt, col) == SQLITE_NULL; }
};

QList<Download> readRows(sqlite3* db, const QByteArray& sql, const QStringList& params = {}) {
    Statement s(db, sql.constData());
    for (int i = 0; i < params.size(); ++i) {
        s.bind(i + 1, params[i]);
    }
    QList<Download> rows;
    while (s.step()) {
        const auto optText = [&s](int col) { return s.isNull(col) ? QString() : s.text(col); };
        Download::Extra extra{
            .md5 = optText(9),
            .sha256 = optText(10),
            .digestedAt = s.isNull(11)
                              ? QDateTime()
                              : QDateTime::fromMSecsSinceEpoch(s.integer(11)).toLocalTime(),
            .failureReason = optText(12),
            .topic = optText(13),
            .fileType = optText(14),
        };
        rows.append(Download(s.text(0), s.text(1), s.text(2), s.text(3), s.text(4), s.integer(5),
                             s.integer(6),
                             QDateTime::fromSecsSinceEpoch(s.integer(7)).toLocalTime(), optText(8),
                             std::move(extra)));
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
constexpr char kSeedKeptAudit[] = "INSERT INTO kept_audit (id) VALUES (1)";

int userVersion(sqlite3* db) {
    Statement s(db, "PRAGMA user_version");
    return s.step() ? int(s.integer(0)) : 0;
}

} // namespace

AppDatabase::AppDatabase(std::unique_ptr<DatabaseConnection> connection, QObject* parent)
    : QObject(parent)
    , _connection(std::move(connection)) {
    _connection->setOpenHook(&AppDatabase::migrate);
    _progressTimer.setSingleShot(true);
    _progressTimer.setInterval(kProgressRefreshMs);
    connect(&_progressTimer, &QTimer::timeout, this, &AppDatabase::progressChanged);
}

AppDatabase::~AppDatabase() = default;

QStringList AppDatabase::allSchemaEntities() {
    return {QString::fromLatin1(DownloadsTable::createStatement),
            QString::fromLatin1(kCreateKeptListing),
            QString::fromLatin1(DownloadsTable::statusIndex),
            QString::fromLatin1(kCreateKeptAudit)};
}

void AppDatabase::migrate(sqlite3* db) {
    const int version = userVersion(db);
    if (version > schemaVersion) {
        throw AppError(QStringLiteral("The database was written by a newer version of Stowline "
                                      "(schema %1; this version knows %2)")
                           .arg(version)
                           .arg(schemaVersion));
    }
    if (version == schemaVersion) {
        return;
    }
    exec(db, "BEGIN IMMEDIATE");
    try {
        if (version == 0) {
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
            exec(db, kSeedKeptAudit);
        }
        exec(db,
             QByteArray("PRAGMA user_version = " + QByteArray::number(schemaVersion)).constData());
        exec(db, "COMMIT");
    } catch (...) {
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

QCoro::Task<void> AppDatabase::insertOrReplaceColumns(DownloadsCompanion row) {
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
    co_await _connection->run([row](sqlite3* db) {
        // Column names are fixed here; every value is bound.
        QByteArrayList columns{"id", "meeting_id", "file_id", "path", "status", "total_size"};
        if (row.progress) {
            columns.append("progress");
        }
        if (row.createdAt) {
            columns.append("created_at");
        }
        if (row.rowid) {
            columns.append("rowid");
        }
        if (row.meetingUuid) {
            columns.append("meeting_uuid");
        }
        if (row.md5) {
            columns.append("md5");
        }
        if (row.sha256) {
            columns.append("sha256");
        }
        if (row.digestedAt) {
            columns.append("digested_at");
        }
        if (row.failureReason) {
            columns.append("failure_reason");
        }
        if (row.topic) {
            columns.append("topic");
        }
        if (row.fileType) {
            columns.append("file_type");
        }
        QByteArrayList marks;
        QByteArrayList updates;
        for (const auto& c : columns) {
            marks.append("?");
            if (c != "id") {
                updates.append(c + " = excluded." + c);
            }
        }
        const QByteArray sql = "INSERT INTO downloads (" + columns.join(", ") + ") VALUES (" +
                               marks.join(", ") + ") ON CONFLICT(id) DO UPDATE SET " +
                               updates.join(", ");
        Statement s(db, sql.constData());
        int i = 1;
        s.bind(i++, *row.id);
        s.bind(i++, *row.meetingId);
        s.bind(i++, *row.fileId);
        s.bind(i++, *row.path);
        s.bind(i++, *row.status);
        s.bind(i++, *row.totalSize);
        if (row.progress) {
            s.bind(i++, *row.progress);
        }
        if (row.createdAt) {
            s.bind(i++, row.createdAt->toSecsSinceEpoch());
        }
        if (row.rowid) {
            s.bind(i++, *row.rowid);
        }
        if (row.meetingUuid) {
            s.bind(i++, *row.meetingUuid);
        }
        if (row.md5) {
            s.bindOrNull(i++, *row.md5);
        }
        if (row.sha256) {
            s.bindOrNull(i++, *row.sha256);
        }
        if (row.digestedAt) {
            s.bind(i++, row.digestedAt->toMSecsSinceEpoch());
        }
        if (row.failureReason) {
            s.bindOrNull(i++, *row.failureReason);
        }
        if (row.topic) {
            s.bindOrNull(i++, *row.topic);
        }
        if (row.fileType) {
            s.bindOrNull(i++, *row.fileType);
        }
        s.step();
    });
    if (self) {
        Q_EMIT self->downloadsChanged();
    }
}

QCoro::Task<void> AppDatabase::updateByPath(QString path, DownloadsCompanion changes) {
    QPointer<AppDatabase> self(this);
    const int changed = co_await _connection->run([path, changes](sqlite3* db) {
        QByteArrayList sets;
        if (changes.id)
            sets.append("id = ?");
        if (changes.meetingId)
            sets.append("meeting_id = ?");
        if (changes.fileId)
            sets.append("file_id = ?");
        if (changes.path)
            sets.append("path = ?");
        if (changes.status)
            sets.append("status = ?");
        if (changes.progress)
            sets.append("progress = ?");
        if (changes.totalSize)
            sets.append("total_size = ?");
        if (changes.createdAt)
            sets.append("created_at = ?");
        if (changes.meetingUuid)
            sets.append("meeting_uuid = ?");
        if (changes.md5)
            sets.append("md5 = ?");
        if (changes.sha256)
            sets.append("sha256 = ?");
        if (changes.digestedAt)
            sets.append("digested_at = ?");
        if (changes.failureReason)
            sets.append("failure_reason = ?");
        if (changes.topic)
            sets.append("topic = ?");
        if (changes.fileType)
            sets.append("file_type = ?");
        if (sets.isEmpty()) {
            return 0;
        }
        const QByteArray sql = "UPDATE downloads SET " + sets.join(", ") + " WHERE path = ?";
        Statement s(db, sql.constData());
        int i = 1;
        if (changes.id)
            s.bind(i++, *changes.id);
        if (changes.meetingId)
            s.bind(i++, *changes.meetingId);
        if (changes.fileId)
            s.bind(i++, *changes.fileId);
        if (changes.path)
            s.bind(i++, *changes.path);
        if (changes.status)
            s.bind(i++, *changes.status);
        if (changes.progress)
            s.bind(i++, *changes.progress);
        if (changes.totalSize)
            s.bind(i++, *changes.totalSize);
        if (changes.createdAt)
            s.bind(i++, changes.createdAt->toSecsSinceEpoch());
        if (changes.meetingUuid)
            s.bind(i++, *changes.meetingUuid);
        if (changes.md5)
            s.bindOrNull(i++, *changes.md5);
        if (changes.sha256)
            s.bindOrNull(i++, *changes.sha256);
        if (changes.digestedAt)
            s.bind(i++, changes.digestedAt->toMSecsSinceEpoch());
        if (changes.failureReason)
            s.bindOrNull(i++, *changes.failureReason);
        if (changes.topic)
            s.bindOrNull(i++, *changes.topic);
        if (changes.fileType)
            s.bindOrNull(i++, *changes.fileType);
        s.bind(i++, path);
        s.step();
        return sqlite3_changes(db);
    });
    if (self && changed > 0) {
        Q_EMIT self->downloadsChanged();
    }
}

QCoro::Task<void> AppDatabase::setTotalSize(QString path, qint64 totalSize) {
    DownloadsCompanion c;
    c.totalSize = totalSize;
    co_await updateByPath(std::move(path), c);
}

QCoro::Task<void> AppDatabase::recordProgress(QString path, qint64 progress) {
    QPointer<AppDatabase> self(this);
    co_await _connection->run([path, progress](sqlite3* db) {
        Statement s(db, "UPDATE downloads SET progress = ? WHERE path = ?");
        s.bind(1, progress);
        s.bind(2, path);
        s.step();
    });
    if (self) {
        self->noteProgress();
    }
}

void AppDatabase::noteProgress() {
    if (!_progressTimer.isActive()) {
        _progressTimer.start();
    }
}

QCoro::Task<void> AppDatabase::markCompleted(QString path, qint64 finalSize,
                                             std::optional<FileDigests> digests) {
    DownloadsCompanion c;
    c.status = DownloadStatus::completed;
    c.progress = finalSize;
    c.totalSize = finalSize;
    c.failureReason = QString();
    // A file finished without digests (an earlier version's bytes) keeps
    // none rather than stale ones.
    c.md5 = digests ? digests->md5 : QString();
    c.sha256 = digests ? digests->sha256 : QString();
    if (digests) {
        c.digestedAt = digests->takenAt;
    }
    // A new file in the archive (a row that was not completed before): the
    // kept audit has not seen it. Counted before the change is announced, so
    // whoever reads the count on the announcement finds it.
    QPointer<AppDatabase> self(this);
    co_await _connection->run([path](sqlite3* db) {
        Statement s(db, "UPDATE kept_audit SET completed_since = completed_since + 1, "
                        "completed_during = completed_during + 1 WHERE EXISTS (SELECT 1 FROM "
                        "downloads WHERE path = ? AND status != 'completed')");
        s.bind(1, path);
        s.step();
    });
    if (!self) {
        co_return;
    }
    co_await updateByPath(std::move(path), c);
}

QCoro::Task<void> AppDatabase::markFailed(QString path, QString reason) {
    DownloadsCompanion c;
    c.status = DownloadStatus::failed;
    c.failureReason = std::move(reason);
    co_await updateByPath(std::move(path), c);
}

QCoro::Task<void> AppDatabase::setStatus(QString path, QString status) {
    DownloadsCompanion c;
    c.status = std::move(status);
    co_await updateByPath(std::move(path), c);
}

QCoro::Task<bool> AppDatabase::setStatusIf(QString path, QString status, QStringList from) {
    QPointer<AppDatabase> self(this);
    const int changed = co_await _connection->run([path, status, from](sqlite3* db) {
        QByteArrayList marks;
        for (qsizetype i = 0; i < from.size(); ++i) {
            marks.append("?");
        }
        const QByteArray sql = "UPDATE downloads SET status = ? WHERE path = ? AND status IN (" +
                               marks.join(", ") + ")";
        Statement s(db, sql.constData());
        s.bind(1, status);
        s.bind(2, path);
        for (qsizetype i = 0; i < from.size(); ++i) {
            s.bind(int(i) + 3, from[i]);
        }
        s.step();
        return sqlite3_changes(db);
    });
    if (self && changed > 0) {
        Q_EMIT self->downloadsChanged();
    }
    co_return changed > 0;
}

QCoro::Task<std::optional<Download>> AppDatabase::downloadAt(QString path) {
    const QList<Download> rows = co_await _connection->run([path](sqlite3* db) {
        return readRows(db,
                        QByteArray("SELECT ") + DownloadsTable::selectColumns +
                            " FROM downloads WHERE path = ? ORDER BY created_at, rowid LIMIT 1",
                        {path});
    });
    if (rows.isEmpty()) {
        co_return std::nullopt;
    }
    co_return rows.first();
}

QCoro::Task<QList<Download>> AppDatabase::downloadsWithStatus(QStringList statuses) {
    co_return co_await _connection->run([statuses](sqlite3* db) {
        QByteArrayList marks;
        for (qsizetype i = 0; i < statuses.size(); ++i) {
            marks.append("?");
        }
        return readRows(db,
                        QByteArray("SELECT ") + DownloadsTable::selectColumns +
                            " FROM downloads WHERE status IN (" + marks.join(", ") +
                            ") ORDER BY created_at, rowid",
                        statuses);
    });
}

QCoro::Task<bool> AppDatabase::deleteRow(QString path, QStringList statuses) {
    QPointer<AppDatabase> self(this);
    const int removed = co_await _connection->run([path, statuses](sqlite3* db) {
        QByteArrayList marks;
        for (qsizetype i = 0; i < statuses.size(); ++i) {
            marks.append("?");
        }
        const QByteArray sql =
            "DELETE FROM downloads WHERE path = ? AND status IN (" + marks.join(", ") + ")";
        Statement s(db, sql.constData());
        s.bind(1, path);
        for (qsizetype i = 0; i < statuses.size(); ++i) {
            s.bind(int(i) + 2, statuses[i]);
        }
        s.step();
        return sqlite3_changes(db);
    });
    if (self && removed > 0) {
        Q_EMIT self->downloadsChanged();
    }
    co_return removed > 0;
}

QCoro::Task<QList<Download>> AppDatabase::allDownloads() {
    co_return co_await _connection->run([](sqlite3* db) {
        return readRows(db, QByteArray("SELECT ") + DownloadsTable::selectColumns +
                                " FROM downloads ORDER BY created_at DESC");
    });
}

QCoro::Task<int> AppDatabase::clearFinished() {
    QPointer<AppDatabase> self(this);
    const int removed = co_await _connection->run([](sqlite3* db) {
        Statement s(db, "DELETE FROM downloads WHERE status = ?");
        s.bind(1, DownloadStatus::completed);
        s.step();
        return sqlite3_changes(db);
    });
    if (self && removed > 0) {
        Q_EMIT self->downloadsChanged();
    }
    co_return removed;
}

QCoro::Task<QList<Download>> AppDatabase::runningTransfers() {
    co_return co_await _connection->run([](sqlite3* db) {
        return readRows(db,
                        QByteArray("SELECT ") + DownloadsTable::selectColumns +
                            " FROM downloads WHERE status IN (?, ?) ORDER BY created_at, rowid",
                        {DownloadStatus::downloading, DownloadStatus::queued});
    });
}

std::unique_ptr<DownloadsLiveList> AppDatabase::watchAll() {
    return std::make_unique<DownloadsLiveList>(*this);
}

DownloadsLiveList::DownloadsLiveList(AppDatabase& database)
    : _database(database) {
    connect(&database, &AppDatabase::downloadsChanged, this, &DownloadsLiveList::refresh);
    connect(&database, &AppDatabase::progressChanged, this, &DownloadsLiveList::refreshProgress);
    _again = true;
    _refresh();
}

void DownloadsLiveList::refresh() {
    _again = true;
    if (!_running) {
        _refresh();
    }
}

void DownloadsLiveList::refreshProgress() {
    _againProgress = true;
    if (!_running) {
        _refresh();
    }
}

bool DownloadsLiveList::_patch(const QList<Download>& running) {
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

QCoro::Task<void> DownloadsLiveList::_refresh() {
    QPointer<DownloadsLiveList> self(this);
    _running = true;
    do {
        // A progress notice alone reads only the running rows and puts them
        // in their places; anything else reads the whole table.
        const bool progressOnly = !_again && _loaded;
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
            break;
        }
        if (!self) {
            co_return;
        }
        if (progressOnly) {
            if (!_again && !_patch(rows)) {
                _again = true;
            }
            continue;
        }
        const bool first = !_loaded;
        _loaded = true;
        if (first || rows != _rows) {
            _rows = std::move(rows);
            _indexOfPath.clear();
            _indexOfPath.reserve(_rows.size());
            for (qsizetype i = 0; i < _rows.size(); ++i) {
                _indexOfPath.insert(_rows.at(i).path(), i); // the last of a shared path
            }
            Q_EMIT rowsChanged();
        }
    } while (self && (_again || _againProgress));
    if (self) {
        _running = false;
    }
}

QCoro::Task<std::optional<AppDatabase::KeptListing>> AppDatabase::keptListing() {
    co_return co_await _connection->run([](sqlite3* db) -> std::optional<KeptListing> {
        Statement s(db, "SELECT taken_at, body FROM kept_listing WHERE id = 1");
        if (!s.step()) {
            return std::nullopt;
        }
        KeptListing kept;
        kept.takenAt = QDateTime::fromMSecsSinceEpoch(s.integer(0)).toLocalTime();
        kept.body = s.blob(1);
        return kept;
    });
}

QCoro::Task<void> AppDatabase::keepListing(QDateTime takenAt, QByteArray body,
                                           std::optional<quint64> generation) {
    if (generation && *generation != _listingGeneration) {
        co_return; // begun before a sign-out: not this account's listing
    }
    // Queued behind a forgetListing() asked for before, in order.
    co_await _connection->run([takenAt, body = std::move(body)](sqlite3* db) {
        Statement s(db,
                    "INSERT OR REPLACE INTO kept_listing (id, taken_at, body) VALUES (1, ?, ?)");
        s.bind(1, takenAt.toMSecsSinceEpoch());
        s.bindBlob(2, body);
        s.step();
    });
}

QCoro::Task<void> AppDatabase::forgetListing() {
    ++_listingGeneration;
    co_await _connection->run([](sqlite3* db) { exec(db, "DELETE FROM kept_listing"); });
}

QCoro::Task<std::optional<AppDatabase::KeptAudit>> AppDatabase::keptAudit() {
    co_return co_await _connection->run([](sqlite3* db) -> std::optional<KeptAudit> {
        Statement s(db, "SELECT taken_at, body, completed_since FROM kept_audit "
                        "WHERE id = 1 AND body IS NOT NULL");
        if (!s.step()) {
            return std::nullopt;
        }
        KeptAudit kept;
        kept.takenAt = QDateTime::fromMSecsSinceEpoch(s.integer(0)).toLocalTime();
        kept.body = s.blob(1);
        kept.completedSince = int(s.integer(2));
        return kept;
    });
}

QCoro::Task<int> AppDatabase::completedSinceAudit() {
    co_return co_await _connection->run([](sqlite3* db) {
        Statement s(db, "SELECT completed_since FROM kept_audit WHERE id = 1 AND body IS NOT NULL");
        return s.step() ? int(s.integer(0)) : 0;
    });
}

QCoro::Task<void> AppDatabase::auditStarted() {
    co_await _connection->run(
        [](sqlite3* db) { exec(db, "UPDATE kept_audit SET completed_during = 0"); });
}

QCoro::Task<void> AppDatabase::keepAudit(QDateTime takenAt, QByteArray body) {
    co_await _connection->run([takenAt, body = std::move(body)](sqlite3* db) {
        Statement s(db, "UPDATE kept_audit SET taken_at = ?, body = ?, "
                        "completed_since = completed_during WHERE id = 1");
        s.bind(1, takenAt.toMSecsSinceEpoch());
        s.bindBlob(2, body);
        s.step();
    });
}

QCoro::Task<void> AppDatabase::forgetAudit() {
    co_await _connection->run([](sqlite3* db) {
        exec(db, "UPDATE kept_audit SET taken_at = NULL, body = NULL, completed_since = 0, "
                 "completed_during = 0");
    });
}

} // namespace stowline
