/*
 * Talks to a running ZoomSandbox over real connections and hands each reply back as plain values.
 * Http sends a request, blocks in a local event loop and copies the reply into an Answer; rawGet
 * fills the same type from a bare socket. The builders make the addresses, queries and
 * Authorization values those two take. authorize and fileSetup chain several requests and report
 * failure through an empty result instead of an assertion, so the calling test has to check what
 * it got.
 */
#pragma once

// Helpers shared by the tests of tools/zoom_sandbox: a synchronous HTTP client
// that does not follow redirects, a raw-socket GET, and small builders.

#include "support/zoom_sandbox_fixture.h"

#include <QCryptographicHash>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>

#include <memory>

namespace stowline::test::sandbox_http {

// A reply copied out of Qt's network objects, so it stays usable after they are gone. A status of
// 0 means that no HTTP status was received.
struct Answer {
    int status = 0;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QHash<QByteArray, QByteArray> headers; // lower-case names
    QByteArray body;
    // A body that is not a JSON object gives an empty object, so looking up a number in an HTML
    // page yields 0.
    QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
    QByteArray header(const char* name) const { return headers.value(QByteArray(name)); }
};

// A synchronous HTTP client that does not follow redirects.
class Http {
public:
    using HeaderPairs = QList<QPair<QByteArray, QByteArray>>;

    // Keeps an application or system proxy from standing between the test and the local server.
    Http() { _network.setProxy(QNetworkProxy::NoProxy); }

    Answer send(const QByteArray& method, const QUrl& url, const HeaderPairs& headers = {},
                const QByteArray& body = {}) {
        QNetworkRequest request(url);
        // Qt 6 follows redirects by default; the tests need the 302 itself and its Location
        // header.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                             QNetworkRequest::ManualRedirectPolicy);
        for (const auto& [name, value] : headers) {
            request.setRawHeader(name, value);
        }
        QNetworkReply* reply = _network.sendCustomRequest(request, method, body);
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        // The loop is the timer's context object, so a timer still pending when send returns goes
        // away with the loop.
        QTimer::singleShot(15000, &loop, &QEventLoop::quit);
        loop.exec();
        Answer answer;
        answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        answer.error = reply->error();
        for (const auto& [name, value] : reply->rawHeaderPairs()) {
            // HTTP header names are case-insensitive; storing them in lower case lets header() use
            // a plain hash look-up.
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
inline Answer rawGet(const QUrl& url, const QByteArray& range) {
    QTcpSocket socket;
    socket.connectToHost(url.host(), quint16(url.port()));
    Answer answer;
    // A failure to connect, a time-out included, is reported as a refused connection with status
    // 0.
    if (!socket.waitForConnected(5000)) {
        answer.error = QNetworkReply::ConnectionRefusedError;
        return answer;
    }
    // The request line takes only path and query, still percent-encoded. "Connection: close" makes
    // the server end the connection after its answer, which is what ends the read loop below.
    QByteArray request = "GET " + url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority) +
                         " HTTP/1.1\r\nHost: " + url.host().toLatin1() +
                         "\r\nConnection: close\r\n";
    if (!range.isEmpty()) {
        request += "Range: " + range + "\r\n";
    }
    socket.write(request + "\r\n");
    QByteArray received;
    // The five seconds limit each wait for data, not the whole transfer. Bytes that came in just
    // before the disconnect are collected by the readAll after the loop.
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(5000)) {
        received += socket.readAll();
    }
    received += socket.readAll();
    const qsizetype end = received.indexOf("\r\n\r\n");
    const QList<QByteArray> lines = received.left(end).split('\n');
    // "HTTP/1.1 206 Partial Content" split at blanks gives 206 as its second part; value() makes a
    // missing part an empty one, hence 0.
    answer.status = lines.value(0).split(' ').value(1).toInt();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        // Only the first colon separates name and value, so a value may hold colons itself;
        // trimming also removes the carriage return left by the split.
        const qsizetype colon = lines[i].indexOf(':');
        answer.headers.insert(lines[i].left(colon).trimmed().toLower(),
                              lines[i].mid(colon + 1).trimmed());
    }
    answer.body = received.mid(end + 4);
    // 4000 bytes received under a Content-Length of 1048579 count as a broken transfer. Without
    // that header the limit is 0 and nothing is flagged.
    if (answer.body.size() < answer.header("content-length").toLongLong()) {
        answer.error = QNetworkReply::RemoteHostClosedError;
    }
    return answer;
}

// The path is taken as decoded text, so a percent sign in it becomes %25. Use encodedAt for a path
// that is already encoded.
inline QUrl at(const ZoomSandbox& sandbox, const QString& path, const QUrlQuery& query = {}) {
    QUrl url = sandbox.baseUrl();
    url.setPath(path);
    url.setQuery(query);
    return url;
}

// Joins encoded bytes, so "%252F" reaches the server unchanged. The path must begin with a slash.
inline QUrl encodedAt(const ZoomSandbox& sandbox, const QByteArray& encodedPath) {
    return QUrl::fromEncoded(sandbox.baseUrl().toEncoded() + encodedPath);
}

// An empty secret stands for the sandbox's own; pass another one to try a wrong secret.
inline QByteArray basic(const ZoomSandbox& sandbox, const QString& secret = {}) {
    return "Basic " +
           (sandbox.clientId() + u':' + (secret.isEmpty() ? sandbox.clientSecret() : secret))
               .toUtf8()
               .toBase64();
}

inline QByteArray bearer(const QString& token) {
    return "Bearer " + token.toLatin1();
}

// Values are percent-encoded before they are added: "s t&a=te" becomes "s%20t%26a%3Dte" and stays
// one item instead of splitting at the ampersand.
inline QUrlQuery queryOf(std::initializer_list<std::pair<const char*, QString>> items) {
    QUrlQuery query;
    for (const auto& [key, value] : items) {
        query.addQueryItem(QString::fromLatin1(key),
                           QString::fromUtf8(QUrl::toPercentEncoding(value)));
    }
    return query;
}

// The PKCE challenge for a verifier: the 32 bytes of the hash become 43 base64url characters
// without padding.
inline QByteArray s256(const QByteArray& verifier) {
    return QCryptographicHash::hash(verifier, QCryptographicHash::Sha256)
        .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

inline const QString kRedirect = QStringLiteral("https://stowline.example.com/oauth/callback");

// Runs /oauth/authorize and returns the code from the redirect.
inline QString authorize(Http& http, const ZoomSandbox& sandbox, const QString& challenge) {
    // The state holds a blank, an ampersand and an equals sign, so it only comes back whole if
    // both sides escape it properly.
    QUrlQuery query = queryOf({{"response_type", QStringLiteral("code")},
                               {"client_id", sandbox.clientId()},
                               {"redirect_uri", kRedirect},
                               {"scope", QStringLiteral("recording:read user:read:admin")},
                               {"state", QStringLiteral("s t&a=te")}});
    // An empty challenge runs the flow without PKCE.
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

// The fields travel in the query string; the POST body stays empty.
inline Answer tokenRequest(Http& http, const ZoomSandbox& sandbox, const QUrlQuery& fields,
                           const QByteArray& authorization) {
    return http.send("POST", at(sandbox, QStringLiteral("/oauth/token"), fields),
                     {{"Authorization", authorization}});
}

inline QJsonObject catalogueJson() {
    QJsonArray meetings;
    // Each day doubles as the meeting's topic, so a test can compare a listing's order directly.
    // The days lie before, inside and after the window 2024-01-15 to 2024-02-15.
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

// Must equal the file_size of "file-a" in catalogueJson().
inline constexpr qint64 kFileSize = 1024 * 1024 + 3;

// A sandbox with catalogueJson(), a token, and the signed CDN address of "file-a".
struct FileSetup {
    // Token and address are good only while this sandbox runs, so keep the whole struct alive
    // during the test.
    std::unique_ptr<ZoomSandbox> sandbox;
    QString token;
    QUrl cdnUrl;
};
// On failure cdnUrl stays empty, which callers test with isValid(). The requests made here land in
// the sandbox's log; reset() it before counting entries.
inline FileSetup fileSetup(Http& http) {
    FileSetup setup;
    setup.sandbox =
        std::make_unique<ZoomSandbox>(ZoomSandbox::Options{QStringLiteral("empty"), {}});
    if (!setup.sandbox->isReady() || !setup.sandbox->setCatalogue(catalogueJson())) {
        return setup;
    }
    setup.token = setup.sandbox->issueAccessToken();
    const Answer meeting =
        http.get(at(*setup.sandbox, QStringLiteral("/v2/meetings/4242/recordings")),
                 {{"Authorization", bearer(setup.token)}});
    const QUrl download(
        meeting.json()[QStringLiteral("recording_files")][0][QStringLiteral("download_url")]
            .toString());
    const Answer redirect = http.get(download, {{"Authorization", bearer(setup.token)}});
    if (redirect.status == 302) {
        setup.cdnUrl = QUrl::fromEncoded(redirect.header("location"));
    }
    return setup;
}

} // namespace stowline::test::sandbox_http
