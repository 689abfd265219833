// The Recordings tab's state object over the Zoom sandbox: loading, search,
// paging, the selection, the file panel, the confirmation and the queueing
// of backups.
#include "view_test_support.h"

#include "backup/download_manager.h"
#include "backup/local_storage.h"
#include "backup/webdav_storage.h"
#include "catalogue/zoom_api_layer.h"
#include "database/database.h"
#include "engine/deferred.h"
#include "net/http_client.h"
#include "presentation/views/recording_browser_view_state.h"
#include "support/await.h"
#include "support/test_registry.h"
#include "support/zoom_sandbox_fixture.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace stowline;
using namespace stowline::test;
using namespace std::chrono_literals;
using RecordingBrowser::PlannedDownload;

namespace {

// Handed to AuthService along with the sandbox's address. No test here goes through a sign-in: the
// rig saves a ready token straight into the credentials.
const QString kRedirect = QStringLiteral("https://stowline.example/oauth/callback");

// Milliseconds for noon UTC on the given date. Naming the zone keeps the value the same on each
// machine, whatever its local time zone.
qint64 middayUtc(int year, int month, int day) {
    return QDateTime(QDate(year, month, day), QTime(12, 0), QTimeZone::utc()).toMSecsSinceEpoch();
}

// One entry of a meeting's recording_files. With no recordingType the screen has to label the file
// from its file type: an M4A without one is expected as "Audio only", an MP4 as "Shared screen
// with speaker view".
QJsonObject file(const QString& id, const QString& fileType, qint64 size,
                 const QString& recordingType = {}) {
    QJsonObject f{{u"id"_qs, id}, {u"file_type"_qs, fileType}, {u"file_size"_qs, size}};
    // The key is left out rather than sent empty, so a file without a recording type looks to the
    // client like one that never had it.
    if (!recordingType.isEmpty()) {
        f.insert(u"recording_type"_qs, recordingType);
    }
    return f;
}

// One catalogue meeting in March 2025. The day is padded to two digits, so 5 gives
// "2025-03-05T10:00:00Z"; an unpadded day would not be a valid ISO date.
QJsonObject meeting(qint64 id, const QString& uuid, const QString& topic, int day,
                    const QJsonArray& files) {
    return QJsonObject{
        {u"id"_qs, id},
        {u"uuid"_qs, uuid},
        {u"topic"_qs, topic},
        {u"start_time"_qs, QStringLiteral("2025-03-%1T10:00:00Z").arg(day, 2, 10, QChar(u'0'))},
        {u"recording_files"_qs, files}};
}

// 31 meetings in March 2025, newest first: "Meeting 1" .. "Meeting 28" and
// three awkward ones, each with one video and one chat file.
QJsonObject thirtyOneMeetings() {
    QJsonArray meetings;
    for (int n = 1; n <= 31; ++n) {
        QString topic = QStringLiteral("Meeting %1").arg(n);
        QString uuid = QStringLiteral("uuid-%1").arg(n);
        // Numbers 29 and 30 have "abc" once after a blank and once after a letter, so the query
        // "abc" finds both and " abc" finds just the first.
        if (n == 29) {
            topic = u"Weekly abc sync"_qs;
        } else if (n == 30) {
            topic = u"Xabc review"_qs;
        } else if (n == 31) {
            // Number 31 keeps its topic "Meeting 31" and changes only its uuid, to one with
            // capitals and symbols. There is therefore no "uuid-31" to select or search for.
            uuid = u"AbCdEf+Q/w=="_qs;
        }
        // Day 28 for meeting 1, down to day 1 for meeting 28. The min keeps 29 to 31 on day 1 too
        // instead of running to day 0, so the last four share one start time.
        const int day = 29 - std::min(n, 28);
        // Meeting n has id 1000 + n and holds 1000n + 10n = 1010n bytes in two files. The sums and
        // the id search in the tests below are worked out from this.
        meetings.append(meeting(1000 + n, uuid, topic, day,
                                {file(QStringLiteral("v%1").arg(n), u"MP4"_qs, 1000 * n),
                                 file(QStringLiteral("c%1").arg(n), u"CHAT"_qs, 10 * n)}));
    }
    return QJsonObject{{u"meetings"_qs, meetings}};
}

// Two meetings: A with three files, B with two, and a recurring meeting's two
// instances (one id, two uuids).
QJsonObject selectionCatalogue() {
    // The start days run from 20 down to 17, so uuid-a is the first card and the tests can read it
    // at row 0. The topic with ":", "/" and "?" exercises the folder names, and a3 has size 0 to
    // cover a file whose size is not stated.
    return QJsonObject{
        {u"meetings"_qs,
         QJsonArray{
             meeting(111, u"uuid-a"_qs, u"Q3 Review: Plan/Budget?"_qs, 20,
                     {file(u"a1"_qs, u"MP4"_qs, 3000, u"speaker_view"_qs),
                      file(u"a2"_qs, u"M4A"_qs, 2000), file(u"a3"_qs, u"TRANSCRIPT"_qs, 0)}),
             meeting(222, u"uuid-b"_qs, u"Design crit"_qs, 19,
                     {file(u"b1"_qs, u"MP4"_qs, 700), file(u"b2"_qs, u"CHAT"_qs, 50)}),
             meeting(333, u"rec-1"_qs, u"Standup"_qs, 18, {file(u"r1"_qs, u"MP4"_qs, 100)}),
             meeting(333, u"rec-2"_qs, u"Standup"_qs, 17, {file(u"r2"_qs, u"MP4"_qs, 200)}),
         }}};
}

// A task that is finished as soon as it is called. It stands for the transfer when a rig only
// records downloads.
QCoro::Task<void> done() {
    co_return;
}

// The archive folder once the test hands it over.
QCoro::Task<QString> askedFolder(engine::Deferred<bool> asked, engine::Deferred<QString> answer) {
    // Set before the wait, so a test that sees `asked` knows the caller is now held up on the
    // folder and can act at exactly that point. The parameters are taken by value, which puts them
    // in the coroutine's own frame: they stay valid after the caller's lambda has gone.
    asked.set(true);
    co_return co_await answer;
}

// The parts of a PlannedDownload that the tests compare, flattened out of its label. The rig fills
// it by position and the first four fields are all strings, so a changed order here would still
// compile and mix them up.
struct Started {
    QString meetingId;
    QString meetingUuid;
    QString fileId;
    QString localPath;
    qint64 totalSize = 0;
    QString topic;
    QString fileType;
};

// The screen over a real catalogue client, download manager and database
// talking to the sandbox.
struct BrowserRig {
    // Members are built in the order they are declared, not in the order of this list: the clock
    // before the credentials, those before auth, and http, auth and waits before the catalogue
    // client that uses them. Keep the declarations in that order when adding one. The default time
    // is the end of March 2025, just after the catalogue's meetings.
    explicit BrowserRig(ZoomSandbox& sandbox, qint64 nowMs = middayUtc(2025, 3, 31))
        : zoomHosts(sandbox.baseUrl())
        , clock(nowMs)
        , creds(clock)
        , auth(creds.credentials, nullptr, nullptr, clock, nullptr,
               AuthService::Settings{sandbox.baseUrl(), kRedirect})
        , http(clock)
        , api(http, auth, creds.credentials, clock, sandbox.baseUrl(), &waits)
        , database(std::make_unique<DatabaseConnection>([this]() {
            // The database file lies in this rig's own temporary folder, so listings and download
            // rows of one test do not turn up in the next, while two screens made from the same
            // rig do share them.
            return DatabaseConnection::Location{dir.filePath(u"db.sqlite"_qs), QDir::tempPath()};
        }))
        , fallback(http, u"http://127.0.0.1:1/webdav"_qs, 30s)
        , manager(
              http,
              [this](QString meetingId, QString meetingUuid, QString fileId) {
                  // A known uuid goes first because the instances of a recurring meeting share one
                  // id: 333 stands for both rec-1 and rec-2, and only the uuid says which of them
                  // holds the file. The id serves when no uuid was recorded.
                  return meetingUuid.isEmpty() ? api.getDownloadUrl(meetingId, fileId)
                                               : api.getDownloadUrlByUuid(meetingUuid, fileId);
              },
              creds.credentials, local, fallback, database, waits) {
        // The screen's tests list user by user (the routes are the
        // catalogue's tests').
        api.setAccountListing(false);
        // The sandbox issues the token and the rig saves it as if a sign-in had just ended. Both
        // saves are awaited, so a screen made afterwards finds the token and the archive folder in
        // place.
        const QString token = sandbox.issueAccessToken();
        await(creds.credentials.saveZoomTokens(token, u"c"_qs, u"s"_qs, 3600, true));
        await(creds.credentials.saveDownloadDirectory(archive()));
    }

    // Only a path: the rig does not create the folder. One test relies on its absence, and another
    // has to create it before it can put a lock file there.
    QString archive() const { return dir.filePath(u"archive"_qs); }

    // realDownloads: the download manager runs the transfers; otherwise they
    // are only recorded.
    std::unique_ptr<RecordingBrowserViewState> make(bool realDownloads = false) {
        // The services start out wired to the real client, manager, credentials and database. Only
        // what a test wants to watch or fix is replaced below, so listing and keeping go the same
        // way as in the app.
        RecordingBrowserServices services =
            RecordingBrowserServices::from(api, manager, creds.credentials, &database);
        if (!realDownloads) {
            // The download is recorded in the plain call, before a task is returned, so `started`
            // is complete as soon as confirmBackup() returns and needs no waiting. The lambda
            // holds the rig's address: the rig must outlive the screen, which declaring it first
            // in a test ensures.
            services.downloadRecording = [this](PlannedDownload p) {
                started.append({p.meetingId, p.meetingUuid, p.fileId, p.localPath, p.totalSize,
                                p.label.topic, p.label.fileType});
                return done();
            };
        }
        // Looked at once, when the screen is made: a test must set freeSpace before make() or
        // loaded(). Left at -1, the real volume is asked.
        if (freeSpace >= 0) {
            services.freeSpace = [this](QString) -> QCoro::Task<qint64> {
                // The inner lambda is the coroutine, and it captures nothing: the number comes in
                // as a parameter, which is copied into the coroutine's frame. A captured value
                // would live in the lambda object, which is gone by the time a suspended coroutine
                // goes on.
                return [](qint64 free) -> QCoro::Task<qint64> { co_return free; }(freeSpace);
            };
        }
        // The second argument is what the screen runs to switch to the Downloads tab; here it only
        // counts.
        auto state = std::make_unique<RecordingBrowserViewState>(std::move(services),
                                                                 [this]() { ++viewDownloads; });
        // The screen itself is the context object, so the connection ends with it. What was
        // received stays in the rig, which lets a test run the snack bar's action after the screen
        // has gone.
        QObject::connect(state.get(), &ScreenState::actionSnackBarRequested, state.get(),
                         [this](const QString& text, int, int, const QString& label,
                                bool persistent, std::function<void()> action) {
                             snacks.append(text);
                             snackLabel = label;
                             snackPersistent = persistent;
                             snackAction = std::move(action);
                         });
        return state;
    }
    // A screen whose first listing has ended, whether it succeeded or failed: the caller has to
    // look at errorText() where that matters. On a rig that already kept a listing, the new screen
    // may show that one.
    std::unique_ptr<RecordingBrowserViewState> loaded(bool realDownloads = false) {
        auto state = make(realDownloads);
        await(state->runLoadRecordings());
        return state;
    }

    // Declared first and so destroyed last: the database and the download manager, which write
    // into it, are gone before the folder is removed.
    QTemporaryDir dir;
    ZoomHostsAt zoomHosts;
    SteppedClock clock;
    // Stands above api and manager, since both are given it in their constructors.
    ManualClock waits;
    CredentialRig creds;
    AuthService auth;
    HttpClient http;
    ZoomApiLayer api;
    AppDatabase database;
    LocalStorage local;
    WebDavStorage fallback;
    DownloadManager manager;
    // Downloads in the order the screen asked for them. It stays empty when the screen was made
    // with realDownloads.
    QList<Started> started;
    // Bytes to report as free; a negative value leaves the real reading in place, so 0 still means
    // a full drive.
    qint64 freeSpace = -1;
    int viewDownloads = 0;
    // The texts pile up, while the label, the persistence and the action below are those of the
    // latest snack bar only.
    QStringList snacks;
    QString snackLabel;
    bool snackPersistent = false;
    std::function<void()> snackAction;
};

// Meetings in the database's kept listing; -1 when none is kept.
qsizetype keptCount(BrowserRig& rig) {
    // -1 is kept apart from 0 so that "no listing kept" and "an empty listing kept" are different
    // answers. The count comes from parsing the stored body. Tests poll this with QTRY_VERIFY,
    // because the listing may be written after the load itself has ended.
    const auto kept = await(rig.database.keptListing());
    return kept ? ZoomApiLayer::readRecordingsPage(kept->body).meetings.size() : -1;
}

// Keeps the order of the meetings, so comparing two of these lists checks the sorting as well as
// the matches.
QStringList topicsOf(const QList<ZoomMeetingRecord>& meetings) {
    QStringList out;
    for (const auto& m : meetings) {
        out.append(m.topic());
    }
    return out;
}

// Hex digest of a file's contents. A file that cannot be opened gives an empty result, which no
// real digest equals, so the comparison fails instead of passing by accident.
QByteArray sha256Of(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        return {};
    }
    QCryptographicHash h(QCryptographicHash::Sha256);
    h.addData(&f);
    return h.result().toHex();
}

} // namespace

// The tests share one sandbox process, started once, and each test that uses it resets it and sets
// its own catalogue first. Tests of pure screen logic build the state with empty services and hand
// it meetings through showListing(). Where timing matters, a test holds the listing's task, acts
// while it runs and only then awaits it.
class RecordingBrowserViewStateTest : public QObject {
    Q_OBJECT
    std::unique_ptr<ZoomSandbox> _sandbox;

    void useCatalogue(const QJsonObject& catalogue) {
        // The reset clears faults an earlier test left behind. A test therefore adds its own
        // faults after this call, not before it.
        QVERIFY(_sandbox->reset());
        QVERIFY(_sandbox->setCatalogue(catalogue));
    }
    // The next listing's users request answers `ms` late: the listing is
    // still under way while the test acts.
    void slowNextListing(int ms) {
        // A listing asks for users twice, for the active and the deactivated ones; with `times` at
        // 1 only the first request is held back. Call it just before the listing it is meant for,
        // or another request uses up the delay.
        QVERIFY(_sandbox->addFault(
            QJsonObject{{u"route"_qs, u"users"_qs}, {u"delay_ms"_qs, ms}, {u"times"_qs, 1}}));
    }

private Q_SLOTS:
    void initTestCase() {
        // Started with nothing in it, as each test brings its own catalogue. Starting it once for
        // the whole class saves a start per test.
        _sandbox = std::make_unique<ZoomSandbox>(ZoomSandbox::Options{u"empty"_qs, {}});
        QVERIFY(_sandbox->isReady());
    }

    // The sandbox's request log is the proof that only one listing ran: the screen alone would
    // look the same after two.
    void loadsOnceAndShowsTheFirstPage() {
        useCatalogue(thirtyOneMeetings());
        BrowserRig rig(*_sandbox);
        auto state = rig.make();
        QVERIFY(state->loading()); // the loading state until the first listing ends
        QSignalSpy changes(state.get(), &RecordingBrowserViewState::listingChanged);
        // The task is held, not awaited, so the next lines run while the listing is still under
        // way.
        auto task = state->runLoadRecordings();
        QVERIFY(state->loading());
        state->loadRecordings(); // a second listing while one runs is not started
        await(std::move(task));
        QVERIFY(!state->loading());
        QCOMPARE(state->errorText(), QString());
        QCOMPARE(state->filteredCount(), 31);
        // 31 meetings at 15 to a page make 15 + 15 + 1, so three pages with a single card on the
        // last.
        QCOMPARE(state->totalPages(), 3);
        QCOMPARE(state->pageMeetings().size(), 15);
        QCOMPARE(state->pageRows().rowCount(), 15);
        QCOMPARE(state->showingText(), u"Showing 1\u201315 of 31 recordings"_qs);
        QCOMPARE(state->pageText(), u"Page 1 of 3"_qs);
        QVERIFY(!state->canGoBack());
        QVERIFY(state->canGoForward());
        int users = 0;
        // Adds 1 for each request to exactly this path; the recordings requests of the users do
        // not count. A second listing would bring the total to 4.
        for (const QJsonValue& entry : _sandbox->requestLog()) {
            users += entry.toObject().value(u"path"_qs).toString() == u"/v2/users";
        }
        QCOMPARE(users, 2); // active users, then deactivated ones: one page each
    }

    void pagingAndSearch() {
        useCatalogue(thirtyOneMeetings());
        BrowserRig rig(*_sandbox);
        auto state = rig.loaded();
        state->nextPage();
        state->nextPage();
        // currentPage() counts from 0 while the texts count from 1: index 2 reads "Page 3 of 3"
        // and starts at recording 2 × 15 + 1 = 31.
        QCOMPARE(state->currentPage(), 2);
        QCOMPARE(state->showingText(), u"Showing 31\u201331 of 31 recordings"_qs);
        QCOMPARE(state->pageText(), u"Page 3 of 3"_qs);
        QVERIFY(!state->canGoForward());
        state->nextPage(); // disabled: stays
        QCOMPARE(state->currentPage(), 2);
        QCOMPARE(state->pageMeetings().size(), 1);

        // Switching the view keeps the page; typing returns to the first.
        state->setViewMode(RecordingBrowserViewState::Grid);
        QCOMPARE(state->currentPage(), 2);
        // "m" still matches 29 meetings, which fill two pages. Merely pulling the page back into
        // range would leave index 1, so the 0 expected here shows that typing itself returns to
        // the first page.
        state->setQuery(u"m"_qs);
        QCOMPARE(state->currentPage(), 0);

        state->previousPage(); // disabled on the first page
        QCOMPARE(state->currentPage(), 0);

        // The last page, a typed page and numbers past either end.
        state->setQuery(QString());
        state->goToPage(state->totalPages() - 1);
        QCOMPARE(state->pageText(), u"Page 3 of 3"_qs);
        state->goToPage(1);
        QCOMPARE(state->currentPage(), 1);
        // Pages out of range are pulled to the nearest end rather than ignored: from page index 1,
        // 99 goes to 2 and -5 then goes to 0.
        state->goToPage(99);
        QCOMPARE(state->currentPage(), 2);
        state->goToPage(-5);
        QCOMPARE(state->currentPage(), 0);
    }

    void searchMatches_data() {
        QTest::addColumn<QString>("query");
        // An empty list also means the topics are not compared at all and the count alone decides,
        // which is why the rows expecting 0 or 11 meetings leave it empty too.
        QTest::addColumn<QStringList>("topics"); // empty: every meeting
        QTest::addColumn<int>("count");
        QTest::newRow("blank query shows all") << u"   "_qs << QStringList() << 31;
        QTest::newRow("empty query shows all") << QString() << QStringList() << 31;
        QTest::newRow("upper case finds lower-case topic")
            << u"ABC"_qs << QStringList{u"Weekly abc sync"_qs, u"Xabc review"_qs} << 2;
        // The leading blank belongs to the query and is not trimmed away: "Weekly abc sync"
        // contains " abc", "Xabc review" does not.
        QTest::newRow("blank before abc") << u" abc"_qs << QStringList{u"Weekly abc sync"_qs} << 1;
        // Meeting 17 has the id 1000 + 17, and no topic or uuid contains "1017".
        QTest::newRow("meeting id") << u"1017"_qs << QStringList{u"Meeting 17"_qs} << 1;
        // The query is lower-cased and the uuid is compared as it stands, so "abcdef" does not
        // match "AbCdEf+Q/w==".
        QTest::newRow("uuid, lower-case query misses upper-case letters")
            << u"abcdef"_qs << QStringList() << 0;
        // Expects no match: the q of the query meets a capital Q in the uuid. The symbols around
        // it would match, but the whole query has to be found.
        QTest::newRow("uuid, digits and symbols match") << u"+q/w=="_qs << QStringList() << 0;
        // Matches uuid-1 and uuid-10 to uuid-19, 11 in all. No topic or id has a hyphen, so the
        // hits come from the uuids alone.
        QTest::newRow("uuid part without letters") << u"-1"_qs << QStringList() << 11;
        QTest::newRow("nothing") << u"zzz"_qs << QStringList() << 0;
    }
    void searchMatches() {
        QFETCH(QString, query);
        QFETCH(QStringList, topics);
        QFETCH(int, count);
        useCatalogue(thirtyOneMeetings());
        BrowserRig rig(*_sandbox);
        auto state = rig.loaded();
        state->setQuery(query);
        QCOMPARE(state->filteredCount(), count);
        if (!topics.isEmpty()) {
            QCOMPARE(topicsOf(state->filteredMeetings()), topics);
        }
        // The message quotes the query just as it was typed, not the lower-cased form used for
        // matching.
        if (count == 0) {
            QCOMPARE(state->emptyText(), u"No recordings matching \""_qs + query + u'"');
        }
        // Division rounded up, with at least one page: 31 gives 45 / 15 = 3, 11 gives 25 / 15 = 1,
        // and 0 gives 0, raised to 1 so that an empty list still reads as a page.
        QCOMPARE(state->totalPages(), std::max(1, (count + 14) / 15));
    }

    // Checks a long-lived screen against two references at each step. The danger is a search that
    // filters only its previous result: that works from "m" to "me", but going from "xabc" to
    // "abc" must bring back "Weekly abc sync", which "xabc" had dropped.
    void narrowingSearchMatchesAFreshOne() {
        useCatalogue(thirtyOneMeetings());
        BrowserRig rig(*_sandbox);
        auto state = rig.loaded();
        // Taken while the query is still empty, so it is the complete listing, in the screen's own
        // order.
        const QList<ZoomMeetingRecord> all = state->filteredMeetings();
        // Typed one key at a time, widened again, replaced: each time the
        // same meetings as a screen that searches its listing afresh, and as
        // the plain rule (topic lower-cased, id and uuid as they are).
        for (const QString& q :
             {u"m"_qs, u"me"_qs, u"mee"_qs, u"meeting 1"_qs, u"meeting"_qs, u"eeting 2"_qs, u"x"_qs,
              u"xabc"_qs, u"abc"_qs, u" "_qs, u" abc"_qs}) {
            state->setQuery(q);
            // Built anew for each query, so it has no earlier result to start from. It has no
            // services and gets its meetings from showListing(), so it makes no requests.
            RecordingBrowserViewState fresh(RecordingBrowserServices{}, nullptr);
            fresh.showListing(all);
            fresh.setQuery(q);
            QCOMPARE(topicsOf(state->filteredMeetings()), topicsOf(fresh.filteredMeetings()));
            QStringList expected;
            for (const ZoomMeetingRecord& m : all) {
                const QString lowered = q.toLower();
                // Only the test for a blank query trims; the matching uses the query with its
                // blanks. So " " shows everything while " abc" still has to find its blank.
                if (q.trimmed().isEmpty() || m.topic().toLower().contains(lowered) ||
                    m.id().contains(lowered) || m.uuid().contains(lowered)) {
                    expected.append(m.topic());
                }
            }
            QCOMPARE(topicsOf(state->filteredMeetings()), expected);
        }
    }

    void emptyAccount() {
        useCatalogue(QJsonObject{{u"meetings"_qs, QJsonArray{}}});
        BrowserRig rig(*_sandbox);
        auto state = rig.loaded();
        QCOMPARE(state->filteredCount(), 0);
        QCOMPARE(state->emptyText(), u"No cloud recordings found on this account."_qs);
        QCOMPARE(state->totalPages(), 1);
        // A blank query filters nothing out, but it is not empty, so the message speaks of a
        // search instead of an account without recordings.
        state->setQuery(u" "_qs);
        QCOMPARE(state->emptyText(), u"No recordings matching \" \""_qs);
    }

    void selectionRules() {
        useCatalogue(selectionCatalogue());
        BrowserRig rig(*_sandbox);
        auto state = rig.loaded();
        // Four and not three: the two instances of meeting 333 have different uuids and so count
        // as separate meetings.
        QCOMPARE(state->filteredCount(), 4);

        // A meeting of three files, one unticked: partial; the meeting again: all three.
        state->toggleMeeting(u"uuid-a"_qs);
        QVERIFY(state->isMeetingFullySelected(u"uuid-a"_qs));
        QCOMPARE(state->totalSelectedFiles(), 3);
        QCOMPARE(state->backupButtonText(), u"Backup 3 Files"_qs);
        // Unticks one of three files. A partly selected meeting is then filled up by
        // toggleMeeting(), not cleared; only a full one is cleared.
        state->toggleFile(u"uuid-a"_qs, u"a2"_qs);
        QVERIFY(state->isMeetingPartiallySelected(u"uuid-a"_qs));
        QVERIFY(!state->isMeetingFullySelected(u"uuid-a"_qs));
        QCOMPARE(state->selectedFileIds(u"uuid-a"_qs), (QStringList{u"a1"_qs, u"a3"_qs}));
        state->toggleMeeting(u"uuid-a"_qs);
        // a2 was ticked last and still stands in the middle: the ids come in the order of the
        // meeting's files, not in the order of ticking.
        QCOMPARE(state->selectedFileIds(u"uuid-a"_qs), (QStringList{u"a1"_qs, u"a2"_qs, u"a3"_qs}));
        state->toggleMeeting(u"uuid-a"_qs); // fully selected: cleared
        QCOMPARE(state->totalSelectedFiles(), 0);
        QCOMPARE(state->totalSelectedMeetings(), 0);

        // Unticking the last file drops the meeting; one file reads "1 File".
        state->toggleFile(u"uuid-b"_qs, u"b2"_qs);
        QCOMPARE(state->backupButtonText(), u"Backup 1 File"_qs);
        QCOMPARE(state->selectionText(), u"1 file(s) selected \u00b7 50.0 B"_qs);
        state->toggleFile(u"uuid-b"_qs, u"b2"_qs);
        QCOMPARE(state->totalSelectedMeetings(), 0);
        QVERIFY(!state->isMeetingPartiallySelected(u"uuid-b"_qs));

        // Two instances of one recurring meeting: each stands alone.
        state->toggleMeeting(u"rec-1"_qs);
        // The selection goes by uuid. If it went by id, ticking rec-1 would tick rec-2 with it, as
        // both are meeting 333.
        QVERIFY(state->isMeetingFullySelected(u"rec-1"_qs));
        QVERIFY(!state->isMeetingFullySelected(u"rec-2"_qs));
        QVERIFY(!state->isMeetingPartiallySelected(u"rec-2"_qs));
        QCOMPARE(state->totalSelectedFiles(), 1);
        QCOMPARE(state->totalSelectedBytes(), 100);
        const auto planned = state->plannedDownloads(u"/backups"_qs);
        QCOMPARE(planned.size(), 1);
        QCOMPARE(planned[0].fileId, u"r1"_qs);
        QCOMPARE(planned[0].meetingUuid, u"rec-1"_qs);
        // The path is folder, topic with the id in brackets, then label, file id and extension.
        // The uuid is not part of it, so the other instance has the same folder name and the file
        // id keeps the names apart.
        QCOMPARE(planned[0].localPath,
                 u"/backups/Standup (333)/Shared_screen_with_speaker_view_r1.mp4"_qs);
        state->toggleMeeting(u"rec-2"_qs);
        QCOMPARE(state->totalSelectedMeetings(), 2);
        QCOMPARE(state->totalSelectedBytes(), 300);
        // Unknown meetings and files change nothing.
        state->toggleMeeting(u"no-such"_qs);
        state->toggleFile(u"rec-2"_qs, u"no-such"_qs);
        QCOMPARE(state->totalSelectedFiles(), 2);
    }

    void selectionSurvivesPagesSearchAndViews() {
        useCatalogue(thirtyOneMeetings());
        BrowserRig rig(*_sandbox);
        auto state = rig.loaded();
        // Kept as a value, since pageMeetings() gives other meetings once the page or the query
        // changes.
        const QString first = state->pageMeetings().first().uuid();
        state->toggleMeeting(first);
        state->nextPage();
        const ZoomMeetingRecord second = state->pageMeetings().first();
        state->toggleFile(second.uuid(), second.recordingFiles().first().id());
        // Two files of the first meeting and one of the second.
        QCOMPARE(state->totalSelectedFiles(), 3);
        QCOMPARE(state->totalSelectedMeetings(), 2);
        state->setViewMode(RecordingBrowserViewState::Grid);
        // No meeting is shown now, yet the count stays: the selection is kept apart from the
        // filter, and a backup would include what the search hides.
        state->setQuery(u"nothing matches this"_qs);
        QCOMPARE(state->totalSelectedFiles(), 3);
        state->setQuery(QString());
        QVERIFY(state->isMeetingFullySelected(first));
        QVERIFY(state->isMeetingPartiallySelected(second.uuid()));
        // A new listing keeps it too.
        await(state->runLoadRecordings());
        QCOMPARE(state->totalSelectedFiles(), 3);
        QVERIFY(state->isMeetingFullySelected(first));
    }

    // A new listing keeps what is still listed: a file or meeting that went
    // cannot be backed up, so it leaves the selection and its sums.
    void newListingKeepsListedFilesOnly() {
        // Each record has the id "42", so only the uuid tells the meetings apart. Each file is 100
        // bytes, which makes the expected sums easy to follow.
        auto record = [](const QString& uuid, const QStringList& fileIds) {
            QList<ZoomRecordingFile> files;
            for (const QString& id : fileIds) {
                files.append(ZoomRecordingFile(
                    ZoomRecordingFile::Fields{id, u"speaker_view"_qs, u"mp4"_qs, 100}));
            }
            return ZoomMeetingRecord(ZoomMeetingRecord::Fields{
                u"42"_qs, uuid, u"Sync"_qs, QDateTime::currentDateTime(), 0, files});
        };
        RecordingBrowserViewState state(RecordingBrowserServices{}, nullptr);
        // Uuid "a" comes twice. The first entry wins: its files a1 and a2 count and x is dropped,
        // giving 3 selected files with b1.
        state.showListing({record(u"a"_qs, {u"a1"_qs, u"a2"_qs}), record(u"b"_qs, {u"b1"_qs}),
                           record(u"a"_qs, {u"x"_qs})}); // a repeated instance: kept once
        QCOMPARE(state.filteredCount(), 2);
        state.selectAllShown();
        QCOMPARE(state.totalSelectedFiles(), 3);
        // a2 and the whole of b have gone, while a3 and c are new. Only a1 is both selected and
        // still listed, and nothing new is selected on its own.
        state.showListing({record(u"a"_qs, {u"a1"_qs, u"a3"_qs}), record(u"c"_qs, {u"c1"_qs})});
        QCOMPARE(state.selectedFileIds(u"a"_qs), QStringList{u"a1"_qs});
        QCOMPARE(state.totalSelectedFiles(), 1);
        QCOMPARE(state.totalSelectedMeetings(), 1);
        QCOMPARE(state.totalSelectedBytes(), 100);
        // The meeting was fully selected before. With a3 added and not ticked it holds one of two
        // files, so its state has to be worked out again from the new listing.
        QVERIFY(state.isMeetingPartiallySelected(u"a"_qs));
    }

    // Refresh brings the listing shown up to date (it is handed over with
    // the time its listing began); Full Refresh, and the first listing,
    // list everything.
    void refreshBringsTheShownListingUpToDate() {
        // Both services are replaced by fakes that count their calls and return different numbers
        // of meetings, two for a full listing and three for a refresh, so filteredCount() shows
        // which of them supplied the cards.
        auto record = [](const QString& uuid) {
            return ZoomMeetingRecord(ZoomMeetingRecord::Fields{
                u"42"_qs, uuid, u"Sync"_qs, QDateTime::currentDateTime(), 0, {}});
        };
        int full = 0;
        QList<ZoomApiLayer::KeptListing> refreshedFrom;
        RecordingBrowserServices services;
        // The inner coroutine takes the meetings as a parameter and captures nothing, so it does
        // not depend on a lambda object that may be gone when it runs.
        services.listRecordings = [&](ZoomApiLayer::ProgressSink) {
            ++full;
            return [](QList<ZoomMeetingRecord> m) -> QCoro::Task<QList<ZoomMeetingRecord>> {
                co_return m;
            }({record(u"a"_qs), record(u"b"_qs)});
        };
        services.refreshRecordings = [&](ZoomApiLayer::ProgressSink,
                                         ZoomApiLayer::KeptListing shown) {
            refreshedFrom.append(shown);
            return [](QList<ZoomMeetingRecord> m) -> QCoro::Task<QList<ZoomMeetingRecord>> {
                co_return m;
            }({record(u"a"_qs), record(u"b"_qs), record(u"c"_qs)});
        };
        RecordingBrowserViewState state(std::move(services), nullptr);
        // Start of the window in which the listing's time has to fall. The exact moment is not
        // known to the test, so it is checked between this time and the time of the check.
        const QDateTime before = QDateTime::currentDateTime();
        await(state.runLoadRecordings());
        QCOMPARE(full, 1);
        QCOMPARE(state.filteredCount(), 2);
        // The same call as before, but now a listing is shown, so it goes to refreshRecordings and
        // `full` stays at 1.
        await(state.runLoadRecordings());
        QCOMPARE(full, 1);
        QCOMPARE(refreshedFrom.size(), 1);
        QCOMPARE(refreshedFrom[0].meetings.size(), 2);
        QVERIFY(refreshedFrom[0].takenAt >= before &&
                refreshedFrom[0].takenAt <= QDateTime::currentDateTime());
        QCOMPARE(state.filteredCount(), 3);
        // Goes past the refresh although a listing is shown. The count falls back from 3 to 2
        // because the full fake has no "c".
        await(state.runFullRefresh());
        QCOMPARE(full, 2);
        QCOMPARE(refreshedFrom.size(), 1);
        QCOMPARE(state.filteredCount(), 2);
    }

    void selectAllShown() {
        useCatalogue(thirtyOneMeetings());
        BrowserRig rig(*_sandbox);
        auto state = rig.loaded();
        state->setQuery(u"meeting 1"_qs); // 1, 10..19: 11 meetings over one page
        QCOMPARE(state->filteredCount(), 11);
        QCOMPARE(state->selectAllText(), u"Select all 11 shown"_qs);
        state->selectAllShown();
        // Two files for each of the 11 meetings.
        QCOMPARE(state->totalSelectedFiles(), 22);
        QCOMPARE(state->totalSelectedMeetings(), 11);
        QVERIFY(state->allShownSelected());
        QCOMPARE(state->selectAllText(), u"Deselect all 11 shown"_qs);
        state->setQuery(QString());
        // The same selection under a wider search: 20 of the 31 shown meetings are not selected,
        // so the button offers selecting again.
        QVERIFY(!state->allShownSelected());
        QCOMPARE(state->selectAllText(), u"Select all 31 shown"_qs);
        state->selectAllShown(); // every page
        QCOMPARE(state->totalSelectedFiles(), 62);
        const qint64 bytes = state->totalSelectedBytes();
        // Meeting n holds 1010n bytes and 1 + 2 + … + 31 = 496, so the sum is 500,960. Selecting
        // the first 11 again must not count them twice.
        QCOMPARE(bytes, 1010 * (31 * 32 / 2));
        // Matches 2 and 20 to 28, ten meetings; number 29 has another topic. Clearing removes just
        // these and leaves 21 selected outside the search.
        state->setQuery(u"meeting 2"_qs);
        state->clearAllShown();
        QCOMPARE(state->totalSelectedMeetings(), 31 - 10);
        state->setQuery(QString());
        QVERIFY(state->isMeetingFullySelected(u"uuid-1"_qs));
        QVERIFY(!state->isMeetingFullySelected(u"uuid-21"_qs));
    }

    void selectionUpdatesOnlyTheAffectedCards() {
        useCatalogue(thirtyOneMeetings());
        BrowserRig rig(*_sandbox);
        auto state = rig.loaded();
        const MeetingPageModel& model = state->pageRows();
        // Set up after loading, so the reset that filled the page is not counted. A reset on each
        // tick would rebuild the whole page of cards instead of one.
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        const QString third = state->pageMeetings().at(2).uuid();
        state->toggleMeeting(third);
        QCOMPARE(resets.size(), 0);
        QCOMPARE(changed.size(), 1);
        // Arguments 0 and 1 of dataChanged are the first and last changed index; both at row 2
        // means that one card alone is redrawn.
        QCOMPARE(changed.first().at(0).toModelIndex().row(), 2);
        QCOMPARE(changed.first().at(1).toModelIndex().row(), 2);
        QVERIFY(model.data(model.index(2), MeetingPageModel::FullySelectedRole).toBool());
        QVERIFY(!model.data(model.index(1), MeetingPageModel::FullySelectedRole).toBool());
        // A meeting on another page: no card changes.
        state->setQuery(u"meeting 28"_qs);
        resets.clear();
        changed.clear();
        // The search shows only meeting 28, but toggleMeeting() works on the whole listing by
        // uuid. The selection grows to 2 without a signal from the page model.
        state->toggleMeeting(u"uuid-5"_qs);
        QCOMPARE(resets.size(), 0);
        QCOMPARE(changed.size(), 0);
        QCOMPARE(state->totalSelectedMeetings(), 2);
    }

    void filePanel() {
        useCatalogue(selectionCatalogue());
        BrowserRig rig(*_sandbox);
        auto state = rig.loaded();
        // After the uuid come the box of the expander that was tapped and then the size of the
        // area the panel has to fit into.
        state->showAccordion(u"uuid-a"_qs, 1000, 100, 40, 40, 1280, 720);
        QVERIFY(state->panelOpen());
        QCOMPARE(state->panelTopic(), u"Q3 Review: Plan/Budget?"_qs);
        QCOMPARE(state->panelLeft(), 720.0);
        QVERIFY(state->panelBelow());
        // One model object serves the panel throughout: the same reference shows 3 rows for
        // uuid-a, 0 after closing and 2 for uuid-b. A new model for each opening would leave such
        // a reference behind.
        const MeetingFilesModel& files = state->panelFiles();
        QCOMPARE(files.rowCount(), 3);
        QCOMPARE(files.data(files.index(0), MeetingFilesModel::LabelRole).toString(),
                 u"Speaker view"_qs);
        // a2 has no recording type in the catalogue, so this label comes from its file type M4A,
        // unlike "Speaker view" above it.
        QCOMPARE(files.data(files.index(1), MeetingFilesModel::LabelRole).toString(),
                 u"Audio only"_qs);
        QCOMPARE(files.data(files.index(1), MeetingFilesModel::LightColorRole).toString(),
                 u"#ff388e3c"_qs);
        // Zero is written without a decimal, whereas 50 bytes read "50.0 B".
        QCOMPARE(files.data(files.index(2), MeetingFilesModel::SizeTextRole).toString(), u"0 B"_qs);
        const MeetingPageModel& cards = state->pageRows();
        QVERIFY(cards.data(cards.index(0), MeetingPageModel::PanelOpenRole).toBool());
        // A file ticked in the panel shows there and on the card at once.
        state->toggleFile(u"uuid-a"_qs, u"a2"_qs);
        QVERIFY(files.data(files.index(1), MeetingFilesModel::SelectedRole).toBool());
        QVERIFY(cards.data(cards.index(0), MeetingPageModel::PartiallySelectedRole).toBool());
        // A second tap on the same expander closes it.
        state->showAccordion(u"uuid-a"_qs, 1000, 100, 40, 40, 1280, 720);
        QVERIFY(!state->panelOpen());
        QVERIFY(!cards.data(cards.index(0), MeetingPageModel::PanelOpenRole).toBool());
        QCOMPARE(files.rowCount(), 0);
        // Another meeting's expander opens that one; the grid opens above.
        state->setViewMode(RecordingBrowserViewState::Grid);
        state->showAccordion(u"uuid-a"_qs, 100, 500, 300, 30, 1280, 720);
        // uuid-a's panel is still open here. A tap for another meeting replaces it in one step;
        // only a tap for the same meeting closes.
        state->showAccordion(u"uuid-b"_qs, 100, 500, 300, 30, 1280, 720);
        QCOMPARE(state->panelUuid(), u"uuid-b"_qs);
        QVERIFY(!state->panelBelow());
        QCOMPARE(files.rowCount(), 2);
        // An anchor without a box opens nothing.
        state->closeOverlay();
        state->showAccordion(u"uuid-a"_qs, 0, 0, 0, 0, 1280, 720);
        QVERIFY(!state->panelOpen());
    }

    void panelClosesOnPageSearchAndView_data() {
        // The numbers are the cases of the switch below; 3 is handled by its default branch.
        QTest::addColumn<int>("action");
        QTest::newRow("search") << 0;
        QTest::newRow("view") << 1;
        QTest::newRow("next page") << 2;
        QTest::newRow("confirmation") << 3;
    }
    void panelClosesOnPageSearchAndView() {
        QFETCH(int, action);
        useCatalogue(thirtyOneMeetings());
        BrowserRig rig(*_sandbox);
        auto state = rig.loaded();
        // Needed by the confirmation case: without a selected file no dialog opens. The other
        // cases are not affected by it.
        state->toggleMeeting(u"uuid-1"_qs);
        state->showAccordion(u"uuid-1"_qs, 1000, 100, 40, 40, 1280, 720);
        QVERIFY(state->panelOpen());
        switch (action) {
        case 0:
            state->setQuery(u"x"_qs);
            break;
        case 1:
            state->setViewMode(RecordingBrowserViewState::Grid);
            break;
        case 2:
            state->nextPage();
            break;
        default:
            await(state->runShowDownloadConfirmation());
            QVERIFY(state->confirmationOpen());
            break;
        }
        QVERIFY(!state->panelOpen());
    }

    void failedReloadKeepsTheCards() {
        useCatalogue(thirtyOneMeetings());
        BrowserRig rig(*_sandbox);
        auto state = rig.loaded();
        state->toggleMeeting(u"uuid-3"_qs);
        state->nextPage();
        // No `times` is given, so the test lifts this fault with a reset before it retries.
        QVERIFY(
            _sandbox->addFault(QJsonObject{{u"route"_qs, u"recordings"_qs}, {u"status"_qs, 500}}));
        await(state->runLoadRecordings());
        // Two prefixes in a row: the screen's own words, then the catalogue client's. The rest
        // depends on the failure and is not compared, but it is printed if the check fails.
        QVERIFY2(state->errorText().startsWith(
                     u"Failed to load recordings: Failed to fetch recordings: "_qs),
                 qPrintable(state->errorText()));
        QVERIFY(!state->loading());
        QCOMPARE(state->filteredCount(), 31);
        // Page, cards and selection are what the failed listing must not touch: results replace
        // them only once a listing has succeeded.
        QCOMPARE(state->currentPage(), 1);
        QVERIFY(state->isMeetingFullySelected(u"uuid-3"_qs));
        // Retry: the banner goes; the user stays where they were.
        QVERIFY(_sandbox->reset());
        await(state->runLoadRecordings());
        QCOMPARE(state->errorText(), QString());
        QCOMPARE(state->currentPage(), 1);
        QVERIFY(state->isMeetingFullySelected(u"uuid-3"_qs));
    }

    void failedFirstLoadSaysSo() {
        useCatalogue(thirtyOneMeetings());
        QVERIFY(_sandbox->addFault(
            QJsonObject{{u"route"_qs, u"recordings"_qs},
                        {u"status"_qs, 500},
                        {u"times"_qs, ZoomApiLayer::kMaxTries}})); // every try of the request
        // The fault is in place before the first listing, so this screen has no cards to fall back
        // on. The empty text must then say that loading failed, not that the account has no
        // recordings.
        BrowserRig rig(*_sandbox);
        auto state = rig.loaded();
        QVERIFY2(state->errorText().startsWith(u"Failed to load recordings: "_qs),
                 qPrintable(state->errorText()));
        QCOMPARE(state->filteredCount(), 0);
        QCOMPARE(state->emptyText(), u"Your recordings could not be loaded."_qs);
        // The fault covered exactly the tries of one request and is used up, so loading again
        // succeeds without a reset.
        await(state->runLoadRecordings());
        QCOMPARE(state->filteredCount(), 31);
    }

    // Back on the tab: the listing kept by the last visit shows at once,
    // saying when it was taken, while a fresh one runs; the fresh one then
    // takes its place and is kept in turn.
    void keptListingShowsAtOnceAndIsReplaced() {
        useCatalogue(thirtyOneMeetings());
        BrowserRig rig(*_sandbox);
        {
            // The first screen ends with this block. What the second one shows early can therefore
            // come only from the database, which belongs to the rig.
            auto first = rig.loaded();
            QVERIFY(!first->showsKeptListing());
            QVERIFY(first->updatedText().isEmpty());
        }
        // The write is waited for, as the second screen would otherwise have nothing to show
        // early.
        QTRY_VERIFY(keptCount(rig) == 31);

        // A different catalogue makes the sources distinguishable: 31 meetings mean the kept
        // listing, 4 the fresh one.
        QVERIFY(_sandbox->setCatalogue(selectionCatalogue()));
        // Long enough for the kept listing to be read and checked before the fresh one can take
        // its place.
        slowNextListing(300);
        auto state = rig.make();
        auto task = state->runLoadRecordings();
        QTRY_COMPARE(state->filteredCount(), 31);
        // `loading` stands for having nothing to show. With kept cards on screen it is already
        // false while the listing runs, and `refreshing` is true instead.
        QVERIFY(!state->loading());
        QVERIFY(state->refreshing());
        QVERIFY2(state->updatedText().startsWith(u"Updated "_qs) &&
                     state->updatedText().endsWith(u" \u00b7 refreshing\u2026"_qs),
                 qPrintable(state->updatedText()));
        state->toggleMeeting(u"uuid-3"_qs); // selected on the kept listing
        await(std::move(task));
        QCOMPARE(state->errorText(), QString());
        QCOMPARE(state->filteredCount(), 4);
        QVERIFY(!state->refreshing());
        QVERIFY(!state->showsKeptListing());
        QVERIFY(state->updatedText().isEmpty());
        QCOMPARE(state->totalSelectedFiles(), 0); // its meeting is no longer listed
        QTRY_VERIFY(keptCount(rig) == 4);
    }

    // Refresh over cards of a fresh listing: the header says "Refreshing…"
    // while it runs, a second Refresh meanwhile is not a second listing, and
    // the line goes when it ends.
    // A refresh over cards already shown says so, shows how far it is, and
    // leaves the user where they were: the page and the selection stay.
    void aRefreshOverShownCardsIsVisible() {
        useCatalogue(thirtyOneMeetings());
        BrowserRig rig(*_sandbox);
        auto state = rig.loaded();
        QVERIFY(!state->showsKeptListing());
        QVERIFY(!state->refreshing());
        state->nextPage();
        // Reads the first card through the model, as a view would, so it checks what is displayed
        // and not only the screen's own list.
        const auto firstOnPage = [&state]() {
            const auto* cards = qobject_cast<const QAbstractItemModel*>(state->pageModel());
            return cards->data(cards->index(0, 0), MeetingPageModel::UuidRole).toString();
        };
        const QString picked = firstOnPage();
        QVERIFY(!picked.isEmpty());
        state->toggleMeeting(picked);
        const int selectedFiles = state->totalSelectedFiles();
        QVERIFY(selectedFiles > 0);
        QStringList progress;
        // Takes the text at each signal, which records the whole course of the progress. Reading
        // it after the load would give only the final empty text.
        connect(state.get(), &RecordingBrowserViewState::progressChanged, state.get(),
                [&]() { progress.append(state->progressText()); });
        slowNextListing(300);
        auto task = state->runLoadRecordings();
        QVERIFY(state->refreshing());
        QVERIFY(!state->loading());
        QCOMPARE(state->updatedText(), u"Refreshing\u2026"_qs);
        QCOMPARE(state->filteredCount(), 31); // the cards stay
        // Awaiting the dropped call returns at once while the first listing goes on; `refreshing`
        // on the next line would be false if it had waited for that listing or ended it.
        await(state->runLoadRecordings());    // dropped: one listing at a time
        QVERIFY(state->refreshing());
        await(std::move(task));
        QVERIFY(!state->refreshing());
        QVERIFY(state->updatedText().isEmpty());
        QCOMPARE(state->filteredCount(), 31);
        QCOMPARE(state->currentPage(), 1);
        // The same first card as before, so the refreshed page shows the same place in the listing
        // and not merely the same page number.
        QCOMPARE(firstOnPage(), picked);
        QCOMPARE(state->totalSelectedFiles(), selectedFiles);
        // Progress while it ran (meetings as Zoom's pages count them, before
        // repeats are dropped), none once it ended.
        QVERIFY2(progress.size() >= 3 && progress.first() == u"Listed 0 meetings"_qs &&
                     progress.at(progress.size() - 2).startsWith(u"Listed "_qs),
                 qPrintable(progress.join(u" | "_qs)));
        // The text is cleared at the end, which is why the check above looks at the last entry but
        // one for the final count.
        QCOMPARE(progress.last(), QString());
        QCOMPARE(state->progressText(), QString());
    }

    void progressText_data() {
        QTest::addColumn<int>("done");
        QTest::addColumn<int>("users");
        // qint64 has to match the LL literals in the rows: Qt Test checks the type of each value
        // against its column when the row is added.
        QTest::addColumn<qint64>("meetings");
        QTest::addColumn<QString>("text");
        // With a single user, the user count is left out of the text. Numbers from a thousand up
        // are grouped, so 1204 reads "1,204".
        QTest::newRow("one user") << 0 << 1 << 1204LL << u"Listed 1,204 meetings"_qs;
        QTest::newRow("one meeting") << 1 << 1 << 1LL << u"Listed 1 meeting"_qs;
        QTest::newRow("many users")
            << 12 << 340 << 1204LL << u"Listed 12 of 340 users \u00b7 1,204 meetings"_qs;
        QTest::newRow("a large account")
            << 0 << 10000 << 0LL << u"Listed 0 of 10,000 users \u00b7 0 meetings"_qs;
    }
    void progressTextOfTheAccountsListing_data() {
        QTest::addColumn<int>("windowsDone");
        QTest::addColumn<int>("windows");
        QTest::addColumn<int>("users");
        QTest::addColumn<QString>("text");
        // With more than one window the text counts months first. The users part follows only if
        // there are users to list, so the next row, with 0 users, has none.
        QTest::newRow("months and users")
            << 2 << 6 << 340 << u"Listed 2 of 6 months, 0 of 340 users \u00b7 5 meetings"_qs;
        QTest::newRow("months only") << 6 << 6 << 0 << u"Listed 6 of 6 months \u00b7 5 meetings"_qs;
        // A single window is not worth counting, and with no users either only the number of
        // meetings is left.
        QTest::newRow("a refresh's one window") << 0 << 1 << 0 << u"Listed 5 meetings"_qs;
    }
    void progressTextOfTheAccountsListing() {
        QFETCH(int, windowsDone);
        QFETCH(int, windows);
        QFETCH(int, users);
        // The values are finished users, users, meetings, finished windows and windows. Finished
        // users and meetings are fixed at 0 and 5, which is where the "0 of 340 users" and "5
        // meetings" in the rows come from.
        QTEST(RecordingBrowserViewState::progressText({0, users, 5, windowsDone, windows}), "text");
    }
    void progressText() {
        QFETCH(int, done);
        QFETCH(int, users);
        QFETCH(qint64, meetings);
        // The two window counts are left at their defaults, which gives the form that speaks of
        // users only.
        QTEST(RecordingBrowserViewState::progressText({done, users, meetings}), "text");
    }

    // A listing that began before a sign-out is the signed-out account's: it
    // is not kept when it ends after the sign-out removed the kept listing.
    void listingFromBeforeSignOutIsNotKept() {
        useCatalogue(thirtyOneMeetings());
        BrowserRig rig(*_sandbox);
        // Keeps the listing open long enough for the sign-out below to fall in the middle of it.
        slowNextListing(300);
        auto state = rig.make();
        auto task = state->runLoadRecordings();
        await(rig.database.forgetListing()); // the sign-out, while the listing runs
        await(std::move(task));
        // The screen still gets its result; only keeping it is refused.
        QCOMPARE(state->filteredCount(), 31);
        QTest::qWait(300); // room for a write that should not come
        QCOMPARE(keptCount(rig), -1);

        // The returned screen is destroyed at the end of this statement, so the check that follows
        // also shows that the write does not depend on the screen staying open.
        rig.loaded(); // a listing of the next sign-in is kept
        QTRY_VERIFY(keptCount(rig) == 31);
    }

    // A refresh that fails leaves the kept listing under the error, with
    // its time; a retry that succeeds replaces it.
    void failedRefreshLeavesTheKeptListing() {
        useCatalogue(thirtyOneMeetings());
        BrowserRig rig(*_sandbox);
        rig.loaded();
        QTRY_VERIFY(keptCount(rig) == 31);
        // Enough failures for each try of one request, so the refresh really fails instead of
        // recovering on a retry.
        QVERIFY(_sandbox->addFault(QJsonObject{{u"route"_qs, u"recordings"_qs},
                                               {u"status"_qs, 500},
                                               {u"times"_qs, ZoomApiLayer::kMaxTries}}));
        auto state = rig.loaded();
        QVERIFY2(state->errorText().startsWith(u"Failed to load recordings: "_qs),
                 qPrintable(state->errorText()));
        // Polled, because the cards come from the database and the failed listing may end before
        // they have been read.
        QTRY_COMPARE(state->filteredCount(), 31);
        QVERIFY(!state->loading());
        QVERIFY(!state->refreshing());
        QVERIFY2(state->updatedText().startsWith(u"Updated "_qs) &&
                     !state->updatedText().contains(u"refreshing"_qs),
                 qPrintable(state->updatedText()));
        // The failure must not overwrite or remove what was kept, or the next visit would start
        // with nothing to show.
        QCOMPARE(keptCount(rig), 31);
        await(state->runLoadRecordings());
        QCOMPARE(state->errorText(), QString());
        QVERIFY(state->updatedText().isEmpty());
    }

    // The current time is passed in, so the test does not depend on when it runs. The expected
    // text is built with the same default locale, so it holds in each language setting too.
    void updatedTextSaysWhen() {
        const QDateTime now(QDate(2025, 3, 31), QTime(15, 0));
        const QLocale locale;
        // An hour before 15:00 falls on the same day, so the time alone is enough: 14:00 in the
        // short form.
        QCOMPARE(RecordingBrowserViewState::updatedText(now.addSecs(-3600), now, true),
                 u"Updated "_qs + locale.toString(QTime(14, 0), QLocale::ShortFormat) +
                     u" \u00b7 refreshing\u2026"_qs);
        // Two days earlier the time alone would mislead, so the date is shown with it; without a
        // running refresh the ending is left out.
        QCOMPARE(RecordingBrowserViewState::updatedText(now.addDays(-2), now, false),
                 u"Updated "_qs + locale.toString(now.addDays(-2), QLocale::ShortFormat));
    }

    void resultAfterTheScreenWentIsDropped() {
        useCatalogue(thirtyOneMeetings());
        BrowserRig rig(*_sandbox);
        slowNextListing(200);
        auto state = rig.make();
        // Started without holding a task, as the tab does it, so nothing in the test keeps the
        // listing or the screen alive.
        state->loadRecordings();
        state.reset(); // the tab was left
        // Longer than the 200 ms delay, so the answer arrives while the event loop still runs and
        // the code behind it is really reached.
        QTest::qWait(400);
        QVERIFY(true); // nothing touched the gone state (the sanitizer would say)
    }

    // The tab left while the confirmation reads the folder: nothing shows,
    // nothing is queued, nothing touches the gone screen.
    void confirmationAfterTheScreenWentIsDropped() {
        useCatalogue(selectionCatalogue());
        BrowserRig rig(*_sandbox);
        auto state = rig.make();
        await(state->runLoadRecordings());
        state->toggleMeeting(u"uuid-b"_qs);
        RecordingBrowserServices services =
            RecordingBrowserServices::from(rig.api, rig.manager, rig.creds.credentials, nullptr);
        engine::Deferred<bool> folderAsked;
        engine::Deferred<QString> folder;
        // Captured by value: the copies share their state with the test's own, so the test sees
        // `folderAsked` set and can answer `folder` from outside.
        services.downloadDirectory = [folderAsked, folder]() {
            return askedFolder(folderAsked, folder);
        };
        auto gone = std::make_unique<RecordingBrowserViewState>(std::move(services), nullptr);
        // The meetings are taken from the other screen, so this one needs no listing of its own
        // and its only pending work is the confirmation.
        gone->showListing(state->filteredMeetings());
        gone->toggleMeeting(u"uuid-b"_qs);
        QSignalSpy confirmations(gone.get(), &RecordingBrowserViewState::confirmationChanged);
        gone->showDownloadConfirmation();
        // Waits until the confirmation is held up on the folder. Destroying the screen earlier
        // would not test the resumption.
        QTRY_VERIFY(folderAsked.isSet());
        gone.reset();
        // The answer comes after the screen has gone, and the short wait below lets the event loop
        // carry on with whatever was waiting for it.
        folder.set(rig.archive());
        QTest::qWait(50);
        QCOMPARE(confirmations.size(), 0);
        QVERIFY(rig.started.isEmpty());
    }

    void confirmAndQueue() {
        useCatalogue(selectionCatalogue());
        BrowserRig rig(*_sandbox);
        // Set before loaded(), as make() decides there whether the free space is replaced.
        rig.freeSpace = 1'000'000;
        auto state = rig.loaded();
        // Nothing selected: no dialog.
        await(state->runShowDownloadConfirmation());
        QVERIFY(!state->confirmationOpen());

        state->toggleMeeting(u"uuid-a"_qs);
        state->toggleMeeting(u"uuid-b"_qs);
        await(state->runShowDownloadConfirmation());
        QVERIFY(state->confirmationOpen());
        // 3000 + 2000 + 0 + 700 + 50 = 5750 bytes, and 5750 / 1024 is about 5.6. Sizes are counted
        // in steps of 1024, which is also why 1,000,000 bytes free read "976.6 KB".
        QCOMPARE(state->confirmationSummary(), u"5 file(s) from 2 meeting(s) \u00b7 5.6 KB"_qs);
        QCOMPARE(state->confirmationFolder(), rig.archive());
        QCOMPARE(state->freeSpaceText(), u"976.6 KB free on this drive"_qs);
        QCOMPARE(state->spaceWarning(), QString());
        const QList<ConfirmationGroup> groups = state->confirmationGroups();
        QCOMPARE(groups.size(), 2);
        QCOMPARE(groups[0].topic, u"Q3 Review: Plan/Budget?"_qs);
        QCOMPARE(groups[0].files.size(), 3);
        QCOMPARE(groups[1].files.size(), 2);

        // Cancelled: the selection and the bar stay.
        state->cancelBackup();
        QVERIFY(!state->confirmationOpen());
        QCOMPARE(state->totalSelectedFiles(), 5);
        QVERIFY(rig.started.isEmpty());

        // Opened again after the cancel without selecting anything anew, which shows that the
        // cancelled dialog left the selection usable.
        await(state->runShowDownloadConfirmation());
        state->confirmBackup();
        QVERIFY(!state->confirmationOpen());
        QCOMPARE(rig.started.size(), 5);
        const QString folder = rig.archive();
        const QStringList paths = [&]() {
            QStringList out;
            for (const Started& s : rig.started) {
                out.append(s.localPath);
            }
            return out;
        }();
        // The order is that of the listing and, within a meeting, of its files. In the topic ":",
        // "/" and "?" become "_", since a "/" left in would split the folder in two; in the label,
        // blanks become "_".
        QCOMPARE(paths, (QStringList{
                            folder + u"/Q3 Review_ Plan_Budget_ (111)/Speaker_view_a1.mp4"_qs,
                            folder + u"/Q3 Review_ Plan_Budget_ (111)/Audio_only_a2.m4a"_qs,
                            folder + u"/Q3 Review_ Plan_Budget_ (111)/Transcript_VTT_a3.vtt"_qs,
                            folder + u"/Design crit (222)/"_qs +
                                u"Shared_screen_with_speaker_view_b1.mp4"_qs,
                            folder + u"/Design crit (222)/Chat_file_b2.txt"_qs,
                        }));
        QCOMPARE(rig.started[0].meetingUuid, u"uuid-a"_qs);
        QCOMPARE(rig.started[0].totalSize, 3000);
        // Each row is named for the user: the topic and the file type.
        QCOMPARE(rig.started[3].fileType, u"Shared screen with speaker view"_qs);
        QCOMPARE(rig.started[3].topic, u"Design crit"_qs);
        // The transcript has no size: the meeting's total is expected.
        QCOMPARE(rig.started[2].totalSize, 5000);
        // Unlike a cancel, queueing clears the selection, so a second press cannot queue the same
        // files again.
        QCOMPARE(state->totalSelectedFiles(), 0);
        QCOMPARE(rig.snacks, QStringList{u"Queued 5 file(s) for backup to: "_qs + folder});
        QCOMPARE(rig.snackLabel, u"View Downloads"_qs);
        QVERIFY(rig.snackPersistent);
        // The action switches to the Downloads tab, even after the screen went.
        state.reset();
        // Checked first, as calling an empty std::function would throw instead of failing the test
        // clearly.
        QVERIFY(rig.snackAction);
        rig.snackAction();
        QCOMPARE(rig.viewDownloads, 1);
    }

    // Another process (the command line) backs up into the archive: the
    // backup is refused at once with its name, nothing starts, and the
    // selection stays for later.
    void archiveBusyIsSaid() {
        useCatalogue(selectionCatalogue());
        BrowserRig rig(*_sandbox);
        auto state = rig.loaded();
        QStringList errors;
        QObject::connect(state.get(), &ScreenState::snackBarRequested, state.get(),
                         [&errors](const QString& text, int, int kind) {
                             // Only errors are collected, so other messages of the screen do not
                             // disturb the exact comparison below.
                             if (kind == int(SnackKind::Error)) {
                                 errors << text;
                             }
                         });
        // The lock file lies inside the archive folder, which does not exist yet; open() with
        // O_CREAT creates the file but not its folder.
        QDir().mkpath(rig.archive());
        const QByteArray lockFile = QFile::encodeName(rig.archive() + u"/.stowline-backup.lock"_qs);
        const int held = ::open(lockFile.constData(), O_RDWR | O_CREAT, 0600);
        QVERIFY(held >= 0);
        // A flock lock belongs to the open file, not to the process. A second open of the same
        // path in this process is therefore refused as it would be from another one, so the test
        // needs no child process.
        QCOMPARE(::flock(held, LOCK_EX | LOCK_NB), 0);
        // The process number on the first line and its command on the second; the error message is
        // expected to repeat both.
        const QByteArray holder = "777\nstowline backup --all\n";
        QCOMPARE(::write(held, holder.constData(), size_t(holder.size())), ssize_t(holder.size()));
        state->toggleMeeting(u"uuid-b"_qs);
        await(state->runShowDownloadConfirmation());
        state->confirmBackup();
        ::close(held);
        // The lock is released by now, but the refusal was decided inside confirmBackup(), while
        // it was still held.
        QCOMPARE(errors, QStringList{u"Another backup is running on %1: process 777 (stowline "
                                     u"backup --all). Try again when it ends."_qs.arg(
                                         QDir::toNativeSeparators(rig.archive()))});
        QVERIFY(rig.started.isEmpty());
        QVERIFY(rig.snacks.isEmpty());
        QCOMPARE(state->totalSelectedFiles(), 2);
        // Free again: the same selection starts.
        QVERIFY(QFile::remove(QFile::decodeName(lockFile)));
        // The dialog is opened again, as the refused attempt ended the first one. The two selected
        // files then start without being ticked anew.
        await(state->runShowDownloadConfirmation());
        state->confirmBackup();
        QCOMPARE(rig.started.size(), 2);
    }

    void notEnoughSpaceIsSaid() {
        useCatalogue(selectionCatalogue());
        BrowserRig rig(*_sandbox);
        rig.freeSpace = 1000;
        auto state = rig.loaded();
        state->toggleMeeting(u"uuid-a"_qs); // 5000 bytes
        await(state->runShowDownloadConfirmation());
        QCOMPARE(state->freeSpaceText(), u"1000.0 B free on this drive"_qs);
        // 5000 needed less 1000 free leaves 4000 bytes, and 4000 / 1024 is about 3.9. The 1000
        // bytes free stay in bytes because they are below 1024.
        QVERIFY2(state->spaceWarning().startsWith(u"Not enough free space: 3.9 KB more"_qs),
                 qPrintable(state->spaceWarning()));
        // It can still be started.
        state->confirmBackup();
        QCOMPARE(rig.started.size(), 3);
    }

    void realFreeSpaceIsRead() {
        useCatalogue(selectionCatalogue());
        BrowserRig rig(*_sandbox);
        // freeSpace is still -1, so the real service is asked. The amount differs from machine to
        // machine, so only the end of the text is compared.
        auto state = rig.loaded();
        state->toggleMeeting(u"uuid-b"_qs);
        // The archive folder does not exist yet: its volume is asked for.
        QVERIFY(!QFileInfo::exists(rig.archive()));
        await(state->runShowDownloadConfirmation());
        QVERIFY2(state->freeSpaceText().endsWith(u" free on this drive"_qs),
                 qPrintable(state->freeSpaceText()));
    }

    // The demo account through the real download manager: the files arrive
    // byte for byte, their rows are completed, and a new listing marks them.
    void backupFromTheDemoAccountArrivesAndIsMarked() {
        ZoomSandbox demo;
        QVERIFY(demo.isReady());
        // This rig runs from the real time and talks to its own sandbox with the default
        // catalogue, not to the shared one with the March 2025 meetings.
        BrowserRig rig(demo, QDateTime::currentMSecsSinceEpoch());
        auto state = rig.loaded(true);
        QVERIFY2(state->errorText().isEmpty(), qPrintable(state->errorText()));
        QVERIFY2(state->filteredCount() > 50, qPrintable(QString::number(state->filteredCount())));

        // Two instances of the recurring meeting share the id, not the selection.
        state->setQuery(u"85746382910"_qs);
        const QList<ZoomMeetingRecord> instances = state->filteredMeetings();
        QVERIFY(instances.size() >= 2);
        QCOMPARE(instances[0].id(), instances[1].id());
        QVERIFY(instances[0].uuid() != instances[1].uuid());

        // The small files of one instance and of one other meeting.
        auto smallFiles = [](const ZoomMeetingRecord& m) {
            QStringList ids;
            for (const auto& f : m.recordingFiles()) {
                // Small files keep the transfers short; those with size 0 are left out because
                // they state no size to go by.
                if (f.fileSize() > 0 && f.fileSize() < 300'000) {
                    ids.append(f.id());
                }
            }
            return ids;
        };
        QStringList picked;
        // Stays empty if no instance has a small file; the check of its uuid after the loop turns
        // that into a clear failure.
        ZoomMeetingRecord instance;
        for (const auto& m : instances) {
            if (!smallFiles(m).isEmpty()) {
                instance = m;
                break;
            }
        }
        QVERIFY(!instance.uuid().isEmpty());
        for (const QString& id : smallFiles(instance)) {
            state->toggleFile(instance.uuid(), id);
        }
        for (const auto& other : instances) {
            if (other.uuid() != instance.uuid()) {
                QVERIFY(!state->isMeetingPartiallySelected(other.uuid()));
            }
        }
        state->setQuery(QString());
        ZoomMeetingRecord second;
        for (const auto& m : state->filteredMeetings()) {
            // At least two small files are asked for so that one can be cut short later and the
            // meeting still has an archived file, which the last wait depends on.
            if (m.id() != instance.id() && smallFiles(m).size() >= 2) {
                second = m;
                break;
            }
        }
        for (const QString& id : smallFiles(second)) {
            state->toggleFile(second.uuid(), id);
        }
        // Taken before confirming, since the selection is cleared once the files are queued and
        // the plan could not be read afterwards.
        const QList<PlannedDownload> planned = state->plannedDownloads(rig.archive());
        QCOMPARE(qint64(planned.size()), state->totalSelectedFiles());

        await(state->runShowDownloadConfirmation());
        state->confirmBackup();
        QCOMPARE(rig.snacks.size(), 1);

        // Every transfer ends completed, with the sandbox's exact bytes.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&]() {
                const auto rows = await(rig.database.allDownloads());
                // The number of rows is compared first: with rows still to come, or none at all,
                // the loop below would find nothing unfinished and end the wait too early.
                if (rows.size() != planned.size()) {
                    return false;
                }
                for (const Download& row : rows) {
                    if (row.status() != DownloadStatus::completed) {
                        return false;
                    }
                }
                return true;
            }(),
            30000);
        for (const PlannedDownload& p : planned) {
            QVERIFY2(QFileInfo::exists(p.localPath), qPrintable(p.localPath));
            // The expected contents depend on the file's id and size. A wrong id would give
            // another file's bytes, so this also shows that each path holds its own recording.
            QCOMPARE(sha256Of(p.localPath),
                     ZoomSandbox::expectedSha256(p.fileId, QFileInfo(p.localPath).size()));
            // The slash is part of the check, so a folder whose name merely begins like the
            // archive's would not pass.
            QVERIFY(p.localPath.startsWith(rig.archive() + u'/'));
        }

        // A new screen marks what is archived, from the archive itself.
        auto again = rig.loaded(true);
        // The marks are worked out after the listing has ended, so they are polled for. The index
        // is checked first, as at(-1) would be out of range.
        QTRY_VERIFY([&]() {
            const int i = again->store().indexOf(second.uuid());
            return i >= 0 && again->store().at(i).archivedCount == smallFiles(second).size();
        }());
        const int i = again->store().indexOf(second.uuid());
        const bool all = again->store().at(i).archivedCount == again->store().at(i).fileCount;
        again->setQuery(second.id()); // (a uuid's capitals never match a lower-cased query)
        const MeetingPageModel& cards = again->pageRows();
        int row = 0;
        // The search is by meeting id, which several instances may share, so the card is looked up
        // by uuid instead of taking the first one.
        while (row < cards.rowCount() &&
               cards.data(cards.index(row), MeetingPageModel::UuidRole) != second.uuid()) {
            ++row;
        }
        QVERIFY(row < cards.rowCount());
        // 2 stands for a meeting that is archived completely, 1 for a partly archived one. Which
        // applies depends on whether the chosen meeting also has files that were not picked, so it
        // is worked out from the store.
        QCOMPARE(cards.data(cards.index(row), MeetingPageModel::ArchiveStateRole).toInt(),
                 all ? 2 : 1);
        if (!all) {
            QCOMPARE(cards.data(cards.index(row), MeetingPageModel::ArchivedTextRole).toString(),
                     QStringLiteral("%1 of %2 archived")
                         .arg(smallFiles(second).size())
                         .arg(second.recordingFiles().size()));
        }
        // The file panel marks each archived file.
        again->showAccordion(second.uuid(), 100, 100, 40, 40, 1280, 720);
        const auto* files = qobject_cast<const QAbstractItemModel*>(again->panelModel());
        QVERIFY(files);
        QCOMPARE(files->rowCount(), second.recordingFiles().size());
        for (int f = 0; f < files->rowCount(); ++f) {
            const QString id =
                files->data(files->index(f, 0), MeetingFilesModel::FileIdRole).toString();
            // Each row is compared both ways: the picked files must be marked, and the files that
            // were not backed up must not be.
            QCOMPARE(files->data(files->index(f, 0), MeetingFilesModel::ArchivedRole).toBool(),
                     smallFiles(second).contains(id));
        }
        again->closeOverlay();

        // Clearing the finished rows changes no mark: the files are still
        // there. A file gone from the archive (or cut short) is no longer
        // archived, whatever its row says.
        QCOMPARE(qsizetype(await(rig.database.clearFinished())), planned.size());
        QFile shortened(planned.first().localPath);
        // One byte is left, so the file still exists under its name; only its size can show that
        // it is no longer the complete recording.
        QVERIFY(shortened.resize(1));
        shortened.close();
        auto third = rig.loaded(true);
        QTRY_VERIFY([&]() {
            const int at = third->store().indexOf(second.uuid());
            return at >= 0 && third->store().at(at).archivedCount > 0;
        }());
        const int at = third->store().indexOf(second.uuid());
        // The plan follows the listing, so its first file may belong to either of the two
        // meetings. One mark fewer is expected only if it belongs to the meeting checked here;
        // with 3 small files that is 2, otherwise 3.
        const bool firstIsOfSecond = planned.first().meetingUuid == second.uuid();
        QCOMPARE(qsizetype(third->store().at(at).archivedCount),
                 smallFiles(second).size() - (firstIsOfSecond ? 1 : 0));
    }
};

// Registers the class with the test runner. The moc include after it is needed because a Q_OBJECT
// class defined in a .cpp has its generated code compiled in the same file.
STOWLINE_TEST(RecordingBrowserViewStateTest)
#include "test_recording_browser.moc"
