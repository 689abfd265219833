// Tests of tools/zoom_sandbox: listings, meeting look-up, the CDN, faults and catalogues.

#include "sandbox_http.h"
#include "support/test_registry.h"
#include "tools/zoom_sandbox/sandbox_bytes.h"

#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

using namespace stowline::test::sandbox_http;
using stowline::test::ZoomSandbox;
using namespace Qt::StringLiterals;

// Checks the sandbox's behaviour from the outside, through HTTP answers, and its byte generator
// directly. Tests that need a server start their own sandbox, so faults, tokens and log entries do
// not carry over from one test or data row to the next; only the HTTP client is shared.
class TestZoomSandbox : public QObject {
    Q_OBJECT

    Http _http;

private slots:
    // Compares 600 slices, offsets 0 to 19 with lengths 0 to 29, against one block. The furthest
    // slice ends at byte 48, inside the 64 generated, so mid() never cuts one short. The range
    // tests below depend on this: they compute the expected part of a file without generating what
    // comes before it.
    void generatorIsPositionIndependent() {
        const QByteArray whole = ZoomSandbox::expectedBytes(QStringLiteral("abc"), 0, 64);
        for (qint64 offset = 0; offset < 20; ++offset) {
            for (qint64 length = 0; length < 30; ++length) {
                QCOMPARE(ZoomSandbox::expectedBytes(QStringLiteral("abc"), offset, length),
                         whole.mid(offset, length));
            }
        }
        // The file id selects the content: one changed letter must give other bytes, or a test
        // could not notice that the wrong file was served.
        QVERIFY(ZoomSandbox::expectedBytes(QStringLiteral("abd"), 0, 64) != whole);
        const qint64 size = 2 * 1024 * 1024 + 13; // more than one hashing block, not a whole one
        // expectedSha256 returns the digest as lower-case hex text, the form toHex() produces, and
        // must agree with hashing all the bytes in one go.
        QCOMPARE(
            ZoomSandbox::expectedSha256(QStringLiteral("abc"), size),
            QCryptographicHash::hash(ZoomSandbox::expectedBytes(QStringLiteral("abc"), 0, size),
                                     QCryptographicHash::Sha256)
                .toHex());
    }

    // Asks for 2024-01-15 to 2024-06-30 and expects the end pulled back to 2024-02-15. Of the
    // seven meetings of u1 that leaves four: 10 January is too early, 16 February and 1 March are
    // too late. Two per page make two pages, newest first.
    void recordingsWindowIsClampedAndPaged() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("catalogue.json"));
        QFile catalogue(path);
        QVERIFY(catalogue.open(QIODevice::WriteOnly));
        catalogue.write(QJsonDocument(catalogueJson()).toJson());
        // Closing flushes the file, so the sandbox started next reads the complete catalogue.
        catalogue.close();
        ZoomSandbox sandbox({path, {}});
        QVERIFY(sandbox.isReady());
        const QByteArray auth = bearer(sandbox.issueAccessToken());

        QStringList topics;
        QString token;
        int requests = 0;
        // Follows next_page_token until it comes back empty, repeating the same window and page
        // size with each token. The topics that come back show that "me" stands for u1 here.
        do {
            QUrlQuery query = queryOf({{"from", QStringLiteral("2024-01-15")},
                                       {"to", QStringLiteral("2024-06-30")},
                                       {"page_size", QStringLiteral("2")}});
            if (!token.isEmpty()) {
                query.addQueryItem(QStringLiteral("next_page_token"), token);
            }
            const Answer page =
                _http.get(at(sandbox, QStringLiteral("/v2/users/me/recordings"), query),
                          {{"Authorization", auth}});
            QCOMPARE(page.status, 200);
            const QJsonObject json = page.json();
            QCOMPARE(json[QStringLiteral("from")].toString(), u"2024-01-15");
            QCOMPARE(json[QStringLiteral("to")].toString(), u"2024-02-15"); // one month at most
            // The total counts the whole window, not the two meetings on this page, and is the
            // same on both pages.
            QCOMPARE(json[QStringLiteral("total_records")].toInt(), 4);
            QCOMPARE(json[QStringLiteral("page_size")].toInt(), 2);
            for (const QJsonValue& meeting : json[QStringLiteral("meetings")].toArray()) {
                topics << meeting[QStringLiteral("topic")].toString();
                // The catalogue gives the meetings of u1 no id, so the sandbox has to supply one,
                // and as a JSON number.
                QVERIFY(meeting[QStringLiteral("id")].isDouble());
            }
            token = json[QStringLiteral("next_page_token")].toString();
            // The limit of five keeps a token that never runs out from hanging the test.
            ++requests;
        } while (!token.isEmpty() && requests < 5);
        // The second page is full as well, so this also shows that a full last page carries no
        // further token.
        QCOMPARE(requests, 2);
        // The meeting of 15 February at 10:00 is included, so the end date covers its whole day.
        QCOMPARE(topics, (QStringList{QStringLiteral("2024-02-15"), QStringLiteral("2024-02-10"),
                                      QStringLiteral("2024-02-01"), QStringLiteral("2024-01-20")}));

        // A window with the same first and last day still covers that day, here the meeting at
        // 09:00. The token also serves a user named by id instead of "me".
        const Answer other = _http.get(at(sandbox, QStringLiteral("/v2/users/u2/recordings"),
                                          queryOf({{"from", QStringLiteral("2024-02-01")},
                                                   {"to", QStringLiteral("2024-02-01")}})),
                                       {{"Authorization", auth}});
        const QJsonObject file =
            other.json()[QStringLiteral("meetings")][0][QStringLiteral("recording_files")][0]
                .toObject();
        // The size comes from the catalogue, while the download address and the recording type are
        // not in it and are filled in by the sandbox.
        QCOMPARE(file[QStringLiteral("file_size")].toInteger(), kFileSize);
        QCOMPARE(file[QStringLiteral("download_url")].toString(),
                 sandbox.baseUrl().toString() + QStringLiteral("/rec/download/file-a"));
        QCOMPARE(file[QStringLiteral("recording_type")].toString(),
                 u"shared_screen_with_speaker_view");
    }

    // Whatever the catalogue states must be served unchanged, even with an unusual type or
    // spelling, so a test can feed a client odd data. Fields left out get defaults, unless "_omit"
    // names them; then they are missing from the answer too.
    void catalogueFieldsAreServedVerbatim() {
        ZoomSandbox sandbox({QStringLiteral("empty"), {}});
        QVERIFY(sandbox.isReady());
        // Odd on purpose: a lower-case file type, a size given as text, and an id with a slash, a
        // blank and a question mark.
        const QJsonObject file{
            {QStringLiteral("id"), QStringLiteral("f/1 ?")},
            {QStringLiteral("file_type"), QStringLiteral("m4a")},
            {QStringLiteral("file_size"), QStringLiteral("12 MB")},
            {QStringLiteral("_omit"), QJsonArray{QStringLiteral("recording_type")}}};
        QVERIFY(sandbox.setCatalogue(
            QJsonObject{{QStringLiteral("meetings"),
                         QJsonArray{QJsonObject{
                             {QStringLiteral("id"), 7},
                             {QStringLiteral("total_size"), QStringLiteral("2048")},
                             {QStringLiteral("start_time"), QStringLiteral("2024-05-01T08:00:00Z")},
                             {QStringLiteral("_omit"),
                              QJsonArray{QStringLiteral("topic"), QStringLiteral("uuid")}},
                             {QStringLiteral("recording_files"), QJsonArray{file}}}}}}));
        // The meeting has no uuid in its answer, yet its numeric id is enough to find it.
        const Answer answer = _http.get(at(sandbox, QStringLiteral("/v2/meetings/7/recordings")),
                                        {{"Authorization", bearer(sandbox.issueAccessToken())}});
        QCOMPARE(answer.status, 200);
        const QJsonObject meeting = answer.json();
        // Comparing JSON values checks the type too: the number 2048 would fail where the text
        // "2048" passes.
        QCOMPARE(meeting[QStringLiteral("total_size")], QJsonValue(QStringLiteral("2048")));
        QVERIFY(!meeting.contains(QStringLiteral("topic")));
        QVERIFY(!meeting.contains(QStringLiteral("uuid")));
        // The "_omit" key is an instruction to the sandbox and must not reach the client.
        QVERIFY(!meeting.contains(QStringLiteral("_omit")));
        const QJsonObject served = meeting[QStringLiteral("recording_files")][0].toObject();
        QCOMPARE(served[QStringLiteral("file_type")].toString(), u"m4a");
        QCOMPARE(served[QStringLiteral("file_size")].toString(), u"12 MB");
        QVERIFY(!served.contains(QStringLiteral("recording_type")));
        // An id with URL delimiters stays reachable through its download_url.
        QVERIFY(served[QStringLiteral("download_url")].toString().endsWith(
            u"/rec/download/f%2F1%20%3F"));
    }

    // Faults given with --faults are active before the first request. The file holds two: one on
    // "users" without a count, which stays until reset(), and one on "token" that is used up by a
    // single request.
    void faultsFileAppliesFromTheStart() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("faults.json"));
        QFile faults(path);
        QVERIFY(faults.open(QIODevice::WriteOnly));
        faults.write(
            R"([{"route":"users","forbidden":true},{"route":"token","status":503,"times":1}])");
        faults.close();
        ZoomSandbox sandbox({QStringLiteral("empty"), {QStringLiteral("--faults"), path}});
        QVERIFY(sandbox.isReady());
        // A failed token request shows as an empty string. The order matters: this call uses up
        // the one-time fault, so the next one succeeds.
        QVERIFY(sandbox.issueAccessToken().isEmpty()); // the 503
        const QString token = sandbox.issueAccessToken();
        QVERIFY(!token.isEmpty());
        const Answer users =
            _http.get(at(sandbox, QStringLiteral("/v2/users")), {{"Authorization", bearer(token)}});
        // A "forbidden" fault answers with status 400 and tells the reason in the JSON code, so a
        // client cannot go by the status alone.
        QCOMPARE(users.status, 400);
        QCOMPARE(users.json()[QStringLiteral("code")].toInt(), 4711);
        // reset() drops the faults, including those read from the file, but keeps issued tokens
        // valid: the old token is accepted in the request that follows.
        QVERIFY(sandbox.reset());
        QCOMPARE(
            _http.get(at(sandbox, QStringLiteral("/v2/users")), {{"Authorization", bearer(token)}})
                .status,
            200);
    }

    // The product's redirect page, served for a demo's browser sign-in.
    void redirectPageIsServedWhenGiven() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("index.html"));
        QFile page(path);
        QVERIFY(page.open(QIODevice::WriteOnly));
        page.write("<!doctype html><title>redirect</title>");
        page.close();
        ZoomSandbox with({QStringLiteral("empty"), {QStringLiteral("--redirect-page"), path}});
        QVERIFY(with.isReady());
        // The query is what a sign-in would append; the page is served byte for byte despite it.
        const Answer served = _http.get(
            at(with, QStringLiteral("/redirect"), QUrlQuery(QStringLiteral("code=c&state=s"))));
        QCOMPARE(served.status, 200);
        QCOMPARE(served.body, QByteArray("<!doctype html><title>redirect</title>"));
        QVERIFY(served.header("content-type").startsWith("text/html"));
        // Without the option the route does not exist and answers 404.
        ZoomSandbox without({QStringLiteral("empty"), {}});
        QVERIFY(without.isReady());
        QCOMPARE(_http.get(at(without, QStringLiteral("/redirect"))).status, 404);
    }

    // Asks for 1000 meetings per page in a month generated with 400. The page is cut to 300, the
    // answer reports the size actually used, and a token leads to the rest.
    void benchPagesHoldAtMost300() {
        // A fixed "today" ties the generated months to known dates, so the windows below do not
        // depend on the day the test runs.
        ZoomSandbox sandbox({QStringLiteral("bench"),
                             {QStringLiteral("--today"), QStringLiteral("2025-03-31"),
                              QStringLiteral("--bench-users"), QStringLiteral("1"),
                              QStringLiteral("--bench-months"), QStringLiteral("3"),
                              QStringLiteral("--bench-per-month"), QStringLiteral("400")}});
        QVERIFY(sandbox.isReady());
        const QByteArray auth = bearer(sandbox.issueAccessToken());
        const QUrl url = at(sandbox, QStringLiteral("/v2/users/me/recordings"),
                            queryOf({{"from", QStringLiteral("2025-03-01")},
                                     {"to", QStringLiteral("2025-03-31")},
                                     {"page_size", QStringLiteral("1000")}}));
        const QJsonObject page = _http.get(url, {{"Authorization", auth}}).json();
        QCOMPARE(page[QStringLiteral("page_size")].toInt(), 300);
        QCOMPARE(page[QStringLiteral("meetings")].toArray().size(), 300);
        QVERIFY(page[QStringLiteral("total_records")].toInt() > 300);
        QVERIFY(!page[QStringLiteral("next_page_token")].toString().isEmpty());
        // Generated meetings must be consistent between routes: the id from the listing, put into
        // the look-up route, has to lead to the same uuid.
        const QJsonObject first = page[QStringLiteral("meetings")][0].toObject();
        const Answer meeting =
            _http.get(at(sandbox, QStringLiteral("/v2/meetings/%1/recordings")
                                      .arg(first[QStringLiteral("id")].toInteger())),
                      {{"Authorization", auth}});
        QCOMPARE(meeting.json()[QStringLiteral("uuid")], first[QStringLiteral("uuid")]);
    }

    // The account's listing: every user's meetings of a window in one stream, newest first,
    // with the host's id and address, within the last six months only, refused without the
    // scope; a user's listing names the host by id only.
    void accountListing_data() {
        // Each row gives a window, whether the account scope is granted, and the expected status
        // and number of meetings over all pages. The count is used only in rows with status 200,
        // where it must be a multiple of three, because the test divides it among three users.
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<bool>("scope");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("meetings");
        // 3 users x 10 meetings a month; 2025-03-01..31 is month 0 (ends on "today").
        QTest::newRow("last month") << u"2025-03-01"_s << u"2025-03-31"_s << true << 200 << 30;
        // September has no 31st, so six months before 31 March 2025 is 30 September. That day is
        // still allowed; the next row starts one day earlier and is refused. The window covers
        // about half a month, hence 15 of the 30 meetings.
        QTest::newRow("six months back") << u"2024-09-30"_s << u"2024-10-15"_s << true << 200 << 15;
        QTest::newRow("beyond six months")
            << u"2024-09-29"_s << u"2024-10-15"_s << true << 400 << 0;
        // The window is the one of the first row, so the refusal can only come from the missing
        // scope.
        QTest::newRow("no scope") << u"2025-03-01"_s << u"2025-03-31"_s << false << 400 << 0;
    }
    void accountListing() {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(bool, scope);
        QFETCH(int, status);
        QFETCH(int, meetings);
        // Three users with ten meetings a month each, over twelve months: enough to go back past
        // the six-month limit, so the refused row is not merely short of data.
        QStringList args{QStringLiteral("--today"),           QStringLiteral("2025-03-31"),
                         QStringLiteral("--bench-users"),     QStringLiteral("3"),
                         QStringLiteral("--bench-months"),    QStringLiteral("12"),
                         QStringLiteral("--bench-per-month"), QStringLiteral("10")};
        if (!scope) {
            args.append(QStringLiteral("--no-account-scope"));
        }
        ZoomSandbox sandbox({QStringLiteral("bench"), args});
        QVERIFY(sandbox.isReady());
        const QByteArray auth = bearer(sandbox.issueAccessToken());
        QList<QJsonObject> listed;
        QString token;
        do {
            // Seven does not divide the totals, so the last page is a partial one: 30 meetings
            // take five pages with two on the last, and 15 take three with one on the last.
            QUrlQuery query = queryOf({{"from", from}, {"to", to}, {"page_size", u"7"_s}});
            if (!token.isEmpty()) {
                query.addQueryItem(QStringLiteral("next_page_token"), token);
            }
            const Answer page =
                _http.get(at(sandbox, QStringLiteral("/v2/accounts/me/recordings"), query),
                          {{"Authorization", auth}});
            QCOMPARE(page.status, status);
            // Rows that expect a refusal end here, after checking that the answer explains itself;
            // all that follows applies to listings that succeed.
            if (status != 200) {
                QVERIFY(!page.json()[QStringLiteral("message")].toString().isEmpty());
                return;
            }
            for (const QJsonValue& m : page.json()[QStringLiteral("meetings")].toArray()) {
                listed.append(m.toObject());
            }
            token = page.json()[QStringLiteral("next_page_token")].toString();
        } while (!token.isEmpty());
        QCOMPARE(listed.size(), meetings);
        QSet<QString> hosts;
        for (qsizetype i = 0; i < listed.size(); ++i) {
            const QJsonObject& m = listed[i];
            const QString host = m[QStringLiteral("host_id")].toString();
            hosts.insert(host);
            QCOMPARE(m[QStringLiteral("host_email")].toString(),
                     u"bench.user%1@example.com"_s.arg(host.mid(11)));
            if (i > 0) {
                // ISO times in one format sort as text in the order of time, so strings are
                // compared directly. Equal times are allowed. The list joins all pages, so the
                // order is checked across page borders too.
                QVERIFY(listed[i - 1][QStringLiteral("start_time")].toString() >=
                        m[QStringLiteral("start_time")].toString());
            }
        }
        // The listing must mix all three users; one user's meetings alone would pass the checks
        // above.
        QCOMPARE(hosts.size(), 3);
        // The same window of one user: that user's share, without the address.
        const QJsonObject own =
            _http
                .get(at(sandbox, QStringLiteral("/v2/users/bench_user_2/recordings"),
                        queryOf({{"from", from}, {"to", to}, {"page_size", u"300"_s}})),
                     {{"Authorization", auth}})
                .json();
        const QJsonArray ownMeetings = own[QStringLiteral("meetings")].toArray();
        // The meetings are spread evenly: 30 give 10 per user, 15 give 5.
        QCOMPARE(ownMeetings.size(), meetings / 3);
        QCOMPARE(ownMeetings[0].toObject()[QStringLiteral("host_id")].toString(),
                 u"bench_user_2"_s);
        QVERIFY(!ownMeetings[0].toObject().contains(QStringLiteral("host_email")));
    }

    // Ten thousand users, generated: the users list pages through all of them and any one of
    // them is listed without building the others.
    void largeGeneratedAccount() {
        // The volume is set for the account instead of per user: 20,000 meetings a month over
        // 10,000 users make two for each.
        ZoomSandbox sandbox(
            {QStringLiteral("bench"),
             {QStringLiteral("--today"), QStringLiteral("2025-03-31"),
              QStringLiteral("--bench-users"), QStringLiteral("10000"),
              QStringLiteral("--bench-months"), QStringLiteral("2"),
              QStringLiteral("--bench-account-per-month"), QStringLiteral("20000")}});
        QVERIFY(sandbox.isReady());
        const QByteArray auth = bearer(sandbox.issueAccessToken());
        const QJsonObject users =
            _http
                .get(at(sandbox, QStringLiteral("/v2/users"), queryOf({{"page_size", u"300"_s}})),
                     {{"Authorization", auth}})
                .json();
        // Only the first page of 300 is fetched; the total must still count all users.
        QCOMPARE(users[QStringLiteral("total_records")].toInt(), 10000);
        // The user with the highest number is asked for directly, without walking the users list
        // first.
        const QJsonObject last =
            _http
                .get(at(sandbox, QStringLiteral("/v2/users/bench_user_10000/recordings"),
                        queryOf({{"from", u"2025-03-01"_s}, {"to", u"2025-03-31"_s}})),
                     {{"Authorization", auth}})
                .json();
        QCOMPARE(last[QStringLiteral("total_records")].toInt(), 2);
        const QJsonObject account =
            _http
                .get(at(sandbox, QStringLiteral("/v2/accounts/me/recordings"),
                        queryOf({{"from", u"2025-03-01"_s}, {"to", u"2025-03-31"_s}})),
                     {{"Authorization", auth}})
                .json();
        // A month's 20,000 meetings, less those of 28 February (its first day).
        const int total = account[QStringLiteral("total_records")].toInt();
        // A range instead of an exact number, because how many meetings fall on the month's first
        // day is up to the generator. The message prints the total when the check fails.
        QVERIFY2(total > 19000 && total < 20000, qPrintable(QString::number(total)));
        // The request names no page size, so this is the default of 30.
        QCOMPARE(account[QStringLiteral("meetings")].toArray().size(), 30);
        // One past the last user: ids outside the generated range must be unknown, not made up on
        // request.
        QCOMPARE(_http
                     .get(at(sandbox, QStringLiteral("/v2/users/bench_user_10001/recordings")),
                          {{"Authorization", auth}})
                     .status,
                 404);
    }

    // The segment is the raw path text as sent. A uuid that begins with a slash or contains two in
    // a row is found only when encoded twice; encoded once, its %2F turns into a real slash and
    // the look-up fails. Other uuids work either way.
    void meetingLookup_data() {
        QTest::addColumn<QByteArray>("segment");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("uuid");
        // Several uuids below belong to the same numeric id, as with a recurring meeting. Looking
        // up by number has to pick the latest of them.
        const QString latest = QStringLiteral("qR3xT0bWQ2eJ8k1mZ5vN7A==");
        QTest::newRow("numeric id: latest instance") << QByteArray("85746382910") << 200 << latest;
        // The first decoding turns %252F into %2F, the second turns that into the slash.
        QTest::newRow("leading slash, double-encoded")
            << QByteArray("%252FajXp112QmuoKj4854875%253D%253D") << 200
            << QStringLiteral("/ajXp112QmuoKj4854875==");
        QTest::newRow("leading slash, encoded once")
            << QByteArray("%2FajXp112QmuoKj4854875%3D%3D") << 404 << QString();
        QTest::newRow("double slash, double-encoded")
            << QByteArray("Kv9S%252F%252FHn3Qm2bX5fL0a7Tg%253D%253D") << 200
            << QStringLiteral("Kv9S//Hn3Qm2bX5fL0a7Tg==");
        QTest::newRow("double slash, encoded once")
            << QByteArray("Kv9S%2F%2FHn3Qm2bX5fL0a7Tg%3D%3D") << 404 << QString();
        // A plus sign is escaped as %2B here; it has to come back as a plus and not as a blank.
        QTest::newRow("plus, encoded once") << QByteArray("Yc6dE2fG%2BhI8jK0lM4nO9w%3D%3D") << 200
                                            << QStringLiteral("Yc6dE2fG+hI8jK0lM4nO9w==");
        QTest::newRow("plus, double-encoded") << QByteArray("Yc6dE2fG%252BhI8jK0lM4nO9w%253D%253D")
                                              << 200 << QStringLiteral("Yc6dE2fG+hI8jK0lM4nO9w==");
        QTest::newRow("unknown") << QByteArray("12345") << 404 << QString();
    }

    void meetingLookup() {
        QFETCH(QByteArray, segment);
        QFETCH(int, status);
        QFETCH(QString, uuid);
        ZoomSandbox sandbox;
        QVERIFY(sandbox.isReady());
        // encodedAt keeps the segment as written; at() would escape its percent signs again and
        // change what is tested.
        const Answer answer =
            _http.get(encodedAt(sandbox, "/v2/meetings/" + segment + "/recordings"),
                      {{"Authorization", bearer(sandbox.issueAccessToken())}});
        QCOMPARE(answer.status, status);
        if (status == 200) {
            QCOMPARE(answer.json()[QStringLiteral("uuid")].toString(), uuid);
            // 85746382910 does not fit into 32 bits, hence toInteger() and the LL suffix. The rows
            // that succeed all lead to this one id.
            QCOMPARE(answer.json()[QStringLiteral("id")].toInteger(), 85746382910LL);
            const QJsonArray files = answer.json()[QStringLiteral("recording_files")].toArray();
            QVERIFY(!files.isEmpty());
            QVERIFY(files[0][QStringLiteral("download_url")].toString().startsWith(
                sandbox.baseUrl().toString() + QStringLiteral("/rec/download/")));
        } else {
            // An unknown meeting and a wrongly encoded uuid give the same code, so a client cannot
            // tell them apart.
            QCOMPARE(answer.json()[QStringLiteral("code")].toInt(), 3301);
        }
    }

    // "start" and "length" describe the bytes expected back, not the request. An empty range means
    // that no Range header is sent.
    void cdnServesRanges_data() {
        QTest::addColumn<QByteArray>("range");
        QTest::addColumn<int>("status");
        QTest::addColumn<qint64>("start");
        QTest::addColumn<qint64>("length");
        QTest::newRow("whole file") << QByteArray() << 200 << qint64(0) << kFileSize;
        // An open range runs to the end of the file: 1048579 - 4000 leaves 1044579 bytes.
        QTest::newRow("resume from 4000")
            << QByteArray("bytes=4000-") << 206 << qint64(4000) << kFileSize - 4000;
        // Both ends of a range are inclusive, so 10-19 is ten bytes, not nine.
        QTest::newRow("closed range")
            << QByteArray("bytes=10-19") << 206 << qint64(10) << qint64(10);
        // A range without a start counts from the end: the last 100 bytes begin at offset 1048479.
        QTest::newRow("suffix") << QByteArray("bytes=-100") << 206 << kFileSize - 100
                                << qint64(100);
        // The highest valid offset is the size minus one, 1048578, and yields a single byte.
        QTest::newRow("last byte") << "bytes=" + QByteArray::number(kFileSize - 1) + '-' << 206
                                   << kFileSize - 1 << qint64(1);
        // An offset equal to the size is already past the end. This is what a client sends when it
        // resumes a file it has in full. The last two columns are not used in this row.
        QTest::newRow("at the end")
            << "bytes=" + QByteArray::number(kFileSize) + '-' << 416 << qint64(0) << qint64(0);
    }

    void cdnServesRanges() {
        QFETCH(QByteArray, range);
        QFETCH(int, status);
        QFETCH(qint64, start);
        QFETCH(qint64, length);
        const FileSetup setup = fileSetup(_http);
        // fileSetup does not assert, so this is where a failed setup shows up.
        QVERIFY(setup.cdnUrl.isValid());
        // The file is served on the CDN's own port, not on the one of the API.
        QCOMPARE(setup.cdnUrl.port(), setup.sandbox->cdnUrl().port());

        const Answer answer =
            _http.get(setup.cdnUrl,
                      range.isEmpty() ? Http::HeaderPairs{} : Http::HeaderPairs{{"Range", range}});
        QCOMPARE(answer.status, status);
        if (status == 416) {
            // A 416 states the real size after an asterisk, so a client can compare it with what
            // it already holds.
            QCOMPARE(answer.header("content-range"), "bytes */" + QByteArray::number(kFileSize));
            return;
        }
        QCOMPARE(answer.header("content-type"), QByteArray("application/octet-stream"));
        QCOMPARE(answer.header("content-length").toLongLong(), length);
        if (status == 206) {
            // The end in Content-Range is inclusive: ten bytes from offset 10 read "bytes
            // 10-19/1048579".
            QCOMPARE(answer.header("content-range"), "bytes " + QByteArray::number(start) + '-' +
                                                         QByteArray::number(start + length - 1) +
                                                         '/' + QByteArray::number(kFileSize));
        }
        QVERIFY(answer.body == ZoomSandbox::expectedBytes(QStringLiteral("file-a"), start, length));
        // Only the whole file can be compared with the digest of the full content.
        if (status == 200) {
            QCOMPARE(QCryptographicHash::hash(answer.body, QCryptographicHash::Sha256).toHex(),
                     ZoomSandbox::expectedSha256(QStringLiteral("file-a"), kFileSize));
        }
    }

    // Two separate guards: the download route wants a token and answers with a redirect, and the
    // CDN address carries its own signature and needs no token. An unknown file is a 404 even with
    // a good token.
    void downloadNeedsTokenAndSignature() {
        const FileSetup setup = fileSetup(_http);
        QVERIFY(setup.cdnUrl.isValid());
        ZoomSandbox& sandbox = *setup.sandbox;
        const QUrl download = at(sandbox, QStringLiteral("/rec/download/file-a"));
        QCOMPARE(_http.get(download).status, 401);
        QCOMPARE(_http.get(download).json()[QStringLiteral("code")].toInt(), 124);
        // The token may also come as a query item instead of a header. The client does not follow
        // redirects, so success shows as 302.
        QUrl withQueryToken = download;
        withQueryToken.setQuery(queryOf({{"access_token", setup.token}}));
        QCOMPARE(_http.get(withQueryToken).status, 302);
        QCOMPARE(_http
                     .get(at(sandbox, QStringLiteral("/rec/download/nope")),
                          {{"Authorization", bearer(setup.token)}})
                     .status,
                 404);

        // Only the expiry is changed, to a far later time, and the signature is kept. The 403
        // shows that the signature covers the expiry, so an address cannot be extended by editing
        // it.
        QUrl tampered = setup.cdnUrl;
        QUrlQuery query(tampered);
        query.removeQueryItem(QStringLiteral("exp"));
        query.addQueryItem(QStringLiteral("exp"), QStringLiteral("99999999999"));
        tampered.setQuery(query);
        QCOMPARE(_http.get(tampered).status, 403);

        // reset() empties the log, so that the one request below is its only entry. The signed
        // address from before stays valid.
        QVERIFY(sandbox.reset());
        QCOMPARE(_http.get(setup.cdnUrl, {{"Authorization", bearer(setup.token)}}).status, 200);
        const QJsonArray log = sandbox.requestLog();
        QCOMPARE(log.size(), 1);
        QCOMPARE(log[0][QStringLiteral("port")].toString(), u"cdn");
        // The CDN ignores an Authorization header but the log records it, so other tests can see
        // whether a client passed its token on to the CDN.
        QVERIFY(log[0][QStringLiteral("authorization_present")].toBool());
    }

    // The fault hits the first two CDN requests and leaves the third alone. While it is active the
    // request's range is not served; the status and the extra header come from the fault.
    void faultAppliesExactlyTimes() {
        const FileSetup setup = fileSetup(_http);
        QVERIFY(setup.cdnUrl.isValid());
        // Clears the requests made by fileSetup from the log, which is compared entry by entry at
        // the end.
        QVERIFY(setup.sandbox->reset());
        QVERIFY(setup.sandbox->addFault(
            QJsonObject{{QStringLiteral("route"), QStringLiteral("cdn")},
                        {QStringLiteral("status"), 429},
                        {QStringLiteral("times"), 2},
                        {QStringLiteral("headers"),
                         QJsonObject{{QStringLiteral("Retry-After"), QStringLiteral("1")}}}}));
        QList<int> statuses;
        for (int i = 0; i < 3; ++i) {
            const Answer answer = _http.get(setup.cdnUrl, {{"Range", "bytes=0-9"}});
            statuses << answer.status;
            if (answer.status == 429) {
                QCOMPARE(answer.header("retry-after"), QByteArray("1"));
            }
        }
        QCOMPARE(statuses, (QList<int>{429, 429, 206}));
        // Other routes are untouched.
        QCOMPARE(_http
                     .get(at(*setup.sandbox, QStringLiteral("/v2/users")),
                          {{"Authorization", bearer(setup.token)}})
                     .status,
                 200);
        // Answers produced by a fault are logged as well, in the order of the requests; the last
        // 200 is the users request.
        QList<int> logged;
        for (const QJsonValue& entry : setup.sandbox->requestLog()) {
            logged << entry[QStringLiteral("status")].toInt();
        }
        QCOMPARE(logged, (QList<int>{429, 429, 206, 200}));
    }

    // The columns after the fault describe the reply expected on the wire. An empty contentRange
    // means that the header must be missing, and "broken" that the body ends before its announced
    // length.
    void faultKinds_data() {
        QTest::addColumn<QJsonObject>("fault");
        QTest::addColumn<QByteArray>("range");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("contentRange");
        QTest::addColumn<qint64>("bodyStart");
        QTest::addColumn<qint64>("bodyLength");
        QTest::addColumn<bool>("broken");
        // Builds a fault for the CDN route that applies once; each row adds only what makes it
        // special.
        const auto cdn = [](std::initializer_list<QPair<QString, QJsonValue>> fields) {
            QJsonObject fault{{QStringLiteral("route"), QStringLiteral("cdn")},
                              {QStringLiteral("times"), 1}};
            for (const auto& [key, value] : fields) {
                fault.insert(key, value);
            }
            return fault;
        };
        // Status and headers look normal and announce the full file, but the connection ends after
        // 4000 bytes. Only the length gives the fault away.
        QTest::newRow("drop after 4000 bytes")
            << cdn({{QStringLiteral("drop_after_bytes"), 4000}}) << QByteArray() << 200
            << QByteArray() << qint64(0) << qint64(4000) << true;
        // The range is disregarded: status 200 and the file from byte 0. A client that appended
        // this to its first 4000 bytes would damage the file.
        QTest::newRow("ignore range")
            << cdn({{QStringLiteral("ignore_range"), true}}) << QByteArray("bytes=4000-") << 200
            << QByteArray() << qint64(0) << kFileSize << false;
        // Asked for byte 4000, the server answers 206 from byte 2000. Header and body agree with
        // each other, so the mistake shows only when the header is compared with the request.
        QTest::newRow("wrong content range") << cdn({{QStringLiteral("wrong_content_range"), true}})
                                             << QByteArray("bytes=4000-") << 206
                                             << "bytes 2000-" + QByteArray::number(kFileSize - 1) +
                                                    '/' + QByteArray::number(kFileSize)
                                             << qint64(2000) << kFileSize - 2000 << false;
        // At 20,000,000 bytes a second the file takes about 50 milliseconds. The row checks that a
        // throttled body arrives complete, not how long it takes.
        QTest::newRow("slow body")
            << cdn({{QStringLiteral("slow_body_bytes_per_sec"), 20'000'000}}) << QByteArray() << 200
            << QByteArray() << qint64(0) << kFileSize << false;
        // The route "*" matches any request. After the delay the answer must be an ordinary one
        // for the range asked for.
        QTest::newRow("delay") << QJsonObject{{QStringLiteral("route"), QStringLiteral("*")},
                                              {QStringLiteral("delay_ms"), 20},
                                              {QStringLiteral("times"), 1}}
                               << QByteArray("bytes=5-") << 206
                               << "bytes 5-" + QByteArray::number(kFileSize - 1) + '/' +
                                      QByteArray::number(kFileSize)
                               << qint64(5) << kFileSize - 5 << false;
    }

    void faultKinds() {
        QFETCH(QJsonObject, fault);
        QFETCH(QByteArray, range);
        QFETCH(int, status);
        QFETCH(QByteArray, contentRange);
        QFETCH(qint64, bodyStart);
        QFETCH(qint64, bodyLength);
        QFETCH(bool, broken);
        const FileSetup setup = fileSetup(_http);
        QVERIFY(setup.cdnUrl.isValid());
        // Added after fileSetup, because a one-time fault on "*" would otherwise be used up by the
        // setup's own requests.
        QVERIFY(setup.sandbox->addFault(fault));
        // A raw socket keeps the bytes that came before a break and does not repeat the request,
        // which would use up the fault unseen.
        const Answer answer = rawGet(setup.cdnUrl, range);
        QCOMPARE(answer.status, status);
        QCOMPARE(answer.header("content-range"), contentRange);
        // rawGet sets an error when fewer bytes arrive than Content-Length announced, so this has
        // to match the row's "broken" flag in both directions.
        QCOMPARE(answer.error != QNetworkReply::NoError, broken);
        QCOMPARE(answer.body.size(), bodyLength);
        QVERIFY(answer.body ==
                ZoomSandbox::expectedBytes(QStringLiteral("file-a"), bodyStart, bodyLength));
        // Used up: the next request is answered normally.
        const Answer next = _http.get(setup.cdnUrl, {{"Range", "bytes=4000-"}});
        QCOMPARE(next.status, 206);
        QCOMPARE(next.body.size(), kFileSize - 4000);
    }

    // Faults on the API's pages. "code" is the number in the JSON body, with 0 for a body that is
    // not JSON.
    void pageFaults_data() {
        QTest::addColumn<QJsonObject>("fault");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<int>("code");
        QTest::newRow("users forbidden")
            << QJsonObject{{QStringLiteral("route"), QStringLiteral("users")},
                           {QStringLiteral("forbidden"), true}}
            << 400 << QByteArray("application/json") << 4711;
        // Status 200 with a web page as its body: a client that looks only at the status would
        // take it for a good answer.
        QTest::newRow("html error page")
            << QJsonObject{{QStringLiteral("route"), QStringLiteral("users")},
                           {QStringLiteral("html_error_page"), true},
                           {QStringLiteral("times"), 1}}
            << 200 << QByteArray("text/html") << 0;
        // Given a status and no body, the sandbox writes a JSON one whose code repeats the status.
        QTest::newRow("status with default body")
            << QJsonObject{{QStringLiteral("route"), QStringLiteral("*")},
                           {QStringLiteral("status"), 429}}
            << 429 << QByteArray("application/json") << 429;
    }

    void pageFaults() {
        QFETCH(QJsonObject, fault);
        QFETCH(int, status);
        QFETCH(QByteArray, contentType);
        QFETCH(int, code);
        ZoomSandbox sandbox({QStringLiteral("empty"), {}});
        QVERIFY(sandbox.isReady());
        // The token is fetched before the fault is added, since a fault on "*" without a count
        // would hit the token request too.
        const QString token = sandbox.issueAccessToken();
        QVERIFY(sandbox.addFault(fault));
        const Answer answer =
            _http.get(at(sandbox, QStringLiteral("/v2/users")), {{"Authorization", bearer(token)}});
        QCOMPARE(answer.status, status);
        // Only the beginning is compared, so a charset after the type does no harm.
        QVERIFY(answer.header("content-type").startsWith(contentType));
        QCOMPARE(answer.json()[QStringLiteral("code")].toInt(), code);
        // Has to come before the call that logs the warning. It also makes the test fail if the
        // warning does not appear.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("unknown route")));
        QVERIFY(
            !sandbox.addFault(QJsonObject{{QStringLiteral("route"), QStringLiteral("nowhere")}}));
    }

    // Walks the demo catalogue as a client would, user by user and month by month backwards,
    // collects what it sees and then checks that the cases a client finds hard are in there.
    // Removing one of them from the demo data breaks this test.
    void demoCatalogueHasItsAwkwardCases() {
        ZoomSandbox sandbox(
            {QStringLiteral("demo"), {QStringLiteral("--today"), QStringLiteral("2025-03-31")}});
        QVERIFY(sandbox.isReady());
        const QByteArray auth = bearer(sandbox.issueAccessToken());
        const QJsonArray users =
            _http.get(at(sandbox, QStringLiteral("/v2/users")), {{"Authorization", auth}})
                .json()[QStringLiteral("users")]
                .toArray();
        QCOMPARE(users.size(), 2);
        // Groups uuids by numeric id, because the instances of a recurring meeting share one id.
        QHash<qint64, QStringList> uuidsById;
        QSet<QString> topics;
        QSet<QString> types;
        bool fileless = false;
        qint64 largest = 0;
        for (const QJsonValue& user : users) {
            // Each user's walk starts again from the sandbox's "today".
            QDate to(2025, 3, 31);
            for (int window = 0; window < 40; ++window) {
                // As the client does it: 31 March gives 3 March, not 28 February.
                const QDate from =
                    QDate(to.year(), to.month(), 1).addMonths(-1).addDays(to.day() - 1);
                // From 31 March the walk goes to 3 March, then 3 February and 3 January.
                // Neighbouring windows share their border day, so a meeting on it can be seen
                // twice; that is harmless, as only presence and the largest size are checked.
                const QUrl url = at(sandbox,
                                    QStringLiteral("/v2/users/%1/recordings")
                                        .arg(user[QStringLiteral("id")].toString()),
                                    queryOf({{"from", from.toString(Qt::ISODate)},
                                             {"to", to.toString(Qt::ISODate)},
                                             {"page_size", QStringLiteral("300")}}));
                const QJsonObject page = _http.get(url, {{"Authorization", auth}}).json();
                // A window must fit on one page of 300, because this loop does not follow tokens
                // and would miss the rest.
                QVERIFY(page[QStringLiteral("next_page_token")].toString().isEmpty());
                // Three empty windows in a row would end a client's search early.
                QVERIFY(window >= 36 || !page[QStringLiteral("meetings")].toArray().isEmpty());
                for (const QJsonValue& meeting : page[QStringLiteral("meetings")].toArray()) {
                    uuidsById[meeting[QStringLiteral("id")].toInteger()]
                        << meeting[QStringLiteral("uuid")].toString();
                    topics << meeting[QStringLiteral("topic")].toString();
                    const QJsonArray files = meeting[QStringLiteral("recording_files")].toArray();
                    // Remembers whether a meeting without files turned up; a client must cope with
                    // an empty list.
                    fileless = fileless || files.isEmpty();
                    for (const QJsonValue& file : files) {
                        types << file[QStringLiteral("recording_type")].toString();
                        largest = std::max(largest, file[QStringLiteral("file_size")].toInteger());
                    }
                }
                // The start of this window becomes the end of the next, older one.
                to = from;
            }
        }
        // The uuid with a leading slash, which the look-up route finds only when it is encoded
        // twice.
        QVERIFY(uuidsById.value(85746382910LL).contains(QStringLiteral("/ajXp112QmuoKj4854875==")));
        // A topic made only of blanks leaves nothing once it is trimmed, which matters to a client
        // that names files after topics.
        QVERIFY(topics.contains(QStringLiteral("   ")));
        // One topic has to hold all four characters at once; Windows does not allow them in file
        // names, and a slash separates folders elsewhere too.
        QVERIFY(std::any_of(topics.cbegin(), topics.cend(), [](const QString& t) {
            return t.contains(u'/') && t.contains(u':') && t.contains(u'?') && t.contains(u'"');
        }));
        QVERIFY(fileless);
        // 3 GiB is 3221225472 bytes, more than a signed 32-bit number can hold, so a client that
        // keeps sizes in an int fails on it.
        QCOMPARE(largest, 3LL * 1024 * 1024 * 1024);
        for (const char* type :
             {"shared_screen_with_speaker_view", "shared_screen_with_gallery_view", "speaker_view",
              "gallery_view", "shared_screen", "audio_only", "audio_transcript", "chat_file",
              "timeline", "closed_caption", "poll", "summary"}) {
            // The type is the failure message, so the output names the one that is missing.
            QVERIFY2(types.contains(QString::fromLatin1(type)), type);
        }
    }
};

// The include below brings in the code moc generates for the class. It is needed because a
// Q_OBJECT class is defined in this source file instead of a header.
STOWLINE_TEST(TestZoomSandbox)
#include "test_zoom_sandbox.moc"
