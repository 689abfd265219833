// Tests of the HTTP client's transport (libcurl) against scripted servers on
// 127.0.0.1: kept-alive connections reused, answers cut short or framed two
// ways, a kept-alive connection the server closed as the next request went
// out, TLS checks, time-outs, endless interim answers, compression, a second
// batch of downloads, and logins answering Digest and Basic challenges.

#include "loopback_certificate.h"
#include "scripted_server.h"

#include "base/clock.h"
#include "net/curl_multi.h"
#include "net/http_client.h"
#include "support/await.h"
#include "support/test_registry.h"

#include <QCoroTimer>
#include <QCryptographicHash>
#include <QFile>
#include <QHash>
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

#include <zlib.h>

using stowline::Clock;
using stowline::HttpAuthScheme;
using stowline::HttpClient;
using stowline::HttpError;
using stowline::HttpErrorKind;
using stowline::HttpRequest;
using stowline::HttpResponse;
using stowline::ResponseType;
using stowline::detail::ExchangeState;
using stowline::test::Answer;
using stowline::test::await;
using stowline::test::ScriptedServer;

// HttpErrorKind has a QString toString of its own, which Qt Test cannot print.
#define QCOMPARE_KIND(actual, expected) QCOMPARE(toString(actual), toString(expected))

namespace {

// Content-Length is taken from the body's size, so the framing matches it: "hello" gives 5. Each
// line in extraHeaders must bring its own CRLF, because the blank line that ends the head follows
// it directly.
QByteArray ok(const QByteArray& body, const QByteArray& extraHeaders = {}) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n" +
           extraHeaders + "\r\n" + body;
}

// Chooses between the client's two ways of delivering a body: streamed hands back a stream to read
// from, whole collects the bytes in the response. The method is taken by value and moved into the
// request.
HttpRequest requestFor(const QUrl& url, bool streamed, QByteArray method = "GET") {
    HttpRequest request(url, std::move(method));
    request.responseType = streamed ? ResponseType::Stream : ResponseType::Bytes;
    return request;
}

// The body, read whole or streamed; throws HttpError.
QByteArray bodyOf(HttpClient& client, const HttpRequest& request) {
    // A transfer can fail before the response exists or later, while its stream is read. Both
    // awaits are in this function, so failureOf catches either kind. The response stays in a local
    // because its stream is read after send() has finished.
    const HttpResponse response = await(client.send(request), 10000);
    return response.stream ? await(response.stream->readAll(), 10000) : response.body;
}

// Turns an expected failure into a return value. A request that succeeds raises runtime_error
// instead, so a test cannot pass by comparing an error that never happened. Exceptions other than
// HttpError go through to the test.
HttpError failureOf(HttpClient& client, const HttpRequest& request) {
    try {
        bodyOf(client, request);
    } catch (const HttpError& error) {
        return error;
    }
    throw std::runtime_error("the request did not fail");
}

// The body, read in small blocks with a pause after each (a reader slower
// than the network, so the transfer pauses and resumes); throws HttpError.
QCoro::Task<QByteArray> readSlowly(HttpClient& client, HttpRequest request) {
    // The request is a by-value parameter, so it lives in the coroutine's frame even when the
    // caller passed a temporary. The client is only referenced and has to outlive the task.
    const HttpResponse response = co_await client.send(std::move(request));
    QByteArray body;
    while (true) {
        const QByteArray block = co_await response.stream->read(64 * 1024);
        // An empty block is taken as the end of the body, not as "nothing yet". A failure in
        // mid-transfer leaves through the co_await above as an exception.
        if (block.isEmpty()) {
            co_return body;
        }
        body += block;
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
    }
}

// The CRC-32 that gzip's trailer needs, bit by bit: the register starts as all ones and is
// inverted at the end, so empty data gives 0. zlib.h declares a crc32 with other parameters; calls
// in this namespace find this one.
quint32 crc32(const QByteArray& data) {
    quint32 crc = 0xffffffffu;
    for (const char c : data) {
        // Without the cast a byte of 0x80 or more would be sign-extended where char is signed, and
        // would flip the upper 24 bits of the register too.
        crc ^= quint8(c);
        for (int bit = 0; bit < 8; ++bit) {
            // 0u - (crc & 1u) is a mask without a branch: all ones when the lowest bit is set,
            // zero when it is not. The polynomial is thus applied only when a 1 is shifted out.
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
}

// Shifts the value instead of copying its memory, so the order does not depend on the host:
// 0x01020304 becomes the bytes 04 03 02 01.
QByteArray littleEndian(quint32 value) {
    QByteArray bytes(4, '\0');
    for (int i = 0; i < 4; ++i) {
        bytes[i] = char((value >> (8 * i)) & 0xff);
    }
    return bytes;
}

// HTTP's "deflate" (a zlib stream) and "gzip" codings of data.
QByteArray deflated(const QByteArray& data) {
    return qCompress(data).mid(4); // qCompress puts the length first
}
QByteArray gzipped(const QByteArray& data) {
    const QByteArray zlib = deflated(data);
    // A zlib stream is a 2-byte header, the raw deflate data and a 4-byte checksum. Taking size -
    // 6 bytes from index 2 leaves the raw data: of a 100-byte stream, the 94 bytes at 2 to 95.
    const QByteArray raw = zlib.mid(2, zlib.size() - 6);
    // The length 10 has to be given, since the gzip header holds zero bytes and a plain C string
    // would end at the first. The trailer is the CRC and then the size of the data before
    // compression, both little-endian.
    return QByteArray("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10) + raw +
           littleEndian(crc32(data)) + littleEndian(quint32(data.size()));
}

// `size` zero bytes in HTTP's "gzip" or "deflate" coding, compressed as they
// are made: a few hundred KB that inflate to hundreds of MB.
QByteArray compressedZeros(qint64 size, bool gzip) {
    // Zeroed because deflateInit2 reads the allocator fields; null there selects zlib's own
    // allocator.
    z_stream z{};
    // Adding 16 to the window bits makes zlib write a gzip header and trailer; MAX_WBITS alone
    // gives a zlib stream, which is what HTTP calls "deflate". A failed start returns an empty
    // array, which the caller has to check for.
    if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, gzip ? 16 + MAX_WBITS : MAX_WBITS, 9,
                     Z_DEFAULT_STRATEGY) != Z_OK) {
        return {};
    }
    QByteArray zeros(1024 * 1024, '\0');
    QByteArray out;
    QByteArray buffer(64 * 1024, Qt::Uninitialized);
    qint64 left = size;
    int flush = Z_NO_FLUSH;
    while (flush != Z_FINISH) {
        const qint64 n = std::min<qint64>(left, zeros.size());
        left -= n;
        // The last block must be passed with Z_FINISH so that the stream gets its end and
        // checksum. For 2.5 MB the passes take 1 MB, 1 MB and 0.5 MB, the third finishing. A size
        // of 0 makes one finishing pass without input and still yields a complete stream.
        flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        z.next_in = reinterpret_cast<Bytef*>(zeros.data());
        z.avail_in = uInt(n);
        // A full output buffer means that zlib may hold more, so deflate is called again with the
        // same flush value. Space left over shows that this block is used up, and only then may
        // next_in move to the next one.
        do {
            z.next_out = reinterpret_cast<Bytef*>(buffer.data());
            z.avail_out = uInt(buffer.size());
            deflate(&z, flush);
            out.append(buffer.constData(), buffer.size() - qsizetype(z.avail_out));
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    return out;
}

// key=value and key="quoted \"value\"" pairs of an Authorization header.
QHash<QByteArray, QByteArray> authParams(QByteArrayView text) {
    // Walks the text once with a single index: separators, key up to '=', then a quoted or a bare
    // value. For example, realm="a, b", qop=auth gives realm as "a, b" and qop as "auth", since a
    // comma inside quotes does not separate.
    QHash<QByteArray, QByteArray> params;
    qsizetype at = 0;
    while (at < text.size()) {
        while (at < text.size() && (text[at] == ' ' || text[at] == ',')) {
            ++at;
        }
        const qsizetype equals = text.indexOf('=', at);
        // Text with no further '=' is dropped, which also ends the loop after trailing separators.
        if (equals < 0) {
            break;
        }
        // Keys are stored in lower case, so lookups must use lower-case names.
        const QByteArray key = text.sliced(at, equals - at).trimmed().toByteArray().toLower();
        at = equals + 1;
        QByteArray value;
        if (at < text.size() && text[at] == '"') {
            ++at;
            while (at < text.size() && text[at] != '"') {
                // A backslash is skipped and the character after it taken as it is, even a quote:
                // "o\"brien\\x" is read as o"brien\x.
                if (text[at] == '\\' && at + 1 < text.size()) {
                    ++at;
                }
                value += text[at++];
            }
            // Steps over the closing quote. If the quote is never closed, the index ends one past
            // the text's size, and the outer loop's comparison stops there.
            ++at;
        } else {
            while (at < text.size() && text[at] != ',') {
                value += text[at++];
            }
        }
        // A key that appears twice keeps its last value. Trimming applies to quoted values as
        // well, so spaces at their ends are lost.
        params.insert(key, value.trimmed());
    }
    return params;
}

// Returns the first header of that name, ignoring case. Splitting at '\n' leaves a '\r' on each
// line, which trimmed() removes; the request line does not match a header's name. A missing header
// and an empty one both come back empty.
QByteArray headerOf(const QByteArray& head, QByteArrayView name) {
    for (const QByteArray& line : head.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.first(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0) {
            return line.mid(colon + 1).trimmed();
        }
    }
    return {};
}

} // namespace

// Qt Test runs each slot, once per row where a slot of the same name ending in _data adds rows.
// Servers and clients are locals of the test, so counts of connections and requests start at zero
// in each row. The peak kept by ExchangeState is the exception: it is static and has to be reset.
class TestHttpTransport : public QObject {
    Q_OBJECT

private slots:
    // Whole answers and streamed bodies (downloads) share kept-alive
    // connections.
    void keptAliveConnectionsAreReused_data() {
        // The answers carry the same five bytes and differ in how they say whether the connection
        // stays open. HTTP/1.1 keeps it unless told "close"; HTTP/1.0 closes it unless told
        // "keep-alive".
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("keptAlive");
        QTest::newRow("HTTP/1.1") << ok("hello") << true;
        QTest::newRow("chunked") << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: "
                                               "chunked\r\n\r\n3\r\nhel\r\n2\r\nlo\r\n0\r\n\r\n")
                                 << true;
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
            // The second field makes the server close the connection after the answer, so its
            // behaviour agrees with the header. The streamed request is the second of four, so the
            // third shows whether a connection comes back into use after a stream was read to its
            // end.
            server.script({answer, !keptAlive});
            QCOMPARE(bodyOf(client, requestFor(server.url(), i == 1)), QByteArray("hello"));
        }
        QCOMPARE(server.requestLines.size(), 4);
        // Four requests on one connection when it is kept, which then lies idle in the client;
        // otherwise a new connection each time and none left over.
        QCOMPARE(server.connections, keptAlive ? 1 : 4);
        QCOMPARE(client.idleConnectionCount(), keptAlive ? 1 : 0);
    }

    void answersCutShortAreErrors_data() {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<HttpErrorKind>("kind");
        // The status expected in the error: 200 when the head had arrived whole and only the body
        // failed, 0 when no complete head was read.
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
            // Chunk sizes are hexadecimal: 100 announces 256 bytes, of which 3 arrive before the
            // close.
            QTest::addRow("chunk cut in its middle, %s", mode)
                << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n100\r\nabc")
                << HttpErrorKind::ConnectionError << 200 << streamed;
            // "zz" is no hexadecimal number, so the answer itself is wrong and the kind is
            // BadResponse. The rows above break off a well-formed answer, which counts as
            // ConnectionError.
            QTest::addRow("malformed chunk size, %s", mode)
                << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc")
                << HttpErrorKind::BadResponse << 200 << streamed;
        }
        // The rows from here on fail before a body begins, so they run in one mode only. A close
        // before the first byte is a connection error; bytes that do not form a complete HTTP head
        // are a bad response.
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
        // A connection whose answer failed must not go back among the idle ones: leftover bytes
        // could be taken for the start of the next answer.
        QCOMPARE(client.idleConnectionCount(), 0);
    }

    void keptAliveConnectionClosedByTheServer_data() {
        QTest::addColumn<QByteArray>("method");
        // GET and PUT may be repeated without a different result, so the client sends them again
        // on a new connection. A POST might already have taken effect at the server, so its
        // failure is reported instead.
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
        // Answers are used in the order they are scripted: one to set up the kept-alive
        // connection, a close without a byte, and one for the repeated request. The POST row never
        // reaches the third.
        server.script({ok("first")});
        server.script({QByteArray(), true});
        server.script({ok("again")});
        HttpClient client(Clock::system());
        QCOMPARE(bodyOf(client, requestFor(server.url(), false)), QByteArray("first"));
        HttpRequest request = requestFor(server.url(QStringLiteral("/second")), false, method);
        request.body = "data";
        if (sentAgain) {
            QCOMPARE(bodyOf(client, request), QByteArray("again"));
            // The three requests are the first, the unanswered one and its repeat. The first two
            // shared a connection and the repeat opened another, hence two connections.
            QCOMPARE(server.requestLines.size(), 3);
            QCOMPARE(server.requestLines.last(), method + " /second HTTP/1.1");
            QCOMPARE(server.connections, 2);
        } else {
            QCOMPARE_KIND(failureOf(client, request).kind(), HttpErrorKind::ConnectionError);
            // Two requests in all: the POST reached the server once and was not repeated.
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
        // Waits, with the event loop running, until the sockets are gone on the server's side.
        // Unlike in the test above, the close thus comes before the next request is made, and the
        // client has to notice that its idle connection is dead.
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
        // The plain server has an answer ready, so a client that followed the redirect would
        // succeed and be noticed. That it received no request at all is checked at the end.
        plain.script({ok("plain answer")});
        const QByteArray answer =
            redirectToPlain ? "HTTP/1.1 302 Found\r\nLocation: " + plain.url().toEncoded() +
                                  "\r\nContent-Length: 0\r\n\r\n"
                            : ok("secret-free answer");
        QTemporaryDir dir;
        const auto made = stowline::test::makeLoopbackCertificate(dir.path());
        // Without a certificate the test is skipped rather than failed, since it depends on a tool
        // outside the program.
        if (made.isNull()) {
            QSKIP("openssl is needed to make a certificate");
        }
        const QSslCertificate certificate(made.certificatePem);
        const QSslKey key(made.keyPem, QSsl::Rsa);
        QVERIFY(!certificate.isNull() && !key.isNull());

        QSslServer server;
        QSslConfiguration serverConfig = QSslConfiguration::defaultConfiguration();
        serverConfig.setLocalCertificate(certificate);
        serverConfig.setPrivateKey(key);
        server.setSslConfiguration(serverConfig);
        QVERIFY(server.listen(QHostAddress::LocalHost));
        // QSslServer queues a socket as pending once its TLS handshake is done, so the handler
        // deals with encrypted connections only. The answer is captured by value because the inner
        // lambdas run after this one has returned.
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
        // The server uses the same certificate in each row; only the client's list of issuers
        // differs. Left out, the default applies, which does not know this certificate.
        if (trusted) {
            options.caCertificates = certificate.toPem();
        }
        HttpClient client(Clock::system(), options);
        const QUrl url(QStringLiteral("https://127.0.0.1:%1/").arg(server.serverPort()));
        // Whether the request fails depends on the row, so the error is kept here and judged below
        // instead of going through failureOf.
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
            // The refusal has to come before anything is sent: an error raised after contacting
            // the plain server would already have exposed the request.
            QCOMPARE(plain.requestLines.size(), 0);
        } else if (trusted) {
            QVERIFY2(!failure, failure ? qPrintable(failure->message()) : "");
            QCOMPARE(body, QByteArray("secret-free answer"));
            QCOMPARE(client.idleConnectionCount(), 1);
        } else {
            QVERIFY(failure);
            // A certificate that fails verification is reported as a failed connection, not as a
            // bad response, since no HTTP was exchanged.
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
        // The request sets no limit of its own, so the 60 seconds found among the clock's sleeps
        // are the client's default.
        QVERIFY(clock.sleeps().contains(std::chrono::milliseconds(std::chrono::seconds(60))));
    }

    void tricklingAnswerEndsAtTheDeadline() {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        QTimer trickle;
        // QPointer turns null when its socket is deleted, so the timer's handler can skip
        // connections that are gone.
        QList<QPointer<QTcpSocket>> sockets;
        connect(&server, &QTcpServer::newConnection, this, [&] {
            while (QTcpSocket* socket = server.nextPendingConnection()) {
                sockets.append(socket);
                // Promises 100000 bytes, of which the timer delivers one every 5 ms. The body
                // would take about 500 seconds, so only a time limit can end the request.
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
        // The deadline for the whole exchange is reported with the same kind as the receive limit.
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
        // Just 1 KB above the cap and honestly framed, so nothing but the cap can refuse it. The
        // same body must arrive in full when streamed.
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

    // A small compressed answer that inflates far beyond the cap: the cap
    // counts inflated bytes as curl makes them and ends the transfer there,
    // so the client never holds much more than the cap (a refusal's body,
    // read only in part, likewise).
    void inflationBombEndsAtTheCap_data() {
        QTest::addColumn<QByteArray>("coding");
        QTest::addColumn<int>("status");
        QTest::newRow("gzip") << QByteArray("gzip") << 200;
        QTest::newRow("deflate") << QByteArray("deflate") << 200;
        QTest::newRow("gzip refusal") << QByteArray("gzip") << 500;
    }
    void inflationBombEndsAtTheCap() {
        QFETCH(QByteArray, coding);
        QFETCH(int, status);
        // Inflates to four times the cap. The next check keeps the compressed form below 512 KB,
        // so a limit applied to Content-Length or to received bytes would not trip; only counting
        // inflated bytes does.
        const QByteArray bomb = compressedZeros(4 * HttpClient::kMaxWholeBody, coding == "gzip");
        QVERIFY(!bomb.isEmpty() && bomb.size() < 512 * 1024);
        ScriptedServer server;
        server.script(
            {"HTTP/1.1 " + QByteArray::number(status) + " X\r\nContent-Encoding: " + coding +
             "\r\nContent-Length: " + QByteArray::number(bomb.size()) + "\r\n\r\n" + bomb});
        HttpClient client(Clock::system());
        // The peak is shared by all exchanges in the process, so without this reset a larger body
        // from an earlier test would count against this one.
        ExchangeState::resetPeakPending();
        const HttpError error = failureOf(client, HttpRequest(server.url()));
        QCOMPARE_KIND(error.kind(), HttpErrorKind::BadResponse);
        if (status == 200) {
            QVERIFY2(error.message().contains(u"too large"), qPrintable(error.message()));
        } else {
            // For a refusal the server's status matters more than the size of its body: the error
            // carries 500 and need not mention the cap.
            QCOMPARE(error.status(), status);
        }
        const qint64 held = ExchangeState::peakPending();
        // The extra 1 MB allows for what is in flight when the cap is reached. A client that
        // inflated first and measured afterwards would hold four times the cap.
        QVERIFY2(held <= HttpClient::kMaxWholeBody + 1024 * 1024,
                 qPrintable(QStringLiteral("%1 bytes held").arg(held)));
    }

    // Framing that could be read two ways, or is not HTTP/1.1's, is refused,
    // and the connection it came on is not used again.
    void ambiguousFramingIsRefused_data() {
        QTest::addColumn<QByteArray>("answer");
        // By its length the body would be the five bytes "5\r\nhe", by its chunks "hello". Two
        // readers that choose differently would disagree on where the next answer starts.
        QTest::newRow("length and chunked")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nTransfer-Encoding: "
                          "chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n");
        // With length 5 the "!" would be left over as the start of the next answer; with 6 it
        // belongs to the body.
        QTest::newRow("two lengths") << QByteArray(
            "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nhello!");
        // Common number parsers accept "+5" and "0x5" as five, but a chunk size consists of
        // hexadecimal digits only, so neither form may pass.
        QTest::newRow("chunk size with a sign") << QByteArray(
            "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n+5\r\nhello\r\n0\r\n\r\n");
        QTest::newRow("chunk size with 0x") << QByteArray(
            "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0x5\r\nhello\r\n0\r\n\r\n");
        QTest::newRow("HTTP/1.2") << QByteArray(
            "HTTP/1.2 200 OK\r\nContent-Length: 5\r\n\r\nhello");
    }
    void ambiguousFramingIsRefused() {
        QFETCH(QByteArray, answer);
        ScriptedServer server;
        // The server is not told to close here. That the next request arrives on a second
        // connection is therefore the client's own decision to drop the first.
        server.script({answer});
        server.script({ok("next")});
        HttpClient client(Clock::system());
        const HttpError error = failureOf(client, HttpRequest(server.url()));
        QVERIFY2(error.kind() == HttpErrorKind::BadResponse, qPrintable(error.message()));
        QCOMPARE(bodyOf(client, HttpRequest(server.url())), QByteArray("next"));
        QCOMPARE(server.connections, 2);
    }

    // Interim answers are no progress: endless ones end at the head's size
    // limit, or at the receive time-out when they trickle.
    void endlessInterimAnswers_data() {
        QTest::addColumn<bool>("trickle");
        QTest::addColumn<HttpErrorKind>("kind");
        QTest::newRow("all at once") << false << HttpErrorKind::BadResponse;
        QTest::newRow("trickling") << true << HttpErrorKind::ReceiveTimeout;
    }
    void endlessInterimAnswers() {
        QFETCH(bool, trickle);
        QFETCH(HttpErrorKind, kind);
        // 25 bytes, so the 20000 copies of the row that sends them at once come to 500000 bytes of
        // heads without a final answer.
        const QByteArray interim = "HTTP/1.1 100 Continue\r\n\r\n";
        ScriptedServer server;
        server.script({trickle ? interim : interim.repeated(20000)});
        QTimer timer;
        connect(&timer, &QTimer::timeout, this, [&] {
            // Holds interim answers back until a request has arrived, so they are answers to it
            // and not bytes ahead of it.
            if (!server.requestLines.isEmpty()) {
                server.sendToAll(interim);
            }
        });
        if (trickle) {
            timer.start(5);
        }
        HttpClient client(Clock::system());
        HttpRequest request(server.url());
        // Far longer than the 5 ms between trickled interim answers. If each of them restarted the
        // limit, it would never run out.
        request.receiveTimeout = std::chrono::milliseconds(300);
        QCOMPARE_KIND(failureOf(client, request).kind(), kind);
    }

    // Whole answers are asked for compressed and inflated as they arrive;
    // downloads are asked for as stored and never inflated.
    void compressedAnswers_data() {
        QTest::addColumn<QByteArray>("coding");
        QTest::addColumn<bool>("streamed");
        QTest::addColumn<bool>("corrupt");
        QTest::newRow("gzip") << QByteArray("gzip") << false << false;
        QTest::newRow("deflate") << QByteArray("deflate") << false << false;
        QTest::newRow("corrupt gzip") << QByteArray("gzip") << false << true;
        QTest::newRow("download: as stored") << QByteArray("gzip") << true << false;
    }
    void compressedAnswers() {
        QFETCH(QByteArray, coding);
        QFETCH(bool, streamed);
        QFETCH(bool, corrupt);
        // The JSON has 5000 varying entries and some non-ASCII text, so it is inflated in many
        // steps and compared as bytes. Each entry ends in a comma, so the empty object added at
        // the end keeps the array valid.
        QByteArray json = "{\"meetings\":[";
        for (int i = 0; i < 5000; ++i) {
            json += "{\"id\":" + QByteArray::number(i) + ",\"topic\":\"Réunion " +
                    QByteArray::number(i * 7) + "\"},";
        }
        json += "{}]}";
        QByteArray encoded = coding == "gzip" ? gzipped(json) : deflated(json);
        if (corrupt) {
            // Flips bits in two bytes in the middle without changing the length. Content-Length
            // still fits and the framing is sound, so the failure can only come from inflating.
            encoded[encoded.size() / 2] = char(encoded[encoded.size() / 2] ^ 0x55);
            encoded[encoded.size() / 2 + 1] = char(encoded[encoded.size() / 2 + 1] ^ 0x55);
        }
        ScriptedServer server;
        server.script({ok(encoded, "Content-Encoding: " + coding + "\r\n")});
        HttpClient client(Clock::system());
        const HttpRequest request = requestFor(server.url(), streamed);
        if (corrupt) {
            QCOMPARE_KIND(failureOf(client, request).kind(), HttpErrorKind::BadResponse);
            return;
        }
        const QByteArray body = bodyOf(client, request);
        const QByteArray asked = headerOf(server.requestHeads.value(0), "accept-encoding");
        if (streamed) {
            // "identity" asks for the file as stored. The server sends gzip all the same, and the
            // bytes must come through still compressed.
            QCOMPARE(asked, QByteArray("identity"));
            QCOMPARE(body, encoded);
        } else {
            QVERIFY2(asked.contains("gzip") && asked.contains("deflate"), asked.constData());
            // Sizes are compared first because a mismatch then prints two numbers; QVERIFY keeps
            // the long bodies out of the test's output.
            QCOMPARE(body.size(), json.size());
            QVERIFY(body == json);
        }
    }

    // Downloads ride kept-alive connections: a second batch of streamed
    // bodies, read slower than they arrive, on the connections the first
    // batch left, completes like the first.
    void secondBatchOfDownloadsOnKeptAliveConnections() {
        ScriptedServer server;
        QByteArray body(3 * 1024 * 1024, Qt::Uninitialized);
        for (qsizetype i = 0; i < body.size(); ++i) {
            body[i] = char((i * 131) >> 8);
        }
        HttpClient client(Clock::system());
        constexpr int kParallel = 4;
        for (int batch = 0; batch < 2; ++batch) {
            // A QCoro task starts running when it is called, so all four requests are under way
            // before the first is awaited and each needs a connection of its own. Awaiting them in
            // turn does not hold the others back.
            std::vector<QCoro::Task<QByteArray>> reads;
            for (int i = 0; i < kParallel; ++i) {
                // One answer is scripted per request, before that request starts, so the script
                // cannot run dry. The answers are alike, so it does not matter which connection
                // takes which.
                server.script({ok(body)});
                reads.push_back(readSlowly(client, requestFor(server.url(), true)));
            }
            for (auto& read : reads) {
                const QByteArray received = await(std::move(read), 30000);
                QCOMPARE(received.size(), body.size());
                QVERIFY(received == body);
            }
            QCOMPARE(server.requestLines.size(), (batch + 1) * kParallel);
        }
        // Eight requests on four connections: the second batch opened none, and all four are idle
        // again once its bodies have been read.
        QCOMPARE(server.connections, kParallel);
        QCOMPARE(client.idleConnectionCount(), kParallel);
    }

    // WebDAV's logins: curl answers the server's challenge (Digest with
    // SHA-256 or MD5 and qop "auth", or Basic); a loopback server checks the
    // answer and the body sent with it.
    void loginAnswersTheChallenge_data() {
        QTest::addColumn<QByteArray>("challenge");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        // The HttpAuthScheme the response should report, as an int so that -1 can stand for a
        // login the server refuses.
        QTest::addColumn<int>("scheme");
        QTest::newRow("Digest SHA-256")
            << QByteArray("Digest realm=\"dav\", qop=\"auth\", algorithm=SHA-256, "
                          "nonce=\"n0nce-1\", opaque=\"op\"")
            << QStringLiteral("stowline") << QStringLiteral("s3cret")
            << int(HttpAuthScheme::Digest);
        QTest::newRow("Digest MD5")
            << QByteArray("Digest realm=\"dav\", qop=\"auth\", algorithm=MD5, nonce=\"n0nce-2\"")
            << QStringLiteral("stowline") << QStringLiteral("s3cret")
            << int(HttpAuthScheme::Digest);
        // Quote and backslash must be escaped in the header but hashed unescaped. authParams
        // undoes the escaping, so the server compares and hashes the plain name. The password is
        // outside ASCII and goes into the hash as UTF-8.
        QTest::newRow("Digest, quote and backslash in the user name")
            << QByteArray("Digest realm=\"dav\", qop=\"auth\", algorithm=SHA-256, "
                          "nonce=\"n0nce-3\"")
            << QStringLiteral("o\"brien\\x") << QStringLiteral("pä55")
            << int(HttpAuthScheme::Digest);
        QTest::newRow("Digest, wrong password")
            << QByteArray("Digest realm=\"dav\", qop=\"auth\", algorithm=SHA-256, "
                          "nonce=\"n0nce-4\"")
            << QStringLiteral("stowline") << QStringLiteral("wrong") << -1;
        QTest::newRow("Basic") << QByteArray("Basic realm=\"dav\"") << QStringLiteral("stowline")
                               << QStringLiteral("s3cret") << int(HttpAuthScheme::Basic);
    }
    void loginAnswersTheChallenge() {
        QFETCH(QByteArray, challenge);
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(int, scheme);
        // Only the row with scheme -1 has a password that differs from the one the server checks
        // against; in the other rows they are the same.
        const QString realPassword = scheme < 0 ? QStringLiteral("s3cret") : password;
        const QByteArray payload = "the file's bytes";
        ScriptedServer server;
        int answered = 0;
        QByteArray lastAuthorization;
        // Plays the server's side of the login: anything without a valid Authorization gets the
        // challenge again. It captures the test's locals by reference, so they have to live as
        // long as the server may call it.
        server.setHandler([&](const QByteArray& head, const QByteArray& body) -> Answer {
            const QByteArray refusal =
                "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: " + challenge +
                "\r\nContent-Length: 0\r\n\r\n";
            const QByteArray authorization = headerOf(head, "authorization");
            lastAuthorization = authorization;
            bool good = false;
            // "Basic " is 6 characters; the rest is the base64 of user:password. An answer in a
            // scheme the challenge did not offer is refused, here and for Digest.
            if (authorization.startsWith("Basic ")) {
                good = challenge.startsWith("Basic") &&
                       QByteArray::fromBase64(authorization.mid(6)) ==
                           user.toUtf8() + ':' + realPassword.toUtf8();
            } else if (authorization.startsWith("Digest ")) {
                const auto offered = authParams(QByteArrayView(challenge).sliced(7));
                const auto p = authParams(QByteArrayView(authorization).sliced(7));
                const auto algorithm = offered.value("algorithm") == "SHA-256"
                                           ? QCryptographicHash::Sha256
                                           : QCryptographicHash::Md5;
                // Digest feeds hashes into further hashes as lower-case hexadecimal text, not as
                // raw bytes, so the helper returns that form.
                const auto h = [algorithm](const QByteArray& text) {
                    return QCryptographicHash::hash(text, algorithm).toHex();
                };
                const QByteArray method = head.left(head.indexOf(' '));
                const QByteArray ha1 =
                    h(user.toUtf8() + ':' + offered.value("realm") + ':' + realPassword.toUtf8());
                // The uri is taken from the client's own header, already percent-encoded. The file
                // name with a space therefore needs no encoding here.
                const QByteArray ha2 = h(method + ':' + p.value("uri"));
                // Recomputes the response for qop "auth": the hash of HA1, nonce, counter, client
                // nonce, "auth" and HA2, joined by colons. HA1 covers user, realm and password,
                // HA2 method and uri, so a change in any of them gives another value.
                const QByteArray expected =
                    h(ha1 + ':' + offered.value("nonce") + ':' + p.value("nc") + ':' +
                      p.value("cnonce") + ":auth:" + ha2);
                // A challenge without opaque reads as empty on both sides and so matches. The
                // algorithm must be named for SHA-256 only, because MD5 is what Digest assumes
                // when it is left out.
                good = challenge.startsWith("Digest") && p.value("username") == user.toUtf8() &&
                       p.value("nonce") == offered.value("nonce") && p.value("qop") == "auth" &&
                       p.value("response") == expected &&
                       p.value("opaque") == offered.value("opaque") &&
                       (algorithm == QCryptographicHash::Md5 || p.value("algorithm") == "SHA-256");
            }
            if (!good) {
                return {refusal};
            }
            ++answered;
            // The body is checked only on the request whose login was accepted; what came with the
            // unauthorized one is ignored. A wrong body still gets a 200 and is told apart by its
            // text.
            return {body == payload ? ok("welcome") : ok("wrong body")};
        });
        HttpClient client(Clock::system());
        HttpRequest request(server.url(QStringLiteral("/dav/file name.bin")), "PUT");
        request.body = payload;
        request.login = stowline::HttpLogin{user, password};
        if (scheme < 0) {
            const HttpError error = failureOf(client, request);
            QCOMPARE(error.status(), 401);
            QCOMPARE(server.requestLines.size(), 2); // the challenge and one answer
            return;
        }
        const HttpResponse response = await(client.send(request), 10000);
        // On failure this prints the last Authorization header the server saw, which shows what
        // the client computed.
        QVERIFY2(response.body == "welcome", lastAuthorization.constData());
        QCOMPARE(int(response.authScheme), scheme);
        // The login was accepted exactly once, so the upload was not carried out twice.
        QCOMPARE(answered, 1);
        // The password itself never travels with Digest.
        for (const QByteArray& head : std::as_const(server.requestHeads)) {
            // Basic is exempt because it does carry the password, merely encoded.
            QVERIFY(scheme == int(HttpAuthScheme::Basic) || !head.contains(password.toUtf8()));
        }
    }

    // A login answers challenges of the request's own origin only: after a
    // redirect elsewhere, a challenge there is the answer.
    void loginStaysOnItsOrigin() {
        ScriptedServer elsewhere;
        // Challenges every request, whatever it carries, so a client that answered would show up
        // as a second request here.
        elsewhere.setHandler([](const QByteArray&, const QByteArray&) -> Answer {
            return {"HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"x\"\r\n"
                    "Content-Length: 0\r\n\r\n"};
        });
        ScriptedServer server;
        server.script({"HTTP/1.1 302 Found\r\nLocation: " + elsewhere.url().toEncoded() +
                       "\r\nContent-Length: 0\r\n\r\n"});
        HttpClient client(Clock::system());
        HttpRequest request(server.url());
        request.login = stowline::HttpLogin{QStringLiteral("user"), QStringLiteral("secret")};
        QCOMPARE(failureOf(client, request).status(), 401);
        // A single request arrived without an Authorization header: the login was neither sent
        // along with the redirect nor offered once challenged.
        QCOMPARE(elsewhere.requestHeads.size(), 1);
        QVERIFY(headerOf(elsewhere.requestHeads.value(0), "authorization").isEmpty());
    }

    // A range of a file as the body: only those bytes go out, read from the
    // file as they are sent, also again after a redirect that keeps the body.
    void fileRangeIsTheBody_data() {
        QTest::addColumn<qint64>("offset");
        // A length of -1 means up to the end of the file; 0 is a real, empty range and sends no
        // bytes.
        QTest::addColumn<qint64>("length");
        QTest::addColumn<bool>("redirected");
        QTest::addColumn<bool>("refused");
        QTest::newRow("whole file") << qint64(0) << qint64(-1) << false << false;
        QTest::newRow("first part") << qint64(0) << qint64(100'000) << false << false;
        QTest::newRow("middle part") << qint64(123'457) << qint64(200'001) << false << false;
        QTest::newRow("to the end") << qint64(500'000) << qint64(-1) << false << false;
        // 999990 + 10 is exactly the file's size of 1000000 and is allowed. The row "past the end"
        // asks for one byte more, 1000001, and has to be refused rather than shortened.
        QTest::newRow("exactly the last bytes") << qint64(999'990) << qint64(10) << false << false;
        QTest::newRow("empty range") << qint64(1000) << qint64(0) << false << false;
        QTest::newRow("middle part, 307 redirect")
            << qint64(4096) << qint64(65'536) << true << false;
        QTest::newRow("past the end") << qint64(999'990) << qint64(11) << false << true;
        QTest::newRow("offset past the end") << qint64(1'000'001) << qint64(-1) << false << true;
    }
    void fileRangeIsTheBody() {
        QFETCH(qint64, offset);
        QFETCH(qint64, length);
        QFETCH(bool, redirected);
        QFETCH(bool, refused);
        QTemporaryDir dir;
        QByteArray content(1'000'000, Qt::Uninitialized);
        for (qsizetype i = 0; i < content.size(); ++i) {
            // The i / 251 term keeps the pattern from repeating every 256 bytes: byte 0 is 0 and
            // byte 256 is 1. A range read from a wrong offset therefore differs in content, not
            // only in length.
            content[i] = char((i * 7 + i / 251) & 0xff);
        }
        const QString path = dir.filePath(QStringLiteral("source.bin"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        // Closing writes out what QFile still buffers; the client opens the file by its path and
        // would otherwise find it short.
        file.close();

        ScriptedServer server;
        QList<QByteArray> bodies;
        server.setHandler([&](const QByteArray& head, const QByteArray& body) -> Answer {
            bodies.append(body);
            // Only the first path redirects. A 307 keeps method and body, so the client must
            // return to the range's offset and send the same bytes again.
            if (redirected && head.startsWith("PUT /first ")) {
                return {"HTTP/1.1 307 Temporary Redirect\r\nLocation: /second\r\n"
                        "Content-Length: 0\r\n\r\n"};
            }
            return {ok("stored")};
        });
        HttpClient client(Clock::system());
        HttpRequest request(server.url(QStringLiteral("/first")), "PUT");
        request.bodyFile = path;
        request.bodyFileOffset = offset;
        request.bodyFileLength = length;
        if (refused) {
            QCOMPARE_KIND(failureOf(client, request).kind(), HttpErrorKind::Unknown);
            // A range that does not fit the file is found before a request goes out, so the server
            // never sees a partial upload.
            QCOMPARE(server.requestLines.size(), 0);
            return;
        }
        QCOMPARE(bodyOf(client, request), QByteArray("stored"));
        const QByteArray expected = content.mid(offset, length < 0 ? -1 : length);
        // With a redirect both requests must carry the range in full. A client that went on from
        // where the first sending ended would deliver an empty or different second body.
        QCOMPARE(bodies.size(), redirected ? 2 : 1);
        for (const QByteArray& body : std::as_const(bodies)) {
            QCOMPARE(body.size(), expected.size());
            QVERIFY(body == expected);
        }
        // The announced length is that of the range, not of the file: 200001 for the middle part,
        // 0 for the empty range.
        QCOMPARE(headerOf(server.requestHeads.constLast(), "content-length"),
                 QByteArray::number(expected.size()));
    }

    void headerWithALineBreakIsRefused() {
        ScriptedServer server;
        HttpClient client(Clock::system());
        HttpRequest request(server.url());
        // Sent as it stands, the value would end its own line and make "X-Injected: 1" a header in
        // its own right.
        request.setHeader("X-Name", "value\r\nX-Injected: 1");
        QCOMPARE_KIND(failureOf(client, request).kind(), HttpErrorKind::Unknown);
        // Refused before sending: the header is neither shortened nor passed on.
        QCOMPARE(server.requestLines.size(), 0);
    }
};

// The class is defined in a .cpp file, so the code moc generates for its Q_OBJECT has to be
// included below, after the definition.
STOWLINE_TEST(TestHttpTransport)
#include "test_http_transport.moc"
