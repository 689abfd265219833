/*
 * Runs AppDatabase against real SQLite files in a temporary directory. A test either lets it
 * create a fresh file, or first writes a file of an older schema through the plain sqlite3 API and
 * then has AppDatabase upgrade it. The calls on the database are asynchronous, and await() turns
 * each into a value or an exception at the call site. Results are checked through the same typed
 * calls and, where the stored form matters, through a second read-only connection. Tests that
 * reopen a file destroy the first database before they start another on the same path.
 */
#include "base/app_error.h"
#include "database/database.h"
#include "support/await.h"
#include "support/test_registry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

using namespace stowline;
using stowline::test::await;

namespace {
// The location is handed over as a callback, with the path captured by value, so building the
// database opens nothing and the caller's string may go out of scope. The second member of the
// location is a directory, here the system's temporary one.
std::unique_ptr<AppDatabase> makeDatabase(const QString& path) {
    return std::make_unique<AppDatabase>(std::make_unique<DatabaseConnection>([path]() {
        return DatabaseConnection::Location{path, QDir::tempPath()};
    }));
}

// Id and path are both derived from the two names: row("m1", "f1") has the id "m1_f1" and the path
// "/archive/m1/f1.mp4". Two calls with the same names therefore mean the same row, which the tests
// of repeated registration rely on. Progress and creation time stay unset, and insert() sets the
// status to downloading.
DownloadsCompanion row(const QString& meeting, const QString& file, qint64 total = 100) {
    return DownloadsCompanion::insert(meeting + QLatin1Char('_') + file, meeting, file,
                                      QStringLiteral("/archive/%1/%2.mp4").arg(meeting, file),
                                      total);
}

// Returns the first column of the first row as text, and a null string when the query gives no
// row. It uses its own read-only connection, so it sees only what has been committed to the file
// and cannot change it.
QString sqlOf(const QString& path, const char* query) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, query, -1, &s, nullptr);
    QString out;
    if (sqlite3_step(s) == SQLITE_ROW) {
        // The text belongs to the statement and is gone after sqlite3_finalize(), so it is copied
        // into a QString here.
        out = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
    }
    // Finalizing has to come first: sqlite3_close() refuses to close a connection that still has
    // an open statement.
    sqlite3_finalize(s);
    sqlite3_close(db);
    return out;
}
// A database file as an older version left it: the first table as it was
// made, then `sql` (the later columns that version had, its rows, its
// user_version).
bool writeOlderSchema(const QString& path, const char* sql) {
    // SQLite creates a missing file but not a missing directory, and each test's path lies in a
    // subdirectory that nothing has made yet.
    QDir().mkpath(QFileInfo(path).absolutePath());
    sqlite3* raw = nullptr;
    bool ok = sqlite3_open(QFile::encodeName(path).constData(), &raw) == SQLITE_OK;
    // The table comes from the first entry of the schema list, so that entry must stay the
    // statement of the first version. After a failed step the later ones are skipped, but the
    // handle is still closed below. The temporary byte array lives until the end of the whole
    // expression, which is long enough for sqlite3_exec().
    ok = ok && sqlite3_exec(raw, AppDatabase::allSchemaEntities().first().toUtf8().constData(),
                            nullptr, nullptr, nullptr) == SQLITE_OK;
    ok = ok && sqlite3_exec(raw, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(raw);
    return ok;
}

// What each earlier version added to the first table, and the version it
// wrote: a file of `version` is writeOlderSchema() with these steps.
QByteArray stepsUpTo(int version) {
    // The conditions add up and have no else: version 4 gets the steps of 2, 3 and 4, and version
    // 1 gets an empty text. The steps must stay in this order, because an added column goes to the
    // end of the table and the files should have the column order that the upgrades produce. A new
    // schema version needs its own block here before a test can start from it.
    QByteArray sql;
    if (version >= 2) {
        sql += "ALTER TABLE downloads ADD COLUMN meeting_uuid TEXT;";
    }
    if (version >= 3) {
        sql += "ALTER TABLE downloads ADD COLUMN md5 TEXT;"
               "ALTER TABLE downloads ADD COLUMN sha256 TEXT;"
               "ALTER TABLE downloads ADD COLUMN digested_at INTEGER;"
               "ALTER TABLE downloads ADD COLUMN failure_reason TEXT;";
    }
    if (version >= 4) {
        sql += "CREATE TABLE kept_listing (id INTEGER PRIMARY KEY CHECK (id = 1), "
               "taken_at INTEGER NOT NULL, body BLOB NOT NULL);";
    }
    if (version >= 5) {
        sql += "CREATE INDEX downloads_by_status ON downloads (status);";
    }
    if (version >= 6) {
        sql += "ALTER TABLE downloads ADD COLUMN topic TEXT;"
               "ALTER TABLE downloads ADD COLUMN file_type TEXT;";
    }
    if (version >= 7) {
        // The CHECK allows a single row, and that row is put in at once with a NULL time and body
        // and both counts at 0. A row in this table thus does not yet mean that there is a report.
        sql += "CREATE TABLE kept_audit (id INTEGER PRIMARY KEY CHECK (id = 1), taken_at INTEGER, "
               "body BLOB, completed_since INTEGER NOT NULL DEFAULT 0, "
               "completed_during INTEGER NOT NULL DEFAULT 0);"
               "INSERT INTO kept_audit (id) VALUES (1);";
    }
    return sql;
}

bool writeSchemaOf(const QString& path, int version, const QByteArray& rows) {
    const QByteArray sql =
        stepsUpTo(version) + rows + "PRAGMA user_version = " + QByteArray::number(version) + ";";
    return writeOlderSchema(path, sql.constData());
}

} // namespace

// Every private slot is a test of its own, except init() and the slots ending in _data. The
// temporary directory is shared by all tests and removed with this object, while _path is set
// again for each one.
class DatabaseTest : public QObject {
    Q_OBJECT
private:
    QTemporaryDir _dir;
    QString _path;

private Q_SLOTS:
    void init() {
        // Qt Test calls init() before each test and again before each row of a data-driven one.
        // The path is built from the function name alone, so tests do not see each other's files,
        // but the rows of one data-driven test share a path and find what an earlier row left
        // there.
        _path = _dir.filePath(QStringLiteral("db-%1/db.sqlite")
                                  .arg(QString::fromLatin1(QTest::currentTestFunction())));
    }

    void opensLazilyAndKeepsTheTableAcrossStarts() {
        {
            auto db = makeDatabase(_path);
            // Running the event loop for a moment gives an open started by the constructor the
            // time to show itself, so the check that follows does not pass merely because it came
            // too early.
            QTest::qWait(20);
            QVERIFY2(!QFile::exists(_path), "nothing touches the disk before the first statement");
            await(db->registerTransfer(row(QStringLiteral("m1"), QStringLiteral("f1"))));
            QVERIFY(QFile::exists(_path));
            // The user's alone, and so are SQLite's journal files.
            const auto privateMode = QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                     QFileDevice::ReadUser | QFileDevice::WriteUser;
            // Qt reports the owner's bits and those of the current user separately, and both are
            // set here because the test process owns the file. The comparison is exact, so a
            // single bit for group or others makes it fail. The -wal file has to be looked at
            // while the database is open, as SQLite removes it when the last connection closes.
            QCOMPARE(QFile::permissions(_path), privateMode);
            QCOMPARE(QFile::permissions(_path + QStringLiteral("-wal")), privateMode);
        }
        // Both values are read after the database is gone, through another connection. WAL mode is
        // recorded in the file itself, so a connection that never asked for it still reports it.
        QCOMPARE(sqlOf(_path, "PRAGMA user_version"), QString::number(AppDatabase::schemaVersion));
        QCOMPARE(sqlOf(_path, "PRAGMA journal_mode"), QStringLiteral("wal"));
        // The first schema's table, as created, plus the column of the upgrade.
        const QString created =
            sqlOf(_path, "SELECT sql FROM sqlite_master WHERE name = 'downloads'");
        QString first = AppDatabase::allSchemaEntities().first();
        // SQLite stores the statement without IF NOT EXISTS, so the expected text has to lose it
        // as well.
        first.replace(QStringLiteral("CREATE TABLE IF NOT EXISTS"), QStringLiteral("CREATE TABLE"));
        // Only the part before the PRIMARY KEY clause is compared. ALTER TABLE writes an added
        // column into the stored text after the last column and before that clause, so the
        // complete statement would no longer be a prefix.
        QVERIFY2(created.startsWith(first.left(first.indexOf(QStringLiteral(", PRIMARY KEY")))),
                 qPrintable(created));
        QVERIFY2(created.contains(QStringLiteral(", meeting_uuid TEXT")), qPrintable(created));
        // Pins the first table's statement word for word. writeOlderSchema() builds its files from
        // the same text, so an edit to it would silently change the starting point of the upgrade
        // tests instead of failing them.
        QCOMPARE(first, QStringLiteral(
                            "CREATE TABLE downloads (id TEXT NOT NULL, meeting_id TEXT NOT NULL, "
                            "file_id TEXT NOT NULL, path TEXT NOT NULL, status TEXT NOT NULL, "
                            "progress INTEGER NOT NULL DEFAULT 0, total_size INTEGER NOT NULL, "
                            "created_at INTEGER NOT NULL DEFAULT (CAST(strftime('%s', "
                            "CURRENT_TIMESTAMP) AS INTEGER)), "
                            "PRIMARY KEY (id))"));
        // A second start finds the table and its rows.
        auto again = makeDatabase(_path);
        const auto rows = await(again->allDownloads());
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().id(), QStringLiteral("m1_f1"));
        QCOMPARE(rows.first().progress(), 0);
        QCOMPARE(rows.first().status(), DownloadStatus::downloading);
    }

    void upgradeKeepsRowsOfTheFirstSchema() {
        QVERIFY(writeOlderSchema(
            _path, "INSERT INTO downloads (id, meeting_id, file_id, path, status, total_size) "
                   "VALUES ('m_f', 'm', 'f', '/p', 'failed', 10); PRAGMA user_version = 1;"));
        auto db = makeDatabase(_path);
        auto rows = await(db->allDownloads());
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().status(), DownloadStatus::failed);
        QVERIFY(rows.first().meetingUuid().isNull());
        // The id is that of the old row, so this registration updates it and fills the column that
        // the upgrade left NULL. The nullopt leaves progress unset. The slashes and equals signs
        // in the uuid must come back unchanged.
        auto again = DownloadsCompanion::insert(QStringLiteral("m_f"), QStringLiteral("m"),
                                                QStringLiteral("f"), QStringLiteral("/p"), 10,
                                                std::nullopt, QStringLiteral("/uu//id=="));
        await(db->registerTransfer(again));
        rows = await(db->allDownloads());
        QCOMPARE(rows.first().meetingUuid(), QStringLiteral("/uu//id=="));
        QCOMPARE(sqlOf(_path, "PRAGMA user_version"), QString::number(AppDatabase::schemaVersion));
    }

    // The kept listing: none at first (also in a file of schema 3, whose
    // rows stay), one kept, replaced by the next, gone when forgotten, and
    // still there after a restart.
    void keptListingIsOneReplacedRow() {
        QVERIFY(writeOlderSchema(_path,
                                 "ALTER TABLE downloads ADD COLUMN meeting_uuid TEXT;"
                                 "ALTER TABLE downloads ADD COLUMN md5 TEXT;"
                                 "ALTER TABLE downloads ADD COLUMN sha256 TEXT;"
                                 "ALTER TABLE downloads ADD COLUMN digested_at INTEGER;"
                                 "ALTER TABLE downloads ADD COLUMN failure_reason TEXT;"
                                 "INSERT INTO downloads (id, meeting_id, file_id, path, status, "
                                 "total_size) VALUES ('m_f', 'm', 'f', '/p', 'completed', 10);"
                                 "PRAGMA user_version = 3;"));
        // The odd 123 milliseconds show whether the time is kept to the millisecond; a column of
        // whole seconds would lose them and fail the comparison with `second`, which has the same
        // fraction.
        const QDateTime first = QDateTime::fromMSecsSinceEpoch(1'700'000'000'123);
        const QDateTime second = first.addSecs(60);
        const QByteArray large(3 * 1024 * 1024, 'x');
        {
            auto db = makeDatabase(_path);
            QVERIFY(!await(db->keptListing()).has_value());
            QCOMPARE(await(db->allDownloads()).size(), 1);
            await(db->keepListing(first, QByteArray("{\"meetings\":[]}")));
            // The second call has to replace both the time and the body of the first. At 3 MiB the
            // body is also far larger than a database page, so this covers a long blob as well.
            await(db->keepListing(second, large));
            const auto kept = await(db->keptListing());
            QVERIFY(kept.has_value());
            QCOMPARE(kept->takenAt, second);
            QVERIFY(kept->body == large);
        }
        // keptListing() returns one listing whatever the table holds, so only a count in the file
        // shows that the second one replaced the first and was not added beside it.
        QCOMPARE(sqlOf(_path, "SELECT count(*) FROM kept_listing"), QStringLiteral("1"));
        auto db = makeDatabase(_path);
        QCOMPARE(await(db->keptListing())->takenAt, second);
        await(db->forgetListing());
        QVERIFY(!await(db->keptListing()).has_value());
        await(db->forgetListing()); // nothing to forget is no error
    }

    // A file of schema 2 gains the digest and reason columns, empty; they
    // are written by finishing and failing, and cleared again by a new try.
    void digestsAndReasonsAfterTheUpgrade() {
        QVERIFY(writeOlderSchema(_path,
                                 "ALTER TABLE downloads ADD COLUMN meeting_uuid TEXT;"
                                 "INSERT INTO downloads (id, meeting_id, file_id, path, status, "
                                 "total_size, meeting_uuid) VALUES ('m_f', 'm', 'f', '/p', "
                                 "'completed', 10, 'u'); PRAGMA user_version = 2;"));
        auto db = makeDatabase(_path);
        auto rows = await(db->allDownloads());
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().meetingUuid(), QStringLiteral("u"));
        QVERIFY(rows.first().md5().isNull() && rows.first().sha256().isNull());
        QVERIFY(!rows.first().digestedAt().isValid());
        QVERIFY(rows.first().failureReason().isNull());

        // The row was completed before, yet markFailed() applies to it: unlike setStatusIf(), it
        // is given no list of statuses that it may start from.
        await(db->markFailed(QStringLiteral("/p"), QStringLiteral("File name too long")));
        rows = await(db->allDownloads());
        QCOMPARE(rows.first().failureReason(), QStringLiteral("File name too long"));
        const QDateTime at = QDateTime::fromMSecsSinceEpoch(1'700'000'000'123);
        // The digests have the lengths of real ones in hex, 32 characters for MD5 and 64 for
        // SHA-256. Finishing must also clear the reason written just above, or a completed row
        // would still show an old failure.
        await(db->markCompleted(QStringLiteral("/p"), 10,
                                FileDigests{QString(32, u'a'), QString(64, u'b'), at}));
        rows = await(db->allDownloads());
        QCOMPARE(rows.first().status(), DownloadStatus::completed);
        QCOMPARE(rows.first().md5(), QString(32, u'a'));
        QCOMPARE(rows.first().sha256(), QString(64, u'b'));
        QCOMPARE(rows.first().digestedAt(), at);
        QVERIFY(rows.first().failureReason().isNull());

        // Queued rows count as running, oldest first.
        auto queued = row(QStringLiteral("m2"), QStringLiteral("f2"));
        // Created in 2020, this row comes before m3_f3, which has no creation time of its own and
        // gets the current one. The row m_f is completed by now, so exactly two rows are running
        // and the queued one is first.
        queued.status = DownloadStatus::queued;
        queued.createdAt = QDateTime::fromSecsSinceEpoch(1'600'000'000);
        await(db->registerTransfer(queued));
        await(db->registerTransfer(row(QStringLiteral("m3"), QStringLiteral("f3"))));
        const auto running = await(db->runningTransfers());
        QCOMPARE(running.size(), 2);
        QCOMPARE(running.first().status(), DownloadStatus::queued);
        QCOMPARE(running.last().status(), DownloadStatus::downloading);
    }

    // A file of the version before keeps every row, column for column, and
    // its kept listing; afterwards a row may be "paused", which counts
    // neither as running nor as failed, and a pause asked for a row that is
    // no longer running changes nothing.
    void upgradeFromVersionFourKeepsEveryRow() {
        // The four rows have different statuses and mix filled columns with NULL ones, so a value
        // that moved to a neighbouring column would show. The times use two units: created_at is
        // in seconds (1700000003) and digested_at in milliseconds (1700000003123).
        QVERIFY(writeSchemaOf(
            _path, 4,
            "INSERT INTO downloads (id, meeting_id, file_id, path, status, progress, total_size, "
            "created_at, meeting_uuid, md5, sha256, digested_at, failure_reason) VALUES "
            "('m_a', 'm', 'a', '/a', 'downloading', 5, 10, 1700000001, 'u', NULL, NULL, NULL, "
            "NULL), "
            "('m_b', 'm', 'b', '/b', 'queued', 0, 0, 1700000002, NULL, NULL, NULL, NULL, NULL), "
            "('m_c', 'm', 'c', '/c', 'completed', 10, 10, 1700000003, 'u', "
            "'0123456789abcdef0123456789abcdef', 'ff', 1700000003123, NULL), "
            "('m_d', 'm', 'd', '/d', 'failed', 3, 10, 1700000004, 'u', NULL, NULL, NULL, "
            "'File name too long');"
            "INSERT INTO kept_listing VALUES (1, 1700000000000, x'7b7d');"));
        auto db = makeDatabase(_path);
        const auto rows = await(db->allDownloads());
        QCOMPARE(rows.size(), 4);
        const auto at = [](qint64 s) { return QDateTime::fromSecsSinceEpoch(s).toLocalTime(); };
        // The list comes newest first, so the rows are expected in the reverse of the order they
        // were written: m_d with 1700000004 at the top and m_a with 1700000001 at the end.
        const QList<Download> expected{
            Download(u"m_d"_qs, u"m"_qs, u"d"_qs, u"/d"_qs, DownloadStatus::failed, 3, 10,
                     at(1700000004), u"u"_qs,
                     Download::Extra{{}, {}, {}, QStringLiteral("File name too long")}),
            Download(u"m_c"_qs, u"m"_qs, u"c"_qs, u"/c"_qs, DownloadStatus::completed, 10, 10,
                     at(1700000003), u"u"_qs,
                     Download::Extra{QStringLiteral("0123456789abcdef0123456789abcdef"),
                                     u"ff"_qs,
                                     QDateTime::fromMSecsSinceEpoch(1700000003123).toLocalTime(),
                                     {}}),
            Download(u"m_b"_qs, u"m"_qs, u"b"_qs, u"/b"_qs, DownloadStatus::queued, 0, 0,
                     at(1700000002)),
            Download(u"m_a"_qs, u"m"_qs, u"a"_qs, u"/a"_qs, DownloadStatus::downloading, 5, 10,
                     at(1700000001), u"u"_qs),
        };
        QCOMPARE(rows, expected);
        QCOMPARE(await(db->keptListing())->body, QByteArray("{}"));
        QCOMPARE(sqlOf(_path, "PRAGMA user_version"), QString::number(AppDatabase::schemaVersion));
        // The index belongs to version 5, so a file of version 4 can only have it if the upgrade
        // created it. No typed call would reveal that it is missing; the queries would give the
        // same rows.
        QCOMPARE(sqlOf(_path, "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND "
                              "name = 'downloads_by_status'"),
                 QStringLiteral("1"));

        // Paused: kept with its bytes, neither running nor failed.
        QVERIFY(await(db->setStatusIf(u"/a"_qs, DownloadStatus::paused,
                                      {DownloadStatus::downloading, DownloadStatus::queued})));
        // The returned bool tells whether a row was changed. /a was downloading and moved, while
        // /c is completed, which is not among the statuses named, so the answer is false and the
        // row stays as it was.
        QVERIFY(!await(db->setStatusIf(u"/c"_qs, DownloadStatus::paused,
                                       {DownloadStatus::downloading, DownloadStatus::queued})));
        QCOMPARE(await(db->downloadAt(u"/a"_qs))->status(), DownloadStatus::paused);
        QCOMPARE(await(db->downloadAt(u"/a"_qs))->progress(), 5);
        QCOMPARE(await(db->downloadAt(u"/c"_qs))->status(), DownloadStatus::completed);
        QVERIFY(!await(db->downloadAt(u"/none"_qs)).has_value());
        // Of the two rows that ran in the old file only /b, the queued one, is left, because /a
        // was paused above.
        const auto running = await(db->runningTransfers());
        QCOMPARE(running.size(), 1);
        QCOMPARE(running.first().path(), u"/b"_qs);
        const auto paused = await(db->downloadsWithStatus({DownloadStatus::paused}));
        QCOMPARE(paused.size(), 1);
        QCOMPARE(paused.first().path(), u"/a"_qs);

        // A row goes only where its status is one of those named.
        QVERIFY(!await(db->deleteRow(u"/c"_qs, {DownloadStatus::failed})));
        QVERIFY(await(db->deleteRow(u"/d"_qs, {DownloadStatus::failed})));
        QCOMPARE(await(db->allDownloads()).size(), 3);

        // A second start finds the current version and changes nothing.
        db.reset();
        auto again = makeDatabase(_path);
        QCOMPARE(await(again->downloadAt(u"/a"_qs))->status(), DownloadStatus::paused);
    }

    // A row's topic and file type come with its first registration; a later
    // one without them (a retry, a resume) keeps them, one with them renews
    // them, and rows of the version before have none.
    void labelsStayWithTheRow() {
        QVERIFY(writeSchemaOf(_path, 5,
                              "INSERT INTO downloads (id, meeting_id, file_id, path, status, "
                              "total_size) VALUES ('m_old', 'm', 'old', '/old', 'failed', 10);"));
        auto db = makeDatabase(_path);
        // The topic column is new in version 6, so a row from a version 5 file must read as null
        // and not fail.
        QVERIFY(await(db->downloadAt(u"/old"_qs))->topic().isNull());
        auto labelled = row(QStringLiteral("m1"), QStringLiteral("f1"));
        labelled.topic = u"Weekly planning"_qs;
        labelled.fileType = u"Audio only"_qs;
        await(db->registerTransfer(labelled));
        await(db->markFailed(labelled.path.value()));
        // row() sets neither topic nor file type, as on a retry. The registration puts the failed
        // row back to downloading but must leave columns that the companion does not set alone;
        // writing them as NULL would lose the labels.
        await(db->registerTransfer(row(QStringLiteral("m1"), QStringLiteral("f1"))));
        auto kept = await(db->downloadAt(labelled.path.value()));
        QCOMPARE(kept->topic(), u"Weekly planning"_qs);
        QCOMPARE(kept->fileType(), u"Audio only"_qs);
        QCOMPARE(kept->status(), DownloadStatus::downloading);
        labelled.topic = u"Weekly planning (renamed)"_qs;
        await(db->registerTransfer(labelled));
        QCOMPARE(await(db->downloadAt(labelled.path.value()))->topic(),
                 u"Weekly planning (renamed)"_qs);
    }

    // A file of the version before keeps every row and its kept listing, and
    // gains the kept audit: none at first; a kept report with the transfers
    // completed since its audit began (those during the audit included), a
    // count that a clearing of finished rows does not lower.
    void upgradeFromTheVersionBeforeKeepsRowsAndKeepsAnAudit() {
        QVERIFY(writeSchemaOf(
            _path, 6,
            "INSERT INTO downloads (id, meeting_id, file_id, path, status, progress, total_size, "
            "created_at, meeting_uuid, md5, sha256, digested_at, failure_reason) VALUES "
            "('m_a', 'm', 'a', '/a', 'paused', 5, 10, 1700000001, 'u', NULL, NULL, NULL, NULL), "
            "('m_b', 'm', 'b', '/b', 'downloading', 0, 10, 1700000002, 'u', NULL, NULL, NULL, "
            "NULL), "
            "('m_c', 'm', 'c', '/c', 'completed', 10, 10, 1700000003, 'u', 'aa', 'ff', "
            "1700000003123, NULL);"
            "INSERT INTO kept_listing VALUES (1, 1700000000000, x'7b7d');"));
        auto db = makeDatabase(_path);
        const auto rows = await(db->allDownloads());
        QCOMPARE(rows.size(), 3);
        QCOMPARE(await(db->downloadAt(u"/a"_qs))->status(), DownloadStatus::paused);
        QCOMPARE(await(db->downloadAt(u"/a"_qs))->progress(), 5);
        QCOMPARE(await(db->downloadAt(u"/c"_qs))->md5(), u"aa"_qs);
        QCOMPARE(await(db->keptListing())->body, QByteArray("{}"));
        QCOMPARE(sqlOf(_path, "PRAGMA user_version"), QString::number(AppDatabase::schemaVersion));

        // No report is kept yet, and without one the count is 0 as well, although /c is already
        // completed in the old file.
        QVERIFY(!await(db->keptAudit()).has_value());
        QCOMPARE(await(db->completedSinceAudit()), 0);
        await(db->markCompleted(u"/b"_qs, 10)); // no report yet: nothing to be new to

        await(db->auditStarted());
        await(db->markCompleted(u"/a"_qs, 10)); // while the audit runs
        const QDateTime takenAt = QDateTime::fromMSecsSinceEpoch(1710000000000).toLocalTime();
        // The order of the calls decides what is counted. /b was completed before auditStarted()
        // and is left out; /a was completed between auditStarted() and this call, so the report
        // begins with completedSince at 1 and not at 0.
        await(db->keepAudit(takenAt, QByteArray("report")));
        auto kept = await(db->keptAudit());
        QVERIFY(kept.has_value());
        QCOMPARE(kept->takenAt, takenAt);
        QCOMPARE(kept->body, QByteArray("report"));
        QCOMPARE(kept->completedSince, 1);

        await(db->registerTransfer(row(u"m"_qs, u"d"_qs)));
        await(db->markCompleted(row(u"m"_qs, u"d"_qs).path.value(), 10));
        await(db->markCompleted(row(u"m"_qs, u"d"_qs).path.value(), 10)); // already: not again
        // The new row raises the count from 1 to 2. Its second completion finds it completed
        // already and adds nothing, so repeating markCompleted() does not inflate the count.
        QCOMPARE(await(db->completedSinceAudit()), 2);
        // The four rows removed are /a, /b, /c and the new m_d. The count stays at 2 afterwards,
        // so it cannot be worked out from the completed rows in the table; it has to be stored on
        // its own.
        QCOMPARE(await(db->clearFinished()), 4);
        QCOMPARE(await(db->completedSinceAudit()), 2);

        // The next audit's report starts the count again, and it survives a
        // restart; a sign-out forgets it.
        await(db->auditStarted());
        // Nothing was completed since this audit started, so its report replaces the earlier one
        // and the count goes from 2 to 0.
        await(db->keepAudit(takenAt.addSecs(60), QByteArray("again")));
        db.reset();
        auto again = makeDatabase(_path);
        kept = await(again->keptAudit());
        QCOMPARE(kept->body, QByteArray("again"));
        QCOMPARE(kept->completedSince, 0);
        await(again->forgetAudit());
        QVERIFY(!await(again->keptAudit()).has_value());
        QCOMPARE(await(again->completedSinceAudit()), 0);
    }

    // Off-site copies: a file of the version before gains the table with its
    // rows kept; a copy's status moves only from the statuses named, and
    // the list filters by status.
    void remoteCopiesAfterAnUpgrade() {
        QVERIFY(writeSchemaOf(
            _path, 7,
            "INSERT INTO downloads (id, meeting_id, file_id, path, status, progress, total_size, "
            "created_at) VALUES ('m_a', 'm', 'a', '/a', 'completed', 10, 10, 1700000001);"));
        auto db = makeDatabase(_path);
        QCOMPARE(await(db->allDownloads()).size(), 1);
        QCOMPARE(sqlOf(_path, "PRAGMA user_version"), QString::number(AppDatabase::schemaVersion));
        QVERIFY(await(db->remoteCopies()).isEmpty());

        // The spy must exist before the first copy is put, since the test expects one signal for
        // each of the two puts.
        QSignalSpy changed(db.get(), &AppDatabase::remoteCopiesChanged);
        // Only /a has a row in downloads. The copy for /b is accepted all the same, so a remote
        // copy does not depend on a download with the same path.
        for (const QString& path : {u"/a"_qs, u"/b"_qs}) {
            await(db->putRemoteCopy(RemoteCopy{.path = path,
                                               .destination = u"s3://bucket/p"_qs,
                                               .objectKey = u"p"_qs + path,
                                               .status = RemoteCopyStatus::queued,
                                               .totalSize = 10}));
        }
        QCOMPARE(changed.size(), 2);
        QVERIFY(await(db->setRemoteCopyStatus(u"/a"_qs, RemoteCopyStatus::uploading, {},
                                              {RemoteCopyStatus::queued})));
        // The same list of allowed statuses now fails: the call before moved /a from queued to
        // uploading, so a step that still expects queued changes nothing and returns false.
        QVERIFY(!await(db->setRemoteCopyStatus(u"/a"_qs, RemoteCopyStatus::mirrored, {},
                                               {RemoteCopyStatus::queued})));
        QVERIFY(await(db->setRemoteCopyStatus(u"/b"_qs, RemoteCopyStatus::failed,
                                              u"The bucket does not exist."_qs)));
        await(db->recordRemoteProgress(u"/a"_qs, 4));
        // wait() reports only a signal sent after it begins, so the signals of the status changes
        // above do not satisfy it. It passes because the progress signal follows later than the
        // statement itself.
        QVERIFY(changed.wait(2000)); // progress is announced, at a bounded rate

        const auto a = await(db->remoteCopyAt(u"/a"_qs));
        QVERIFY(a.has_value());
        QCOMPARE(a->status, RemoteCopyStatus::uploading);
        QCOMPARE(a->progress, 4);
        QCOMPARE(a->objectKey, u"p/a"_qs);
        QVERIFY(a->failureReason.isEmpty());
        const auto failed = await(db->remoteCopies({RemoteCopyStatus::failed}));
        QCOMPARE(failed.size(), 1);
        QCOMPARE(failed.first().failureReason, u"The bucket does not exist."_qs);
        // Without a list of statuses every copy is returned, the failed one included.
        QCOMPARE(await(db->remoteCopies()).size(), 2);
        QVERIFY(await(db->deleteRemoteCopy(u"/b"_qs)));
        QVERIFY(!await(db->remoteCopyAt(u"/b"_qs)).has_value());
    }

    void registeringTwiceKeepsOneRowAndTheFirstCreationTime() {
        auto db = makeDatabase(_path);
        auto first = row(QStringLiteral("m1"), QStringLiteral("f1"));
        first.createdAt = QDateTime::fromSecsSinceEpoch(1'600'000'000);
        await(db->registerTransfer(first));
        await(db->markFailed(first.path.value()));
        auto second = row(QStringLiteral("m1"), QStringLiteral("f1"), 250);
        second.progress = 40;
        // The second registration meets the failed row with the same id. Status, total (100 to
        // 250) and progress (to 40) take the new values, while created_at keeps 1600000000, so a
        // retry does not move the download to the top of a list sorted by age.
        await(db->registerTransfer(second));
        const auto rows = await(db->allDownloads());
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().status(), DownloadStatus::downloading);
        QCOMPARE(rows.first().totalSize(), 250);
        QCOMPARE(rows.first().progress(), 40);
        QCOMPARE(rows.first().createdAt().toSecsSinceEpoch(), 1'600'000'000);
    }

    void statementsByPath() {
        auto db = makeDatabase(_path);
        const auto a = row(QStringLiteral("m1"), QStringLiteral("a"), 0);
        // Quotes and SQL in a path are just text.
        auto b = row(QStringLiteral("m2"), QStringLiteral("b"));
        b.path = QStringLiteral("/archive/it's \"x\"; DROP TABLE downloads;--.mp4");
        await(db->registerTransfer(a));
        await(db->registerTransfer(b));
        // Registered with a total of 0, the row learns its size only here. The updates find their
        // row by path alone, so the values of one path must not show up in the other row.
        await(db->setTotalSize(*a.path, 5000));
        await(db->recordProgress(*a.path, 1234));
        await(db->recordProgress(*b.path, 99));
        // The size given on completion also becomes the progress: b stood at 99 and reads 100
        // afterwards.
        await(db->markCompleted(*b.path, 100));
        // Neither row sets a creation time, so both may get the same second and their order in the
        // list is not fixed. Looking them up by id avoids relying on it.
        QHash<QString, Download> byId;
        for (const auto& r : await(db->allDownloads())) {
            byId.insert(r.id(), r);
        }
        QCOMPARE(byId.size(), 2);
        QCOMPARE(byId[QStringLiteral("m1_a")].totalSize(), 5000);
        QCOMPARE(byId[QStringLiteral("m1_a")].progress(), 1234);
        QCOMPARE(byId[QStringLiteral("m2_b")].status(), DownloadStatus::completed);
        QCOMPARE(byId[QStringLiteral("m2_b")].path(), *b.path);
        QCOMPARE(byId[QStringLiteral("m2_b")].progress(), 100);
        const auto running = await(db->runningTransfers());
        QCOMPARE(running.size(), 1);
        QCOMPARE(running.first().id(), QStringLiteral("m1_a"));
    }

    void clearingRemovesOnlyCompletedRows() {
        auto db = makeDatabase(_path);
        // The status column is plain text, so near misses can be stored. clearFinished() must
        // match the exact word: "Completed" and "completed " with a trailing space stay, and one
        // row of five goes.
        const QStringList statuses{QStringLiteral("completed"), QStringLiteral("Completed"),
                                   QStringLiteral("failed"), QStringLiteral("downloading"),
                                   QStringLiteral("completed ")};
        for (int i = 0; i < statuses.size(); ++i) {
            auto r = row(QStringLiteral("m"), QString::number(i));
            r.status = statuses[i];
            await(db->insertOrReplaceColumns(r));
        }
        QCOMPARE(await(db->clearFinished()), 1);
        QStringList left;
        for (const auto& r : await(db->allDownloads())) {
            left.append(r.status());
        }
        // Sorting makes the comparison independent of the creation times. QString orders by code
        // unit, which puts the capital C before the small letters.
        left.sort();
        QCOMPARE(left, (QStringList{QStringLiteral("Completed"), QStringLiteral("completed "),
                                    QStringLiteral("downloading"), QStringLiteral("failed")}));
    }

    void insertNeedsTheRequiredColumns_data() {
        QTest::addColumn<int>("dropped");
        // The six rows stand for the columns that are NOT NULL and have no default in the first
        // table. Progress and creation time are missing here because the table fills them in
        // itself. Number 5 falls to the default branch of the switch, which drops the total size.
        for (int i = 0; i < 6; ++i) {
            QTest::newRow(QByteArray::number(i).constData()) << i;
        }
    }
    void insertNeedsTheRequiredColumns() {
        QFETCH(int, dropped);
        auto db = makeDatabase(_path);
        auto r = row(QStringLiteral("m"), QStringLiteral("f"));
        switch (dropped) {
        case 0:
            r.id.reset();
            break;
        case 1:
            r.meetingId.reset();
            break;
        case 2:
            r.fileId.reset();
            break;
        case 3:
            r.path.reset();
            break;
        case 4:
            r.status.reset();
            break;
        default:
            r.totalSize.reset();
            break;
        }
        QVERIFY_THROWS_EXCEPTION(AppError, await(db->insertOrReplaceColumns(r)));
        // The rows of this test share one path, so the check also needs every earlier row to have
        // been rejected before the file was created.
        QVERIFY2(!QFile::exists(_path), "a rejected insert never reaches SQLite");
    }

    void openFailureReachesTheCaller() {
        QFile blocker(_dir.filePath(QStringLiteral("blocker")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        // The parent of this path is an ordinary file, so neither the directory nor the database
        // can be created, whatever rights the test runs with.
        auto db = makeDatabase(blocker.fileName() + QStringLiteral("/db.sqlite"));
        // The failure has to reach a read and also a write made after it; the second call must not
        // hang or succeed because the first one already reported the error.
        QVERIFY_THROWS_EXCEPTION(AppError, await(db->allDownloads()));
        QVERIFY_THROWS_EXCEPTION(
            AppError, await(db->registerTransfer(row(QStringLiteral("m"), QStringLiteral("f")))));
    }

    void liveListFollowsTheTable() {
        auto db = makeDatabase(_path);
        auto older = row(QStringLiteral("m"), QStringLiteral("old"));
        // A creation time of 1000 seconds after the epoch keeps this row last in the newest-first
        // list, so rows().last() means this row until it is cleared.
        older.createdAt = QDateTime::fromSecsSinceEpoch(1'000);
        await(db->registerTransfer(older));
        auto list = db->watchAll();
        QSignalSpy changed(list.get(), &DownloadsLiveList::rowsChanged);
        // The list fills itself after watchAll() has returned, so its contents are polled with the
        // QTRY macros while the event loop runs. A plain QCOMPARE could look too early.
        QTRY_VERIFY(list->isLoaded());
        QCOMPARE(list->rows().size(), 1);

        await(db->registerTransfer(row(QStringLiteral("m"), QStringLiteral("new"))));
        QTRY_COMPARE(list->rows().size(), 2);
        QCOMPARE(list->rows().first().fileId(), QStringLiteral("new")); // newest first

        // Progress arrives at a bounded rate: a burst of statements gives a few
        // refreshes, not one per statement, and the last value is shown.
        changed.clear();
        for (int i = 1; i <= 200; ++i) {
            await(db->recordProgress(*older.path, i));
        }
        QTRY_COMPARE(list->rows().last().progress(), 200);
        // The 200 statements above may cause fewer than 50 signals. The limit is loose on purpose,
        // as the exact number depends on how fast the machine runs the loop.
        QVERIFY2(changed.size() < 50, qPrintable(QString::number(changed.size())));

        await(db->markCompleted(*older.path, 100));
        QTRY_COMPARE(list->rows().last().status(), DownloadStatus::completed);
        await(db->clearFinished());
        QTRY_COMPARE(list->rows().size(), 1);
    }

    void rowForms() {
        const Download d(QStringLiteral("m_f"), QStringLiteral("m"), QStringLiteral("f"),
                         QStringLiteral("/p"), DownloadStatus::failed, 5, 10,
                         QDateTime::fromMSecsSinceEpoch(1'700'000'000'000));
        QVERIFY(d.toString().startsWith(
            QStringLiteral("Download(id: m_f, meetingId: m, fileId: f, path: /p, "
                           "status: failed, progress: 5, totalSize: 10, createdAt: ")));
        const auto map = d.toMap();
        // The map holds the time in milliseconds, while the created_at column holds whole seconds.
        QCOMPARE(map.value(QStringLiteral("createdAt")).toLongLong(), 1'700'000'000'000);
        QCOMPARE(map.value(QStringLiteral("meetingId")).toString(), QStringLiteral("m"));
        Download same = d;
        QVERIFY(same == d);
        QCOMPARE(qHash(same), qHash(d));
        const auto c = DownloadsCompanion::insert(QStringLiteral("i"), QStringLiteral("m"),
                                                  QStringLiteral("f"), QStringLiteral("/p"), 7);
        QCOMPARE(c.status.value(), DownloadStatus::downloading);
        // Unset is different from zero here: a column without a value is left out of the insert,
        // and the table's default applies.
        QVERIFY(!c.progress && !c.createdAt && !c.rowid);
        QVERIFY(c.toString().startsWith(QStringLiteral("DownloadsCompanion(id: ")));
        QVERIFY(c.toString().contains(QStringLiteral("rowid: ")));
    }

    // Every column written through the typed statements reads back as it
    // was written, whether by an insert or by an update of a row that had
    // none of the optional columns; empty texts of nullable columns are NULL.
    void everyColumnRoundTrips_data() {
        QTest::addColumn<bool>("viaUpdate");
        QTest::addColumn<bool>("empty"); // the nullable texts written empty
        QTest::newRow("insert") << false << false;
        QTest::newRow("update") << true << false;
        QTest::newRow("insert, empty texts") << false << true;
        QTest::newRow("update, empty texts") << true << true;
    }
    void everyColumnRoundTrips() {
        QFETCH(bool, viaUpdate);
        QFETCH(bool, empty);
        auto db = makeDatabase(_path);
        const QString path = QStringLiteral("/archive/it's \"x\"/ü.mp4");
        // The same test body serves both cases: with `empty` set, each nullable text is written as
        // an empty string instead of its sample value.
        const auto text = [empty](const char* value) {
            return empty ? QString(u""_qs) : QString::fromUtf8(value);
        };
        // insert() takes the total before the progress, while the Download constructor below takes
        // the progress first. The values 456 and 123 differ, so an exchange of the two columns
        // cannot pass unnoticed.
        DownloadsCompanion full = DownloadsCompanion::insert(
            QStringLiteral("m_f"), QStringLiteral("m"), QStringLiteral("f"), path, 456, 123,
            QStringLiteral("uuid/+=="));
        full.status = DownloadStatus::paused;
        full.createdAt = QDateTime::fromSecsSinceEpoch(1'600'000'000);
        full.md5 = text("0123456789abcdef0123456789abcdef");
        full.sha256 = text("ab");
        full.digestedAt = QDateTime::fromMSecsSinceEpoch(1'700'000'000'123);
        full.failureReason = text("File name too long");
        full.topic = text("Weekly review – ü");
        full.fileType = text("Audio only");
        if (viaUpdate) {
            // The bare row differs from the full one in total, status and creation time and has
            // none of the optional columns, so the update has to write each of them. That includes
            // created_at, which registerTransfer() would have kept.
            auto bare = row(QStringLiteral("m"), QStringLiteral("f"), 1);
            bare.id = full.id;
            bare.path = path;
            bare.createdAt = QDateTime::fromSecsSinceEpoch(1'500'000'000);
            await(db->registerTransfer(bare));
            DownloadsCompanion changes = full;
            changes.id.reset(); // the key stays; the rest changes
            await(db->updateByPath(path, changes));
        } else {
            await(db->registerTransfer(full));
        }
        const Download expected(QStringLiteral("m_f"), QStringLiteral("m"), QStringLiteral("f"),
                                path, DownloadStatus::paused, 123, 456,
                                QDateTime::fromSecsSinceEpoch(1'600'000'000),
                                QStringLiteral("uuid/+=="),
                                Download::Extra{*full.md5, *full.sha256, *full.digestedAt,
                                                *full.failureReason, *full.topic, *full.fileType});
        const Download read = await(db->downloadAt(path)).value();
        QCOMPARE(read, expected);
        QCOMPARE(await(db->allDownloads()), QList<Download>{expected});
        QCOMPARE(await(db->downloadsWithStatus({DownloadStatus::paused})),
                 QList<Download>{expected});
        // Qt treats a null QString and an empty one as equal, so the comparisons above cannot tell
        // them apart. Only isNull() shows that an empty text was stored as NULL and read back as
        // unset.
        for (const QString* nullable : {&read.md5(), &read.sha256(), &read.failureReason(),
                                        &read.topic(), &read.fileType()}) {
            QCOMPARE(nullable->isNull(), empty);
        }
        // Asks SQLite for the stored types, joined into one text: five times "null" for empty
        // values and five times "text" otherwise. This checks the file itself, without the
        // conversion that the typed reads apply.
        QCOMPARE(sqlOf(_path, "SELECT typeof(md5) || typeof(sha256) || typeof(failure_reason) || "
                              "typeof(topic) || typeof(file_type) FROM downloads"),
                 empty ? QStringLiteral("nullnullnullnullnull")
                       : QStringLiteral("texttexttexttexttext"));
    }

    // A row of the first columns only reads with every later column unset.
    void aRowWithoutItsLaterColumnsReadsThemAsUnset() {
        auto db = makeDatabase(_path);
        auto bare = row(QStringLiteral("m"), QStringLiteral("f"), 7);
        bare.createdAt = QDateTime::fromSecsSinceEpoch(1'600'000'000);
        await(db->registerTransfer(bare));
        const Download read = await(db->downloadAt(*bare.path)).value();
        // Progress was never set and reads as 0, the default of its column, while the later
        // columns have no value to fall back on.
        QCOMPARE(read, Download(*bare.id, *bare.meetingId, *bare.fileId, *bare.path,
                                DownloadStatus::downloading, 0, 7, *bare.createdAt, QString(), {}));
        QVERIFY(read.meetingUuid().isNull() && read.md5().isNull() && read.topic().isNull());
        QVERIFY(!read.digestedAt().isValid());
        QCOMPARE(sqlOf(_path, "SELECT typeof(meeting_uuid) || typeof(digested_at) FROM downloads"),
                 QStringLiteral("nullnull"));
    }

    // Each purpose's statement is prepared once on the connection and reused.
    void statementsArePreparedOncePerPurpose() {
        auto db = makeDatabase(_path);
        // One round uses nine different statements on a row of its own. Their order matters:
        // pausing needs the row to be downloading, and the final deletion needs it completed, so
        // each round leaves the table empty.
        const auto round = [&db](int i) {
            const auto r = row(QStringLiteral("m"), QString::number(i));
            await(db->registerTransfer(r));
            await(db->recordProgress(*r.path, 5));
            await(db->setTotalSize(*r.path, 50));
            await(db->setStatusIf(*r.path, DownloadStatus::paused, {DownloadStatus::downloading}));
            await(db->markFailed(*r.path, QStringLiteral("x")));
            await(db->markCompleted(*r.path, 50));
            await(db->downloadAt(*r.path));
            await(db->allDownloads());
            await(db->deleteRow(*r.path, {DownloadStatus::completed}));
        };
        // The number of kept statements is read inside run(), which passes the connection's own
        // KeptStatements to the function, and only the count is handed back.
        const auto kept = [&db]() {
            return await(db->connection().run([](KeptStatements& k) { return k.size(); }));
        };
        round(1);
        const int afterOne = kept();
        QVERIFY(afterOne >= 9);
        round(2);
        round(3);
        // Rounds 2 and 3 use new ids and paths but the number stays the same, so the values are
        // bound to a statement and are not part of its text. A statement built anew for each path
        // would make the number grow.
        QCOMPARE(kept(), afterOne);
        QVERIFY(await(db->allDownloads()).isEmpty());
    }
};

// The moc file is included after the class because Q_OBJECT is used in a .cpp file: the generated
// code needs the complete class definition before it.
STOWLINE_TEST(DatabaseTest)
#include "test_database.moc"
