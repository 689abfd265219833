// Tests of the HTTP client's own transport against a scripted server on
// 127.0.0.1: kept-alive connections reused, chunked bodies, answers cut
// short, and a kept-alive connection the server closed as the next request
// went out.

#include "base/clock.h"
#include "net/http_client.h"
#include "support/await.h"
#include "support/test_registry.h"

#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QQueue>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using stowline::Clock;
using stowline::HttpClient;
using stowline::HttpError;
using stowline::HttpErrorKind;
using stowline::HttpRequest;
using stowline::HttpResponse;
using stowline::ResponseType;
using stowline::test::await;

// HttpErrorKind has a QString toString of its own, which Qt Test cannot print.
#define QCOMPARE_KIND(actual, expected) QCOMPARE(toString(actual), toString(expected))

namespace {

// What the server does with the next request it reads.
struct Answer {
    QByteArray bytes;   // sent as they are
    bool close = false; // closes the connection after sending
};

// Reads requests (head and Content-Length body) on every connection and
// answers each with the next scripted answer.
class ScriptedServer : public QObject {
public:
    ScriptedServer() {
        _server.listen(QHostAddress::LocalHost);
        connect(&_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = _server.nextPendingConnection()) {
                ++connections;
                _sockets.append(socket);
                auto* buffer = new QByteArray;
                connect(socket, &QObject::destroyed, this, [buffer] { delete buffer; });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                connect(socket, &QTcpSocket::readyRead, this,
                        [this, socket, buffer] { take(socket, *buffer); });
            }
        });
    }

    QUrl url(const QString& path = QStringLiteral("/")) const {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(_server.serverPort()).arg(path));
    }
    void script(Answer answer) { _answers.enqueue(std::move(answer)); }
    void closeAll() {
        for (const auto& socket : std::as_const(_sockets)) {
            if (socket) {
                socket->disconnectFromHost();
            }
        }
    }
    int openSockets() const {
        return int(std::count_if(_sockets.begin(), _sockets.end(), [](const auto& socket) {
            return socket && socket->state() == QAbstractSocket::ConnectedState;
        }));
    }

    int connections = 0;
    QList<QByteArray> requestLines;

private:
    void take(QTcpSocket* socket, QByteArray& buffer) {
        buffer += socket->readAll();
        while (true) {
            const qsizetype end = buffer.indexOf("\r\n\r\n");
            if (end < 0) {
                return;
            }
            qint64 length = 0;
            for (const QByteArray& line : buffer.left(end).split('\n')) {
                if (line.toLower().startsWith("content-length:")) {
                    length = line.mid(15).trimmed().toLongLong();
                }
            }
            if (buffer.size() < end + 4 + length) {
                return;
            }
            requestLines.append(buffer.left(buffer.indexOf("\r\n")));
            buffer.remove(0, end + 4 + length);
            const Answer answer = _answers.isEmpty() ? Answer{} : _answers.dequeue();
            socket->write(answer.bytes);
            if (answer.close) {
                socket->disconnectFromHost();
                return;
            }
        }
    }

    QTcpServer _server;
    QQueue<Answer> _answers;
    QList<QPointer<QTcpSocket>> _sockets;
};

QByteArray ok(const QByteArray& body, const QByteArray& extraHeaders = {}) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n" +
           extraHeaders + "\r\n" + body;
}

HttpRequest requestFor(const QUrl& url, bool streamed, QByteArray method = "GET") {
    HttpRequest request(url, std::move(method));
    request.responseType = streamed ? ResponseType::Stream : ResponseType::Bytes;
    return request;
}

// The body, read whole or streamed; throws HttpError.
QByteArray bodyOf(HttpClient& client, const HttpRequest& request) {
    const HttpResponse response = await(client.send(request), 10000);
    return response.stream ? await(response.stream->readAll(), 10000) : response.body;
}

HttpError failureOf(HttpClient& client, const HttpRequest& request) {
    try {
        bodyOf(client, request);
    } catch (const HttpError& error) {
        return error;
    }
    throw std::runtime_error("the request did not fail");
}

} // namespace

class TestHttpTransport : public QObject {
    Q_OBJECT

private slots:
    // Whole answers and streamed bodies (downloads) share kept-alive
    // connections.
    void keptAliveConnectionsAreReused_data() {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("keptAlive");
        QTest::newRow("HTTP/1.1") << ok("hello") << true;
        QTest::newRow("Connection: close") << ok("hello", "Connection: close\r\n") << false;
        QTest::newRow("HTTP/1.0") << QByteArray("HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello")
                                  << false;
        QTest::newRow("HTTP/1.0 keep-alive")
            << QByteArray("HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nContent-Length: "
                          "5\r\n\r\nhello")
            << true;
    }
    void keptAliveConnectionsAreReused() {
        QFETCH(QByteArray, answer);
        QFETCH(bool, keptAlive);
        ScriptedServer server;
        HttpClient client(Clock::system());
        // Whole, streamed, whole, whole.
        for (int i = 0; i < 4; ++i) {
            server.script({answer, !keptAlive});
            QCOMPARE(bodyOf(client, requestFor(server.url(), i == 1)), QByteArray("hello"));
        }
        QCOMPARE(server.requestLines.size(), 4);
        QCOMPARE(server.connections, keptAlive ? 1 : 4);
        QCOMPARE(client.idleConnectionCount(), keptAlive ? 1 : 0);
    }

    void chunkedBodies_data() {
        QTest::addColumn<QByteArray>("chunks");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("streamed");
        const QByteArray big(300 * 1024, 'x');
        for (const bool streamed : {false, true}) {
            const char* mode = streamed ? "streamed" : "whole";
            QTest::addRow("two chunks, %s", mode)
                << QByteArray("5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n") << QByteArray("hello world")
                << streamed;
            QTest::addRow("extensions and trailer, %s", mode)
                << QByteArray("5;name=value\r\nhello\r\n0\r\nX-Check: 1\r\n\r\n")
                << QByteArray("hello") << streamed;
            QTest::addRow("upper-case size, %s", mode) << QByteArray("A\r\n0123456789\r\n0\r\n\r\n")
                                                       << QByteArray("0123456789") << streamed;
            QTest::addRow("empty body, %s", mode)
                << QByteArray("0\r\n\r\n") << QByteArray() << streamed;
            QTest::addRow("large chunk, %s", mode)
                << QByteArray(QByteArray::number(big.size(), 16) + "\r\n" + big + "\r\n0\r\n\r\n")
                << big << streamed;
        }
    }
    void chunkedBodies() {
        QFETCH(QByteArray, chunks);
        QFETCH(QByteArray, body);
        QFETCH(bool, streamed);
        ScriptedServer server;
        server.script({"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + chunks});
        server.script({ok("next")});
        HttpClient client(Clock::system());
        QCOMPARE(bodyOf(client, requestFor(server.url(), streamed)), body);
        // The body ended exactly where the chunks did: the connection serves the next request.
        QCOMPARE(bodyOf(client, requestFor(server.url(), false)), QByteArray("next"));
        QCOMPARE(server.connections, 1);
    }

    void answersCutShortAreErrors_data() {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<HttpErrorKind>("kind");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("streamed");
        for (const bool streamed : {false, true}) {
            const char* mode = streamed ? "streamed" : "whole";
            QTest::addRow("body shorter than its length, %s", mode)
                << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" +
                              QByteArray(1000, 'x'))
                << HttpErrorKind::ConnectionError << 200 << streamed;
            QTest::addRow("chunked body without its last chunk, %s", mode)
                << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n")
                << HttpErrorKind::ConnectionError << 200 << streamed;
            QTest::addRow("chunk cut in its middle, %s", mode)
                << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n100\r\nabc")
                << HttpErrorKind::ConnectionError << 200 << streamed;
            QTest::addRow("malformed chunk size, %s", mode)
                << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc")
                << HttpErrorKind::BadResponse << 200 << streamed;
        }
        QTest::newRow("closed before any answer")
            << QByteArray() << HttpErrorKind::ConnectionError << 0 << false;
        QTest::newRow("closed within the head") << QByteArray("HTTP/1.1 200 OK\r\nContent-")
                                                << HttpErrorKind::BadResponse << 0 << false;
        QTest::newRow("not HTTP") << QByteArray("SSH-2.0-OpenSSH\r\n\r\n")
                                  << HttpErrorKind::BadResponse << 0 << false;
    }
    void answersCutShortAreErrors() {
        QFETCH(QByteArray, answer);
        QFETCH(HttpErrorKind, kind);
        QFETCH(int, status);
        QFETCH(bool, streamed);
        ScriptedServer server;
        server.script({answer, true});
        HttpClient client(Clock::system());
        const HttpError error = failureOf(client, requestFor(server.url(), streamed));
        QCOMPARE_KIND(error.kind(), kind);
        QCOMPARE(error.status(), status);
        QCOMPARE(client.idleConnectionCount(), 0);
    }

    void keptAliveConnectionClosedByTheServer_data() {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<bool>("sentAgain");
        QTest::newRow("GET") << QByteArray("GET") << true;
        QTest::newRow("PUT") << QByteArray("PUT") << true;
        QTest::newRow("POST") << QByteArray("POST") << false;
    }
    void keptAliveConnectionClosedByTheServer() {
        // The server takes the second request on the kept-alive connection
        // and closes it without an answer, as a server does that closes an
        // idle connection just as a request arrives.
        QFETCH(QByteArray, method);
        QFETCH(bool, sentAgain);
        ScriptedServer server;
        server.script({ok("first")});
        server.script({QByteArray(), true});
        server.script({ok("again")});
        HttpClient client(Clock::system());
        QCOMPARE(bodyOf(client, requestFor(server.url(), false)), QByteArray("first"));
        HttpRequest request = requestFor(server.url(QStringLiteral("/second")), false, method);
        request.body = "data";
        if (sentAgain) {
            QCOMPARE(bodyOf(client, request), QByteArray("again"));
            QCOMPARE(server.requestLines.size(), 3);
            QCOMPARE(server.requestLines.last(), method + " /second HTTP/1.1");
            QCOMPARE(server.connections, 2);
        } else {
            QCOMPARE_KIND(failureOf(client, request).kind(), HttpErrorKind::ConnectionError);
            QCOMPARE(server.requestLines.size(), 2);
        }
    }

    void idleConnectionClosedByTheServerIsNotUsed() {
        ScriptedServer server;
        server.script({ok("first")});
        server.script({ok("second")});
        HttpClient client(Clock::system());
        QCOMPARE(bodyOf(client, requestFor(server.url(), false)), QByteArray("first"));
        QCOMPARE(client.idleConnectionCount(), 1);
        server.closeAll();
        QTRY_COMPARE(server.openSockets(), 0);
        QCOMPARE(bodyOf(client, requestFor(server.url(), false)), QByteArray("second"));
        QCOMPARE(server.connections, 2);
    }

    void tlsServerIsVerified_data() {
        QTest::addColumn<bool>("trusted");
        QTest::addColumn<bool>("redirectToPlain");
        QTest::newRow("certificate of a trusted issuer") << true << false;
        QTest::newRow("self-made certificate") << false << false;
        // The rest of the exchange would travel readable: refused.
        QTest::newRow("redirect to plain http") << true << true;
    }
    void tlsServerIsVerified() {
        QFETCH(bool, trusted);
        QFETCH(bool, redirectToPlain);
        ScriptedServer plain;
        plain.script({ok("plain answer")});
        const QByteArray answer =
            redirectToPlain ? "HTTP/1.1 302 Found\r\nLocation: " + plain.url().toEncoded() +
                                  "\r\nContent-Length: 0\r\n\r\n"
                            : ok("secret-free answer");
        // A certificate for 127.0.0.1, made for this test.
        const QString openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
        if (openssl.isEmpty()) {
            QSKIP("openssl is needed to make a certificate");
        }
        QTemporaryDir dir;
        QProcess make;
        make.start(openssl,
                   {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                    QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-days"),
                    QStringLiteral("1"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
                    QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1"),
                    QStringLiteral("-keyout"), dir.filePath(QStringLiteral("key.pem")),
                    QStringLiteral("-out"), dir.filePath(QStringLiteral("cert.pem"))});
        QVERIFY(make.waitForFinished(60000));
        QCOMPARE(make.exitCode(), 0);
        QFile keyFile(dir.filePath(QStringLiteral("key.pem")));
        QFile certFile(dir.filePath(QStringLiteral("cert.pem")));
        QVERIFY(keyFile.open(QIODevice::ReadOnly) && certFile.open(QIODevice::ReadOnly));
        const QSslCertificate certificate(certFile.readAll());
        const QSslKey key(keyFile.readAll(), QSsl::Rsa);
        QVERIFY(!certificate.isNull() && !key.isNull());

        QSslServer server;
        QSslConfiguration serverConfig = QSslConfiguration::defaultConfiguration();
        serverConfig.setLocalCertificate(certificate);
        serverConfig.setPrivateKey(key);
        server.setSslConfiguration(serverConfig);
        QVERIFY(server.listen(QHostAddress::LocalHost));
        connect(&server, &QTcpServer::pendingConnectionAvailable, this, [&server, answer] {
            while (QTcpSocket* socket = server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [socket, answer] {
                    if (socket->readAll().contains("\r\n\r\n")) {
                        socket->write(answer);
                    }
                });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });

        HttpClient::Options options;
        if (trusted) {
            options.caCertificates = certificate.toPem();
        }
        HttpClient client(Clock::system(), options);
        const QUrl url(QStringLiteral("https://127.0.0.1:%1/").arg(server.serverPort()));
        std::optional<HttpError> failure;
        QByteArray body;
        try {
            body = bodyOf(client, HttpRequest(url));
        } catch (const HttpError& error) {
            failure = error;
        }
        if (redirectToPlain) {
            QVERIFY(failure);
            QCOMPARE_KIND(failure->kind(), HttpErrorKind::BadResponse);
            QVERIFY2(failure->message().contains(u"insecure"), qPrintable(failure->message()));
            QCOMPARE(plain.requestLines.size(), 0);
        } else if (trusted) {
            QVERIFY2(!failure, failure ? qPrintable(failure->message()) : "");
            QCOMPARE(body, QByteArray("secret-free answer"));
            QCOMPARE(client.idleConnectionCount(), 1);
        } else {
            QVERIFY(failure);
            QCOMPARE_KIND(failure->kind(), HttpErrorKind::ConnectionError);
        }
    }

    // A server that never answers, or keeps an answer alive a byte at a time,
    // does not hold a request for ever; a whole answer is held in memory only
    // up to the cap.
    void silentServerEndsAtTheDefaultReceiveLimit() {
        ScriptedServer server;
        server.script({QByteArray()}); // reads the request, says nothing
        stowline::ManualClock clock;
        HttpClient client(clock);
        const HttpError error = failureOf(client, HttpRequest(server.url()));
        QCOMPARE_KIND(error.kind(), HttpErrorKind::ReceiveTimeout);
        QVERIFY(clock.sleeps().contains(std::chrono::milliseconds(std::chrono::seconds(60))));
    }

    void tricklingAnswerEndsAtTheDeadline() {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        QTimer trickle;
        QList<QPointer<QTcpSocket>> sockets;
        connect(&server, &QTcpServer::newConnection, this, [&] {
            while (QTcpSocket* socket = server.nextPendingConnection()) {
                sockets.append(socket);
                socket->write("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n");
            }
        });
        connect(&trickle, &QTimer::timeout, this, [&] {
            for (const auto& socket : std::as_const(sockets)) {
                if (socket) {
                    socket->write("x");
                }
            }
        });
        trickle.start(5);
        stowline::ManualClock clock;
        HttpClient client(clock);
        HttpRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(server.serverPort())));
        request.receiveTimeout = std::chrono::milliseconds(0); // only the deadline applies
        request.totalTimeout = std::chrono::seconds(30);
        const HttpError error = failureOf(client, request);
        QCOMPARE_KIND(error.kind(), HttpErrorKind::ReceiveTimeout);
    }

    void wholeAnswerAboveTheCapIsRefused_data() {
        QTest::addColumn<bool>("streamed");
        QTest::newRow("whole") << false;
        QTest::newRow("streamed: no cap") << true;
    }
    void wholeAnswerAboveTheCapIsRefused() {
        QFETCH(bool, streamed);
        ScriptedServer server;
        const QByteArray body(HttpClient::kMaxWholeBody + 1024, 'b');
        server.script({ok(body)});
        HttpClient client(Clock::system());
        const HttpRequest request = requestFor(server.url(), streamed);
        if (streamed) {
            QCOMPARE(bodyOf(client, request).size(), body.size());
        } else {
            const HttpError error = failureOf(client, request);
            QVERIFY2(error.message().contains(u"too large"), qPrintable(error.message()));
        }
    }

    void headerWithALineBreakIsRefused() {
        ScriptedServer server;
        HttpClient client(Clock::system());
        HttpRequest request(server.url());
        request.setHeader("X-Name", "value\r\nX-Injected: 1");
        QCOMPARE_KIND(failureOf(client, request).kind(), HttpErrorKind::Unknown);
        QCOMPARE(server.requestLines.size(), 0);
    }
};

STOWLINE_TEST(TestHttpTransport)
#include "test_http_transport.moc"
