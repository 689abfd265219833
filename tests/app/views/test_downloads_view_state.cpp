// The Downloads tab's state object over a real database file: the live list
// and its model's change signals, the card values, the chips, clearing,
// retrying through the real download manager against the Zoom sandbox, and
// opening a file's place in the file manager.
#include "view_test_support.h"

#include "backup/download_manager.h"
#include "backup/local_storage.h"
#include "backup/webdav_storage.h"
#include "base/byte_size.h"
#include "database/database.h"
#include "net/http_client.h"
#include "presentation/views/downloads_view_state.h"
#include "support/await.h"
#include "support/test_registry.h"
#include "support/zoom_sandbox_fixture.h"

#include <QAbstractItemModelTester>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

using namespace stowline;
using namespace stowline::test;
using namespace std::chrono_literals;

namespace {

// A database file of its own, and the screen over it.
struct DownloadsRig {
    // Declared first, so the folder is removed last, after the database that keeps its file in it
    // has been destroyed.
    QTemporaryDir dir;
    AppDatabase database{std::make_unique<DatabaseConnection>([this]() {
        return DatabaseConnection::Location{dir.filePath(QStringLiteral("db.sqlite")),
                                            QDir::tempPath()};
    })};
    RecordedUi ui;
    int browse = 0;
    int audit = 0;
    // Declared after the database and the recorded UI, so the screen that uses them goes before
    // they do.
    std::unique_ptr<DownloadsViewState> state;

    // The time the rows' speeds are measured on, moved by the test.
    qint64 nowMs = 0;
    // Makes the screen, or replaces it, and returns when its first list has been read, so rows
    // added before this call are in the model afterwards. Without a manager the screen can show
    // rows but has nothing to transfer them with.
    void open(DownloadManager* manager = nullptr) {
        state = std::make_unique<DownloadsViewState>(
            database, manager, [this]() { ++browse; }, [this]() { ++audit; }, ui.services());
        // Set before the list is awaited, so no speed is measured on the real clock and a test can
        // state exact figures.
        state->model()->setNowSource([this]() { return nowMs; });
        QTRY_VERIFY(state->loaded());
    }
    QString path(const QString& name) const { return dir.filePath(u"archive/"_qs + name); }
    // A row created `age` seconds ago (so the list order is known).
    void add(const QString& fileId, const QString& status, qint64 progress, qint64 total, int age,
             const TransferLabel& label = {}) {
        // All rows belong to meeting 812, and file id "b" gives the row id "812_b". The path comes
        // from path(), which is also how tests address the row in later database calls.
        DownloadsCompanion row = DownloadsCompanion::insert(u"812_"_qs + fileId, u"812"_qs, fileId,
                                                            path(fileId), total, progress);
        row.status = status;
        // Empty labels are left unset instead of stored as empty text, which gives the same row as
        // one saved without a topic or type.
        if (!label.topic.isEmpty()) {
            row.topic = label.topic;
        }
        if (!label.fileType.isEmpty()) {
            row.fileType = label.fileType;
        }
        // A larger age means an older row: ages 30 and 20 put the second row above the first when
        // their status is the same. Give rows different ages, or their order is open.
        row.createdAt = QDateTime::currentDateTimeUtc().addSecs(-age);
        await(database.insertOrReplaceColumns(row));
    }
    // Many rows before the screen opens, in one transaction (one disk sync):
    // (file id, status, progress, total, age).
    void seed(const QList<std::tuple<QString, QString, qint64, qint64, int>>& rows) {
        QList<std::tuple<QString, QString, qint64, qint64, qint64>> values;
        // Read once for all rows, so the distance between two rows is exactly the difference of
        // their ages however long the loop takes.
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        for (const auto& [id, status, progress, total, age] : rows) {
            values.append({id, status, progress, total, now - age});
        }
        // The folder with its closing slash. Adding an id to it gives the same text as path(id),
        // so seeded rows are found by the calls that look up a path.
        const QString folder = path(QString());
        await(database.allDownloads()); // the table exists
        // The work is handed to the connection, so the lambda takes copies of what it needs and
        // touches nothing of the rig.
        await(database.connection().run([values, folder](sqlite3* db) {
            sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
            sqlite3_stmt* stmt = nullptr;
            // Prepared once and bound again for each row. The topic and file type are not set, so
            // these rows are titled by their ids.
            sqlite3_prepare_v2(
                db,
                "INSERT INTO downloads (id, meeting_id, file_id, path, status, "
                "progress, total_size, created_at) VALUES (?, '812', ?, ?, ?, ?, ?, ?)",
                -1, &stmt, nullptr);
            for (const auto& [id, status, progress, total, created] : values) {
                const QByteArray rowId = QString(u"812_" + id).toUtf8();
                const QByteArray fileId = id.toUtf8();
                const QByteArray file = QString(folder + id).toUtf8();
                const QByteArray statusText = status.toUtf8();
                // SQLITE_TRANSIENT makes SQLite copy the text at once. The byte arrays live for
                // one pass of the loop, so a pointer kept by the statement would dangle.
                sqlite3_bind_text(stmt, 1, rowId.constData(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_text(stmt, 2, fileId.constData(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_text(stmt, 3, file.constData(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_text(stmt, 4, statusText.constData(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_int64(stmt, 5, progress);
                sqlite3_bind_int64(stmt, 6, total);
                sqlite3_bind_int64(stmt, 7, created);
                sqlite3_step(stmt);
                // A statement that has been stepped must be reset before new values can be bound;
                // otherwise the next row's binds are refused.
                sqlite3_reset(stmt);
            }
            sqlite3_finalize(stmt);
            sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        }));
    }
    // Progress of many rows in one transaction (one disk sync), announced as
    // the per-chunk statement announces it.
    void progressOf(const QStringList& fileIds, qint64 progress) {
        QStringList paths;
        for (const QString& id : fileIds) {
            paths.append(path(id));
        }
        // Held back for recordProgress() at the end. The list of ids must not be empty, since
        // there would be no last one to take.
        const QString last = paths.takeLast();
        await(database.connection().run([paths, progress](sqlite3* db) {
            sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
            sqlite3_stmt* stmt = nullptr;
            sqlite3_prepare_v2(db, "UPDATE downloads SET progress = ? WHERE path = ?", -1, &stmt,
                               nullptr);
            for (const QString& p : paths) {
                const QByteArray utf8 = p.toUtf8();
                // The parameters are numbered by their place in the SQL text: the progress comes
                // first, the path second.
                sqlite3_bind_int64(stmt, 1, progress);
                sqlite3_bind_text(stmt, 2, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
                sqlite3_step(stmt);
                sqlite3_reset(stmt);
            }
            sqlite3_finalize(stmt);
            sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        }));
        // Comes after the COMMIT, so a list that reads the rows because of this change finds the
        // new progress of all of them and not just of this one.
        await(database.recordProgress(last, progress));
    }
    // The file ids from top to bottom as the model holds them now; tests compare this with the
    // order they expect.
    QStringList order() const {
        QStringList ids;
        for (const Download& row : state->model()->rows()) {
            ids.append(row.fileId());
        }
        return ids;
    }
    // Gives -1 for a row that is not in the list, which tests use to wait for a removal.
    int indexOf(const QString& fileId) const { return int(order().indexOf(fileId)); }
    // Looks the row up by its file id at each call, so a polled check keeps reading the same
    // transfer while rows move around it.
    QVariant role(const QString& fileId, int role) const {
        DownloadsListModel* model = state->model();
        return model->data(model->index(indexOf(fileId)), role);
    }
};

// Every change signal of a model, counted.
struct ModelSignals {
    // Starts counting at construction. Create it after open(), or the first filling of the list is
    // counted too.
    explicit ModelSignals(QAbstractItemModel* model)
        : reset(model, &QAbstractItemModel::modelReset)
        , inserted(model, &QAbstractItemModel::rowsInserted)
        , removed(model, &QAbstractItemModel::rowsRemoved)
        , moved(model, &QAbstractItemModel::rowsMoved)
        , changed(model, &QAbstractItemModel::dataChanged) {}
    QSignalSpy reset, inserted, removed, moved, changed;
    QList<int> changedRows() const {
        QList<int> rows;
        for (const auto& args : changed) {
            // Takes the first row of each signal. A change announced for a span of rows therefore
            // appears as its top row alone.
            rows.append(args.at(0).toModelIndex().row());
        }
        return rows;
    }
};

const QString downloading = DownloadStatus::downloading;
const QString completed = DownloadStatus::completed;
const QString failed = DownloadStatus::failed;
const QString queued = DownloadStatus::queued;
const QString paused = DownloadStatus::paused;

// The stand-in with one file "b" of `size` bytes, and a download manager
// that fetches from it into the rig's database.
struct ManagerRig {
    // The listed size of file "b", and the size a finished download must have on disk.
    static constexpr qint64 size = 300'000;
    // Declared first because the host override and the download addresses are built from its base
    // address, and it must outlive the manager that fetches from it.
    ZoomSandbox sandbox{ZoomSandbox::Options{QStringLiteral("empty"), {}}};
    // The stand-in is Zoom here: its download addresses get the token.
    ZoomHostsAt zoomHosts{sandbox.baseUrl()};
    ManualClock clock;
    CredentialRig creds{clock};
    HttpClient http{Clock::system()};
    LocalStorage local;
    WebDavStorage fallback{http, u"http://127.0.0.1:1/webdav"_qs, 30s};
    // Declared last so that it is destroyed before the client, storages and credentials it works
    // with. The database is passed in from outside and has to outlive it too.
    std::unique_ptr<DownloadManager> manager;

    // Returns false where a test would use QVERIFY: inside a helper that macro would leave the
    // helper only, while the caller can put this result into its own QVERIFY and stop. The manager
    // is made as the last step, so it stays null after a failure.
    bool start(AppDatabase& database) {
        if (!sandbox.isReady()) {
            return false;
        }
        const auto file = [](const char* id, qint64 bytes) {
            return QJsonObject{{u"id"_qs, QString::fromLatin1(id)},
                               {u"file_type"_qs, u"MP4"_qs},
                               {u"file_size"_qs, bytes}};
        };
        // The meeting id matches the one DownloadsRig gives its rows, so a row with file id "b"
        // names a file that the sandbox can serve.
        if (!sandbox.setCatalogue(QJsonObject{
                {u"meetings"_qs,
                 QJsonArray{QJsonObject{{u"id"_qs, 812},
                                        {u"uuid"_qs, u"uuid-812"_qs},
                                        {u"topic"_qs, u"Review"_qs},
                                        {u"start_time"_qs, u"2024-03-05T10:00:00Z"_qs},
                                        {u"recording_files"_qs, QJsonArray{file("b", size)}}}}}})) {
            return false;
        }
        // The token has to come from this sandbox and be stored before the first transfer asks for
        // credentials.
        await(creds.credentials.saveZoomTokens(sandbox.issueAccessToken(), u"c"_qs, u"s"_qs, 3600,
                                               true));
        manager = std::make_unique<DownloadManager>(
            http,
            [this](QString, QString, QString fileId) -> QCoro::Task<QString> {
                // Called for the address of a file about to be fetched. The file id alone decides
                // it here, so "b" ends in /rec/download/b and the other arguments go unused.
                QUrl url = sandbox.baseUrl();
                url.setPath(u"/rec/download/"_qs + fileId);
                co_return url.toString();
            },
            creds.credentials, local, fallback, database, clock);
        return true;
    }
};

} // namespace

// Each test has its own database file and screen. Tests with a _data partner run once per row of
// the table, with a new rig each time.
class DownloadsViewStateTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Inserts, progress, status changes and deletes reach the list as row
    // inserts, data changes, moves and removals; the model is never reset,
    // and a card that is looked at keeps pointing at its row. Running rows
    // come first, newest first; a row that finishes moves down among the
    // finished ones.
    void liveListAppliesChangesInPlace() {
        DownloadsRig rig;
        rig.add(u"a"_qs, downloading, 0, 1000, 30);
        rig.add(u"b"_qs, downloading, 0, 1000, 20);
        rig.add(u"c"_qs, failed, 10, 1000, 10);
        rig.open();
        // Checks the model's own consistency at each change, such as row counts that do not fit
        // the announced signals, and reports it as a test failure.
        QAbstractItemModelTester tester(rig.state->model(),
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        // Row "c" is the newest of the three but has failed, so it stands below both running ones.
        QCOMPARE(rig.order(), (QStringList{u"b"_qs, u"a"_qs, u"c"_qs}));
        ModelSignals spy(rig.state->model());
        // A persistent index is kept up to date by the model's signals, as a view's delegate is.
        // It follows "a" only if the model announces its moves properly.
        const QPersistentModelIndex watched = rig.state->model()->index(1); // "a"

        // Progress of one row: one data change, on its row only.
        await(rig.database.recordProgress(rig.path(u"b"_qs), 425));
        // 425 of 1000 bytes. The wait is on the shown text, since the change reaches the model
        // some time after the database call.
        QTRY_COMPARE(rig.role(u"b"_qs, DownloadsListModel::PillRole).toString(), u"42.5%"_qs);
        QCOMPARE(spy.changedRows(), QList<int>{0});

        // A new transfer comes in at the top; the others keep their cards.
        rig.add(u"d"_qs, downloading, 0, 0, 0);
        QTRY_COMPARE(rig.order(), (QStringList{u"d"_qs, u"b"_qs, u"a"_qs, u"c"_qs}));
        QCOMPARE(spy.inserted.size(), 1);
        // Argument 1 of the signal is the first inserted row: being the newest running one, "d"
        // goes to the top and pushes the watched row from 1 to 2.
        QCOMPARE(spy.inserted.first().at(1).toInt(), 0);
        QCOMPARE(watched.row(), 2);
        QCOMPARE(spy.moved.size(), 0);

        // Finished and failed: below the running row, newest first.
        await(rig.database.markCompleted(rig.path(u"a"_qs), 1000));
        await(rig.database.markFailed(rig.path(u"b"_qs)));
        // Both counts are awaited before the order is compared, since the two writes may reach the
        // list one after the other.
        QTRY_COMPARE(rig.state->completedCount(), 1);
        QTRY_COMPARE(rig.state->failedCount(), 2);
        // Failed and completed rows share one group ordered by age: "c" is 10 seconds old, "b" 20
        // and "a" 30.
        QCOMPARE(rig.order(), (QStringList{u"d"_qs, u"c"_qs, u"b"_qs, u"a"_qs}));
        QCOMPARE(watched.row(), 3);
        QCOMPARE(watched.data(DownloadsListModel::PathRole).toString(), rig.path(u"a"_qs));
        QCOMPARE(watched.data(DownloadsListModel::PillRole).toString(), u"Completed"_qs);

        // Clearing removes the finished row only.
        await(rig.state->runClearCompleted());
        QTRY_COMPARE(rig.order(), (QStringList{u"d"_qs, u"c"_qs, u"b"_qs}));
        QCOMPARE(spy.removed.size(), 1);
        QCOMPARE(spy.removed.first().at(1).toInt(), 3);
        // The watched row itself was removed, and Qt invalidates a persistent index in that case.
        QVERIFY(!watched.isValid());
        QCOMPARE(spy.reset.size(), 0);
    }

    // The list's order by status, newest first within each: running,
    // queued, paused, then failed and completed together.
    void runningRowsComeFirst() {
        // The ages are chosen so that time alone would give another order: "queued" at 30 seconds
        // stands above "done-new" at 20, because the status decides first.
        DownloadsRig rig;
        rig.add(u"done-old"_qs, completed, 10, 10, 60);
        rig.add(u"failed"_qs, failed, 1, 10, 50);
        rig.add(u"paused"_qs, paused, 1, 10, 40);
        rig.add(u"queued"_qs, queued, 0, 10, 30);
        rig.add(u"running-old"_qs, downloading, 1, 10, 25);
        rig.add(u"done-new"_qs, completed, 10, 10, 20);
        rig.add(u"running-new"_qs, downloading, 1, 10, 10);
        rig.open();
        QCOMPARE(rig.order(),
                 (QStringList{u"running-new"_qs, u"running-old"_qs, u"queued"_qs, u"paused"_qs,
                              u"done-new"_qs, u"failed"_qs, u"done-old"_qs}));
    }

    // A running row shows its speed and the time left, measured over the
    // bytes that came (smoothed); a stalled one, or one that stopped
    // running, shows neither.
    void speedAndTimeLeft() {
        DownloadsRig rig;
        constexpr qint64 MiB = 1024 * 1024;
        // Ten MiB in total, so with the clock moved in whole seconds the expected speeds and times
        // can be worked out by hand.
        rig.add(u"x"_qs, downloading, 0, 10 * MiB, 0);
        rig.open();
        const auto speed = [&rig]() {
            return rig.role(u"x"_qs, DownloadsListModel::SpeedRole).toString();
        };
        QCOMPARE(speed(), QString());
        // One MiB in the first second gives 1.0 MB/s, and the nine MiB left take 9 s. The clock is
        // moved before the write, because the model reads it when the bytes arrive.
        rig.nowMs = 1000;
        await(rig.database.recordProgress(rig.path(u"x"_qs), 1 * MiB));
        QTRY_COMPARE(speed(), u"1.0 MB/s · 9 s left"_qs);
        rig.nowMs = 2000; // 2 MiB in a second: smoothed to 1.3 MiB/s
        await(rig.database.recordProgress(rig.path(u"x"_qs), 3 * MiB));
        // The new measurement counts for three tenths: 0.7 × 1 + 0.3 × 2 = 1.3. The seven MiB left
        // take 5.4 s at that speed, rounded up to 6.
        QTRY_COMPARE(speed(), u"1.3 MB/s · 6 s left"_qs);
        rig.nowMs = 2100; // too soon to measure again; the time left follows the bytes
        await(rig.database.recordProgress(rig.path(u"x"_qs), 4 * MiB));
        // The speed text cannot show that this update has arrived at the old speed, so the test
        // waits for the byte figures and then reads it. Six MiB at 1.3 take 4.6 s, shown as 5.
        QTRY_COMPARE(rig.role(u"x"_qs, DownloadsListModel::BytesRole).toString(),
                     u"4.0 MB / 10.0 MB"_qs);
        QCOMPARE(speed(), u"1.3 MB/s · 5 s left"_qs);
        // The limit runs from the last measurement at 2000, not from the bytes that came at 2100.
        // One millisecond before it the speed still stands.
        rig.nowMs = 2000 + DownloadsListModel::kStallMs - 1;
        rig.state->model()->expireSpeeds();
        QCOMPARE(speed(), u"1.3 MB/s · 5 s left"_qs);
        // Exactly at the limit the speed goes. Together with the check before, this pins the
        // border to the millisecond.
        rig.nowMs = 2000 + DownloadsListModel::kStallMs;
        rig.state->model()->expireSpeeds();
        QCOMPARE(speed(), QString());
        // Measured again from there once bytes come (not over the stall),
        // then gone when paused.
        rig.nowMs += 1000;
        await(rig.database.recordProgress(rig.path(u"x"_qs), 5 * MiB));
        // One MiB in the second since the speed expired is 1.0 MB/s, with five MiB left. Had the
        // stalled time been counted, the figure would be far lower.
        QTRY_COMPARE(speed(), u"1.0 MB/s · 5 s left"_qs);
        // Changes the status only if the row is still running, and tells whether it did, so the
        // check also proves the row was in that state.
        QVERIFY(await(rig.database.setStatusIf(rig.path(u"x"_qs), paused, {downloading})));
        QTRY_COMPARE(rig.state->pausedCount(), 1);
        QCOMPARE(speed(), QString());
    }

    void timeLeftText_data() {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("text");
        // Even with nothing left to wait for, the text does not go below one second.
        QTest::newRow("no time") << 0LL << u"1 s left"_qs;
        QTest::newRow("seconds") << 59LL << u"59 s left"_qs;
        QTest::newRow("one minute") << 60LL << u"1 min left"_qs;
        // Minutes round up, so 61 seconds are two minutes and the text does not promise too
        // little.
        QTest::newRow("minutes round up") << 61LL << u"2 min left"_qs;
        QTest::newRow("an hour") << 3600LL << u"1 h 0 min left"_qs;
        // 7500 = 2 × 3600 + 300, hence two hours and five minutes.
        QTest::newRow("hours") << 7500LL << u"2 h 5 min left"_qs;
    }
    void timeLeftText() {
        QFETCH(qint64, seconds);
        QTEST(DownloadsListModel::timeLeftText(seconds), "text");
    }

    // A row is named by the meeting's topic and the file's type, the ids in
    // its tooltip; rows made before those were kept are named by the ids.
    void rowTitles_data() {
        QTest::addColumn<QString>("topic");
        QTest::addColumn<QString>("fileType");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("fileLine");
        QTest::newRow("topic and type")
            << u"Weekly planning"_qs << u"Shared screen with speaker view"_qs
            << u"Weekly planning · Shared screen with speaker view"_qs << QString();
        QTest::newRow("type only")
            << QString() << u"Audio only"_qs << u"Audio only"_qs << QString();
        // With neither label the title falls back to the meeting id, and the file id gets a line
        // of its own. In the other cases that line is empty.
        QTest::newRow("an earlier version's row")
            << QString() << QString() << u"Meeting 812"_qs << u"File: x"_qs;
    }
    void rowTitles() {
        QFETCH(QString, topic);
        QFETCH(QString, fileType);
        DownloadsRig rig;
        rig.add(u"x"_qs, completed, 10, 10, 0, TransferLabel{topic, fileType});
        rig.open();
        QTEST(rig.role(u"x"_qs, DownloadsListModel::TitleRole).toString(), "title");
        QTEST(rig.role(u"x"_qs, DownloadsListModel::FileLineRole).toString(), "fileLine");
        // The tooltip is the same in all three cases, so the ids can be found even when the title
        // does not show them.
        QCOMPARE(rig.role(u"x"_qs, DownloadsListModel::TooltipRole).toString(),
                 u"Meeting 812\nFile: x"_qs);
    }

    // Fifty running rows progress while the user looks at a card further
    // down: the card's row never moves.
    void manyRowsProgressWithoutMovingOthers() {
        DownloadsRig rig;
        QStringList running;
        QList<std::tuple<QString, QString, qint64, qint64, int>> rows;
        for (int i = 0; i < 60; ++i) {
            // Padded to two digits, "f00" to "f59", so that each id has the same length.
            const QString id = QStringLiteral("f%1").arg(i, 2, 10, QChar(u'0'));
            // A higher number is a newer row: f00 is 100 seconds old and f59 41. The ten completed
            // ones are the newest but still stand below the fifty running ones.
            rows.append({id, i < 50 ? downloading : completed, i < 50 ? 0 : 500, 500, 100 - i});
            if (i < 50) {
                running.append(id);
            }
        }
        rig.seed(rows);
        rig.open();
        QCOMPARE(rig.state->model()->rowCount(), 60);
        ModelSignals spy(rig.state->model());
        // With the newest running row, f49, at the top, row 5 is f44. It progresses like the
        // others, yet it must keep its place.
        const QPersistentModelIndex watched = rig.state->model()->index(5);
        const QString watchedPath = watched.data(DownloadsListModel::PathRole).toString();
        for (int round = 1; round <= 3; ++round) {
            rig.progressOf(running, round * 100);
            // Rounds give 100, 200 and 300 of 500 bytes: 20.0, 40.0 and 60.0 percent. f00 is
            // written in the batch and not by the closing single call, so the wait shows that the
            // batched rows arrived as well.
            QTRY_COMPARE(rig.role(u"f00"_qs, DownloadsListModel::PillRole).toString(),
                         QString::number(round * 20) + u".0%");
        }
        QCOMPARE(watched.row(), 5);
        QCOMPARE(watched.data(DownloadsListModel::PathRole).toString(), watchedPath);
        QCOMPARE(spy.reset.size() + spy.inserted.size() + spy.removed.size() + spy.moved.size(), 0);
        // A lower bound only: it shows that the rows were updated by data changes without fixing
        // how many signals the three rounds take.
        QVERIFY(spy.changed.size() >= 50);
        QCOMPARE(rig.state->downloadingCount(), 50);
        QCOMPARE(rig.state->completedCount(), 10);
    }

    void cardValues_data() {
        QTest::addColumn<QString>("status");
        QTest::addColumn<qint64>("progress");
        QTest::addColumn<qint64>("total");
        // The kinds as numbers: 0 running, queued or unknown, 1 completed, 2 failed, 3 paused.
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("pill");
        QTest::addColumn<double>("bar");
        QTest::addColumn<bool>("indeterminate");
        QTest::addColumn<QString>("bytes");
        // A total of 0 stands for an unknown size. A running row then has no percentage to show:
        // the pill gives the word and the bar is indeterminate.
        QTest::newRow("running, size unknown")
            << downloading << 0LL << 0LL << 0 << u"Downloading"_qs << 0.0 << true << u"0 B"_qs;
        QTest::newRow("running, size unknown, bytes in")
            << downloading << 1536LL << 0LL << 0 << u"Downloading"_qs << 0.0 << true
            << u"1.5 KB"_qs;
        // 1536 bytes of 3 GiB round to 0.0% in the pill, while the bar's fraction keeps its exact
        // small value.
        QTest::newRow("running") << downloading << 1536LL << 3LL * 1024 * 1024 * 1024 << 0
                                 << u"0.0%"_qs << 1536.0 / (3.0 * 1024 * 1024 * 1024) << false
                                 << u"1.5 KB / 3.0 GB"_qs;
        QTest::newRow("running, 42.5 %") << downloading << 425LL << 1000LL << 0 << u"42.5%"_qs
                                         << 0.425 << false << u"425.0 B / 1000.0 B"_qs;
        // The bar and the percentage stop at the full mark, but the byte text shows the real
        // figures: 1500 / 1024 = 1.46, so 1.5 KB of 1000.0 B.
        QTest::newRow("progress above total")
            << downloading << 1500LL << 1000LL << 0 << u"100.0%"_qs << 1.0 << false
            << u"1.5 KB / 1000.0 B"_qs;
        QTest::newRow("completed") << completed << 2048LL << 2048LL << 1 << u"Completed"_qs << 1.0
                                   << false << u"2.0 KB / 2.0 KB"_qs;
        // A completed row has a full bar even without a known size, where a failed or paused one
        // of unknown size has an empty bar.
        QTest::newRow("completed, size unknown")
            << completed << 0LL << 0LL << 1 << u"Completed"_qs << 1.0 << false << u"0 B"_qs;
        QTest::newRow("failed") << failed << 100LL << 400LL << 2 << u"Failed"_qs << 0.25 << false
                                << u"100.0 B / 400.0 B"_qs;
        QTest::newRow("failed, size unknown")
            << failed << 0LL << 0LL << 2 << u"Failed"_qs << 0.0 << false << u"0 B"_qs;
        QTest::newRow("queued: progress on a still bar")
            << queued << 250LL << 1000LL << 0 << u"Queued"_qs << 0.25 << false
            << u"250.0 B / 1000.0 B"_qs;
        QTest::newRow("queued, size unknown")
            << queued << 0LL << 0LL << 0 << u"Queued"_qs << 0.0 << false << u"0 B"_qs;
        QTest::newRow("paused: its bytes on a still bar")
            << paused << 250LL << 1000LL << 3 << u"Paused"_qs << 0.25 << false
            << u"250.0 B / 1000.0 B"_qs;
        QTest::newRow("paused, size unknown")
            << paused << 1536LL << 0LL << 3 << u"Paused"_qs << 0.0 << false << u"1.5 KB"_qs;
        // An unknown status takes the running kind but not its treatment of an unknown size: it
        // shows a percentage of zero and a still bar.
        QTest::newRow("unknown status counts as running")
            << u"stalled"_qs << 0LL << 0LL << 0 << u"0.0%"_qs << 0.0 << false << u"0 B"_qs;
    }
    void cardValues() {
        QFETCH(QString, status);
        QFETCH(qint64, progress);
        QFETCH(qint64, total);
        DownloadsRig rig;
        // Added without a label, so each of these cards is titled by its ids as well.
        rig.add(u"x"_qs, status, progress, total, 0);
        rig.open();
        QCOMPARE(rig.state->model()->rowCount(), 1);
        QTEST(rig.role(u"x"_qs, DownloadsListModel::KindRole).toInt(), "kind");
        QTEST(rig.role(u"x"_qs, DownloadsListModel::PillRole).toString(), "pill");
        QTEST(rig.role(u"x"_qs, DownloadsListModel::FractionRole).toDouble(), "bar");
        QTEST(rig.role(u"x"_qs, DownloadsListModel::IndeterminateRole).toBool(), "indeterminate");
        QTEST(rig.role(u"x"_qs, DownloadsListModel::BytesRole).toString(), "bytes");
        QCOMPARE(rig.role(u"x"_qs, DownloadsListModel::TitleRole).toString(), u"Meeting 812"_qs);
        QCOMPARE(rig.role(u"x"_qs, DownloadsListModel::FileLineRole).toString(), u"File: x"_qs);
    }

    // Each row offers the actions its state allows.
    void rowActions_data() {
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("canPause");
        QTest::addColumn<bool>("canResume");
        QTest::addColumn<bool>("canCancel");
        QTest::addColumn<bool>("canRemove");
        // Pausing and resuming exclude each other, and Remove is offered for a failed row alone. A
        // completed row has none of the four.
        QTest::newRow("running") << downloading << true << false << true << false;
        QTest::newRow("queued") << queued << true << false << true << false;
        QTest::newRow("paused") << paused << false << true << true << false;
        QTest::newRow("failed") << failed << false << false << false << true;
        QTest::newRow("completed") << completed << false << false << false << false;
    }
    void rowActions() {
        QFETCH(QString, status);
        DownloadsRig rig;
        rig.add(u"x"_qs, status, 1, 10, 0);
        // Opened without a manager: these answers follow from the row's status alone.
        rig.open();
        QTEST(rig.role(u"x"_qs, DownloadsListModel::CanPauseRole).toBool(), "canPause");
        QTEST(rig.role(u"x"_qs, DownloadsListModel::CanResumeRole).toBool(), "canResume");
        QTEST(rig.role(u"x"_qs, DownloadsListModel::CanCancelRole).toBool(), "canCancel");
        QTEST(rig.role(u"x"_qs, DownloadsListModel::CanRemoveRole).toBool(), "canRemove");
    }

    // The header's actions follow the rows: "Pause All" while any runs or
    // waits, "Resume All" while any is paused, "Retry Failed (N)" while any
    // failed. Through the real manager: Remove takes the failed row away,
    // Resume finishes the paused one from its bytes, Cancel deletes a paused
    // row's partial file and its row.
    void headerAndRowActions() {
        DownloadsRig rig;
        ManagerRig m;
        QVERIFY(m.start(rig.database));
        // Paused at 100,000 of 300,000 bytes. The partial file written below has exactly that
        // length, so row and disk agree when the transfer is resumed.
        rig.add(u"b"_qs, paused, 100'000, ManagerRig::size, 40);
        rig.add(u"f1"_qs, failed, 0, 10, 30);
        rig.add(u"f2"_qs, failed, 0, 10, 20);
        rig.add(u"c"_qs, paused, 5, 10, 10);
        // The same bytes the sandbox would send for the start of this file, so the resumed
        // download continues a true beginning.
        const QByteArray head = ZoomSandbox::expectedBytes(u"b"_qs, 0, 100'000);
        for (const auto& [id, bytes] :
             {std::pair{u"b"_qs, head}, std::pair{u"c"_qs, QByteArray("12345")}}) {
            QDir().mkpath(QFileInfo(rig.path(id)).absolutePath());
            QFile f(rig.path(id));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(bytes);
        }
        rig.open();
        QCOMPARE(rig.state->pausedCount(), 2);
        QVERIFY(!rig.state->canResumeAll()); // nothing to do it with
        // The screen is made again over the same rows, now with the manager. The paused rows have
        // not changed, so it is the manager that makes "Resume All" possible.
        rig.open(m.manager.get());
        QCOMPARE(rig.state->pausedCount(), 2);
        QVERIFY(rig.state->canResumeAll());
        QVERIFY(!rig.state->canPauseAll());
        QVERIFY(rig.state->canRetryFailed());
        QCOMPARE(rig.state->retryFailedText(), u"Retry Failed (2)"_qs);
        QCOMPARE(DownloadsViewState::cancelQuestion(),
                 u"Cancel this transfer and delete the partial file?"_qs);

        rig.state->removeTransfer(rig.path(u"f1"_qs));
        QTRY_COMPARE(rig.state->failedCount(), 1);
        QCOMPARE(rig.state->retryFailedText(), u"Retry Failed (1)"_qs);
        // The other failed row must stay, so the count alone is not enough: this checks that the
        // right one went.
        QVERIFY(rig.indexOf(u"f1"_qs) < 0);

        rig.state->cancelTransfer(rig.path(u"c"_qs));
        QTRY_VERIFY(rig.indexOf(u"c"_qs) < 0);
        // Looked at as soon as the row has gone, so the partial file must be deleted by the time
        // the row leaves the list.
        QVERIFY(!QFileInfo::exists(rig.path(u"c"_qs)));
        QCOMPARE(rig.state->pausedCount(), 1);

        rig.state->resumeTransfer(rig.path(u"b"_qs));
        QTRY_COMPARE(rig.role(u"b"_qs, DownloadsListModel::StatusRole).toString(), completed);
        QCOMPARE(QFileInfo(rig.path(u"b"_qs)).size(), ManagerRig::size);
        QCOMPARE(rig.state->pausedCount(), 0);
        QVERIFY(!rig.state->canResumeAll());
        bool ranged = false;
        for (const QJsonValue& entry : m.sandbox.requestLog()) {
            // The open range starts at byte 100,000, right after the kept bytes. The final size
            // alone could not tell a resumed download from one begun again.
            ranged =
                ranged || entry.toObject().value(u"range"_qs).toString() == u"bytes=100000-"_qs;
        }
        QVERIFY(ranged);
    }

    void formatBytes_data() {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << 0LL << u"0 B"_qs;
        // Zero and negative sizes both give a plain "0 B"; from one byte on the figure has a
        // decimal.
        QTest::newRow("negative") << -5LL << u"0 B"_qs;
        QTest::newRow("1") << 1LL << u"1.0 B"_qs;
        QTest::newRow("1023") << 1023LL << u"1023.0 B"_qs;
        QTest::newRow("1536") << 1536LL << u"1.5 KB"_qs;
        // The unit is chosen before rounding: 1048575 / 1024 = 1023.999 is still below the next
        // step, so it reads 1024.0 KB and not 1.0 MB.
        QTest::newRow("1 MiB - 1") << 1048575LL << u"1024.0 KB"_qs;
        QTest::newRow("3 GiB") << 3LL * 1024 * 1024 * 1024 << u"3.0 GB"_qs;
        // TB is the largest unit, so the number grows past 1023 from there on.
        QTest::newRow("1024 TiB stays in TB") << (1LL << 50) << u"1024.0 TB"_qs;
    }
    void formatBytes() {
        QFETCH(qint64, bytes);
        QTEST(formatByteSize(bytes), "text");
    }

    void chips_data() {
        QTest::addColumn<QStringList>("statuses");
        QTest::addColumn<bool>("empty");
        QTest::addColumn<int>("downloadingCount");
        QTest::addColumn<int>("completedCount");
        QTest::addColumn<int>("failedCount");
        QTest::addColumn<bool>("canClear");
        QTest::newRow("no rows") << QStringList{} << true << 0 << 0 << 0 << false;
        QTest::newRow("completed only")
            << QStringList{completed, completed} << false << 0 << 2 << 0 << true;
        QTest::newRow("none completed")
            << QStringList{downloading, failed, failed} << false << 1 << 0 << 2 << false;
        QTest::newRow("mixed") << QStringList{downloading, completed, failed} << false << 1 << 1
                               << 1 << true;
        // Waiting rows do not raise the downloading figure; they have a count of their own,
        // compared at the end of the test.
        QTest::newRow("queued apart from downloading")
            << QStringList{downloading, queued, queued} << false << 1 << 0 << 0 << false;
    }
    void chips() {
        QFETCH(QStringList, statuses);
        DownloadsRig rig;
        for (int i = 0; i < statuses.size(); ++i) {
            rig.add(QString::number(i), statuses.at(i), 0, 10, i);
        }
        rig.open();
        QTEST(rig.state->empty(), "empty");
        QTEST(rig.state->downloadingCount(), "downloadingCount");
        QTEST(rig.state->completedCount(), "completedCount");
        QTEST(rig.state->failedCount(), "failedCount");
        // Clearing is offered as soon as one row is completed, whatever the others are doing.
        QTEST(rig.state->canClearCompleted(), "canClear");
        QCOMPARE(rig.state->queuedCount(), int(statuses.count(queued)));
    }

    // A failed row shows why its last try failed; other rows show no reason.
    void failedRowShowsItsReason() {
        DownloadsRig rig;
        rig.add(u"a"_qs, downloading, 0, 10, 2);
        rig.add(u"b"_qs, downloading, 0, 10, 1);
        // Failed before the screen opens, so the reason must come from the stored row and not from
        // a live event.
        await(rig.database.markFailed(rig.path(u"b"_qs), u"File name too long"_qs));
        rig.open();
        QCOMPARE(rig.role(u"b"_qs, DownloadsListModel::ReasonRole).toString(),
                 u"File name too long"_qs);
        QCOMPARE(rig.role(u"a"_qs, DownloadsListModel::ReasonRole).toString(), QString());
    }

    // A completed row shows where its off-site copy stands, live, as the
    // copy moves; a row still running shows none (its copy cannot exist).
    void completedRowShowsItsOffsiteCopy() {
        DownloadsRig rig;
        rig.add(u"a"_qs, DownloadStatus::completed, 10, 10, 2);
        rig.add(u"b"_qs, downloading, 5, 10, 1);
        rig.open();
        const auto offsite = [&rig](const QString& id) {
            return rig.role(id, DownloadsListModel::OffsiteRole).toString();
        };
        QCOMPARE(offsite(u"a"_qs), QString());
        // The running row gets a copy entry as well. Without it the later check that "b" shows
        // nothing would pass for want of data.
        for (const QString& id : {u"a"_qs, u"b"_qs}) {
            await(rig.database.putRemoteCopy(RemoteCopy{.path = rig.path(id),
                                                        .destination = u"s3://bucket/zoom"_qs,
                                                        .objectKey = u"zoom/"_qs + id,
                                                        .status = RemoteCopyStatus::uploading,
                                                        .totalSize = 10}));
        }
        await(rig.database.recordRemoteProgress(rig.path(u"a"_qs), 4));
        // 4 of 10 bytes are uploaded. This progress is separate from the row's own, which is
        // complete.
        QTRY_COMPARE(offsite(u"a"_qs), u"Off-site copy: uploading · 40.0%"_qs);
        QCOMPARE(offsite(u"b"_qs), QString());
        await(rig.database.setRemoteCopyStatus(rig.path(u"a"_qs), RemoteCopyStatus::failed,
                                               u"The bucket \"bucket\" does not exist."_qs));
        QTRY_COMPARE(offsite(u"a"_qs),
                     u"Off-site copy failed: The bucket \"bucket\" does not exist."_qs);
        // A flag apart from the text, so a view can mark the failure without reading the words.
        QVERIFY(rig.role(u"a"_qs, DownloadsListModel::OffsiteFailedRole).toBool());
        await(rig.database.setRemoteCopyStatus(rig.path(u"a"_qs), RemoteCopyStatus::mirrored));
        QTRY_COMPARE(offsite(u"a"_qs), u"Off-site copy stored in s3://bucket/zoom"_qs);
        // Storing the copy clears the flag, so an earlier failure does not stick to a row whose
        // copy got through.
        QVERIFY(!rig.role(u"a"_qs, DownloadsListModel::OffsiteFailedRole).toBool());
    }

    // The title bar's action clears too (always enabled): with nothing
    // completed it changes nothing; the tab buttons switch tabs.
    void clearWithNothingCompletedAndTabButtons() {
        DownloadsRig rig;
        rig.add(u"r"_qs, downloading, 1, 10, 2);
        rig.add(u"f"_qs, failed, 1, 10, 1);
        rig.open();
        await(rig.state->runClearCompleted());
        // "r" is older than "f" but running, so it stays on top; both rows are still there after
        // the clearing.
        QCOMPARE(rig.order(), (QStringList{u"r"_qs, u"f"_qs}));
        rig.state->browseRecordings();
        rig.state->openAuditReport();
        // The callbacks passed in open() count their calls, so each button must switch exactly
        // once and to its own tab.
        QCOMPARE(rig.browse, 1);
        QCOMPARE(rig.audit, 1);
    }

    void openFileLocation_data() {
        QTest::addColumn<bool>("file");
        QTest::addColumn<bool>("folder");
        QTest::newRow("file") << true << true;
        QTest::newRow("folder only") << false << true;
        // There is no row for a file without its folder, since that cannot exist on disk.
        QTest::newRow("neither") << false << false;
    }
    void openFileLocation() {
        QFETCH(bool, file);
        QFETCH(bool, folder);
        DownloadsRig rig;
        rig.open();
        // Lies in a subfolder that no helper has made, so the row of the table decides what
        // exists.
        const QString path = rig.path(u"Weekly (812)/Speaker_view_x.mp4"_qs);
        const QString parent = QFileInfo(path).absolutePath();
        if (folder) {
            QVERIFY(QDir().mkpath(parent));
        }
        if (file) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("x");
        }
        QSignalSpy snack(rig.state.get(), &ScreenState::snackBarRequested);
        rig.state->openFileLocation(path);
        if (file) {
            QCOMPARE(rig.ui.revealed, QStringList{path});
        } else if (folder) {
            // With the file missing but its folder there, the folder is shown and no message
            // appears.
            QCOMPARE(rig.ui.revealed, QStringList{parent});
        } else {
            QVERIFY(rig.ui.revealed.isEmpty());
            // The message is needed here because nothing else would show that the click was
            // received.
            QCOMPARE(snack.size(), 1);
            QCOMPARE(snack.first().at(0).toString(),
                     u"File has not yet been written to disk: "_qs + path);
        }
        if (file || folder) {
            QCOMPARE(snack.size(), 0);
            // No file manager answers: said, not silently nothing.
            rig.ui.fileManagerAnswers = false;
            rig.state->openFileLocation(path);
            // The first call gave no message, so the single one counted belongs to the second try.
            QCOMPARE(snack.size(), 1);
            QCOMPARE(snack.first().at(0).toString(),
                     u"No file manager could be opened to show: "_qs +
                         QDir::toNativeSeparators(file ? path : parent));
        }
    }

    // "Retry" of a failed row runs the real transfer against the sandbox:
    // the row turns back to running and then completes, in its place.
    void retryKeepsItsPlace() {
        constexpr qint64 size = 300'000;
        ZoomSandbox sandbox{ZoomSandbox::Options{QStringLiteral("empty"), {}}};
        ZoomHostsAt zoomHosts(sandbox.baseUrl());
        QVERIFY(sandbox.isReady());
        const auto file = [](const char* id, qint64 bytes) {
            return QJsonObject{{u"id"_qs, QString::fromLatin1(id)},
                               {u"file_type"_qs, u"MP4"_qs},
                               {u"file_size"_qs, bytes}};
        };
        QVERIFY(sandbox.setCatalogue(QJsonObject{
            {u"meetings"_qs,
             QJsonArray{QJsonObject{{u"id"_qs, 812},
                                    {u"uuid"_qs, u"uuid-812"_qs},
                                    {u"topic"_qs, u"Review"_qs},
                                    {u"start_time"_qs, u"2024-03-05T10:00:00Z"_qs},
                                    {u"recording_files"_qs, QJsonArray{file("b", size)}}}}}}));
        ManualClock clock;
        CredentialRig creds(clock);
        // Stored before the manager runs, so that the retried transfer finds a token this sandbox
        // accepts.
        await(creds.credentials.saveZoomTokens(sandbox.issueAccessToken(), u"c"_qs, u"s"_qs, 3600,
                                               true));
        HttpClient http(Clock::system());
        LocalStorage local;
        WebDavStorage fallback(http, u"http://127.0.0.1:1/webdav"_qs, 30s);
        DownloadsRig rig;
        // Declared after the rig, so it is destroyed before the database it writes to.
        DownloadManager manager(
            http,
            [&sandbox](QString, QString, QString fileId) -> QCoro::Task<QString> {
                QUrl url = sandbox.baseUrl();
                url.setPath(u"/rec/download/"_qs + fileId);
                co_return url.toString();
            },
            creds.credentials, local, fallback, rig.database, clock);

        rig.add(u"a"_qs, completed, 10, 10, 30);
        // Its age lies between the two others, which keeps it at index 1 in each state: while
        // running below the newer "c", and when failed or completed above the older "a".
        rig.add(u"b"_qs, failed, 0, size, 20);
        rig.add(u"c"_qs, downloading, 5, 10, 10);
        rig.open(&manager);
        QCOMPARE(rig.indexOf(u"b"_qs), 1);
        ModelSignals spy(rig.state->model());
        // The row is given by its index, which the check above has just confirmed to be that of
        // "b".
        rig.state->retryDownload(1);
        QTRY_COMPARE(rig.role(u"b"_qs, DownloadsListModel::StatusRole).toString(), completed);
        QCOMPARE(rig.indexOf(u"b"_qs), 1);
        QCOMPARE(rig.order(), (QStringList{u"c"_qs, u"b"_qs, u"a"_qs}));
        // 300,000 / 1024 = 292.97, shown with one decimal as 293.0.
        QCOMPARE(rig.role(u"b"_qs, DownloadsListModel::BytesRole).toString(),
                 u"293.0 KB / 293.0 KB"_qs);
        QCOMPARE(QFileInfo(rig.path(u"b"_qs)).size(), size);
        // The whole retry shows up as data changes on a standing row. An insert, a removal or a
        // move would make the card jump under the user.
        QCOMPARE(spy.reset.size() + spy.inserted.size() + spy.removed.size() + spy.moved.size(), 0);
        QVERIFY(!spy.changed.isEmpty());
        QCOMPARE(rig.state->failedCount(), 0);
        QCOMPARE(rig.state->completedCount(), 2);
    }
};

STOWLINE_TEST(DownloadsViewStateTest)
#include "test_downloads_view_state.moc"
