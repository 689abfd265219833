// Tests of the shared HTTP client against the Zoom sandbox on 127.0.0.1:
// query encoding, redirects and the Authorization rule, hooks, streamed bodies
// with back-pressure, short bodies, time-outs and the error kinds.

#include "base/clock.h"
#include "net/curl_multi.h"
#include "net/http_client.h"
#include "support/await.h"
#include "support/test_registry.h"
#include "support/zoom_sandbox_fixture.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace std::chrono_literals;
using stowline::Clock;
using stowline::HttpBodyStream;
using stowline::HttpClient;
using stowline::HttpError;
using stowline::HttpErrorKind;
using stowline::HttpRequest;
using stowline::HttpResponse;
using stowline::ManualClock;
using stowline::ResponseType;
using stowline::test::await;
using stowline::test::ZoomSandbox;

// HttpErrorKind has a QString toString of its own, which Qt Test cannot print.
#define QCOMPARE_KIND(actual, expected) QCOMPARE(toString(actual), toString(expected))

namespace {

constexpr qint64 kSmall = 1000;
constexpr qint64 kMid = 1024 * 1024;
constexpr qint64 kBig = 64 * 1024 * 1024;

QJsonObject catalogue() {
    auto file = [](const char* id, qint64 size) {
        return QJsonObject{{QStringLiteral("id"), QString::fromLatin1(id)},
                           {QStringLiteral("file_type"), QStringLiteral("MP4")},
                           {QStringLiteral("file_size"), size}};
    };
    return QJsonObject{
        {QStringLiteral("users"),
         QJsonArray{QJsonObject{{QStringLiteral("id"), QStringLiteral("u1")}}}},
        {QStringLiteral("meetings"),
         QJsonArray{QJsonObject{
             {QStringLiteral("user"), QStringLiteral("u1")},
             {QStringLiteral("id"), 111},
             {QStringLiteral("topic"), QStringLiteral("Files")},
             {QStringLiteral("start_time"), QStringLiteral("2024-03-05T10:00:00Z")},
             {QStringLiteral("recording_files"),
              QJsonArray{file("f-small", kSmall), file("f-mid", kMid), file("f-big", kBig)}}}}}};
}

HttpError expectError(QCoro::Task<HttpResponse> task) {
    try {
        await(std::move(task));
    } catch (const HttpError& error) {
        return error;
    }
    throw std::runtime_error("the request did not fail");
}

HttpError expectReadError(HttpBodyStream& stream) {
    try {
        await(stream.readAll());
    } catch (const HttpError& error) {
        return error;
    }
    throw std::runtime_error("the stream did not fail");
}

// A port on 127.0.0.1 that nothing listens on.
quint16 closedPort() {
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    const quint16 port = server.serverPort();
    server.close();
    return port;
}

// Error hooks used below; member coroutines, as the client's header asks.
class Resender {
public:
    explicit Resender(HttpClient& client)
        : _client(client) {}
    QCoro::Task<std::optional<HttpResponse>> onError(const HttpError& error, HttpRequest request) {
        ++calls;
        if (error.status() != 500 || request.extra.value(QStringLiteral("resent")).toBool()) {
            co_return std::nullopt;
        }
        request.extra.insert(QStringLiteral("resent"), true);
        co_return co_await _client.send(request);
    }
    int calls = 0;

private:
    HttpClient& _client;
};

} // namespace

class TestHttpClient : public QObject {
    Q_OBJECT

    std::unique_ptr<ZoomSandbox> _sandbox;
    QByteArray _bearer;

    QUrl at(const QString& path) const {
        QUrl url = _sandbox->baseUrl();
        url.setPath(path);
        return url;
    }
    QUrl fileUrl(const QString& id) const { return at(QStringLiteral("/rec/download/") + id); }
    HttpRequest fileRequest(const QString& id) const {
        HttpRequest request(fileUrl(id));
        request.setHeader("Authorization", _bearer);
        request.responseType = ResponseType::Stream;
        return request;
    }
    QJsonArray log() { return _sandbox->requestLog(); }

private slots:
    void initTestCase() {
        _sandbox = std::make_unique<ZoomSandbox>(ZoomSandbox::Options{QStringLiteral("empty"), {}});
        QVERIFY(_sandbox->isReady());
        QVERIFY(_sandbox->setCatalogue(catalogue()));
        const QString token = _sandbox->issueAccessToken();
        QVERIFY(!token.isEmpty());
        _bearer = "Bearer " + token.toUtf8();
    }

    void init() { QVERIFY(_sandbox->reset()); }

    void queryItemsAreEncodedWhole() {
        HttpClient client(Clock::system(), HttpClient::Options{_sandbox->baseUrl()});
        HttpRequest request(QUrl(QStringLiteral("/v2/users")));
        request.query = {{QStringLiteral("status"), QStringLiteral("active")},
                         {QStringLiteral("page_size"), QStringLiteral("300")},
                         {QStringLiteral("odd"), QStringLiteral("a+b c&d=é/%20")}};
        request.setHeader("Authorization", _bearer);
        const HttpResponse response = await(client.send(request));
        QCOMPARE(response.status, 200);
        QVERIFY(QJsonDocument::fromJson(response.body).object().contains(u"users"));

        const QJsonArray entries = log();
        QCOMPARE(entries.size(), 1);
        const QJsonObject query = entries[0][QStringLiteral("query")].toObject();
        QCOMPARE(entries[0][QStringLiteral("path")].toString(), u"/v2/users");
        QCOMPARE(query[QStringLiteral("status")].toString(), u"active");
        QCOMPARE(query[QStringLiteral("odd")].toString(), QStringLiteral("a+b c&d=é/%20"));
    }

    void redirectToAnotherOriginDropsAuthorization() {
        HttpClient client(Clock::system());
        HttpRequest request(fileUrl(QStringLiteral("f-small")));
        request.setHeader("Authorization", _bearer);
        const HttpResponse response = await(client.send(request));
        QCOMPARE(response.status, 200);
        QCOMPARE(response.body, ZoomSandbox::expectedBytes(QStringLiteral("f-small"), 0, kSmall));
        QCOMPARE(response.url.port(), _sandbox->cdnUrl().port());

        const QJsonArray entries = log();
        QCOMPARE(entries.size(), 2);
        QCOMPARE(entries[0][QStringLiteral("port")].toString(), u"main");
        QCOMPARE(entries[0][QStringLiteral("status")].toInt(), 302);
        QVERIFY(entries[0][QStringLiteral("authorization_present")].toBool());
        QCOMPARE(entries[1][QStringLiteral("port")].toString(), u"cdn");
        QCOMPARE(entries[1][QStringLiteral("status")].toInt(), 200);
        QVERIFY(!entries[1][QStringLiteral("authorization_present")].toBool());
    }

    void redirectOnTheSameOriginKeepsAuthorization() {
        QVERIFY(_sandbox->addFault(QJsonObject{
            {QStringLiteral("route"), QStringLiteral("users")},
            {QStringLiteral("status"), 302},
            {QStringLiteral("headers"),
             QJsonObject{{QStringLiteral("Location"), QStringLiteral("/v2/users?page_size=1")}}},
            {QStringLiteral("times"), 1}}));
        HttpClient client(Clock::system());
        const HttpResponse response =
            await(client.get(at(QStringLiteral("/v2/users")), {}, {{"Authorization", _bearer}}));
        QCOMPARE(response.status, 200);
        const QJsonArray entries = log();
        QCOMPARE(entries.size(), 2);
        QVERIFY(entries[1][QStringLiteral("authorization_present")].toBool());
        QCOMPARE(entries[1][QStringLiteral("query")][QStringLiteral("page_size")].toString(), u"1");
    }

    void tooManyRedirectsFail() {
        QVERIFY(_sandbox->addFault(
            QJsonObject{{QStringLiteral("route"), QStringLiteral("users")},
                        {QStringLiteral("status"), 302},
                        {QStringLiteral("headers"),
                         QJsonObject{{QStringLiteral("Location"), QStringLiteral("/v2/users")}}}}));
        HttpClient client(Clock::system());
        const HttpError error = expectError(client.get(at(QStringLiteral("/v2/users"))));
        QCOMPARE_KIND(error.kind(), HttpErrorKind::BadResponse);
        QCOMPARE(error.status(), 302);
        QCOMPARE(log().size(), HttpClient::kMaxRedirects + 1);
    }

    void refusedStatusCarriesStatusHeadersAndBody() {
        QVERIFY(_sandbox->addFault(
            QJsonObject{{QStringLiteral("route"), QStringLiteral("users")},
                        {QStringLiteral("status"), 500},
                        {QStringLiteral("headers"),
                         QJsonObject{{QStringLiteral("X-Trace"), QStringLiteral("t-1")}}},
                        {QStringLiteral("body"), QStringLiteral("{\"message\":\"boom\"}")}}));
        HttpClient client(Clock::system());
        const HttpError error = expectError(
            client.get(at(QStringLiteral("/v2/users")), {}, {{"Authorization", _bearer}}));
        QCOMPARE_KIND(error.kind(), HttpErrorKind::BadResponse);
        QCOMPARE(error.status(), 500);
        QCOMPARE(error.header("x-trace"), QByteArray("t-1"));
        QCOMPARE(error.body(), QByteArray("{\"message\":\"boom\"}"));
        QVERIFY(!error.message().contains(QString::fromUtf8(_bearer.mid(7))));
    }

    void refusedConnectionIsAConnectionError() {
        HttpClient client(Clock::system());
        QUrl url(QStringLiteral("http://127.0.0.1/v2/users?access_token=secret"));
        url.setPort(closedPort());
        const HttpError error = expectError(client.get(url));
        QCOMPARE_KIND(error.kind(), HttpErrorKind::ConnectionError);
        QCOMPARE(error.status(), 0);
        QVERIFY(!error.message().contains(u"secret"));
    }

    void receiveTimeoutOnTheInjectedClock() {
        QVERIFY(_sandbox->addFault(QJsonObject{{QStringLiteral("route"), QStringLiteral("users")},
                                               {QStringLiteral("delay_ms"), 3000},
                                               {QStringLiteral("times"), 1}}));
        ManualClock clock;
        HttpClient client(clock, HttpClient::Options{{}, 0ms, 0ms, 30s});
        const HttpError error = expectError(client.get(at(QStringLiteral("/v2/users"))));
        QCOMPARE_KIND(error.kind(), HttpErrorKind::ReceiveTimeout);
        QVERIFY(clock.sleeps().contains(30s));
    }

    void shortRealReceiveTimeout() {
        QVERIFY(_sandbox->addFault(QJsonObject{{QStringLiteral("route"), QStringLiteral("users")},
                                               {QStringLiteral("delay_ms"), 5000},
                                               {QStringLiteral("times"), 1}}));
        HttpClient client(Clock::system());
        HttpRequest request(at(QStringLiteral("/v2/users")));
        request.receiveTimeout = 200ms;
        const HttpError error = expectError(client.send(request));
        QCOMPARE_KIND(error.kind(), HttpErrorKind::ReceiveTimeout);
    }

    void steadyBodyDoesNotTimeOut() {
        // The receive time-out is the longest pause, not the whole transfer:
        // about 2.4 s of body at 50 kB/s, in small steps, under a 1 s limit.
        QVERIFY(_sandbox->addFault(QJsonObject{{QStringLiteral("route"), QStringLiteral("cdn")},
                                               {QStringLiteral("slow_body_bytes_per_sec"), 50000},
                                               {QStringLiteral("times"), 1}}));
        HttpClient client(Clock::system());
        HttpRequest request = fileRequest(QStringLiteral("f-mid"));
        request.setHeader("Range", "bytes=" + QByteArray::number(kMid - 120000) + "-");
        request.receiveTimeout = 1s;
        const HttpResponse response = await(client.send(request));
        QCOMPARE(response.status, 206);
        QCOMPARE(await(response.stream->readAll()).size(), 120000);
    }

    void sendTimeoutWhenTheServerStopsReading() {
        // A server that accepts and never reads: the upload stalls once the
        // socket buffers are full.
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        QList<QTcpSocket*> accepted;
        connect(&server, &QTcpServer::newConnection, this, [&] {
            while (auto* socket = server.nextPendingConnection()) {
                socket->setReadBufferSize(1);
                accepted.append(socket);
            }
        });
        ManualClock clock;
        HttpClient client(clock);
        HttpRequest request(
            QUrl(QStringLiteral("http://127.0.0.1:%1/upload").arg(server.serverPort())), "POST");
        request.body = QByteArray(256 * 1024 * 1024, 'x');
        request.sendTimeout = 10s;
        const HttpError error = expectError(client.send(request));
        QCOMPARE_KIND(error.kind(), HttpErrorKind::SendTimeout);
    }

    void connectTimeoutWhenNoConnectionCompletes() {
        // A listening socket whose accept queue is full: further connection
        // attempts stay unanswered.
        const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
        QVERIFY(listener >= 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        QCOMPARE(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        QCOMPARE(::listen(listener, 0), 0);
        socklen_t length = sizeof address;
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
        const quint16 port = ntohs(address.sin_port);
        std::vector<std::unique_ptr<QTcpSocket>> fillers;
        for (int i = 0; i < 4; ++i) {
            fillers.push_back(std::make_unique<QTcpSocket>());
            fillers.back()->connectToHost(QHostAddress::LocalHost, port);
        }
        QTest::qWait(200);

        ManualClock clock;
        HttpClient client(clock);
        HttpRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(port)));
        request.connectTimeout = 10s;
        const HttpError error = expectError(client.send(request));
        ::close(listener);
        QCOMPARE_KIND(error.kind(), HttpErrorKind::ConnectionTimeout);
    }

    void endedExchangesAreFreedWhileTheirWatchdogsSleep() {
        // The time-out watchdogs sleep for as long as their limit: an exchange
        // that ended must not wait for them to let go of its easy handle and
        // read buffer (a long queue of files once kept hundreds of megabytes
        // that way).
        HttpClient client(Clock::system(), HttpClient::Options{{}, 60s, 60s, 60s});
        const int before = stowline::detail::ExchangeState::alive();
        for (int i = 0; i < 5; ++i) {
            HttpResponse streamed = await(client.send(fileRequest(QStringLiteral("f-mid"))));
            QCOMPARE(streamed.status, 200);
            QCOMPARE(await(streamed.stream->readAll()).size(), kMid);
            const HttpResponse whole = await(
                client.get(at(QStringLiteral("/v2/users")), {}, {{"Authorization", _bearer}}));
            QCOMPARE(whole.status, 200);
        }
        QTRY_COMPARE_WITH_TIMEOUT(stowline::detail::ExchangeState::alive(), before, 2000);
    }

    void streamedBodyIsReadAtTheCallersPace() {
        HttpClient client(Clock::system());
        const HttpResponse response = await(client.send(fileRequest(QStringLiteral("f-big"))));
        QCOMPARE(response.status, 200);
        HttpBodyStream& stream = *response.stream;
        QCOMPARE(stream.expectedLength(), std::optional<qint64>(kBig));

        QCryptographicHash hash(QCryptographicHash::Sha256);
        QByteArray block = await(stream.read());
        QVERIFY(!block.isEmpty());
        QVERIFY(block.size() <= HttpBodyStream::kDefaultBlockSize);
        hash.addData(block);
        // A slow consumer: the reply must not take in the rest of the file meanwhile.
        QTest::qWait(500);
        QVERIFY2(stream.bufferedBytes() <= 4 * HttpClient::kStreamReadBufferSize,
                 qPrintable(QString::number(stream.bufferedBytes())));
        qint64 total = block.size();
        while (!(block = await(stream.read())).isEmpty()) {
            QVERIFY(block.size() <= HttpBodyStream::kDefaultBlockSize);
            total += block.size();
            hash.addData(block);
        }
        QCOMPARE(total, kBig);
        QCOMPARE(stream.bytesRead(), kBig);
        QVERIFY(stream.atEnd());
        QCOMPARE(hash.result().toHex(), ZoomSandbox::expectedSha256(QStringLiteral("f-big"), kBig));
    }

    void rangeAnswerIsStreamedFromItsOffset() {
        HttpClient client(Clock::system());
        HttpRequest request = fileRequest(QStringLiteral("f-mid"));
        request.setHeader("Range", "bytes=4000-");
        const HttpResponse response = await(client.send(request));
        QCOMPARE(response.status, 206);
        QCOMPARE(response.stream->expectedLength(), std::optional<qint64>(kMid - 4000));
        QCOMPARE(await(response.stream->readAll()),
                 ZoomSandbox::expectedBytes(QStringLiteral("f-mid"), 4000, kMid - 4000));
        QCOMPARE(log().last()[QStringLiteral("range")].toString(), u"bytes=4000-");
    }

    void rangePastTheEndIsRefused() {
        HttpClient client(Clock::system());
        HttpRequest request = fileRequest(QStringLiteral("f-small"));
        request.setHeader("Range", "bytes=" + QByteArray::number(kSmall) + "-");
        const HttpError error = expectError(client.send(request));
        QCOMPARE_KIND(error.kind(), HttpErrorKind::BadResponse);
        QCOMPARE(error.status(), 416);
    }

    void shortBody_data() {
        QTest::addColumn<bool>("streamed");
        QTest::newRow("streamed") << true;
        QTest::newRow("whole") << false;
    }
    void shortBody() {
        QFETCH(bool, streamed);
        QVERIFY(_sandbox->addFault(QJsonObject{{QStringLiteral("route"), QStringLiteral("cdn")},
                                               {QStringLiteral("drop_after_bytes"), 100000}}));
        HttpClient client(Clock::system());
        HttpRequest request = fileRequest(QStringLiteral("f-mid"));
        if (!streamed) {
            request.responseType = ResponseType::Bytes;
            const HttpError error = expectError(client.send(request));
            QCOMPARE_KIND(error.kind(), HttpErrorKind::ConnectionError);
            QCOMPARE(error.status(), 200);
            return;
        }
        const HttpResponse response = await(client.send(request));
        const HttpError error = expectReadError(*response.stream);
        QCOMPARE_KIND(error.kind(), HttpErrorKind::ConnectionError);
        QVERIFY(response.stream->bytesRead() < kMid);
        // Every byte handed out is a byte of the file.
        QVERIFY(response.stream->bytesRead() >= 100000 || response.stream->bytesRead() == 0);
    }

    void answerCutOnAKeptAliveConnectionIsNeverTakenAsWhole_data() {
        QTest::addColumn<bool>("streamed");
        QTest::newRow("streamed") << true;
        QTest::newRow("whole") << false;
    }
    void answerCutOnAKeptAliveConnectionIsNeverTakenAsWhole() {
        // The network stack may send the request again by itself on a new
        // connection: the outcome is an error or the exact body, never less.
        QFETCH(bool, streamed);
        HttpClient client(Clock::system());
        for (int round = 0; round < 5; ++round) {
            QCOMPARE(await(client.send(fileRequest(QStringLiteral("f-small")))).status, 200);
            QVERIFY(_sandbox->addFault(QJsonObject{{QStringLiteral("route"), QStringLiteral("cdn")},
                                                   {QStringLiteral("drop_after_bytes"), 5000},
                                                   {QStringLiteral("times"), 1}}));
            HttpRequest request = fileRequest(QStringLiteral("f-mid"));
            if (!streamed) {
                request.responseType = ResponseType::Bytes;
            }
            QByteArray body;
            try {
                const HttpResponse response = await(client.send(request));
                body = streamed ? await(response.stream->readAll()) : response.body;
            } catch (const HttpError& error) {
                QCOMPARE_KIND(error.kind(), HttpErrorKind::ConnectionError);
                continue;
            }
            QCOMPARE(body.size(), kMid);
            QVERIFY(body == ZoomSandbox::expectedBytes(QStringLiteral("f-mid"), 0, kMid));
        }
    }

    void shortBodyMessage() {
        HttpClient client(Clock::system());
        // A kept-alive connection to the CDN first, then an answer cut short on it.
        QCOMPARE(await(client.send(fileRequest(QStringLiteral("f-small")))).status, 200);
        QVERIFY(_sandbox->addFault(QJsonObject{{QStringLiteral("route"), QStringLiteral("cdn")},
                                               {QStringLiteral("drop_after_bytes"), 5000},
                                               {QStringLiteral("times"), 1}}));
        const HttpResponse response = await(client.send(fileRequest(QStringLiteral("f-mid"))));
        const HttpError error = expectReadError(*response.stream);
        QCOMPARE_KIND(error.kind(), HttpErrorKind::ConnectionError);
        QVERIFY(response.stream->bytesRead() < kMid);
    }

    void cancelledStream() {
        HttpClient client(Clock::system());
        const HttpResponse response = await(client.send(fileRequest(QStringLiteral("f-big"))));
        QVERIFY(!await(response.stream->read()).isEmpty());
        response.stream->cancel();
        const HttpError error = expectReadError(*response.stream);
        QCOMPARE_KIND(error.kind(), HttpErrorKind::Cancelled);
    }

    void requestHooksRunInOrderAndMayAnswer() {
        HttpClient client(Clock::system());
        QStringList trace;
        client.addRequestHook(
            [&trace](HttpRequest& request) -> QCoro::Task<std::optional<HttpResponse>> {
                trace << QStringLiteral("first");
                request.setHeader("X-Seen", "1");
                return [](HttpRequest&) -> QCoro::Task<std::optional<HttpResponse>> {
                    co_return std::nullopt;
                }(request);
            });
        client.addRequestHook(
            [&trace](HttpRequest& request) -> QCoro::Task<std::optional<HttpResponse>> {
                trace << QStringLiteral("second:") + QString::fromLatin1(request.header("x-seen"));
                return []() -> QCoro::Task<std::optional<HttpResponse>> {
                    HttpResponse answer;
                    answer.status = 299;
                    answer.body = "from the hook";
                    co_return answer;
                }();
            });
        const HttpResponse response = await(client.get(at(QStringLiteral("/v2/users"))));
        QCOMPARE(response.status, 299);
        QCOMPARE(response.body, QByteArray("from the hook"));
        QCOMPARE(trace, (QStringList{QStringLiteral("first"), QStringLiteral("second:1")}));
        QCOMPARE(log().size(), 0);
    }

    void errorHookMayResend() {
        QVERIFY(_sandbox->addFault(QJsonObject{{QStringLiteral("route"), QStringLiteral("users")},
                                               {QStringLiteral("status"), 500},
                                               {QStringLiteral("times"), 1}}));
        HttpClient client(Clock::system());
        Resender resender(client);
        client.addErrorHook([&resender](const HttpError& error, const HttpRequest& request) {
            return resender.onError(error, request);
        });
        const HttpResponse response =
            await(client.get(at(QStringLiteral("/v2/users")), {}, {{"Authorization", _bearer}}));
        QCOMPARE(response.status, 200);
        QCOMPARE(resender.calls, 1);
        QCOMPARE(log().size(), 2);
    }

    void errorHookMayPassTheFailureOn() {
        QVERIFY(_sandbox->addFault(QJsonObject{{QStringLiteral("route"), QStringLiteral("users")},
                                               {QStringLiteral("status"), 500}}));
        HttpClient client(Clock::system());
        Resender resender(client);
        client.addErrorHook([&resender](const HttpError& error, const HttpRequest& request) {
            return resender.onError(error, request);
        });
        const HttpError error = expectError(client.get(at(QStringLiteral("/v2/users"))));
        QCOMPARE(error.status(), 500);
        QCOMPARE(resender.calls, 2); // the request and its one resend
        QCOMPARE(log().size(), 2);
    }

    void postWithoutBodyCarriesItsQuery() {
        HttpClient client(Clock::system());
        const QByteArray basic =
            "Basic " + (_sandbox->clientId() + u':' + _sandbox->clientSecret()).toUtf8().toBase64();
        const HttpResponse response = await(
            client.post(at(QStringLiteral("/oauth/token")),
                        {{QStringLiteral("grant_type"), QStringLiteral("account_credentials")},
                         {QStringLiteral("account_id"), _sandbox->accountId()}},
                        {{"Authorization", basic}}));
        QCOMPARE(response.status, 200);
        QVERIFY(!QJsonDocument::fromJson(response.body)
                     .object()
                     .value(QStringLiteral("access_token"))
                     .toString()
                     .isEmpty());
    }
};

STOWLINE_TEST(TestHttpClient)

#include "test_http_client.moc"
