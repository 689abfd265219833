// Tests of ZoomApiLayer against the Zoom sandbox on 127.0.0.1: the month
// windows, paging, repeats, the users fallback, download addresses, and the
// bearer token with its renewal on the shared client.

#include "support/zoom_test_support.h"
#include "zoom_reader_checks.h"

#include "account/auth_service.h"
#include "account/secure_credential_manager.h"
#include "account/zoom_endpoints.h"
#include "base/app_error.h"
#include "catalogue/zoom_api_layer.h"
#include "net/http_client.h"
#include "platform/platform_folders.h"
#include "stowline/build_config.h"
#include "support/await.h"
#include "support/test_registry.h"
#include "support/zoom_sandbox_fixture.h"

#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QTest>
#include <QTimeZone>
#include <QTimer>
#include <QUrlQuery>

#include <ctime>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using namespace stowline;
using stowline::test::await;
using stowline::test::MemoryStore;
using stowline::test::readByBothReaders;
using stowline::test::sameMeeting;
using stowline::test::SteppedClock;
using stowline::test::ZoomSandbox;

namespace {

// Used twice: in AuthService's settings and in the authorize address that signInWithRefreshToken
// builds. The two must agree, because OAuth ties a code to the redirect address it was requested
// with.
const QString kRedirect = QStringLiteral("https://stowline.example.com/oauth/callback");

// One meeting in the form the sandbox's catalogue takes. The uuid doubles as the topic, the start
// is 10:00 UTC on the given day, and there is a single MP4 of 1000 bytes;
// fileRequestsCarryTheTokenOnlyToZoom relies on that size when it compares the downloaded bytes.
QJsonObject meeting(const QString& user, const QString& uuid, qint64 id, const QString& day,
                    const QString& fileId = {}) {
    QJsonObject json{{QStringLiteral("user"), user},
                     {QStringLiteral("uuid"), uuid},
                     {QStringLiteral("id"), id},
                     {QStringLiteral("topic"), uuid},
                     {QStringLiteral("start_time"), QString(day + QStringLiteral("T10:00:00Z"))}};
    // Without a file id of its own the file is named after the meeting: uuid "m" gives "m-f".
    // Tests that ask for a download address pass an explicit id instead.
    json.insert(QStringLiteral("recording_files"),
                QJsonArray{QJsonObject{
                    {QStringLiteral("id"), fileId.isEmpty() ? QString(uuid + u"-f") : fileId},
                    {QStringLiteral("file_type"), QStringLiteral("MP4")},
                    {QStringLiteral("file_size"), 1000}}});
    return json;
}

// Users created on `created` (ISO date; none when empty).
QJsonObject catalogue(const QStringList& users, const QJsonArray& meetings,
                      const QString& created = QStringLiteral("2024-12-20")) {
    QJsonArray userList;
    for (const QString& id : users) {
        QJsonObject user{{QStringLiteral("id"), id}};
        // Leaving the key out, rather than writing an empty date, is how a test gets a user whose
        // creation is unknown; the listing then searches the full 60 windows.
        if (!created.isEmpty()) {
            user.insert(QStringLiteral("created_at"), QString(created + u"T08:00:00Z"));
        }
        userList.append(user);
    }
    return {{QStringLiteral("users"), userList}, {QStringLiteral("meetings"), meetings}};
}

// Noon leaves twelve hours on either side before the date changes, so a test can move the clock by
// an hour, as the expiry test does, and still be on the same day.
qint64 middayUtc(int year, int month, int day) {
    return QDateTime(QDate(year, month, day), QTime(12, 0), QTimeZone::utc()).toMSecsSinceEpoch();
}

// Matches by substring and keeps the order of the log. "/recordings" therefore finds the users'
// listings and the account's alike, and "/v2/users" also finds "/v2/users/u1/recordings"; tests
// that count only requests for the users list compare the whole path instead.
QJsonArray entries(const QJsonArray& log, const QString& pathPart) {
    QJsonArray out;
    for (const QJsonValue& entry : log) {
        if (entry[QStringLiteral("path")].toString().contains(pathPart)) {
            out.append(entry);
        }
    }
    return out;
}

// "from..to" of each recordings request in the log, with its page token when it has one.
QStringList windowsOf(const QJsonArray& log) {
    // One string for each request, not for each window: further pages, repeats and refused
    // requests each add an entry. Tests use the size of the list to count tries as well as
    // windows.
    QStringList windows;
    for (const QJsonValue& entry : entries(log, QStringLiteral("/recordings"))) {
        const QJsonObject query = entry[QStringLiteral("query")].toObject();
        QString text = query[QStringLiteral("from")].toString() + u".." +
                       query[QStringLiteral("to")].toString();
        // A further page shows as "2025-03-03..2025-03-31 @abc", so a test can tell it from a
        // fresh request for the same window by looking for the @.
        if (query.contains(u"next_page_token")) {
            text += u" @" + query[QStringLiteral("next_page_token")].toString();
        }
        windows << text;
    }
    return windows;
}

// Keeps the order of the listing, because many tests check the order together with the content.
QStringList uuidsOf(const QList<ZoomMeetingRecord>& meetings) {
    QStringList uuids;
    for (const auto& m : meetings) {
        uuids << m.uuid();
    }
    return uuids;
}

// Lists user by user unless `accountListing` (the account's listing for the
// last six months).
struct Rig {
    // Members are built in the order they are declared below, and each is handed ones declared
    // above it: credentials needs the store, auth needs credentials and the address of fallback,
    // api needs client, auth and credentials. Moving a declaration can hand out an object that is
    // not built yet.
    explicit Rig(const ZoomSandbox& sandbox, bool accountListing = false)
        : store(std::make_shared<MemoryStore>())
        , credentials(store, nullptr, platform::systemFolders(), clock)
        , auth(credentials, nullptr, nullptr, clock, &fallback,
               AuthService::Settings{sandbox.baseUrl(), kRedirect})
        , client(clock)
        , api(client, auth, credentials, clock, sandbox.baseUrl(), &waits) {
        // Today is 31 March 2025 unless a test moves the clock, which makes the first window 3
        // March to 31 March. The window dates and counts expected in the tests below follow from
        // this day and from the default creation date in catalogue().
        clock.setNowMs(middayUtc(2025, 3, 31));
        api.setAccountListing(accountListing);
    }

    // Gives the listing its last day and decides when a stored token has expired. It is separate
    // from the wait clock, so waits for back-off or pacing move neither the listing's dates nor
    // the token's expiry.
    SteppedClock clock;
    ManualClock waits; // back-off and pacing: every wait ends at once, and is kept
    std::shared_ptr<MemoryStore> store;
    SecureCredentialManager credentials;
    test::RecordingLauncher fallback;
    AuthService auth;
    HttpClient client;
    ZoomApiLayer api;
};

// Runs a listing that is expected to fail and returns the message. A listing that succeeds gives a
// fixed text instead, so the caller's comparison fails with something readable. Exceptions other
// than AppError pass through.
QString failureOf(QCoro::Task<QList<ZoomMeetingRecord>> task) {
    try {
        await(std::move(task));
    } catch (const AppError& error) {
        return error.message();
    }
    return QStringLiteral("(no failure)");
}

} // namespace

// Most tests share one sandbox, made in initTestCase and reset before each test; those that need
// the sandbox's own date set, or other start options, make a local one. The usual order in a test
// is catalogue, faults, Rig, sign-in, then the calls, and at the end a look at the request log.
class TestZoomApiLayer : public QObject {
    Q_OBJECT

    std::unique_ptr<ZoomSandbox> _sandbox;

    // QVERIFY returns from this helper only, so after a failed sign-in the calling test is marked
    // failed but still runs on, and later messages may be mere consequences of the first.
    void signInServerToServer(Rig& rig) {
        QVERIFY(await(rig.auth.authenticateServerToServer(
                          _sandbox->accountId(), _sandbox->clientId(), _sandbox->clientSecret()))
                    .isSuccess);
    }
    // Signs in through the authorize page and a code, which leaves a refresh token behind. Tests
    // of token renewal need this path; twentyRefusedRequestsShareOneRenewal checks that the
    // renewal then uses the refresh_token grant.
    void signInWithRefreshToken(Rig& rig) {
        QUrl url = _sandbox->baseUrl();
        url.setPath(QStringLiteral("/oauth/authorize"));
        // The redirect address is percent-encoded because it holds a colon and slashes and sits
        // inside a query value.
        url.setQuery(QStringLiteral("response_type=code&client_id=") + _sandbox->clientId() +
                     QStringLiteral("&redirect_uri=") +
                     QString::fromLatin1(QUrl::toPercentEncoding(kRedirect)) +
                     QStringLiteral("&state=s"));
        const AuthResult result = await(rig.auth.exchangeManualCode(
            ZoomSandbox::clickSynchronously(url), _sandbox->clientId(), _sandbox->clientSecret()));
        QVERIFY2(result.isSuccess, qPrintable(result.errorMessage.value_or(QString())));
    }
    // The reset comes second so that the request log starts with the test's own requests. It keeps
    // the catalogue, which is why tests may reset again between two listings. Faults are added
    // after this call.
    void useCatalogue(const QJsonObject& json) {
        QVERIFY(_sandbox->setCatalogue(json));
        QVERIFY(_sandbox->reset());
    }

private slots:
    void initTestCase() {
        // Listing windows are local dates, the sandbox's are UTC: make them one.
        qputenv("TZ", "UTC");
        // Makes the C library read the new TZ; without it the process could go on with the zone it
        // had read before. Both steps come before the sandbox is started and before a date is
        // computed.
        tzset();
        // Starts without data of its own, so what a test finds is what it put there with
        // useCatalogue or a fault.
        _sandbox = std::make_unique<ZoomSandbox>(ZoomSandbox::Options{QStringLiteral("empty"), {}});
        QVERIFY(_sandbox->isReady());
    }

    // QTest calls this before each data row too, so a row does not inherit the request log of the
    // one before it.
    void init() { QVERIFY(_sandbox->reset()); }

    // A window starts on the same day number one month earlier. A day that month lacks runs over
    // into the next: 31 March asks for 31 February, which is 3 March in a year with 28 days in
    // February and 2 March in a leap year, and 31 May asks for 31 April, which is 1 May. So a
    // window's start can lie in the month of its end.
    void windowStart_data() {
        QTest::addColumn<QDate>("end");
        QTest::addColumn<QDate>("start");
        QTest::newRow("31 March, common year") << QDate(2025, 3, 31) << QDate(2025, 3, 3);
        QTest::newRow("31 March, leap year") << QDate(2024, 3, 31) << QDate(2024, 3, 2);
        QTest::newRow("3 March") << QDate(2025, 3, 3) << QDate(2025, 2, 3);
        QTest::newRow("15 January") << QDate(2025, 1, 15) << QDate(2024, 12, 15);
        QTest::newRow("31 May") << QDate(2025, 5, 31) << QDate(2025, 5, 1);
        QTest::newRow("29 February") << QDate(2024, 2, 29) << QDate(2024, 1, 29);
    }
    void windowStart() {
        QFETCH(QDate, end);
        QFETCH(QDate, start);
        QCOMPARE(ZoomApiLayer::windowStart(end), start);
    }

    void zoomDates() {
        QCOMPARE(ZoomApiLayer::zoomDate(QDate(2025, 3, 3)), u"2025-03-03");
        // Month and day have two digits, but the year is not padded: the year 999 gives three
        // digits, not 0999.
        QCOMPARE(ZoomApiLayer::zoomDate(QDate(999, 12, 25)), u"999-12-25");
    }

    // Each user's windows run back to the one that holds the user's creation
    // (60 at most, and when the date is unknown), whatever lies between.
    void windowsFor_data() {
        QTest::addColumn<QDate>("created");
        QTest::addColumn<int>("windows");
        // Counted back from 31 March 2025 the windows start on 3 March, 3 February, 3 January and
        // so on. A window holds its own first day, so a user created on 3 March needs one window
        // and one created on 2 March needs two.
        QTest::newRow("created this month") << QDate(2025, 3, 10) << 1;
        QTest::newRow("created on a window's first day") << QDate(2025, 3, 3) << 1;
        QTest::newRow("created a day before it") << QDate(2025, 3, 2) << 2;
        // The ninth start counted back from 3 March 2025 is 3 July 2024, the first one not later
        // than 31 July; the eighth, 3 August, would miss the creation day.
        QTest::newRow("eight months ago") << QDate(2024, 7, 31) << 9;
        // More than 120 windows would be needed to reach 2015, so the cap of 60 decides. The same
        // number stands for an invalid date in the next row.
        QTest::newRow("ten years ago") << QDate(2015, 1, 1) << 60;
        QTest::newRow("unknown") << QDate() << 60;
    }
    void windowsFor() {
        QFETCH(QDate, created);
        QFETCH(int, windows);
        QCOMPARE(ZoomApiLayer::windowsFor(QDate(2025, 3, 31), created), windows);
    }

    // The user has no meetings at all, so only the creation date, 20 December 2024, can end the
    // search. It falls in the fourth window, which starts on 3 December.
    void listingRunsBackToTheUsersCreation() {
        useCatalogue(catalogue({QStringLiteral("u1")}, {}));
        Rig rig(*_sandbox);
        signInServerToServer(rig);
        QVERIFY(await(rig.api.listRecordings()).isEmpty());
        const QJsonArray log = _sandbox->requestLog();
        // The first match is the request for the users list, since no user's recordings can be
        // asked for before that answer has arrived.
        QCOMPARE(
            entries(log, QStringLiteral(
                             "/v2/users"))[0][QStringLiteral("query")][QStringLiteral("page_size")]
                .toString(),
            u"300");
        // Empty windows no longer end the search: created on 20 December.
        QCOMPARE(windowsOf(log), (QStringList{QStringLiteral("2025-03-03..2025-03-31"),
                                              QStringLiteral("2025-02-03..2025-03-03"),
                                              QStringLiteral("2025-01-03..2025-02-03"),
                                              QStringLiteral("2024-12-03..2025-01-03")}));
        for (const QJsonValue& entry : entries(log, QStringLiteral("/recordings"))) {
            QCOMPARE(entry[QStringLiteral("path")].toString(), u"/v2/users/u1/recordings");
            QCOMPARE(entry[QStringLiteral("query")][QStringLiteral("page_size")].toString(),
                     u"300");
            QCOMPARE(entry[QStringLiteral("authorization_scheme")].toString(), u"bearer");
        }
    }

    void listingOn15JanuaryStartsInDecember() {
        useCatalogue(catalogue({QStringLiteral("u1")}, {}));
        Rig rig(*_sandbox);
        // Moved before the sign-in, so that the token's stored expiry and the listing's last day
        // are counted from the same time.
        rig.clock.setNowMs(middayUtc(2025, 1, 15));
        signInServerToServer(rig);
        await(rig.api.listRecordings());
        // value() gives an empty string when no request was made, so the comparison fails in the
        // ordinary way instead of reading past the end of the list.
        QCOMPARE(windowsOf(_sandbox->requestLog()).value(0), u"2024-12-15..2025-01-15");
    }

    // A user who did not record for half a year keeps the older meetings; a
    // user without a creation date is searched 60 windows back.
    void aLongGapKeepsTheOlderMeetings() {
        // The three meetings lie in the 1st, 7th and 47th window counted back from 31 March 2025,
        // with nothing between them. A search that stopped at an empty window would find only the
        // first.
        useCatalogue(catalogue({QStringLiteral("u1")},
                               {meeting(QStringLiteral("u1"), QStringLiteral("recent"), 1,
                                        QStringLiteral("2025-03-10")),
                                meeting(QStringLiteral("u1"), QStringLiteral("after-gap"), 3,
                                        QStringLiteral("2024-09-10")),
                                meeting(QStringLiteral("u1"), QStringLiteral("four-years"), 4,
                                        QStringLiteral("2021-05-10"))},
                               QString()));
        Rig rig(*_sandbox);
        signInServerToServer(rig);
        QCOMPARE(uuidsOf(await(rig.api.listRecordings())),
                 (QStringList{QStringLiteral("recent"), QStringLiteral("after-gap"),
                              QStringLiteral("four-years")}));
        // Each window is asked once, as no answer has a second page, so the number of requests
        // equals the cap.
        QCOMPARE(windowsOf(_sandbox->requestLog()).size(), ZoomApiLayer::kMaxWindows);
    }

    // The pages come from faults rather than from the catalogue, so the token is a known text and
    // can be looked for in the log.
    void pagesFollowTheirToken() {
        useCatalogue(catalogue({QStringLiteral("u1")}, {}));
        // A fault with status 200 and a body replaces the sandbox's own answer, here for a single
        // request. The catalogue holds no meetings, so the later windows are empty.
        const auto page = [](const QString& uuid, const QString& token) {
            const QJsonObject body{
                {QStringLiteral("meetings"),
                 QJsonArray{meeting(QStringLiteral("u1"), uuid, 7, QStringLiteral("2025-03-20"))}},
                {QStringLiteral("next_page_token"), token}};
            return QJsonObject{
                {QStringLiteral("route"), QStringLiteral("recordings")},
                {QStringLiteral("status"), 200},
                {QStringLiteral("body"),
                 QString::fromUtf8(QJsonDocument(body).toJson(QJsonDocument::Compact))},
                {QStringLiteral("times"), 1}};
        };
        // Faults for one route are used up in the order they were added: the first request gets p1
        // with the token abc, the second gets p2 with an empty token, which ends the window.
        QVERIFY(_sandbox->addFault(page(QStringLiteral("p1"), QStringLiteral("abc"))));
        QVERIFY(_sandbox->addFault(page(QStringLiteral("p2"), QString())));
        Rig rig(*_sandbox);
        signInServerToServer(rig);
        QCOMPARE(uuidsOf(await(rig.api.listRecordings())),
                 (QStringList{QStringLiteral("p1"), QStringLiteral("p2")}));
        const QStringList windows = windowsOf(_sandbox->requestLog());
        // The second request repeats the dates of the first and adds the token. Only the empty
        // token of p2 moves the listing on to the next window.
        QCOMPARE(windows.mid(0, 3), (QStringList{QStringLiteral("2025-03-03..2025-03-31"),
                                                 QStringLiteral("2025-03-03..2025-03-31 @abc"),
                                                 QStringLiteral("2025-02-03..2025-03-03")}));
        QCOMPARE(windows.size(), 5); // four windows back to the user's creation, one page more
    }

    // Odd values served over HTTP read as every reader reads them: on a page
    // the one-pass reader takes, and on one it leaves to the full reader (a
    // repeated key); a creation date that cannot be read searches every window.
    void oddValuesOverHttp_data() {
        QTest::addColumn<bool>("leftToTheFullReader");
        QTest::newRow("one-pass reader") << false;
        QTest::newRow("full reader") << true;
    }
    void oddValuesOverHttp() {
        QFETCH(bool, leftToTheFullReader);
        // The catalogue has two users but no meetings, so the meetings listed are those of the
        // page put in as a fault below. Whichever recordings request arrives first takes that
        // page, and the other answers are empty.
        useCatalogue(catalogue({QStringLiteral("u1"), QStringLiteral("u2")}, {}));
        const QList<test::OddValue> values = test::oddValues();
        QByteArray body = R"({"next_page_token":"","meetings":[)";
        // The same odd value stands in the id, topic, start time and both sizes of one meeting, so
        // each reading rule meets it. The uuid stays a plain "odd-0", "odd-1" and so on to tell
        // which value failed. The comma after each meeting is right because one more meeting
        // always follows.
        for (qsizetype i = 0; i < values.size(); ++i) {
            const QByteArray& v = values[i].json;
            // (moc misreads a raw string that opens with a quote: plain literals here)
            body += "{\"uuid\":\"odd-" + QByteArray::number(i) + "\",\"id\":" + v +
                    ",\"topic\":" + v + ",\"start_time\":" + v + ",\"total_size\":" + v +
                    ",\"recording_files\":[{\"id\":\"f\",\"file_size\":" + v + "}]},";
        }
        // The last meeting decides the reader for the whole page: its repeated id makes the
        // one-pass reader give the page up, and with it the odd meetings before it.
        body += leftToTheFullReader ? R"({"uuid":"last","id":1,"id":2}]})" : R"({"uuid":"last"}]})";
        // Checked on the body itself before it is served; otherwise a change in the one-pass
        // reader could leave both rows testing the same path.
        QCOMPARE(ZoomApiLayer::readRecordingsPageFast(body).has_value(), !leftToTheFullReader);
        // The first date has the letter O in place of a zero and cannot be read. The second is 1
        // o'clock on 3 January at +02:00, which is 23:00 on 2 January in UTC. That one day
        // matters: 3 January would need three windows, 2 January needs four.
        const QByteArray users = R"({"users":[{"id":"u1","created_at":"2O24-12-20T08:00:00Z"},)"
                                 R"({"id":"u2","created_at":"2025-01-03T01:00:00+02:00"}]})";
        const auto answer = [](const char* route, const QByteArray& text) {
            return QJsonObject{{QStringLiteral("route"), QLatin1String(route)},
                               {QStringLiteral("status"), 200},
                               {QStringLiteral("body"), QString::fromUtf8(text)},
                               {QStringLiteral("times"), 1}};
        };
        QVERIFY(_sandbox->addFault(answer("users", users)));
        QVERIFY(_sandbox->addFault(answer("recordings", body)));
        Rig rig(*_sandbox);
        signInServerToServer(rig);
        const QList<ZoomMeetingRecord> listed = await(rig.api.listRecordings());
        QCOMPARE(listed.size(), values.size() + 1);
        for (qsizetype i = 0; i < values.size(); ++i) {
            QCOMPARE(listed[i].uuid(), QStringLiteral("odd-%1").arg(i));
            test::checkOddMeeting(listed[i], values[i]);
            // A failed check inside checkOddMeeting returns only from that helper. Stopping here
            // keeps later rows from adding noise, and the warning names the value that failed.
            if (QTest::currentTestFailed()) {
                qWarning("row: %s", values[i].name);
                return;
            }
        }
        // Of a repeated key the full reader keeps the last value, 2. In the other row the last
        // meeting has no id at all, which reads as empty.
        QCOMPARE(listed.last().id(), leftToTheFullReader ? u"2" : u"");
        // u1's creation is unknown: all 60 windows; u2 was created on 2 January (UTC).
        const QJsonArray log = _sandbox->requestLog();
        QCOMPARE(entries(log, QStringLiteral("/v2/users/u1/recordings")).size(),
                 ZoomApiLayer::kMaxWindows);
        QCOMPARE(entries(log, QStringLiteral("/v2/users/u2/recordings")).size(), 4);
    }

    // Repeats are recognised by uuid. The boundary meeting arrives four times, in two windows for
    // each of two users, and is kept once, while the two instances with id 555 both stay.
    void repeatsAcrossWindowsAndUsersAreListedOnce() {
        useCatalogue(catalogue({QStringLiteral("u1"), QStringLiteral("u2")},
                               {// On the boundary of the first two windows: received twice.
                                meeting(QStringLiteral("u1"), QStringLiteral("boundary"), 1,
                                        QStringLiteral("2025-03-03")),
                                // Two instances of a recurring meeting share the id, not the uuid.
                                meeting(QStringLiteral("u1"), QStringLiteral("instance-b"), 555,
                                        QStringLiteral("2025-03-20")),
                                meeting(QStringLiteral("u1"), QStringLiteral("instance-a"), 555,
                                        QStringLiteral("2025-03-13")),
                                // The same meeting under a second user.
                                meeting(QStringLiteral("u2"), QStringLiteral("boundary"), 1,
                                        QStringLiteral("2025-03-03")),
                                meeting(QStringLiteral("u2"), QStringLiteral("u2-own"), 9,
                                        QStringLiteral("2025-03-25"))}));
        Rig rig(*_sandbox);
        signInServerToServer(rig);
        // The order is user by user and newest first within a user, not by date over the whole
        // listing: u2-own is of 25 March, the latest of them, yet comes last. The shared meeting
        // stands where the first user had it.
        QCOMPARE(uuidsOf(await(rig.api.listRecordings())),
                 (QStringList{QStringLiteral("instance-b"), QStringLiteral("instance-a"),
                              QStringLiteral("boundary"), QStringLiteral("u2-own")}));
    }

    void usersRefusedListsMe() {
        useCatalogue(
            catalogue({QStringLiteral("u1")}, {meeting(QStringLiteral("u1"), QStringLiteral("mine"),
                                                       1, QStringLiteral("2025-03-10"))}));
        // The fault has no "times", so each request for the users list is refused, however often
        // it is asked. The listing then uses "me", which the sandbox answers with the signed-in
        // user's meetings.
        QVERIFY(_sandbox->addFault(QJsonObject{{QStringLiteral("route"), QStringLiteral("users")},
                                               {QStringLiteral("forbidden"), true}}));
        Rig rig(*_sandbox);
        signInServerToServer(rig);
        QCOMPARE(uuidsOf(await(rig.api.listRecordings())), QStringList{QStringLiteral("mine")});
        for (const QJsonValue& entry :
             entries(_sandbox->requestLog(), QStringLiteral("/recordings"))) {
            QCOMPARE(entry[QStringLiteral("path")].toString(), u"/v2/users/me/recordings");
        }
    }

    // Only a lasting refusal of the users list narrows the listing (to "me",
    // or to the active users); one that might have passed fails the listing
    // instead of leaving other users' recordings out without a word.
    void usersListFailuresThatMightPassFailTheListing_data() {
        QTest::addColumn<QJsonArray>("faults");
        QTest::addColumn<QString>("failure"); // empty: the listing succeeds
        QTest::addColumn<QStringList>("uuids");
        // Adds the route, so that the rows below state only what goes wrong with the request for
        // users.
        const auto fault = [](const QJsonObject& what) {
            QJsonObject f = what;
            f.insert(QStringLiteral("route"), QStringLiteral("users"));
            return f;
        };
        // Lets the active users' request through; the faults after it hit
        // the deactivated users' request.
        const QJsonObject activePasses =
            fault({{QStringLiteral("times"), 1}, {QStringLiteral("delay_ms"), 0}});
        // A 429 that names a wait is repeated until the patience for one request is used up, so
        // the row that uses this header also goes through the long way to a failure.
        const QJsonObject retryAfter{{QStringLiteral("Retry-After"), QStringLiteral("30")}};
        QTest::newRow("active: 503")
            << QJsonArray{fault({{QStringLiteral("status"), 503}})}
            << u"Failed to fetch recordings: The server answered with status 503 (Service "
               u"Unavailable)"_qs
            << QStringList{};
        // Only the start of the message is given, since the rest is the network's own wording of a
        // cut connection; the test compares with startsWith for that reason.
        QTest::newRow("active: cut every time")
            << QJsonArray{fault({{QStringLiteral("drop_after_bytes"), 10}})}
            << u"Failed to fetch recordings: "_qs << QStringList{};
        // The active users have been read by then, but the listing must still fail: going on would
        // leave out the deactivated users' recordings.
        QTest::newRow("inactive: 429")
            << QJsonArray{activePasses, fault({{QStringLiteral("status"), 429},
                                               {QStringLiteral("headers"), retryAfter}})}
            << u"Failed to fetch recordings: The server answered with status 429 (Too Many "
               u"Requests)"_qs
            << QStringList{};
        // A 403 is taken as lasting, so the deactivated users are left out and the active user's
        // meeting is still listed.
        QTest::newRow("inactive: 403, active users listed")
            << QJsonArray{activePasses, fault({{QStringLiteral("status"), 403}})} << QString()
            << QStringList{QStringLiteral("theirs")};
    }
    void usersListFailuresThatMightPassFailTheListing() {
        QFETCH(QJsonArray, faults);
        QFETCH(QString, failure);
        QFETCH(QStringList, uuids);
        useCatalogue(catalogue({QStringLiteral("u1")},
                               {meeting(QStringLiteral("u1"), QStringLiteral("theirs"), 1,
                                        QStringLiteral("2025-03-10"))}));
        // The order of the array is the order in which the faults are used, which the rows
        // starting with activePasses depend on.
        for (const QJsonValue& f : faults) {
            QVERIFY(_sandbox->addFault(f.toObject()));
        }
        Rig rig(*_sandbox);
        signInServerToServer(rig);
        if (failure.isEmpty()) {
            QCOMPARE(uuidsOf(await(rig.api.listRecordings())), uuids);
        } else {
            const QString got = failureOf(rig.api.listRecordings());
            QVERIFY2(got.startsWith(failure), qPrintable(got));
        }
        // Never the signed-in user's recordings in place of the account's.
        QVERIFY(entries(_sandbox->requestLog(), QStringLiteral("/users/me/")).isEmpty());
    }

    // A service that paces its clients with 429 and Retry-After is followed
    // for as long as it says so, within kRefusalPatience of waiting per
    // request; beyond it the listing fails with the refusal.
    void refusalsAreFollowedWithinThePatience_data() {
        QTest::addColumn<int>("refusals"); // -1: every answer
        QTest::addColumn<bool>("listed");
        // Twelve waits of 7 seconds are 84 seconds, and the thirteenth request is answered. That
        // is more requests than kMaxTries gives to other failures, so a refusal that names its
        // wait must not be counted against that limit.
        QTest::newRow("twelve refusals") << 12 << true;
        QTest::newRow("no end") << -1 << false;
    }
    void refusalsAreFollowedWithinThePatience() {
        QFETCH(int, refusals);
        QFETCH(bool, listed);
        useCatalogue(catalogue(
            {QStringLiteral("u1")},
            {meeting(QStringLiteral("u1"), QStringLiteral("m"), 1, QStringLiteral("2025-03-10"))}));
        QJsonObject fault{
            {QStringLiteral("route"), QStringLiteral("recordings")},
            {QStringLiteral("status"), 429},
            {QStringLiteral("headers"), QJsonObject{{QStringLiteral("Retry-After"), u"7"_qs}}}};
        // Without "times" the fault answers each request, which is the row with no end.
        if (refusals >= 0) {
            fault.insert(QStringLiteral("times"), refusals);
        }
        QVERIFY(_sandbox->addFault(fault));
        Rig rig(*_sandbox);
        signInServerToServer(rig);
        // Taken before the listing and read after it, so it has to refer to the clock's own list
        // of waits, not to a copy.
        const auto& waits = rig.waits.sleeps();
        if (listed) {
            QCOMPARE(uuidsOf(await(rig.api.listRecordings())), QStringList{QStringLiteral("m")});
            QCOMPARE(waits.size(), refusals);
        } else {
            QVERIFY(failureOf(rig.api.listRecordings()).contains(u"429"));
            std::chrono::milliseconds total{0};
            for (const auto wait : waits) {
                QCOMPARE(wait, std::chrono::milliseconds(7000));
                total += wait;
            }
            // The last wait began within the patience; no more after it.
            QVERIFY(total >= ZoomApiLayer::kRefusalPatience);
            QVERIFY(total - waits.last() < ZoomApiLayer::kRefusalPatience);
            // One request before the first wait and one after each wait. The one after the last
            // wait is refused as well, and that refusal is what the listing reports.
            QCOMPARE(windowsOf(_sandbox->requestLog()).size(), int(waits.size()) + 1);
        }
    }

    // A request that keeps failing is asked five times, with growing waits,
    // before the listing fails with its cause.
    void listingFailureNamesItsCause() {
        useCatalogue(catalogue({QStringLiteral("u1")}, {}));
        // The fault stays for the whole test, so the tries run out. The 500 carries no
        // Retry-After, and the waits are the back-off's own.
        QVERIFY(
            _sandbox->addFault(QJsonObject{{QStringLiteral("route"), QStringLiteral("recordings")},
                                           {QStringLiteral("status"), 500}}));
        Rig rig(*_sandbox);
        signInServerToServer(rig);
        QCOMPARE(failureOf(rig.api.listRecordings()),
                 u"Failed to fetch recordings: The server answered with status 500 (Internal "
                 u"Server Error)");
        QCOMPARE(windowsOf(_sandbox->requestLog()).size(), ZoomApiLayer::kMaxTries);
        const auto& waits = rig.waits.sleeps();
        // There is a wait between two tries but none after the last, which would only delay the
        // failure.
        QCOMPARE(waits.size(), ZoomApiLayer::kMaxTries - 1);
        for (int i = 0; i < int(waits.size()); ++i) {
            // The waits double from two seconds and have less than one second added: with five
            // tries they lie from 2 up to 3, 4 up to 5, 8 up to 9 and 16 up to 17 seconds. The
            // addition varies, so the test checks a range.
            const qint64 base = qint64(1) << (i + 1);
            QVERIFY2(waits[i] >= std::chrono::seconds(base) &&
                         waits[i] < std::chrono::seconds(base + 1),
                     qPrintable(QString::number(waits[i].count())));
        }
    }

    // A refusal that may pass (429 with Retry-After in either form, 503, a
    // connection cut mid-answer) is asked again; the listing is complete.
    void transientFailuresAreAskedAgain_data() {
        QTest::addColumn<QJsonObject>("fault");
        QTest::addColumn<QList<qint64>>("waitsMs"); // -1: the back-off of that try
        // Builds a fault that lasts for three requests; the fourth gets the real answer. An empty
        // retryAfter leaves the header out altogether.
        const auto refusal = [](int status, const QString& retryAfter) {
            QJsonObject fault{{QStringLiteral("route"), QStringLiteral("recordings")},
                              {QStringLiteral("status"), status},
                              {QStringLiteral("times"), 3}};
            if (!retryAfter.isEmpty()) {
                fault.insert(QStringLiteral("headers"),
                             QJsonObject{{QStringLiteral("Retry-After"), retryAfter}});
            }
            return fault;
        };
        QTest::newRow("429, seconds")
            << refusal(429, QStringLiteral("7")) << QList<qint64>{7000, 7000, 7000};
        // The wait clock starts on 14 November 2023, 22:13:20 UTC; a date in
        // the past means at once.
        QTest::newRow("429, date") << refusal(429, QStringLiteral("Tue, 14 Nov 2023 22:13:31 GMT"))
                                   << QList<qint64>{11000, 0, 0};
        // A wait of a day is cut to 120 seconds for each try, so a service cannot hold the listing
        // for as long as it likes.
        QTest::newRow("429, too long")
            << refusal(429, QStringLiteral("86400")) << QList<qint64>{120000, 120000, 120000};
        // A value that is neither a number nor a date counts as no header, and the back-off of
        // that try applies.
        QTest::newRow("429, unreadable")
            << refusal(429, QStringLiteral("soon")) << QList<qint64>{-1, -1, -1};
        QTest::newRow("503") << refusal(503, QString()) << QList<qint64>{-1, -1, -1};
        // The answer breaks off after 20 bytes, so there is no complete body and no wait is named.
        // It is treated like the 503 above.
        QTest::newRow("cut mid-answer")
            << QJsonObject{{QStringLiteral("route"), QStringLiteral("recordings")},
                           {QStringLiteral("drop_after_bytes"), 20},
                           {QStringLiteral("times"), 3}}
            << QList<qint64>{-1, -1, -1};
    }
    void transientFailuresAreAskedAgain() {
        QFETCH(QJsonObject, fault);
        QFETCH(QList<qint64>, waitsMs);
        useCatalogue(catalogue(
            {QStringLiteral("u1")},
            {meeting(QStringLiteral("u1"), QStringLiteral("m"), 1, QStringLiteral("2025-03-10"))}));
        QVERIFY(_sandbox->addFault(fault));
        Rig rig(*_sandbox);
        signInServerToServer(rig);
        QList<ZoomMeetingRecord> listed;
        // Turns the exception into a test failure that shows the message, rather than letting it
        // leave the test function.
        try {
            listed = await(rig.api.listRecordings());
        } catch (const AppError& error) {
            QFAIL(qPrintable(error.message()));
        }
        QCOMPARE(uuidsOf(listed), QStringList{QStringLiteral("m")});
        // The first window was asked four times.
        QCOMPARE(windowsOf(_sandbox->requestLog()).count(u"2025-03-03..2025-03-31"_qs), 4);
        QCOMPARE(rig.waits.sleeps().size(), 3);
        for (int i = 0; i < 3; ++i) {
            const auto wait = rig.waits.sleeps()[i];
            if (waitsMs[i] >= 0) {
                QCOMPARE(wait.count(), waitsMs[i]);
            } else {
                // 2 << i gives 2, 4 and 8 seconds, the same back-off that
                // listingFailureNamesItsCause checks, with less than a second added.
                QVERIFY(wait >= std::chrono::seconds(2 << i) &&
                        wait < std::chrono::seconds((2 << i) + 1));
            }
        }
    }

    // A refusal that will not pass is not asked again.
    void aRefusalIsNotAskedAgain() {
        // A 404 has a fixed meaning, so there must be exactly one request and no wait. The user's
        // later windows are not asked for either, because the first failure ends the listing.
        useCatalogue(catalogue({QStringLiteral("u1")}, {}));
        QVERIFY(
            _sandbox->addFault(QJsonObject{{QStringLiteral("route"), QStringLiteral("recordings")},
                                           {QStringLiteral("status"), 404}}));
        Rig rig(*_sandbox);
        signInServerToServer(rig);
        QVERIFY(failureOf(rig.api.listRecordings()).contains(u"404"));
        QCOMPARE(windowsOf(_sandbox->requestLog()).size(), 1);
        QVERIFY(rig.waits.sleeps().isEmpty());
    }

    // Zoom keeps a page token for 15 minutes: a window whose token it no
    // longer takes starts again, and nothing is lost or listed twice.
    void anExpiredPageTokenRestartsItsWindow() {
        // 4 + i % 27 spreads the meetings over 4 to 30 March, which puts them all in the first
        // window. At 300 to a page they make three pages, of 300, 300 and 50.
        QJsonArray meetings;
        for (int i = 0; i < 650; ++i) {
            meetings.append(
                meeting(QStringLiteral("u1"), QStringLiteral("m%1").arg(i), 1000 + i,
                        QStringLiteral("2025-03-%1").arg(4 + i % 27, 2, 10, QLatin1Char('0'))));
        }
        // Created on 1 March, two days before the first window starts, so exactly one more window
        // follows.
        useCatalogue(catalogue({QStringLiteral("u1")}, meetings, QStringLiteral("2025-03-01")));
        Rig rig(*_sandbox);
        signInServerToServer(rig);
        // An undisturbed listing first, as the measure for the second one. The reset after it
        // clears the log but keeps the catalogue, so the second listing sees the same meetings.
        const QList<ZoomMeetingRecord> clean = await(rig.api.listRecordings());
        QCOMPARE(clean.size(), 650);
        QVERIFY(_sandbox->reset());
        // Hits only a request that carries a page token, once: the second page of the first
        // window. Status and body together look like Zoom's answer to a token it no longer takes.
        QVERIFY(_sandbox->addFault(QJsonObject{
            {QStringLiteral("route"), QStringLiteral("recordings")},
            {QStringLiteral("with_page_token"), true},
            {QStringLiteral("status"), 400},
            {QStringLiteral("body"),
             QStringLiteral(
                 R"({"code":300,"message":"The next page token is invalid or expired."})")},
            {QStringLiteral("times"), 1}}));
        // The first page is received twice here, so equal lists show that its meetings were
        // neither repeated nor moved.
        QCOMPARE(uuidsOf(await(rig.api.listRecordings())), uuidsOf(clean));
        const QStringList windows = windowsOf(_sandbox->requestLog());
        // The first page, the refused second, the window again (three pages), the next window.
        QCOMPARE(windows.size(), 6);
        QVERIFY(!windows[0].contains(u'@'));
        QVERIFY(windows[1].contains(u'@'));
        QVERIFY(!windows[2].contains(u'@'));
        QVERIFY(windows[4].contains(u'@'));
    }

    // The same catalogue listed user by user and through the account's
    // listing (the last six months) gives the same meetings, each with its
    // host's id and address: recent and old meetings, deactivated users,
    // instances of a recurring meeting, meetings on window boundaries.
    void bothRoutesGiveTheSameListing_data() {
        // These days put the window edges in different places: 31 March has a first window that
        // starts within the same month, 15 January crosses the year, and 28 February is the last
        // day of a short month.
        QTest::addColumn<QString>("today");
        QTest::newRow("end of a long month") << u"2025-03-31"_s;
        QTest::newRow("middle of a month") << u"2025-01-15"_s;
        QTest::newRow("end of a short month") << u"2025-02-28"_s;
    }
    void bothRoutesGiveTheSameListing() {
        QFETCH(QString, today);
        const QDate day = QDate::fromString(today, Qt::ISODate);
        // A sandbox of its own, since its idea of today must be the row's date; the shared one is
        // started without that option.
        ZoomSandbox sandbox({QStringLiteral("empty"), {QStringLiteral("--today"), today}});
        QVERIFY(sandbox.isReady());
        QJsonArray users;
        // The host in the middle is deactivated. The users' route finds its meetings only by
        // asking for deactivated users as well.
        const QStringList statuses{u"active"_s, u"inactive"_s, u"active"_s};
        // The hosts were created 14, 11 and 8 months before today, each longer ago than the
        // account's listing reaches, so both routes have older windows to search user by user.
        for (int u = 0; u < 3; ++u) {
            users.append(QJsonObject{
                {u"id"_s, u"host%1"_s.arg(u)},
                {u"email"_s, u"host%1@example.com"_s.arg(u)},
                {u"status"_s, statuses[u]},
                {u"created_at"_s,
                 QString(day.addMonths(-14 + 3 * u).toString(Qt::ISODate) + u"T08:00:00Z")}});
        }
        QJsonArray meetings;
        // A meeting every nine days for each host, back to its creation, and
        // the instances of one recurring meeting every week.
        for (int u = 0; u < 3; ++u) {
            // The step is 9 days for the first host, 10 for the second and 11 for the third, so
            // their meetings fall on different days. The bound of 434 days covers 14 months; for
            // the younger hosts the break on the creation date ends the loop earlier.
            for (int back = 0; back < 14 * 31; back += 9 + u) {
                const QDate when = day.addDays(-back);
                if (when < day.addMonths(-14 + 3 * u)) {
                    break;
                }
                meetings.append(meeting(u"host%1"_s.arg(u), u"h%1-%2"_s.arg(u).arg(back),
                                        100000 + u * 1000 + back, when.toString(Qt::ISODate)));
            }
        }
        // Thirty instances reach 203 days back, past the six months of the account's listing but
        // within host2's eight months. Instances with one id therefore come from both the
        // account's and the user's requests and must not be merged.
        for (int week = 0; week < 30; ++week) {
            meetings.append(meeting(u"host2"_s, u"weekly-%1"_s.arg(week), 777,
                                    day.addDays(-7 * week).toString(Qt::ISODate)));
        }
        // On the first day the account's listing reaches, and the day before.
        const QDate reach = day.addMonths(-ZoomApiLayer::kAccountMonths);
        meetings.append(meeting(u"host0"_s, u"reach"_s, 5, reach.toString(Qt::ISODate)));
        meetings.append(
            meeting(u"host0"_s, u"before-reach"_s, 6, reach.addDays(-1).toString(Qt::ISODate)));
        QVERIFY(sandbox.setCatalogue({{u"users"_s, users}, {u"meetings"_s, meetings}}));

        // Indexed by the bool of the loop: 0 holds the listing user by user, 1 the one through the
        // account.
        QHash<QString, ZoomMeetingRecord> byRoute[2];
        for (const bool account : {false, true}) {
            QVERIFY(sandbox.reset());
            Rig rig(sandbox, account);
            rig.clock.setNowMs(middayUtc(day.year(), day.month(), day.day()));
            QVERIFY(await(rig.auth.authenticateServerToServer(
                              sandbox.accountId(), sandbox.clientId(), sandbox.clientSecret()))
                        .isSuccess);
            const QList<ZoomMeetingRecord> listed = await(rig.api.listRecordings());
            for (const ZoomMeetingRecord& m : listed) {
                // The hash would swallow a repeated uuid without a trace, so repeats are looked
                // for before the insert.
                QVERIFY2(!byRoute[account].contains(m.uuid()), qPrintable(m.uuid()));
                byRoute[account].insert(m.uuid(), m);
            }
            const QJsonArray log = sandbox.requestLog();
            const QJsonArray accountRequests = entries(log, u"/v2/accounts/"_s);
            if (!account) {
                QVERIFY(accountRequests.isEmpty());
                continue;
            }
            // Recent windows by the account's listing, older ones user by user.
            QVERIFY(!accountRequests.isEmpty());
            // Finds the earliest day the account's requests asked for, which is where the users'
            // requests have to take over.
            QDate oldest = day;
            for (const QJsonValue& entry : accountRequests) {
                const QDate from =
                    QDate::fromString(entry[u"query"_s][u"from"_s].toString(), Qt::ISODate);
                QVERIFY(from >= reach);
                oldest = std::min(oldest, from);
            }
            // The slash at the end leaves out the requests for the users list, which carry no
            // dates. A window may end on the day where the account's windows begin, as
            // neighbouring windows share a day, but not later.
            for (const QJsonValue& entry : entries(log, u"/v2/users/"_s)) {
                QVERIFY(QDate::fromString(entry[u"query"_s][u"to"_s].toString(), Qt::ISODate) <=
                        oldest);
            }
        }
        // The uuids in the catalogue are all different, so equal counts show that nothing is
        // missing; the loop below then compares the meetings one by one.
        QCOMPARE(byRoute[true].size(), meetings.size());
        QCOMPARE(byRoute[false].size(), byRoute[true].size());
        for (const ZoomMeetingRecord& m : std::as_const(byRoute[true])) {
            QVERIFY2(byRoute[false].contains(m.uuid()), qPrintable(m.uuid()));
            QVERIFY2(sameMeeting(byRoute[false].value(m.uuid()), m), qPrintable(m.uuid()));
            QVERIFY(m.hostId().startsWith(u"host"));
            QCOMPARE(m.hostEmail(), m.hostId() + u"@example.com");
        }
    }

    // A lasting refusal of the account's listing (a missing scope, a
    // sub-account) leaves every window to the users' listings, and the debug
    // log says so.
    void aRefusedAccountListingFallsBack_data() {
        QTest::addColumn<QStringList>("sandboxArgs");
        QTest::addColumn<QJsonObject>("fault");
        // An empty fault means none is added: here the refusal comes from how the sandbox was
        // started, in the other rows from a fault.
        QTest::newRow("scope missing") << QStringList{u"--no-account-scope"_s} << QJsonObject();
        QTest::newRow("forbidden")
            << QStringList()
            << QJsonObject{{u"route"_s, u"account_recordings"_s}, {u"forbidden"_s, true}};
        QTest::newRow("not found")
            << QStringList()
            << QJsonObject{{u"route"_s, u"account_recordings"_s}, {u"status"_s, 404}};
    }
    void aRefusedAccountListingFallsBack() {
        QFETCH(QStringList, sandboxArgs);
        QFETCH(QJsonObject, fault);
        ZoomSandbox sandbox(
            {QStringLiteral("empty"), QStringList{u"--today"_s, u"2025-03-31"_s} + sandboxArgs});
        QVERIFY(sandbox.isReady());
        QVERIFY(sandbox.setCatalogue(
            catalogue({u"u1"_s, u"u2"_s}, {meeting(u"u1"_s, u"recent"_s, 1, u"2025-03-10"_s),
                                           meeting(u"u2"_s, u"older"_s, 2, u"2025-01-10"_s)})));
        QVERIFY(sandbox.reset());
        if (!fault.isEmpty()) {
            QVERIFY(sandbox.addFault(fault));
        }
        Rig rig(sandbox, true);
        QVERIFY(await(rig.auth.authenticateServerToServer(sandbox.accountId(), sandbox.clientId(),
                                                          sandbox.clientSecret()))
                    .isSuccess);
        // Also a check: QTest fails the test when an expected message does not arrive. It has to
        // be set before the listing runs.
        QTest::ignoreMessage(QtDebugMsg,
                             QRegularExpression(u"account's recordings could not be listed.*"
                                                u"user by user"_s));
        QList<ZoomMeetingRecord> listed = await(rig.api.listRecordings());
        QStringList uuids = uuidsOf(listed);
        // Only this copy is sorted. The listing itself keeps the order of the users, so listed[0]
        // below is still u1's meeting.
        uuids.sort();
        QCOMPARE(uuids, (QStringList{u"older"_s, u"recent"_s}));
        const QJsonArray log = sandbox.requestLog();
        // One request of the account's listing (its oldest window), then
        // every window of every user.
        QCOMPARE(entries(log, u"/v2/accounts/"_s).size(), 1);
        // Both users have the default creation date, 20 December 2024, so each needs four windows.
        // The recent ones are among them, since the refused route has covered none.
        QCOMPARE(entries(log, u"/v2/users/u1/recordings"_s).size(), 4);
        QCOMPARE(entries(log, u"/v2/users/u2/recordings"_s).size(), 4);
        // The address from the users list.
        QCOMPARE(listed[0].hostId(), u"u1"_s);
        // The catalogue gives the users no address, so this is the one the sandbox makes up for
        // the first user.
        QCOMPARE(listed[0].hostEmail(), u"user1@example.com"_s);
    }

    // A meeting whose host is no longer among the account's users is listed
    // by the account's listing under the id Zoom gives, without an address.
    void aMeetingOfAHostWhoLeftKeepsItsHostId() {
        // The host "gone" has a meeting in the catalogue but no entry among its users, so only the
        // account's listing can find that meeting.
        ZoomSandbox sandbox({QStringLiteral("empty"), {u"--today"_s, u"2025-03-31"_s}});
        QVERIFY(sandbox.isReady());
        QVERIFY(sandbox.setCatalogue(
            catalogue({u"u1"_s}, {meeting(u"u1"_s, u"own"_s, 1, u"2025-03-10"_s),
                                  meeting(u"gone"_s, u"left"_s, 2, u"2025-03-12"_s)})));
        QVERIFY(sandbox.reset());
        Rig rig(sandbox, true);
        QVERIFY(await(rig.auth.authenticateServerToServer(sandbox.accountId(), sandbox.clientId(),
                                                          sandbox.clientSecret()))
                    .isSuccess);
        const QList<ZoomMeetingRecord> listed = await(rig.api.listRecordings());
        // The account's listing is newest first over all hosts, so the meeting of 12 March comes
        // before that of 10 March.
        QCOMPARE(uuidsOf(listed), (QStringList{u"left"_s, u"own"_s}));
        QCOMPARE(listed[0].hostId(), u"gone"_s);
        QCOMPARE(listed[0].hostEmail(), QString());
    }

    // A kept listing can be refreshed up to an age of seven days, the last second included: 604800
    // seconds is accepted and 604801 is not. One dated in the future is refused, since its age
    // says nothing.
    void refreshes_data() {
        QTest::addColumn<qint64>("ageSecs");
        QTest::addColumn<bool>("refreshes");
        QTest::newRow("a minute") << qint64(60) << true;
        QTest::newRow("seven days") << qint64(7 * 86400) << true;
        QTest::newRow("seven days and a second") << qint64(7 * 86400 + 1) << false;
        QTest::newRow("in the future") << qint64(-60) << false;
    }
    void refreshes() {
        QFETCH(qint64, ageSecs);
        QFETCH(bool, refreshes);
        const QDateTime now(QDate(2025, 3, 31), QTime(12, 0), QTimeZone::utc());
        QCOMPARE(ZoomApiLayer::refreshes(now.addSecs(-ageSecs), now), refreshes);
        // An unset time, as when there is no kept listing, never allows a refresh.
        QVERIFY(!ZoomApiLayer::refreshes(QDateTime(), now));
    }

    // A refresh of a kept listing after meetings were added, removed and
    // changed in recent windows gives what a full listing gives, and asks
    // for no window older than seven days before the kept listing.
    void aRefreshEqualsAFullListing_data() {
        QTest::addColumn<bool>("account");
        QTest::newRow("account's listing") << true;
        QTest::newRow("user by user") << false;
    }
    void aRefreshEqualsAFullListing() {
        QFETCH(bool, account);
        ZoomSandbox sandbox({QStringLiteral("empty"), {u"--today"_s, u"2025-03-25"_s}});
        QVERIFY(sandbox.isReady());
        const QStringList users{u"u1"_s, u"u2"_s};
        // The places in this array matter, as the changes below go by index: "changes" is at 2 and
        // "goes" at 3. The days are set around 13 March, where the refresh will start: "edge" lies
        // on it, "weekly-a" the day before.
        QJsonArray before{meeting(u"u1"_s, u"old"_s, 1, u"2024-11-10"_s),
                          meeting(u"u2"_s, u"edge"_s, 2, u"2025-03-13"_s),
                          meeting(u"u1"_s, u"changes"_s, 3, u"2025-03-15"_s),
                          meeting(u"u2"_s, u"goes"_s, 4, u"2025-03-18"_s),
                          meeting(u"u1"_s, u"weekly-a"_s, 9, u"2025-03-12"_s),
                          meeting(u"u1"_s, u"weekly-b"_s, 9, u"2025-03-19"_s)};
        QVERIFY(sandbox.setCatalogue(catalogue(users, before, u"2024-10-01"_s)));
        QVERIFY(sandbox.reset());
        Rig rig(sandbox, account);
        // The first listing is made as of 20 March although the sandbox's own today is 25 March,
        // so that the kept listing is five days old when it is refreshed.
        rig.clock.setNowMs(middayUtc(2025, 3, 20));
        QVERIFY(await(rig.auth.authenticateServerToServer(sandbox.accountId(), sandbox.clientId(),
                                                          sandbox.clientSecret()))
                    .isSuccess);
        // Keeps the time of the listing together with its meetings; the refresh works out from
        // that time how far back it has to ask.
        ZoomApiLayer::KeptListing kept{rig.clock.now(), await(rig.api.listRecordings())};
        QCOMPARE(kept.meetings.size(), before.size());

        QJsonArray after = before;
        // Removing place 3 leaves place 2 where it was, so the replacement below still hits
        // "changes".
        after.removeAt(3); // "goes"
        QJsonObject changed = meeting(u"u1"_s, u"changes"_s, 3, u"2025-03-15"_s);
        changed.insert(u"topic"_s, u"Renamed"_s);
        after[2] = changed;
        after.append(meeting(u"u2"_s, u"new"_s, 5, u"2025-03-24"_s));
        after.append(meeting(u"u1"_s, u"weekly-c"_s, 9, u"2025-03-24"_s));
        QVERIFY(sandbox.setCatalogue(catalogue(users, after, u"2024-10-01"_s)));
        QVERIFY(sandbox.reset());
        rig.clock.setNowMs(middayUtc(2025, 3, 25));
        // Asks again from 13 March on and takes what is older from the kept listing. "old" and
        // "weekly-a" can only come from there, while "goes" must vanish although the kept listing
        // has it.
        const QList<ZoomMeetingRecord> refreshed = await(rig.api.listRecordings({}, kept));
        const QJsonArray log = sandbox.requestLog();
        QVERIFY(!entries(log, u"/recordings"_s).isEmpty());
        for (const QJsonValue& entry : entries(log, u"/recordings"_s)) {
            // 20 March less seven days is 13 March. From there to 25 March is less than a month,
            // so one window is enough and each request has the same start.
            QCOMPARE(entry[u"query"_s][u"from"_s].toString(), u"2025-03-13"_s);
        }
        // The account's listing needs no users for a refresh.
        const auto usersRequests =
            std::count_if(log.begin(), log.end(), [](const QJsonValue& entry) {
                return entry[u"path"_s].toString() == u"/v2/users";
            });
        // True on both sides for the account's listing, which sends no such request; false on both
        // for the other route, which needs the users to know whose recordings to ask for.
        QCOMPARE(usersRequests == 0, account);

        QVERIFY(sandbox.reset());
        // Without a kept listing the same Rig lists everything again, as the measure for the
        // refreshed one.
        const QList<ZoomMeetingRecord> full = await(rig.api.listRecordings());
        QCOMPARE(full.size(), after.size());
        QHash<QString, ZoomMeetingRecord> fullByUuid;
        for (const ZoomMeetingRecord& m : full) {
            fullByUuid.insert(m.uuid(), m);
        }
        // A refresh puts new and kept meetings together, so only the sets are compared, not the
        // order.
        QStringList got = uuidsOf(refreshed);
        QStringList expected = uuidsOf(full);
        got.sort();
        expected.sort();
        QCOMPARE(got, expected);
        for (const ZoomMeetingRecord& m : refreshed) {
            QVERIFY2(sameMeeting(m, fullByUuid.value(m.uuid())), qPrintable(m.uuid()));
        }
        // Shows that the renamed topic reached the full listing; two listings that both kept the
        // old topic would also have been equal.
        QCOMPARE(fullByUuid.value(u"changes"_s).topic(), u"Renamed"_s);
    }

    // A kept listing older than seven days is listed afresh, back to the
    // users' creation.
    void anOldKeptListingIsListedAfresh() {
        ZoomSandbox sandbox({QStringLiteral("empty"), {u"--today"_s, u"2025-03-31"_s}});
        QVERIFY(sandbox.isReady());
        QVERIFY(sandbox.setCatalogue(
            catalogue({u"u1"_s}, {meeting(u"u1"_s, u"m"_s, 1, u"2025-01-10"_s)})));
        QVERIFY(sandbox.reset());
        Rig rig(sandbox, true);
        QVERIFY(await(rig.auth.authenticateServerToServer(sandbox.accountId(), sandbox.clientId(),
                                                          sandbox.clientSecret()))
                    .isSuccess);
        // Eight days old and empty. If it were merged instead of dropped, the meeting of 10
        // January would be missing from the result.
        const ZoomApiLayer::KeptListing kept{rig.clock.now().addDays(-8), {}};
        QCOMPARE(uuidsOf(await(rig.api.listRecordings({}, kept))), QStringList{u"m"_s});
        QStringList froms;
        for (const QJsonValue& entry : entries(sandbox.requestLog(), u"/recordings"_s)) {
            froms << entry[u"query"_s][u"from"_s].toString();
        }
        // The start of the fourth window, the one that holds the users' creation on 20 December
        // 2024, so the search went all the way back.
        QVERIFY(froms.contains(u"2024-12-03"_s));
    }

    // Progress in order: the work known first (the account's windows, then
    // the users for the older ones), then each page and each part done; the
    // last event has every part done and every meeting counted.
    void progressIsToldInOrder_data() {
        QTest::addColumn<bool>("account");
        QTest::newRow("account's listing") << true;
        QTest::newRow("user by user") << false;
    }
    void progressIsToldInOrder() {
        QFETCH(bool, account);
        ZoomSandbox sandbox({QStringLiteral("empty"), {u"--today"_s, u"2025-03-31"_s}});
        QVERIFY(sandbox.isReady());
        QJsonArray meetings;
        // i % 300 spreads the 700 meetings over 300 days, further back than the account's six
        // months, so that the account's route has work for the users as well. Odd numbers go to
        // u1, even ones to u2.
        for (int i = 0; i < 700; ++i) {
            meetings.append(meeting(i % 2 ? u"u1"_s : u"u2"_s, u"m%1"_s.arg(i), 1000 + i,
                                    QDate(2025, 3, 31).addDays(-(i % 300)).toString(Qt::ISODate)));
        }
        QVERIFY(sandbox.setCatalogue(catalogue({u"u1"_s, u"u2"_s}, meetings, u"2024-01-01"_s)));
        QVERIFY(sandbox.reset());
        Rig rig(sandbox, account);
        QVERIFY(await(rig.auth.authenticateServerToServer(sandbox.accountId(), sandbox.clientId(),
                                                          sandbox.clientSecret()))
                    .isSuccess);
        QList<ZoomApiLayer::ListingProgress> events;
        // The callback is given the state of the listing at each step, and the copies are kept so
        // that neighbouring events can be compared afterwards.
        const QList<ZoomMeetingRecord> listed = await(rig.api.listRecordings(
            [&events](const ZoomApiLayer::ListingProgress& p) { events.append(p); }));
        QCOMPARE(listed.size(), 700);
        QVERIFY(events.size() > 10);
        const ZoomApiLayer::ListingProgress& last = events.last();
        QCOMPARE(last.usersTotal, 2);
        QCOMPARE(last.usersDone, 2);
        // Six account windows, or none when listing user by user. With a total of 0 the progress
        // text leaves the months out altogether.
        QCOMPARE(last.windowsTotal, account ? 6 : 0);
        QCOMPARE(last.windowsDone, last.windowsTotal);
        QVERIFY(last.meetings >= 700); // a meeting on a window boundary is counted twice
        // Compares each event with the one before it: counts may stand still but never fall, done
        // never passes total, and the totals hold their final values throughout. A display can
        // therefore show a fraction that does not jump back.
        for (qsizetype i = 1; i < events.size(); ++i) {
            const auto& a = events[i - 1];
            const auto& b = events[i];
            QVERIFY(b.meetings >= a.meetings && b.usersDone >= a.usersDone &&
                    b.windowsDone >= a.windowsDone);
            QVERIFY(b.usersDone <= b.usersTotal && b.windowsDone <= b.windowsTotal);
            QCOMPARE(b.usersTotal, last.usersTotal);
            QCOMPARE(b.windowsTotal, last.windowsTotal);
        }
        // The first event comes when the totals are known and before a meeting is counted, so the
        // text can name the whole amount of work from the start.
        QCOMPARE(events.first().meetings, 0);
        QCOMPARE(ZoomApiLayer::progressText(events.first()),
                 account ? u"Listed 0 of 6 months, 0 of 2 users \u00b7 0 meetings"_s
                         : u"Listed 0 of 2 users \u00b7 0 meetings"_s);
    }

    // Every page of the users list, active users, then deactivated ones;
    // pending users are not searched. Each user's meetings are found.
    void everyUserOfALargeAccountIsListed() {
        QJsonArray users;
        QJsonArray meetings;
        for (int i = 0; i < 650; ++i) {
            const QString id = QStringLiteral("user%1").arg(i, 3, 10, QLatin1Char('0'));
            QJsonObject user{
                {QStringLiteral("id"), id},
                {QStringLiteral("created_at"), QStringLiteral("2025-03-05T08:00:00Z")}};
            // Numbers ending in 3 are deactivated, 65 in all; 7, 57, 107 up to 607 are pending, 13
            // in all. The two groups do not overlap, and 572 active users remain.
            if (i % 10 == 3) {
                user.insert(QStringLiteral("status"), QStringLiteral("inactive"));
            } else if (i % 50 == 7) {
                user.insert(QStringLiteral("status"), QStringLiteral("pending"));
            }
            users.append(user);
            meetings.append(
                meeting(id, QStringLiteral("m-") + id, i + 1, QStringLiteral("2025-03-20")));
        }
        useCatalogue({{QStringLiteral("users"), users}, {QStringLiteral("meetings"), meetings}});
        Rig rig(*_sandbox);
        signInServerToServer(rig);
        const QList<ZoomMeetingRecord> listed = await(rig.api.listRecordings());
        QStringList expected;
        // Builds the expected order: the active users in the order of the catalogue, then the
        // deactivated ones. Pending users match neither status and so add nothing.
        for (const QString& status : {QStringLiteral("active"), QStringLiteral("inactive")}) {
            for (int i = 0; i < 650; ++i) {
                const QString state = i % 10 == 3   ? QStringLiteral("inactive")
                                      : i % 50 == 7 ? QStringLiteral("pending")
                                                    : QStringLiteral("active");
                if (state == status) {
                    expected << QStringLiteral("m-user%1").arg(i, 3, 10, QLatin1Char('0'));
                }
            }
        }
        QCOMPARE(uuidsOf(listed), expected);
        QStringList usersRequests;
        for (const QJsonValue& entry : _sandbox->requestLog()) {
            if (entry[QStringLiteral("path")].toString() == u"/v2/users") {
                const QJsonObject query = entry[QStringLiteral("query")].toObject();
                // Only the presence of a page token is noted, not its text, which is the sandbox's
                // own. The 572 active users need a second page because a page holds 300.
                usersRequests << query[QStringLiteral("status")].toString() +
                                     (query.contains(u"next_page_token") ? u" @" : u"");
            }
        }
        // 572 active users on two pages, 65 deactivated ones on one.
        QCOMPARE(usersRequests, (QStringList{QStringLiteral("active"), QStringLiteral("active @"),
                                             QStringLiteral("inactive")}));
    }

    // The result is the same in order whatever the number of users listed
    // at once.
    void orderDoesNotDependOnConcurrency() {
        // "shared" belongs to both c and e and must stand where c has it, even if e's answer
        // arrives first. User d has no meetings and leaves no gap.
        useCatalogue(catalogue(
            {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d"),
             QStringLiteral("e")},
            {meeting(QStringLiteral("a"), QStringLiteral("a1"), 1, QStringLiteral("2025-03-20")),
             meeting(QStringLiteral("a"), QStringLiteral("a2"), 2, QStringLiteral("2025-01-20")),
             meeting(QStringLiteral("b"), QStringLiteral("b1"), 3, QStringLiteral("2025-02-20")),
             meeting(QStringLiteral("c"), QStringLiteral("shared"), 4,
                     QStringLiteral("2025-03-10")),
             meeting(QStringLiteral("e"), QStringLiteral("shared"), 4,
                     QStringLiteral("2025-03-10")),
             meeting(QStringLiteral("e"), QStringLiteral("e1"), 5, QStringLiteral("2024-12-24"))}));
        Rig rig(*_sandbox);
        signInServerToServer(rig);
        const QStringList expected{QStringLiteral("a1"), QStringLiteral("a2"), QStringLiteral("b1"),
                                   QStringLiteral("shared"), QStringLiteral("e1")};
        // One at a time, some at a time, and more than there are users; the expected list was
        // written once and holds for each of them.
        for (const int concurrency : {1, 4, 9}) {
            rig.api.setConcurrency(concurrency);
            QCOMPARE(uuidsOf(await(rig.api.listRecordings())), expected);
        }
    }

    // At most 20 listing requests in any second, on the wait clock.
    void requestsArePaced() {
        useCatalogue(catalogue({QStringLiteral("u1")}, {}, QString())); // 60 windows
        Rig rig(*_sandbox);
        signInServerToServer(rig);
        // Read after the sign-in, so that only the listing's own waits are measured.
        const qint64 start = rig.waits.nowMs();
        await(rig.api.listRecordings());
        // 62 requests (two users pages, 60 windows): three full seconds of waits.
        const qint64 spent = rig.waits.nowMs() - start;
        // Twenty requests go at once, then twenty more after each second: 20, 40, 60 and the last
        // two, with three waits between. Four seconds or more would mean that requests are held
        // back longer than needed.
        QVERIFY2(spent >= 3000 && spent < 4000, qPrintable(QString::number(spent)));
    }

    void listingOfAMalformedAnswerFails() {
        useCatalogue(catalogue({QStringLiteral("u1")}, {}));
        // The answer is valid JSON with status 200, but meetings is an object. It has to be
        // reported as a failure, since reading it as an empty page would hide recordings.
        QVERIFY(_sandbox->addFault(
            QJsonObject{{QStringLiteral("route"), QStringLiteral("recordings")},
                        {QStringLiteral("status"), 200},
                        {QStringLiteral("body"), QStringLiteral("{\"meetings\":{}}")}}));
        Rig rig(*_sandbox);
        signInServerToServer(rig);
        QCOMPARE(failureOf(rig.api.listRecordings()),
                 u"Failed to fetch recordings: Zoom's recordings answer has no list of meetings");
    }

    void downloadUrlOfAnInstance() {
        // A uuid with slashes, a plus and an equals sign. Each of them would change the meaning of
        // an address if it were put in as it is.
        const QString odd = QStringLiteral("/odd//uuid+=");
        useCatalogue(catalogue({QStringLiteral("u1")},
                               {meeting(QStringLiteral("u1"), QStringLiteral("first-instance"), 555,
                                        QStringLiteral("2025-03-13"), QStringLiteral("file-a")),
                                meeting(QStringLiteral("u1"), odd, 555,
                                        QStringLiteral("2025-03-20"), QStringLiteral("file-b"))}));
        Rig rig(*_sandbox);
        signInServerToServer(rig);
        const QList<ZoomMeetingRecord> meetings = await(rig.api.listRecordings());
        QCOMPARE(meetings.size(), 2);
        // The listing is newest first, so the instance of 13 March is the second entry.
        const ZoomMeetingRecord& older = meetings[1];
        QCOMPARE(older.uuid(), u"first-instance");
        // Given the record, the request goes by the instance's uuid and finds a file that the
        // shared id 555 cannot reach, as the end of this test shows.
        QVERIFY(
            await(rig.api.getDownloadUrl(older, QStringLiteral("file-a"))).endsWith(u"/file-a"));
        QVERIFY(await(rig.api.getDownloadUrlByUuid(odd, QStringLiteral("file-b")))
                    .endsWith(u"/file-b"));
        // Encoded twice: a slash becomes %2F and then %252F, a plus becomes %252B, an equals sign
        // %253D. Zoom asks for this when a uuid starts with a slash or holds two in a row; encoded
        // once, it would be split into path parts.
        QCOMPARE(ZoomApiLayer::meetingPathSegment(odd), u"%252Fodd%252F%252Fuuid%252B%253D");
        // By the shared id only the latest instance answers.
        QVERIFY(await(rig.api.getDownloadUrl(QStringLiteral("555"), QStringLiteral("file-b")))
                    .endsWith(u"/file-b"));
        try {
            await(rig.api.getDownloadUrl(QStringLiteral("555"), QStringLiteral("file-a")));
            QFAIL("an older instance's file was found by the shared id");
        } catch (const AppError& error) {
            // The meeting was found and only the file was not in it, so this is not an HTTP
            // failure. Callers that tell the two apart by type rely on that.
            QVERIFY(dynamic_cast<const HttpError*>(&error) == nullptr);
            QVERIFY(error.message().startsWith(u"No element"));
        }
    }

    void unknownMeetingIsAnHttpError() {
        useCatalogue(catalogue({QStringLiteral("u1")}, {}));
        Rig rig(*_sandbox);
        signInServerToServer(rig);
        // Only HttpError is caught: an error of another type would leave the test and fail it, so
        // the type is checked along with the status.
        try {
            await(rig.api.getDownloadUrl(QStringLiteral("42"), QStringLiteral("f")));
            QFAIL("no error");
        } catch (const HttpError& error) {
            QCOMPARE(error.status(), 404);
        }
    }

    void twentyRefusedRequestsShareOneRenewal() {
        useCatalogue(catalogue({QStringLiteral("u1")},
                               {meeting(QStringLiteral("u1"), QStringLiteral("m"), 5,
                                        QStringLiteral("2025-03-10"), QStringLiteral("f"))}));
        Rig rig(*_sandbox);
        signInWithRefreshToken(rig);
        // The tokens die at the server while the client's clock still counts its token as valid.
        // The token is therefore sent and refused, which is the case under test. The reset that
        // follows clears the sign-in from the log but does not revive the tokens.
        QVERIFY(_sandbox->expireAllTokens());
        QVERIFY(_sandbox->reset());
        // QCoro tasks start running when they are created, so all twenty requests are under way
        // before the first one is awaited; awaiting them inside the loop would send them one after
        // another.
        std::vector<QCoro::Task<QString>> calls;
        for (int i = 0; i < 20; ++i) {
            calls.push_back(rig.api.getDownloadUrl(QStringLiteral("5"), QStringLiteral("f")));
        }
        for (auto& call : calls) {
            QVERIFY(await(std::move(call)).endsWith(u"/f"));
        }
        const QJsonArray log = _sandbox->requestLog();
        // The first refusal starts the renewal and the others wait for its result. Separate
        // renewals could get in each other's way, since a refresh token may be replaced when it is
        // used.
        QCOMPARE(entries(log, QStringLiteral("/oauth/token")).size(), 1);
        QCOMPARE(entries(log, QStringLiteral("/oauth/token"))[0][QStringLiteral("form")]
                                                             [QStringLiteral("grant_type")]
                                                                 .toString(),
                 u"refresh_token");
        // Each call is refused once and repeated once with the new token: 20 refusals in 40
        // requests.
        int refused = 0;
        for (const QJsonValue& entry : entries(log, QStringLiteral("/v2/meetings"))) {
            refused += entry[QStringLiteral("status")].toInt() == 401 ? 1 : 0;
        }
        QCOMPARE(refused, 20);
        QCOMPARE(entries(log, QStringLiteral("/v2/meetings")).size(), 40);
    }

    void aSecondRefusalReachesTheCaller() {
        useCatalogue(catalogue({QStringLiteral("u1")},
                               {meeting(QStringLiteral("u1"), QStringLiteral("m"), 5,
                                        QStringLiteral("2025-03-10"), QStringLiteral("f"))}));
        Rig rig(*_sandbox);
        signInWithRefreshToken(rig);
        QVERIFY(_sandbox->reset());
        // Stays for the whole test, so the request is refused with the new token too. The caller
        // must then see the 401, or the client would renew and repeat without end.
        QVERIFY(_sandbox->addFault(QJsonObject{{QStringLiteral("route"), QStringLiteral("meeting")},
                                               {QStringLiteral("status"), 401}}));
        try {
            await(rig.api.getDownloadUrl(QStringLiteral("5"), QStringLiteral("f")));
            QFAIL("no error");
        } catch (const HttpError& error) {
            QCOMPARE(error.status(), 401);
        }
        const QJsonArray log = _sandbox->requestLog();
        // The first request, one renewal, and one repeat.
        QCOMPARE(entries(log, QStringLiteral("/v2/meetings")).size(), 2);
        QCOMPARE(entries(log, QStringLiteral("/oauth/token")).size(), 1);
    }

    // No sign-in, so there is neither a token to send nor one to renew. The request goes out
    // without the header, and the 401 is passed on after this single request.
    void withoutTokenTheRefusalReachesTheCaller() {
        useCatalogue(catalogue({QStringLiteral("u1")}, {}));
        Rig rig(*_sandbox);
        try {
            await(rig.api.getDownloadUrl(QStringLiteral("5"), QStringLiteral("f")));
            QFAIL("no error");
        } catch (const HttpError& error) {
            QCOMPARE(error.status(), 401);
        }
        const QJsonArray log = _sandbox->requestLog();
        QCOMPARE(log.size(), 1);
        QVERIFY(!log[0][QStringLiteral("authorization_present")].toBool());
    }

    // After sign-out no request carries the removed token, even one sent at
    // once (the token read for earlier requests is not reused).
    void noTokenAfterSignOut() {
        useCatalogue(catalogue({QStringLiteral("u1")}, {}));
        Rig rig(*_sandbox);
        signInServerToServer(rig);
        // This listing makes the client read and use the token, so that there is something in
        // memory which sign-out has to drop.
        QVERIFY(await(rig.api.listRecordings()).isEmpty());
        // Two steps: the stored tokens are removed, then AuthService is told, so that it does not
        // go on with a token it read before. The second step comes after the store is empty, so a
        // new read cannot bring the old token back.
        await(rig.credentials.clearZoomTokens());
        rig.auth.tokensCleared();
        QVERIFY(_sandbox->reset());
        try {
            await(rig.api.getDownloadUrl(QStringLiteral("5"), QStringLiteral("f")));
            QFAIL("no error");
        } catch (const HttpError& error) {
            QCOMPARE(error.status(), 401);
        }
        const QJsonArray log = _sandbox->requestLog();
        // Without a single request the loop below would pass and prove nothing.
        QVERIFY(!log.isEmpty());
        for (const auto& entry : log) {
            QVERIFY(!entry[QStringLiteral("authorization_present")].toBool());
        }
    }

    void expiredTokenIsNotSentAndRenewedOnRefusal() {
        useCatalogue(catalogue({QStringLiteral("u1")},
                               {meeting(QStringLiteral("u1"), QStringLiteral("m"), 5,
                                        QStringLiteral("2025-03-10"), QStringLiteral("f"))}));
        Rig rig(*_sandbox);
        signInWithRefreshToken(rig);
        QVERIFY(_sandbox->reset());
        // One hour in milliseconds. Only the client's clock moves; it is the client that decides
        // not to send a token it knows to be out of date.
        rig.clock.setNowMs(rig.clock.nowMs() + 3600'000); // past the stored expiry
        QVERIFY(await(rig.api.getDownloadUrl(QStringLiteral("5"), QStringLiteral("f")))
                    .endsWith(u"/f"));
        const QJsonArray meetings = entries(_sandbox->requestLog(), QStringLiteral("/v2/meetings"));
        // First a request without the header, refused by the server, then the same request with
        // the renewed token.
        QCOMPARE(meetings.size(), 2);
        QVERIFY(!meetings[0][QStringLiteral("authorization_present")].toBool());
        QVERIFY(meetings[1][QStringLiteral("authorization_present")].toBool());
    }

    void fileRequestsCarryTheTokenOnlyToZoom() {
        useCatalogue(catalogue({QStringLiteral("u1")},
                               {meeting(QStringLiteral("u1"), QStringLiteral("m"), 5,
                                        QStringLiteral("2025-03-10"), QStringLiteral("f"))}));
        Rig rig(*_sandbox);
        signInServerToServer(rig);
        const QString url = await(rig.api.getDownloadUrl(QStringLiteral("5"), QStringLiteral("f")));
        QVERIFY(_sandbox->reset());
        HttpRequest request{QUrl(url)};
        // Asks for the body as a stream, the way a file is downloaded, so the bytes are read
        // through response.stream below.
        request.responseType = ResponseType::Stream;
        const HttpResponse response = await(rig.client.send(request));
        QCOMPARE(await(response.stream->readAll()),
                 ZoomSandbox::expectedBytes(QStringLiteral("f"), 0, 1000));
        const QJsonArray log = _sandbox->requestLog();
        // The download address answers with a redirect, so one send makes two requests: the first
        // to Zoom with the token, the second to the file host, where the token must not go.
        QCOMPARE(log.size(), 2);
        QVERIFY(log[0][QStringLiteral("authorization_present")].toBool());
        QCOMPARE(log[1][QStringLiteral("port")].toString(), u"cdn");
        QVERIFY(!log[1][QStringLiteral("authorization_present")].toBool());
    }

    void readers() {
        QCOMPARE(readByBothReaders("{}").meetings.size(), 0);
        // A null list reads as no meetings, and a token given as a number is read as its text, so
        // paging would go on with "12".
        QCOMPARE(readByBothReaders(R"({"meetings":null,"next_page_token":12})").nextPageToken,
                 u"12");
        // A user without an id becomes "me", and a numeric id becomes text. The entries keep their
        // order and number.
        QCOMPARE(ZoomApiLayer::readUserIds(R"({"users":[{"id":"a"},{},{"id":7}]})"),
                 (QStringList{QStringLiteral("a"), QStringLiteral("me"), QStringLiteral("7")}));
        QCOMPARE(ZoomApiLayer::readUserIds(R"({"users":[]})"), QStringList());
        // In turn an array where an object is needed, a meeting that is not an object, and text
        // that is not JSON. Each must throw, not give an empty page.
        for (const QByteArray& bad :
             {QByteArray("[]"), QByteArray("{\"meetings\":[1]}"), QByteArray("x")}) {
            QVERIFY_THROWS_EXCEPTION(AppError, ZoomApiLayer::readRecordingsPage(bad));
        }
        QVERIFY_THROWS_EXCEPTION(AppError,
                                 ZoomApiLayer::readDownloadUrl("{}", QStringLiteral("f")));
        // The file is there but its address is a number; it is refused rather than turned into
        // text.
        QVERIFY_THROWS_EXCEPTION(
            AppError,
            ZoomApiLayer::readDownloadUrl(R"({"recording_files":[{"id":"f","download_url":3}]})",
                                          QStringLiteral("f")));
        // Picks by id: the wanted file is second, and taking the first entry would give "x".
        QCOMPARE(
            ZoomApiLayer::readDownloadUrl(
                R"({"recording_files":[{"id":"g","download_url":"x"},{"id":"f","download_url":"y"}]})",
                QStringLiteral("f")),
            u"y");
    }

    // The outline only counts the meetings and finds the page token by scanning the text, without
    // reading the meetings. Rows with -1 are pages where the scan cannot be sure and gives no
    // outline; several of them are valid JSON that the full reader accepts.
    void pageOutline_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("count"); // -1: the scan leaves the page to the full reader
        QTest::addColumn<QString>("token");
        QTest::newRow("empty object") << QByteArray("{}") << 0 << "";
        QTest::newRow("empty page")
            << QByteArray("{\"meetings\":[],\"next_page_token\":\"\"}") << 0 << "";
        // The file id holds brackets and braces. A scan that counted them without noticing the
        // string would lose its depth and miscount the two meetings.
        QTest::newRow("brackets in strings")
            << QByteArray("{\"next_page_token\":\"abc\",\"meetings\":[{\"id\":1},{\"id\":2,"
                          "\"recording_files\":[{\"id\":\"a]}{\"}]}]}")
            << 2 << "abc";
        // In the text the first backslash hides a quote, so the string goes on; later a pair of
        // backslashes stands before the quote that does end it. Treating a quote after a backslash
        // as hidden in both cases would run past the end.
        QTest::newRow("escaped quote in a value")
            << QByteArray("{\"meetings\":[{\"topic\":\"a\\\"],[\\\\\"}]}") << 1 << "";
        QTest::newRow("null meetings")
            << QByteArray("{\"meetings\":null,\"next_page_token\":null}") << 0 << "";
        QTest::newRow("blanks and other keys")
            << QByteArray(" {\n\"a\" : [1, {\"b\":\"}\"}] ,\"meetings\" : [ {} , {} ]\t} \n") << 2
            << "";
        // The full reader takes a number as token, as the test readers shows; the scan leaves it
        // alone, as it does an escaped token in the next row.
        QTest::newRow("token as a number") << QByteArray("{\"next_page_token\":12}") << -1 << "";
        QTest::newRow("escaped token")
            << QByteArray("{\"next_page_token\":\"a\\u0062\"}") << -1 << "";
        QTest::newRow("meetings twice")
            << QByteArray("{\"meetings\":[],\"meetings\":[{}]}") << -1 << "";
        QTest::newRow("meetings not a list") << QByteArray("{\"meetings\":{}}") << -1 << "";
        QTest::newRow("unterminated") << QByteArray("{\"meetings\":[{}]") << -1 << "";
        QTest::newRow("trailing text") << QByteArray("{\"meetings\":[{}]} x") << -1 << "";
    }
    void pageOutline() {
        QFETCH(QByteArray, body);
        QFETCH(int, count);
        QFETCH(QString, token);
        const auto outline = ZoomApiLayer::outlineRecordingsPage(body);
        if (count < 0) {
            // Here the scan must only decline, without an exception. Whether the page is good is
            // for the full reader to say.
            QVERIFY(!outline);
            return;
        }
        QVERIFY(outline);
        QCOMPARE(outline->meetingCount, count);
        QCOMPARE(outline->nextPageToken, token);
        // The scan and the full reader agree.
        const auto page = ZoomApiLayer::readRecordingsPage(body);
        QCOMPARE(page.meetings.size(), count);
        QCOMPARE(page.nextPageToken, token);
        // Guarded, because the one-pass reader may decline a page that the scan takes; where it
        // does read the page, its result is compared with the full reader's.
        if (ZoomApiLayer::readRecordingsPageFast(body)) {
            readByBothReaders(body);
        }
    }

    // A body that does not even begin as an object is an error at once, unlike the doubtful pages
    // above, which are handed on.
    void pageOutlineOfNoObject() {
        QVERIFY_THROWS_EXCEPTION(AppError, ZoomApiLayer::outlineRecordingsPage("<html>"));
        QVERIFY_THROWS_EXCEPTION(AppError, ZoomApiLayer::outlineRecordingsPage("[]"));
    }

    // Pages on which both readers must give the same result. They hold unusual but legal JSON,
    // since a difference there would make a listing depend on which reader happened to take the
    // page.
    void fastReaderAgrees_data() {
        QTest::addColumn<QByteArray>("body");
        const auto row = [](const char* name, const char* body) {
            QTest::newRow(name) << QByteArray(body);
        };
        row("typical",
            "{\"from\":\"2025-01-01\",\"next_page_token\":\"cGFnZTozMDA\",\"meetings\":[{\"uuid\":"
            "\"Bu0m==\",\"id\":80002200231,\"topic\":\"Weekly\",\"start_time\":\"2025-02-01T22:35:"
            "00Z\","
            "\"total_size\":94227832,\"recording_files\":[{\"id\":\"f0\",\"file_type\":\"MP4\","
            "\"file_extension\":\"MP4\",\"file_size\":56396140,\"recording_type\":\"shared_screen_"
            "with_"
            "speaker_view\"},{\"id\":\"f1\",\"file_type\":\"M4A\",\"file_size\":376}]}]}");
        row("escapes",
            "{\"meetings\":[{\"topic\":\"a \\\"q\\\" \\\\ \\/ \\u00e9 \\ud83d\\ude00 \\n\\t\","
            "\"uuid\":\"/ab//c+==\"}],\"next_page_token\":\"x\\u0079\"}");
        row("raw UTF-8",
            "{\"meetings\":[{\"topic\":\"R\xc3\xa9union \xe4\xbc\x9a\xe8\xae\xae\"}]}");
        // Strings read eight bytes at a time: a quote, escape or non-ASCII
        // byte at every position of a word.
        row("long texts",
            "{\"meetings\":[{\"topic\":\"abcdefghijklmno\\\"pqrstuvw\\\\xyz0123456\\u00e9 "
            "R\xc3\xa9union abcdefg\",\"uuid\":\"01234567\",\"id\":\"0123456789abcdef\"}]}");
        // Number forms that are easy to print differently: a zero fraction, exponents, a negative
        // zero, and a 20-digit id too large for 64 bits. The sizes also come as text, once with a
        // blank in front, and as a bool and a list.
        row("numbers",
            "{\"meetings\":[{\"id\":1.0,\"uuid\":1e3,\"topic\":-0,\"total_size\":5.0},"
            "{\"id\":99999999999999999999,\"topic\":-1.5E-3,\"total_size\":\"2048\"},"
            "{\"id\":-12,\"total_size\":\" 12\",\"recording_files\":[{\"file_size\":true},"
            "{\"file_size\":\"7\"},{\"file_size\":1e2},{\"file_size\":[1]}]}]}");
        row("missing and odd values",
            "{\"meetings\":[{},{\"id\":true,\"uuid\":null,\"topic\":[\"x\"],\"total_size\":{}},"
            "{\"id\":7,\"recording_files\":[{},{\"recording_type\":\"\",\"file_type\":\"VTT\"},"
            "{\"file_type\":\"chat\",\"file_extension\":\"TXT\"},{\"recording_type\":null,"
            "\"file_type\":5}]}]}");
        // Z, no zone at all, an offset, milliseconds, blanks around the text, and a leap day. The
        // time without a zone is local time and must not be taken for UTC.
        row("start times", "{\"meetings\":[{\"start_time\":\"2024-03-05T10:00:00Z\"},"
                           "{\"start_time\":\"2024-03-05 "
                           "10:00:00\"},{\"start_time\":\"2024-03-05T10:00:00+02:00\"},"
                           "{\"start_time\":\"2024-03-05T10:00:00.123Z\"},{\"start_time\":\"  "
                           "2024-03-05T10:00:00Z \"},"
                           "{\"start_time\":\"2024-02-29T23:59:59Z\"}]}");
        row("nulls and blanks",
            " \n{ \"meetings\" : [ { \"recording_files\" : null } ] ,\r\n"
            "\"next_page_token\" : null , \"junk\" : [ { \"a\" : \"]}[{\" } , [ ] , { } ] }\t");
        row("no meetings", "{\"meetings\":null}");
        row("token as a number", "{\"next_page_token\":5,\"meetings\":[]}");
        row("token as a fraction", "{\"next_page_token\":0.5}");
        // The repeated keys are ones the reader does not use, so their repetition changes nothing.
        // A repeated id is different and stands among the rows it declines below.
        row("repeated other key",
            "{\"meetings\":[{\"account_id\":1,\"account_id\":2,\"id\":3}],\"x\":1,\"x\":2}");
    }
    void fastReaderAgrees() {
        QFETCH(QByteArray, body);
        readByBothReaders(body);
    }

    // Pages the one-pass reader must decline. The rows mix broken JSON with legal JSON it does not
    // handle; it need not tell the two apart, because the full reader decides.
    void fastReaderLeavesTheUnusualToTheFullReader_data() {
        QTest::addColumn<QByteArray>("body");
        const auto row = [](const char* name, const char* body) {
            QTest::newRow(name) << QByteArray(body);
        };
        row("no object", "[]");
        row("meetings not a list", "{\"meetings\":{}}");
        row("meeting not an object", "{\"meetings\":[1]}");
        row("files not a list", "{\"meetings\":[{\"recording_files\":{}}]}");
        row("file not an object", "{\"meetings\":[{\"recording_files\":[\"f\"]}]}");
        // Legal enough for the full reader, which keeps the last value. A reader that goes through
        // once and stores as it goes would have to copy that rule, so it gives the page up.
        row("repeated key", "{\"meetings\":[{\"id\":1,\"id\":2}]}");
        // The escape spells an i, so the key is "id". Compared byte by byte it would look like an
        // unknown key, and the id would be lost without notice.
        row("escaped key", "{\"meetings\":[{\"\\u0069d\":1}]}");
        row("invalid UTF-8", "{\"meetings\":[{\"topic\":\"\xff\"}]}");
        row("control character", "{\"meetings\":[{\"topic\":\"a\nb\"}]}");
        // The byte stands well inside a text longer than eight characters, where the reader goes
        // through several bytes at a time; the short row above does not reach that path. The
        // invalid UTF-8 in the next row does the same with a lead byte that nothing continues.
        row("control character in a long text",
            "{\"meetings\":[{\"topic\":\"abcdefghijklmnopq\x01rstuvwxyz0123456789\"}]}");
        row("invalid UTF-8 in a long text",
            "{\"meetings\":[{\"topic\":\"abcdefghijklmnopqrst\xc3(uvwxyz0123456789\"}]}");
        row("lone surrogate", "{\"meetings\":[{\"topic\":\"\\ud800\"}]}");
        row("leading zero", "{\"meetings\":[{\"id\":01}]}");
        row("bare fraction", "{\"meetings\":[{\"id\":1.}]}");
        row("trailing text", "{\"meetings\":[]} x");
        row("unterminated", "{\"meetings\":[{}]");
        row("byte order mark", "\xef\xbb\xbf{}");
    }
    void fastReaderLeavesTheUnusualToTheFullReader() {
        QFETCH(QByteArray, body);
        QVERIFY(!ZoomApiLayer::readRecordingsPageFast(body));
    }

    // Runs both readers over the sandbox's larger demo data, page by page, with requests built
    // here instead of by listRecordings, so that each raw body can be compared.
    void fastReaderAgreesOnTheDemoCatalogue() {
        ZoomSandbox demo(ZoomSandbox::Options{
            QStringLiteral("demo"), {QStringLiteral("--today"), QStringLiteral("2025-03-31")}});
        QVERIFY(demo.isReady());
        HttpClient client(Clock::system());
        // The token is issued directly by the sandbox. This test is about reading pages, and the
        // client has no AuthService to supply one.
        const QByteArray bearer = "Bearer " + demo.issueAccessToken().toUtf8();
        QUrl usersUrl = demo.baseUrl();
        usersUrl.setPath(QStringLiteral("/v2/users"));
        const QStringList users = ZoomApiLayer::readUserIds(
            await(client.get(usersUrl, {}, {{"Authorization", bearer}})).body);
        QVERIFY(!users.isEmpty());
        int pages = 0;
        int meetings = 0;
        QList<ZoomMeetingRecord> all;
        for (const QString& user : users) {
            QDate end(2025, 3, 31);
            for (int window = 0; window < 40; ++window) {
                const QDate start = ZoomApiLayer::windowStart(end);
                QString token;
                do {
                    QUrl url = demo.baseUrl();
                    url.setPath(QStringLiteral("/v2/users/%1/recordings").arg(user));
                    QueryItems query{{QStringLiteral("from"), ZoomApiLayer::zoomDate(start)},
                                     {QStringLiteral("to"), ZoomApiLayer::zoomDate(end)},
                                     {QStringLiteral("page_size"), QStringLiteral("30")}};
                    // Asks 30 meetings a page, far fewer than the listing does, so that more
                    // answers carry a page token. An empty token marks the last page of a window
                    // and is not sent.
                    if (!token.isEmpty()) {
                        query.append({QStringLiteral("next_page_token"), token});
                    }
                    const QByteArray body =
                        await(client.get(url, query, {{"Authorization", bearer}})).body;
                    readByBothReaders(body);
                    // readByBothReaders reports a difference as a failure of the current test but
                    // returns here all the same; stopping keeps one difference from being reported
                    // for each page.
                    if (QTest::currentTestFailed()) {
                        return;
                    }
                    const auto page = ZoomApiLayer::readRecordingsPage(body);
                    token = page.nextPageToken;
                    meetings += int(page.meetings.size());
                    all.append(page.meetings);
                    ++pages;
                } while (!token.isEmpty());
                // The next window ends on the day this one starts, as in the listing. Meetings on
                // that day are collected twice, which does no harm: the list is only written and
                // read back in order.
                end = start;
            }
        }
        // Lower bounds that keep the test from passing on a nearly empty catalogue, where hardly
        // anything would have been compared.
        QVERIFY(pages > 40);
        QVERIFY(meetings > 40);

        // Written back as one page (the kept listing), the meetings read the same.
        const QByteArray written = zoomRecordingsPageJson(all);
        readByBothReaders(written);
        // The one-pass reader must take the written page itself. If the writer made something that
        // reader declines, each reading of a kept listing would fall to the full reader.
        const auto back = ZoomApiLayer::readRecordingsPageFast(written);
        QVERIFY(back);
        QVERIFY(back->nextPageToken.isEmpty());
        QCOMPARE(back->meetings.size(), all.size());
        for (qsizetype i = 0; i < all.size(); ++i) {
            QVERIFY2(sameMeeting(back->meetings[i], all[i]), qPrintable(all[i].uuid()));
        }
    }

    // Odd but legal values survive the written page: quotes, escapes, control
    // characters and non-Latin text, local and UTC times, milliseconds.
    void writtenPageKeepsOddValues() {
        ZoomMeetingRecord::Fields f;
        f.id = QStringLiteral("85746382910");
        // Slashes, signs, a backslash and a quote in one uuid: the writer has to escape the last
        // two, and the uuid must come back exactly, since repeats are recognised by it.
        f.uuid = QStringLiteral("/ab//c+d==\\\"");
        f.topic = QStringLiteral("\u4f1a\u8b70 \"q\" \\ \t\n\x01 \U0001F600 caf\u00e9");
        // As Zoom's answers give it.
        f.startTime =
            QDateTime::fromString(QStringLiteral("2024-02-29T23:59:58.125Z"), Qt::ISODateWithMs);
        // This total, and the file of 5,000,000,000 bytes below, do not fit into 32 bits, so a
        // narrower number on either the writing or the reading side would show.
        f.totalSize = 9'000'000'000'000LL;
        f.recordingFiles = {
            ZoomRecordingFile({QStringLiteral("f\"1"), QStringLiteral("shared_screen"),
                               QStringLiteral("mp4"), 5'000'000'000LL}),
            ZoomRecordingFile(
                {QStringLiteral("f2"), QStringLiteral("chat_file"), QStringLiteral("txt"), 0})};
        ZoomMeetingRecord::Fields local = f;
        local.uuid = QStringLiteral("local");
        // A QDateTime made without a zone is in local time, unlike the first meeting's, which came
        // from text ending in Z.
        local.startTime = QDateTime(QDate(2025, 7, 1), QTime(9, 0));
        local.recordingFiles = {};
        // A start time Zoom's answer did not make readable stays unknown.
        ZoomMeetingRecord::Fields unknown = local;
        unknown.uuid = QStringLiteral("unknown");
        unknown.startTime = QDateTime();
        const QList<ZoomMeetingRecord> meetings{ZoomMeetingRecord(f), ZoomMeetingRecord(local),
                                                ZoomMeetingRecord(unknown)};
        const QByteArray written = zoomRecordingsPageJson(meetings);
        readByBothReaders(written);
        const auto back = ZoomApiLayer::readRecordingsPage(written).meetings;
        QCOMPARE(back.size(), 3);
        for (qsizetype i = 0; i < back.size(); ++i) {
            QVERIFY(sameMeeting(back[i], meetings[i]));
        }
        // The process runs in UTC, so a local time read back as UTC would name the same moment.
        // Only the time spec shows that the difference was kept.
        QCOMPARE(back[1].startTime().timeSpec(), Qt::LocalTime);
        QVERIFY(!back[2].startTime().isValid());
        // An empty listing is still written as a whole object, which reads back as a page without
        // meetings.
        QVERIFY(zoomRecordingsPageJson({}).startsWith("{"));
        QCOMPARE(ZoomApiLayer::readRecordingsPage(zoomRecordingsPageJson({})).meetings.size(), 0);
    }

    void hostsComeFromTheBuildOrTheEnvironment() {
        // Saved because the variable belongs to the whole process, and code that runs later may
        // read it.
        const QByteArray saved = qgetenv("STOWLINE_ZOOM_API_BASE");
        qunsetenv("STOWLINE_ZOOM_API_BASE");
        qunsetenv("STOWLINE_ZOOM_OAUTH_BASE");
        QCOMPARE(ZoomEndpoints::current().apiBase, QUrl(QString::fromUtf8(build::zoomApiBase)));
        QCOMPARE(ZoomEndpoints::current().oauthBase, QUrl(QString::fromUtf8(build::zoomOAuthBase)));
        qputenv("STOWLINE_ZOOM_API_BASE", "http://127.0.0.1:8123");
        qputenv("STOWLINE_ZOOM_OAUTH_BASE", "ftp://127.0.0.1/");
        QCOMPARE(ZoomEndpoints::current().apiBase, QUrl(QStringLiteral("http://127.0.0.1:8123")));
        QCOMPARE(ZoomEndpoints::current().oauthBase, QUrl(QString::fromUtf8(build::zoomOAuthBase)));
        qunsetenv("STOWLINE_ZOOM_OAUTH_BASE");
        // qgetenv gives an empty value for a variable that was not set, so empty is restored by
        // removing it.
        if (saved.isEmpty()) {
            qunsetenv("STOWLINE_ZOOM_API_BASE");
        } else {
            qputenv("STOWLINE_ZOOM_API_BASE", saved);
        }
        // Keeps the path of the base address and joins the two parts with a single slash, although
        // the base ends in one and the path starts with one.
        QCOMPARE(
            zoomUrl(QUrl(QStringLiteral("https://h.example/base/")), QStringLiteral("/v2/users")),
            QUrl(QStringLiteral("https://h.example/base/v2/users")));
    }
};

// The class has Q_OBJECT but is defined in a .cpp file, so the code that moc makes for it is
// included after the class, where its definition is known.
STOWLINE_TEST(TestZoomApiLayer)

#include "test_zoom_api_layer.moc"
