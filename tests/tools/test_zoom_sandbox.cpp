// Tests of tools/zoom_sandbox through its HTTP interface, over loopback.

#include "support/test_registry.h"
#include "support/zoom_sandbox_fixture.h"
#include "tools/zoom_sandbox/sandbox_bytes.h"

#include <QCryptographicHash>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSet>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrlQuery>

using stowline::test::ZoomSandbox;

namespace {

struct Answer {
    int status = 0;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QHash<QByteArray, QByteArray> headers; // lower-case names
    QByteArray body;
    QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
    QByteArray header(const char* name) const { return headers.value(QByteArray(name)); }
};

// A synchronous HTTP client that does not follow redirects.
class Http {
public:
    using HeaderPairs = QList<QPair<QByteArray, QByteArray>>;

    Http() { _network.setProxy(QNetworkProxy::NoProxy); }

    Answer send(const QByteArray& method, const QUrl& url, const HeaderPairs& headers = {},
                const QByteArray& body = {}) {
        QNetworkRequest request(url);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                             QNetworkRequest::ManualRedirectPolicy);
        for (const auto& [name, value] : headers) {
            request.setRawHeader(name, value);
        }
        QNetworkReply* reply = _network.sendCustomRequest(request, method, body);
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(15000, &loop, &QEventLoop::quit);
        loop.exec();
        Answer answer;
        answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        answer.error = reply->error();
        for (const auto& [name, value] : reply->rawHeaderPairs()) {
            answer.headers.insert(name.toLower(), value);
        }
        answer.body = reply->readAll();
        reply->deleteLater();
        return answer;
    }
    Answer get(const QUrl& url, const HeaderPairs& headers = {}) {
        return send("GET", url, headers);
    }

private:
    QNetworkAccessManager _network;
};

// One request over a plain socket, read until the server closes the connection. Unlike
// QNetworkAccessManager, which may quietly send a GET again when a connection breaks, this shows
// exactly what the server sent.
Answer rawGet(const QUrl& url, const QByteArray& range) {
    QTcpSocket socket;
    socket.connectToHost(url.host(), quint16(url.port()));
    Answer answer;
    if (!socket.waitForConnected(5000)) {
        answer.error = QNetworkReply::ConnectionRefusedError;
        return answer;
    }
    QByteArray request = "GET " + url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority) +
                         " HTTP/1.1\r\nHost: " + url.host().toLatin1() +
                         "\r\nConnection: close\r\n";
    if (!range.isEmpty()) {
        request += "Range: " + range + "\r\n";
    }
    socket.write(request + "\r\n");
    QByteArray received;
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(5000)) {
        received += socket.readAll();
    }
    received += socket.readAll();
    const qsizetype end = received.indexOf("\r\n\r\n");
    const QList<QByteArray> lines = received.left(end).split('\n');
    answer.status = lines.value(0).split(' ').value(1).toInt();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        answer.headers.insert(lines[i].left(colon).trimmed().toLower(),
                              lines[i].mid(colon + 1).trimmed());
    }
    answer.body = received.mid(end + 4);
    if (answer.body.size() < answer.header("content-length").toLongLong()) {
        answer.error = QNetworkReply::RemoteHostClosedError;
    }
    return answer;
}

QUrl at(const ZoomSandbox& sandbox, const QString& path, const QUrlQuery& query = {}) {
    QUrl url = sandbox.baseUrl();
    url.setPath(path);
    url.setQuery(query);
    return url;
}

QUrl encodedAt(const ZoomSandbox& sandbox, const QByteArray& encodedPath) {
    return QUrl::fromEncoded(sandbox.baseUrl().toEncoded() + encodedPath);
}

QByteArray basic(const ZoomSandbox& sandbox, const QString& secret = {}) {
    return "Basic " +
           (sandbox.clientId() + u':' + (secret.isEmpty() ? sandbox.clientSecret() : secret))
               .toUtf8()
               .toBase64();
}

QByteArray bearer(const QString& token) {
    return "Bearer " + token.toLatin1();
}

QUrlQuery queryOf(std::initializer_list<std::pair<const char*, QString>> items) {
    QUrlQuery query;
    for (const auto& [key, value] : items) {
        query.addQueryItem(QString::fromLatin1(key),
                           QString::fromUtf8(QUrl::toPercentEncoding(value)));
    }
    return query;
}

QByteArray s256(const QByteArray& verifier) {
    return QCryptographicHash::hash(verifier, QCryptographicHash::Sha256)
        .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

const QString kRedirect = QStringLiteral("https://stowline.example.com/oauth/callback");

// Runs /oauth/authorize and returns the code from the redirect.
QString authorize(Http& http, const ZoomSandbox& sandbox, const QString& challenge) {
    QUrlQuery query = queryOf({{"response_type", QStringLiteral("code")},
                               {"client_id", sandbox.clientId()},
                               {"redirect_uri", kRedirect},
                               {"scope", QStringLiteral("recording:read user:read:admin")},
                               {"state", QStringLiteral("s t&a=te")}});
    if (!challenge.isEmpty()) {
        query.addQueryItem(QStringLiteral("code_challenge"), challenge);
        query.addQueryItem(QStringLiteral("code_challenge_method"), QStringLiteral("S256"));
    }
    const Answer answer = http.get(at(sandbox, QStringLiteral("/oauth/authorize"), query));
    const QUrl location = QUrl::fromEncoded(answer.header("location"));
    if (answer.status != 302 || !location.toString().startsWith(kRedirect)) {
        return {};
    }
    const QUrlQuery back(location);
    if (back.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded) != u"s t&a=te") {
        return {};
    }
    return back.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);
}

Answer tokenRequest(Http& http, const ZoomSandbox& sandbox, const QUrlQuery& fields,
                    const QByteArray& authorization) {
    return http.send("POST", at(sandbox, QStringLiteral("/oauth/token"), fields),
                     {{"Authorization", authorization}});
}

QJsonObject catalogueJson() {
    QJsonArray meetings;
    const QStringList u1Days = {QStringLiteral("2024-01-10"), QStringLiteral("2024-01-20"),
                                QStringLiteral("2024-02-01"), QStringLiteral("2024-02-10"),
                                QStringLiteral("2024-02-15"), QStringLiteral("2024-02-16"),
                                QStringLiteral("2024-03-01")};
    for (const QString& day : u1Days) {
        meetings.append(QJsonObject{
            {QStringLiteral("user"), QStringLiteral("u1")},
            {QStringLiteral("topic"), day},
            {QStringLiteral("start_time"), QString(day + QStringLiteral("T10:00:00Z"))}});
    }
    meetings.append(
        QJsonObject{{QStringLiteral("user"), QStringLiteral("u2")},
                    {QStringLiteral("uuid"), QStringLiteral("u2-meeting==")},
                    {QStringLiteral("id"), 4242},
                    {QStringLiteral("topic"), QStringLiteral("files")},
                    {QStringLiteral("start_time"), QStringLiteral("2024-02-01T09:00:00Z")},
                    {QStringLiteral("recording_files"),
                     QJsonArray{QJsonObject{{QStringLiteral("id"), QStringLiteral("file-a")},
                                            {QStringLiteral("file_type"), QStringLiteral("MP4")},
                                            {QStringLiteral("file_size"), 1024 * 1024 + 3}}}}});
    return QJsonObject{{QStringLiteral("users"),
                        QJsonArray{QJsonObject{{QStringLiteral("id"), QStringLiteral("u1")}},
                                   QJsonObject{{QStringLiteral("id"), QStringLiteral("u2")}}}},
                       {QStringLiteral("meetings"), meetings}};
}

constexpr qint64 kFileSize = 1024 * 1024 + 3;

} // namespace

class TestZoomSandbox : public QObject {
    Q_OBJECT

private:
    // A sandbox with catalogueJson(), a token, and the signed CDN address of "file-a".
    struct FileSetup {
        std::unique_ptr<ZoomSandbox> sandbox;
        QString token;
        QUrl cdnUrl;
    };
    FileSetup fileSetup() {
        FileSetup setup;
        setup.sandbox =
            std::make_unique<ZoomSandbox>(ZoomSandbox::Options{QStringLiteral("empty"), {}});
        if (!setup.sandbox->isReady() || !setup.sandbox->setCatalogue(catalogueJson())) {
            return setup;
        }
        setup.token = setup.sandbox->issueAccessToken();
        const Answer meeting =
            _http.get(at(*setup.sandbox, QStringLiteral("/v2/meetings/4242/recordings")),
                      {{"Authorization", bearer(setup.token)}});
        const QUrl download(
            meeting.json()[QStringLiteral("recording_files")][0][QStringLiteral("download_url")]
                .toString());
        const Answer redirect = _http.get(download, {{"Authorization", bearer(setup.token)}});
        if (redirect.status == 302) {
            setup.cdnUrl = QUrl::fromEncoded(redirect.header("location"));
        }
        return setup;
    }

    Http _http;

private slots:
    void generatorIsPositionIndependent() {
        const QByteArray whole = ZoomSandbox::expectedBytes(QStringLiteral("abc"), 0, 64);
        for (qint64 offset = 0; offset < 20; ++offset) {
            for (qint64 length = 0; length < 30; ++length) {
                QCOMPARE(ZoomSandbox::expectedBytes(QStringLiteral("abc"), offset, length),
                         whole.mid(offset, length));
            }
        }
        QVERIFY(ZoomSandbox::expectedBytes(QStringLiteral("abd"), 0, 64) != whole);
        const qint64 size = 2 * 1024 * 1024 + 13; // more than one hashing block, not a whole one
        QCOMPARE(
            ZoomSandbox::expectedSha256(QStringLiteral("abc"), size),
            QCryptographicHash::hash(ZoomSandbox::expectedBytes(QStringLiteral("abc"), 0, size),
                                     QCryptographicHash::Sha256)
                .toHex());
    }

    void authorizationCodeGrant_data() {
        QTest::addColumn<bool>("pkce");
        QTest::addColumn<QString>("verifier");
        QTest::addColumn<QString>("redirect");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        const QString good = QStringLiteral("verifier-0123456789-0123456789-0123456789-abc");
        QTest::newRow("pkce, matching verifier") << true << good << kRedirect << 200 << QString();
        QTest::newRow("pkce, wrong verifier")
            << true << QStringLiteral("another-verifier-0123456789-0123456789-012") << kRedirect
            << 400 << QStringLiteral("invalid_grant");
        QTest::newRow("pkce, no verifier")
            << true << QString() << kRedirect << 400 << QStringLiteral("invalid_grant");
        QTest::newRow("other redirect_uri")
            << false << QString() << QStringLiteral("https://elsewhere.example.com/") << 400
            << QStringLiteral("invalid_grant");
        QTest::newRow("no pkce") << false << QString() << kRedirect << 200 << QString();
    }
    void authorizationCodeGrant() {
        QFETCH(bool, pkce);
        QFETCH(QString, verifier);
        QFETCH(QString, redirect);
        QFETCH(int, status);
        QFETCH(QString, error);
        ZoomSandbox sandbox;
        QVERIFY(sandbox.isReady());
        const QByteArray good = "verifier-0123456789-0123456789-0123456789-abc";
        const QString code =
            authorize(_http, sandbox, pkce ? QString::fromLatin1(s256(good)) : QString());
        QVERIFY(!code.isEmpty());

        QUrlQuery fields = queryOf({{"grant_type", QStringLiteral("authorization_code")},
                                    {"code", code},
                                    {"redirect_uri", redirect}});
        if (!verifier.isEmpty()) {
            fields.addQueryItem(QStringLiteral("code_verifier"), verifier);
        }
        const Answer answer = tokenRequest(_http, sandbox, fields, basic(sandbox));
        QCOMPARE(answer.status, status);
        if (status == 200) {
            QCOMPARE(answer.json()[QStringLiteral("token_type")].toString(), u"bearer");
            QCOMPARE(answer.json()[QStringLiteral("expires_in")].toInt(), 3600);
            QVERIFY(!answer.json()[QStringLiteral("access_token")].toString().isEmpty());
            QVERIFY(!answer.json()[QStringLiteral("refresh_token")].toString().isEmpty());
        } else {
            QCOMPARE(answer.json()[QStringLiteral("error")].toString(), error);
            QVERIFY(!answer.json()[QStringLiteral("reason")].toString().isEmpty());
        }
        // A code works once, whatever the first try gave.
        const Answer again = tokenRequest(_http, sandbox, fields, basic(sandbox));
        QCOMPARE(again.status, 400);
        QCOMPARE(again.json()[QStringLiteral("error")].toString(), u"invalid_grant");
    }

    void tokenRefusals_data() {
        QTest::addColumn<QString>("grant");
        QTest::addColumn<QString>("secret");
        QTest::addColumn<QString>("account");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        const QString s2s = QStringLiteral("account_credentials");
        QTest::newRow("wrong secret") << s2s << QStringLiteral("nope") << QString() << 401
                                      << QStringLiteral("invalid_client");
        QTest::newRow("no basic header")
            << s2s << QStringLiteral("-") << QString() << 401 << QStringLiteral("invalid_client");
        QTest::newRow("wrong account") << s2s << QString() << QStringLiteral("other") << 400
                                       << QStringLiteral("invalid_grant");
        QTest::newRow("unknown grant") << QStringLiteral("password") << QString() << QString()
                                       << 400 << QStringLiteral("unsupported_grant_type");
        QTest::newRow("account credentials") << s2s << QString() << QString() << 200 << QString();
    }
    void tokenRefusals() {
        QFETCH(QString, grant);
        QFETCH(QString, secret);
        QFETCH(QString, account);
        QFETCH(int, status);
        QFETCH(QString, error);
        ZoomSandbox sandbox;
        QVERIFY(sandbox.isReady());
        const QUrlQuery fields =
            queryOf({{"grant_type", grant},
                     {"account_id", account.isEmpty() ? sandbox.accountId() : account}});
        const Answer answer = tokenRequest(_http, sandbox, fields,
                                           secret == u"-" ? QByteArray() : basic(sandbox, secret));
        QCOMPARE(answer.status, status);
        if (status == 200) {
            QVERIFY(!answer.json()[QStringLiteral("access_token")].toString().isEmpty());
            QVERIFY(!answer.json().contains(QStringLiteral("refresh_token")));
        } else {
            QCOMPARE(answer.json()[QStringLiteral("error")].toString(), error);
        }
    }

    void refreshTokensRotate() {
        ZoomSandbox sandbox;
        QVERIFY(sandbox.isReady());
        const QString code = authorize(_http, sandbox, {});
        // Fields in a form body are accepted as well as in the query.
        const Answer first = _http.send("POST", at(sandbox, QStringLiteral("/oauth/token")),
                                        {{"Authorization", basic(sandbox)},
                                         {"Content-Type", "application/x-www-form-urlencoded"}},
                                        "grant_type=authorization_code&code=" + code.toLatin1() +
                                            "&redirect_uri=" + QUrl::toPercentEncoding(kRedirect));
        QCOMPARE(first.status, 200);
        const QString r1 = first.json()[QStringLiteral("refresh_token")].toString();

        const auto refresh = [&](const QString& token) {
            return tokenRequest(_http, sandbox,
                                queryOf({{"grant_type", QStringLiteral("refresh_token")},
                                         {"refresh_token", token}}),
                                basic(sandbox));
        };
        const Answer second = refresh(r1);
        QCOMPARE(second.status, 200);
        const QString r2 = second.json()[QStringLiteral("refresh_token")].toString();
        QVERIFY(!r2.isEmpty() && r2 != r1);

        const Answer reused = refresh(r1);
        QCOMPARE(reused.status, 400);
        QCOMPARE(reused.json(),
                 (QJsonObject{{QStringLiteral("reason"), QStringLiteral("Invalid Token!")},
                              {QStringLiteral("error"), QStringLiteral("invalid_request")}}));
        QCOMPARE(refresh(r2).status, 200);

        const QString access = second.json()[QStringLiteral("access_token")].toString();
        QCOMPARE(
            _http.get(at(sandbox, QStringLiteral("/v2/users")), {{"Authorization", bearer(access)}})
                .status,
            200);
    }

    void restChecksTheBearerToken() {
        ZoomSandbox sandbox;
        QVERIFY(sandbox.isReady());
        const QUrl users = at(sandbox, QStringLiteral("/v2/users"));
        const QString token = sandbox.issueAccessToken();
        QCOMPARE(_http.get(users, {{"Authorization", bearer(token)}}).status, 200);
        const QJsonObject invalid{
            {QStringLiteral("code"), 124},
            {QStringLiteral("message"), QStringLiteral("Invalid access token.")}};
        QCOMPARE(_http.get(users).status, 401);
        QCOMPARE(_http.get(users).json(), invalid);
        QCOMPARE(_http.get(users, {{"Authorization", "Bearer made-up"}}).status, 401);
        QVERIFY(sandbox.expireAllTokens());
        QCOMPARE(_http.get(users, {{"Authorization", bearer(token)}}).json(), invalid);

        ZoomSandbox shortLived(
            {QStringLiteral("empty"), {QStringLiteral("--token-lifetime"), QStringLiteral("0")}});
        QVERIFY(shortLived.isReady());
        const QString expired = shortLived.issueAccessToken();
        QCOMPARE(_http
                     .get(at(shortLived, QStringLiteral("/v2/users")),
                          {{"Authorization", bearer(expired)}})
                     .status,
                 401);
    }

    void recordingsWindowIsClampedAndPaged() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("catalogue.json"));
        QFile catalogue(path);
        QVERIFY(catalogue.open(QIODevice::WriteOnly));
        catalogue.write(QJsonDocument(catalogueJson()).toJson());
        catalogue.close();
        ZoomSandbox sandbox({path, {}});
        QVERIFY(sandbox.isReady());
        const QByteArray auth = bearer(sandbox.issueAccessToken());

        QStringList topics;
        QString token;
        int requests = 0;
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
            QCOMPARE(json[QStringLiteral("total_records")].toInt(), 4);
            QCOMPARE(json[QStringLiteral("page_size")].toInt(), 2);
            for (const QJsonValue& meeting : json[QStringLiteral("meetings")].toArray()) {
                topics << meeting[QStringLiteral("topic")].toString();
                QVERIFY(meeting[QStringLiteral("id")].isDouble());
            }
            token = json[QStringLiteral("next_page_token")].toString();
            ++requests;
        } while (!token.isEmpty() && requests < 5);
        QCOMPARE(requests, 2);
        QCOMPARE(topics, (QStringList{QStringLiteral("2024-02-15"), QStringLiteral("2024-02-10"),
                                      QStringLiteral("2024-02-01"), QStringLiteral("2024-01-20")}));

        const Answer other = _http.get(at(sandbox, QStringLiteral("/v2/users/u2/recordings"),
                                          queryOf({{"from", QStringLiteral("2024-02-01")},
                                                   {"to", QStringLiteral("2024-02-01")}})),
                                       {{"Authorization", auth}});
        const QJsonObject file =
            other.json()[QStringLiteral("meetings")][0][QStringLiteral("recording_files")][0]
                .toObject();
        QCOMPARE(file[QStringLiteral("file_size")].toInteger(), kFileSize);
        QCOMPARE(file[QStringLiteral("download_url")].toString(),
                 sandbox.baseUrl().toString() + QStringLiteral("/rec/download/file-a"));
        QCOMPARE(file[QStringLiteral("recording_type")].toString(),
                 u"shared_screen_with_speaker_view");
    }

    void catalogueFieldsAreServedVerbatim() {
        ZoomSandbox sandbox({QStringLiteral("empty"), {}});
        QVERIFY(sandbox.isReady());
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
        const Answer answer = _http.get(at(sandbox, QStringLiteral("/v2/meetings/7/recordings")),
                                        {{"Authorization", bearer(sandbox.issueAccessToken())}});
        QCOMPARE(answer.status, 200);
        const QJsonObject meeting = answer.json();
        QCOMPARE(meeting[QStringLiteral("total_size")], QJsonValue(QStringLiteral("2048")));
        QVERIFY(!meeting.contains(QStringLiteral("topic")));
        QVERIFY(!meeting.contains(QStringLiteral("uuid")));
        QVERIFY(!meeting.contains(QStringLiteral("_omit")));
        const QJsonObject served = meeting[QStringLiteral("recording_files")][0].toObject();
        QCOMPARE(served[QStringLiteral("file_type")].toString(), u"m4a");
        QCOMPARE(served[QStringLiteral("file_size")].toString(), u"12 MB");
        QVERIFY(!served.contains(QStringLiteral("recording_type")));
        // An id with URL delimiters stays reachable through its download_url.
        QVERIFY(served[QStringLiteral("download_url")].toString().endsWith(
            u"/rec/download/f%2F1%20%3F"));
    }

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
        QVERIFY(sandbox.issueAccessToken().isEmpty()); // the 503
        const QString token = sandbox.issueAccessToken();
        QVERIFY(!token.isEmpty());
        const Answer users =
            _http.get(at(sandbox, QStringLiteral("/v2/users")), {{"Authorization", bearer(token)}});
        QCOMPARE(users.status, 400);
        QCOMPARE(users.json()[QStringLiteral("code")].toInt(), 4711);
        QVERIFY(sandbox.reset());
        QCOMPARE(
            _http.get(at(sandbox, QStringLiteral("/v2/users")), {{"Authorization", bearer(token)}})
                .status,
            200);
    }

    void benchPagesHoldAtMost300() {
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
        const QJsonObject first = page[QStringLiteral("meetings")][0].toObject();
        const Answer meeting =
            _http.get(at(sandbox, QStringLiteral("/v2/meetings/%1/recordings")
                                      .arg(first[QStringLiteral("id")].toInteger())),
                      {{"Authorization", auth}});
        QCOMPARE(meeting.json()[QStringLiteral("uuid")], first[QStringLiteral("uuid")]);
    }

    void meetingLookup_data() {
        QTest::addColumn<QByteArray>("segment");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("uuid");
        const QString latest = QStringLiteral("qR3xT0bWQ2eJ8k1mZ5vN7A==");
        QTest::newRow("numeric id: latest instance") << QByteArray("85746382910") << 200 << latest;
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
        const Answer answer =
            _http.get(encodedAt(sandbox, "/v2/meetings/" + segment + "/recordings"),
                      {{"Authorization", bearer(sandbox.issueAccessToken())}});
        QCOMPARE(answer.status, status);
        if (status == 200) {
            QCOMPARE(answer.json()[QStringLiteral("uuid")].toString(), uuid);
            QCOMPARE(answer.json()[QStringLiteral("id")].toInteger(), 85746382910LL);
            const QJsonArray files = answer.json()[QStringLiteral("recording_files")].toArray();
            QVERIFY(!files.isEmpty());
            QVERIFY(files[0][QStringLiteral("download_url")].toString().startsWith(
                sandbox.baseUrl().toString() + QStringLiteral("/rec/download/")));
        } else {
            QCOMPARE(answer.json()[QStringLiteral("code")].toInt(), 3301);
        }
    }

    void cdnServesRanges_data() {
        QTest::addColumn<QByteArray>("range");
        QTest::addColumn<int>("status");
        QTest::addColumn<qint64>("start");
        QTest::addColumn<qint64>("length");
        QTest::newRow("whole file") << QByteArray() << 200 << qint64(0) << kFileSize;
        QTest::newRow("resume from 4000")
            << QByteArray("bytes=4000-") << 206 << qint64(4000) << kFileSize - 4000;
        QTest::newRow("closed range")
            << QByteArray("bytes=10-19") << 206 << qint64(10) << qint64(10);
        QTest::newRow("suffix") << QByteArray("bytes=-100") << 206 << kFileSize - 100
                                << qint64(100);
        QTest::newRow("last byte") << "bytes=" + QByteArray::number(kFileSize - 1) + '-' << 206
                                   << kFileSize - 1 << qint64(1);
        QTest::newRow("at the end")
            << "bytes=" + QByteArray::number(kFileSize) + '-' << 416 << qint64(0) << qint64(0);
    }
    void cdnServesRanges() {
        QFETCH(QByteArray, range);
        QFETCH(int, status);
        QFETCH(qint64, start);
        QFETCH(qint64, length);
        const FileSetup setup = fileSetup();
        QVERIFY(setup.cdnUrl.isValid());
        QCOMPARE(setup.cdnUrl.port(), setup.sandbox->cdnUrl().port());

        const Answer answer =
            _http.get(setup.cdnUrl,
                      range.isEmpty() ? Http::HeaderPairs{} : Http::HeaderPairs{{"Range", range}});
        QCOMPARE(answer.status, status);
        if (status == 416) {
            QCOMPARE(answer.header("content-range"), "bytes */" + QByteArray::number(kFileSize));
            return;
        }
        QCOMPARE(answer.header("content-type"), QByteArray("application/octet-stream"));
        QCOMPARE(answer.header("content-length").toLongLong(), length);
        if (status == 206) {
            QCOMPARE(answer.header("content-range"), "bytes " + QByteArray::number(start) + '-' +
                                                         QByteArray::number(start + length - 1) +
                                                         '/' + QByteArray::number(kFileSize));
        }
        QVERIFY(answer.body == ZoomSandbox::expectedBytes(QStringLiteral("file-a"), start, length));
        if (status == 200) {
            QCOMPARE(QCryptographicHash::hash(answer.body, QCryptographicHash::Sha256).toHex(),
                     ZoomSandbox::expectedSha256(QStringLiteral("file-a"), kFileSize));
        }
    }

    void downloadNeedsTokenAndSignature() {
        const FileSetup setup = fileSetup();
        QVERIFY(setup.cdnUrl.isValid());
        ZoomSandbox& sandbox = *setup.sandbox;
        const QUrl download = at(sandbox, QStringLiteral("/rec/download/file-a"));
        QCOMPARE(_http.get(download).status, 401);
        QCOMPARE(_http.get(download).json()[QStringLiteral("code")].toInt(), 124);
        QUrl withQueryToken = download;
        withQueryToken.setQuery(queryOf({{"access_token", setup.token}}));
        QCOMPARE(_http.get(withQueryToken).status, 302);
        QCOMPARE(_http
                     .get(at(sandbox, QStringLiteral("/rec/download/nope")),
                          {{"Authorization", bearer(setup.token)}})
                     .status,
                 404);

        QUrl tampered = setup.cdnUrl;
        QUrlQuery query(tampered);
        query.removeQueryItem(QStringLiteral("exp"));
        query.addQueryItem(QStringLiteral("exp"), QStringLiteral("99999999999"));
        tampered.setQuery(query);
        QCOMPARE(_http.get(tampered).status, 403);

        QVERIFY(sandbox.reset());
        QCOMPARE(_http.get(setup.cdnUrl, {{"Authorization", bearer(setup.token)}}).status, 200);
        const QJsonArray log = sandbox.requestLog();
        QCOMPARE(log.size(), 1);
        QCOMPARE(log[0][QStringLiteral("port")].toString(), u"cdn");
        QVERIFY(log[0][QStringLiteral("authorization_present")].toBool());
    }

    void faultAppliesExactlyTimes() {
        const FileSetup setup = fileSetup();
        QVERIFY(setup.cdnUrl.isValid());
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
        QList<int> logged;
        for (const QJsonValue& entry : setup.sandbox->requestLog()) {
            logged << entry[QStringLiteral("status")].toInt();
        }
        QCOMPARE(logged, (QList<int>{429, 429, 206, 200}));
    }

    void faultKinds_data() {
        QTest::addColumn<QJsonObject>("fault");
        QTest::addColumn<QByteArray>("range");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("contentRange");
        QTest::addColumn<qint64>("bodyStart");
        QTest::addColumn<qint64>("bodyLength");
        QTest::addColumn<bool>("broken");
        const auto cdn = [](std::initializer_list<QPair<QString, QJsonValue>> fields) {
            QJsonObject fault{{QStringLiteral("route"), QStringLiteral("cdn")},
                              {QStringLiteral("times"), 1}};
            for (const auto& [key, value] : fields) {
                fault.insert(key, value);
            }
            return fault;
        };
        QTest::newRow("drop after 4000 bytes")
            << cdn({{QStringLiteral("drop_after_bytes"), 4000}}) << QByteArray() << 200
            << QByteArray() << qint64(0) << qint64(4000) << true;
        QTest::newRow("ignore range")
            << cdn({{QStringLiteral("ignore_range"), true}}) << QByteArray("bytes=4000-") << 200
            << QByteArray() << qint64(0) << kFileSize << false;
        QTest::newRow("wrong content range") << cdn({{QStringLiteral("wrong_content_range"), true}})
                                             << QByteArray("bytes=4000-") << 206
                                             << "bytes 2000-" + QByteArray::number(kFileSize - 1) +
                                                    '/' + QByteArray::number(kFileSize)
                                             << qint64(2000) << kFileSize - 2000 << false;
        QTest::newRow("slow body")
            << cdn({{QStringLiteral("slow_body_bytes_per_sec"), 20'000'000}}) << QByteArray() << 200
            << QByteArray() << qint64(0) << kFileSize << false;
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
        const FileSetup setup = fileSetup();
        QVERIFY(setup.cdnUrl.isValid());
        QVERIFY(setup.sandbox->addFault(fault));
        const Answer answer = rawGet(setup.cdnUrl, range);
        QCOMPARE(answer.status, status);
        QCOMPARE(answer.header("content-range"), contentRange);
        QCOMPARE(answer.error != QNetworkReply::NoError, broken);
        QCOMPARE(answer.body.size(), bodyLength);
        QVERIFY(answer.body ==
                ZoomSandbox::expectedBytes(QStringLiteral("file-a"), bodyStart, bodyLength));
        // Used up: the next request is answered normally.
        const Answer next = _http.get(setup.cdnUrl, {{"Range", "bytes=4000-"}});
        QCOMPARE(next.status, 206);
        QCOMPARE(next.body.size(), kFileSize - 4000);
    }

    void pageFaults_data() {
        QTest::addColumn<QJsonObject>("fault");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<int>("code");
        QTest::newRow("users forbidden")
            << QJsonObject{{QStringLiteral("route"), QStringLiteral("users")},
                           {QStringLiteral("forbidden"), true}}
            << 400 << QByteArray("application/json") << 4711;
        QTest::newRow("html error page")
            << QJsonObject{{QStringLiteral("route"), QStringLiteral("users")},
                           {QStringLiteral("html_error_page"), true},
                           {QStringLiteral("times"), 1}}
            << 200 << QByteArray("text/html") << 0;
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
        const QString token = sandbox.issueAccessToken();
        QVERIFY(sandbox.addFault(fault));
        const Answer answer =
            _http.get(at(sandbox, QStringLiteral("/v2/users")), {{"Authorization", bearer(token)}});
        QCOMPARE(answer.status, status);
        QVERIFY(answer.header("content-type").startsWith(contentType));
        QCOMPARE(answer.json()[QStringLiteral("code")].toInt(), code);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("unknown route")));
        QVERIFY(
            !sandbox.addFault(QJsonObject{{QStringLiteral("route"), QStringLiteral("nowhere")}}));
    }

    void logHoldsNoTokenValues() {
        const FileSetup setup = fileSetup();
        QVERIFY(setup.cdnUrl.isValid());
        ZoomSandbox& sandbox = *setup.sandbox;
        const QByteArray verifier = "log-verifier-0123456789-0123456789-0123456789";
        const QString code = authorize(_http, sandbox, QString::fromLatin1(s256(verifier)));
        const Answer tokens =
            tokenRequest(_http, sandbox,
                         queryOf({{"grant_type", QStringLiteral("authorization_code")},
                                  {"code", code},
                                  {"redirect_uri", kRedirect},
                                  {"code_verifier", QString::fromLatin1(verifier)}}),
                         basic(sandbox));
        QCOMPARE(tokens.status, 200);
        const QString access = tokens.json()[QStringLiteral("access_token")].toString();
        const QString refresh = tokens.json()[QStringLiteral("refresh_token")].toString();
        QCOMPARE(tokenRequest(_http, sandbox,
                              queryOf({{"grant_type", QStringLiteral("refresh_token")},
                                       {"refresh_token", refresh}}),
                              basic(sandbox))
                     .status,
                 200);
        QUrl download = at(sandbox, QStringLiteral("/rec/download/file-a"));
        download.setQuery(queryOf({{"access_token", access}}));
        QCOMPARE(_http.get(download).status, 302);
        QCOMPARE(
            _http.get(at(sandbox, QStringLiteral("/v2/users")), {{"Authorization", bearer(access)}})
                .status,
            200);

        const QJsonArray log = sandbox.requestLog();
        QVERIFY(log.size() >= 6);
        const QByteArray text = QJsonDocument(log).toJson();
        for (const QString& secret :
             {setup.token, access, refresh, code, QString::fromLatin1(verifier),
              sandbox.clientSecret(), QString::fromLatin1(basic(sandbox).mid(6))}) {
            QVERIFY2(!text.contains(secret.toUtf8()), qPrintable(secret));
        }
        qint64 previous = 0;
        for (const QJsonValue& entry : log) {
            QVERIFY(entry[QStringLiteral("seq")].toInteger() > previous); // arrival order
            previous = entry[QStringLiteral("seq")].toInteger();
        }
        const QJsonObject last = log.last().toObject();
        QCOMPARE(last[QStringLiteral("path")].toString(), u"/v2/users");
        QVERIFY(last[QStringLiteral("authorization_present")].toBool());
    }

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
        QHash<qint64, QStringList> uuidsById;
        QSet<QString> topics;
        QSet<QString> types;
        bool fileless = false;
        qint64 largest = 0;
        for (const QJsonValue& user : users) {
            QDate to(2025, 3, 31);
            for (int window = 0; window < 40; ++window) {
                // As the client does it: 31 March gives 3 March, not 28 February.
                const QDate from =
                    QDate(to.year(), to.month(), 1).addMonths(-1).addDays(to.day() - 1);
                const QUrl url = at(sandbox,
                                    QStringLiteral("/v2/users/%1/recordings")
                                        .arg(user[QStringLiteral("id")].toString()),
                                    queryOf({{"from", from.toString(Qt::ISODate)},
                                             {"to", to.toString(Qt::ISODate)},
                                             {"page_size", QStringLiteral("300")}}));
                const QJsonObject page = _http.get(url, {{"Authorization", auth}}).json();
                QVERIFY(page[QStringLiteral("next_page_token")].toString().isEmpty());
                // Three empty windows in a row would end a client's search early.
                QVERIFY(window >= 36 || !page[QStringLiteral("meetings")].toArray().isEmpty());
                for (const QJsonValue& meeting : page[QStringLiteral("meetings")].toArray()) {
                    uuidsById[meeting[QStringLiteral("id")].toInteger()]
                        << meeting[QStringLiteral("uuid")].toString();
                    topics << meeting[QStringLiteral("topic")].toString();
                    const QJsonArray files = meeting[QStringLiteral("recording_files")].toArray();
                    fileless = fileless || files.isEmpty();
                    for (const QJsonValue& file : files) {
                        types << file[QStringLiteral("recording_type")].toString();
                        largest = std::max(largest, file[QStringLiteral("file_size")].toInteger());
                    }
                }
                to = from;
            }
        }
        QVERIFY(uuidsById.value(85746382910LL).contains(QStringLiteral("/ajXp112QmuoKj4854875==")));
        QVERIFY(topics.contains(QStringLiteral("   ")));
        QVERIFY(std::any_of(topics.cbegin(), topics.cend(), [](const QString& t) {
            return t.contains(u'/') && t.contains(u':') && t.contains(u'?') && t.contains(u'"');
        }));
        QVERIFY(fileless);
        QCOMPARE(largest, 3LL * 1024 * 1024 * 1024);
        for (const char* type :
             {"shared_screen_with_speaker_view", "shared_screen_with_gallery_view", "speaker_view",
              "gallery_view", "shared_screen", "audio_only", "audio_transcript", "chat_file",
              "timeline", "closed_caption", "poll", "summary"}) {
            QVERIFY2(types.contains(QString::fromLatin1(type)), type);
        }
    }
};

STOWLINE_TEST(TestZoomSandbox)
#include "test_zoom_sandbox.moc"
