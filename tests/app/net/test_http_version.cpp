// Which HTTP version the client speaks with a server that offers HTTP/2 over
// TLS (nginx on 127.0.0.1): whole answers use it, downloads stay on
// HTTP/1.1.

#include "loopback_certificate.h"

#include "base/clock.h"
#include "net/http_client.h"
#include "support/await.h"
#include "support/test_registry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

using stowline::Clock;
using stowline::HttpClient;
using stowline::HttpRequest;
using stowline::HttpResponse;
using stowline::ResponseType;
using stowline::test::await;

namespace {

// nginx serving a folder over TLS with HTTP/2 (and HTTP/1.1), logging the
// protocol of every request.
class Http2Server {
public:
    // Each early return leaves ready false, which is the one sign a caller gets that no server is
    // running. It turns true only after a TCP connection to the port has succeeded.
    Http2Server() {
        const QString nginx = QFileInfo::exists(QStringLiteral("/usr/sbin/nginx"))
                                  ? QStringLiteral("/usr/sbin/nginx")
                                  : QStandardPaths::findExecutable(QStringLiteral("nginx"));
        if (nginx.isEmpty() || !_dir.isValid()) {
            return;
        }
        certificate = stowline::test::makeLoopbackCertificate(_dir.path());
        if (certificate.isNull()) {
            return;
        }
        // Listening without naming a port lets the system pick a free one. The number has to be
        // read before close(), as a closed server reports port 0, and the port must be released
        // before nginx can bind it.
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost);
        port = probe.serverPort();
        probe.close();
        QDir().mkpath(_dir.filePath(QStringLiteral("www")));
        // nginx makes the folders below temp itself, but not their parent.
        QDir().mkpath(_dir.filePath(QStringLiteral("temp")));
        const QString root = _dir.path();
        // Without a daemon or a master process, nginx stays the very process that QProcess
        // started, so the destructor's terminate() and waits act on the server itself.
        QString config = QStringLiteral("daemon off;\nmaster_process off;\nworker_processes 1;\n");
        // The user directive has meaning only for an nginx started as root and draws a warning
        // otherwise. QTemporaryDir opens its folder to the owner alone, so the name must be that
        // of the owner.
        if (::geteuid() == 0) {
            config += QStringLiteral("user root;\n");
        }
        config += QStringLiteral("pid %1/nginx.pid;\nerror_log %1/error.log warn;\n").arg(root);
        config += QStringLiteral("events { worker_connections 64; }\nhttp {\n");
        config += QStringLiteral("    log_format protocol '$server_protocol $uri';\n");
        config += QStringLiteral("    access_log %1/access.log protocol;\n").arg(root);
        // nginx prepares these folders at start even when no request needs them, and its built-in
        // paths may not be writable for an ordinary user. For "proxy" the line becomes
        // "proxy_temp_path <root>/temp/proxy;", with %1 filled in at both places.
        for (const char* kind : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
            config += QStringLiteral("    %1_temp_path %2/temp/%1;\n")
                          .arg(QString::fromLatin1(kind), root);
        }
        // With both words on the listen line, the TLS handshake offers HTTP/2 beside HTTP/1.1, so
        // the version in the log reflects what the client asked for.
        config +=
            QStringLiteral("    server {\n        listen 127.0.0.1:%1 ssl http2;\n").arg(port);
        config += QStringLiteral("        ssl_certificate %1;\n        ssl_certificate_key %2;\n")
                      .arg(certificate.certificateFile, certificate.keyFile);
        config += QStringLiteral("        location / { root %1/www; }\n    }\n}\n").arg(root);
        QFile file(_dir.filePath(QStringLiteral("nginx.conf")));
        if (!file.open(QIODevice::WriteOnly) || file.write(config.toUtf8()) < 0) {
            return;
        }
        file.close();
        _process.setProcessChannelMode(QProcess::ForwardedChannels);
        _process.start(nginx,
                       {QStringLiteral("-p"), root + u'/', QStringLiteral("-c"), file.fileName()});
        if (!_process.waitForStarted(10000)) {
            return;
        }
        // Up to 100 tries, each waiting at most 100 ms for the connection and then 50 ms, so about
        // 15 seconds at worst. A bare connection sends no request and so adds no line to the
        // access log that the test counts.
        for (int i = 0; i < 100 && !ready; ++i) {
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, port);
            ready = socket.waitForConnected(100);
            if (!ready) {
                QTest::qWait(50);
            }
        }
    }
    // The server is stopped here, before the members are destroyed, so it no longer writes to the
    // folder when _dir removes it.
    ~Http2Server() {
        _process.terminate();
        if (!_process.waitForFinished(5000)) {
            _process.kill();
            _process.waitForFinished(5000);
        }
    }

    // A failed QVERIFY records the failure but returns from put() alone, not from the calling
    // test. The file is closed on return, so nginx can then serve all its bytes.
    void put(const QString& name, const QByteArray& bytes) {
        QFile file(_dir.filePath(QStringLiteral("www/") + name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    QUrl url(const QString& name) const {
        return QUrl(QStringLiteral("https://127.0.0.1:%1/%2").arg(port).arg(name));
    }
    // "HTTP/2.0 /name" lines, one per request.
    QList<QByteArray> log() const {
        // Trimming drops the last newline, which would otherwise add an empty entry and make the
        // count one too high.
        QFile file(_dir.filePath(QStringLiteral("access.log")));
        return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().split('\n')
                                              : QList<QByteArray>();
    }

    stowline::test::LoopbackCertificate certificate;
    quint16 port = 0;
    bool ready = false;

private:
    QTemporaryDir _dir;
    QProcess _process;
};

} // namespace

class TestHttpVersion : public QObject {
    Q_OBJECT

private slots:
    void wholeAnswersUseHttp2DownloadsHttp11() {
        Http2Server server;
        if (!server.ready) {
            QSKIP("nginx and openssl are needed (scripts/install-deps.sh)");
        }
        // 200,015 bytes, more than HTTP/2's default flow-control window of 65,535, so the body
        // cannot pass in one default window.
        const QByteArray page = "{\"meetings\":[" + QByteArray(200000, ' ') + "]}";
        const QByteArray file(3 * 1024 * 1024, 'f');
        server.put(QStringLiteral("page.json"), page);
        server.put(QStringLiteral("file.mp4"), file);
        HttpClient::Options options;
        options.caCertificates = server.certificate.certificatePem;
        HttpClient client(Clock::system(), options);

        // Several pages at once, then a download.
        std::vector<QCoro::Task<HttpResponse>> pages;
        // QCoro tasks start when they are called, so all three requests are under way before the
        // first is awaited.
        for (int i = 0; i < 3; ++i) {
            pages.push_back(client.get(server.url(QStringLiteral("page.json"))));
        }
        for (auto& task : pages) {
            QCOMPARE(await(std::move(task), 20000).body, page);
        }
        HttpRequest download(server.url(QStringLiteral("file.mp4")));
        download.responseType = ResponseType::Stream;
        const HttpResponse response = await(client.send(download), 20000);
        QCOMPARE(await(response.stream->readAll(), 20000), file);

        // nginx logs a request once it has finished with it, which can be just after the client
        // has read the last byte, hence the polling. The pages were awaited before the download
        // was sent, so its line is expected last, at index 3.
        QTRY_COMPARE(server.log().size(), 4);
        const QList<QByteArray> log = server.log();
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(log[i], QByteArray("HTTP/2.0 /page.json"));
        }
        QCOMPARE(log[3], QByteArray("HTTP/1.1 /file.mp4"));
    }
};

STOWLINE_TEST(TestHttpVersion)
#include "test_http_version.moc"
