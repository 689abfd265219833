// Tests of the client's proxies: which proxy the environment names for an
// address, and requests through a real proxy (tinyproxy) on 127.0.0.1, plain
// and tunnelled, refusing, and asking for credentials.

#include "loopback_certificate.h"
#include "scripted_server.h"

#include "base/clock.h"
#include "net/http_client.h"
#include "net/http_proxy.h"
#include "support/await.h"
#include "support/test_registry.h"

#include <QFile>
#include <QProcess>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using stowline::Clock;
using stowline::HttpClient;
using stowline::HttpError;
using stowline::HttpErrorKind;
using stowline::HttpRequest;
using stowline::HttpResponse;
using stowline::test::await;
using stowline::test::ScriptedServer;

namespace {

const char* const kProxyVariables[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                       "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};

void clearProxyVariables() {
    for (const char* name : kProxyVariables) {
        qunsetenv(name);
    }
}

quint16 freePort() {
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    return server.serverPort();
}

// tinyproxy on 127.0.0.1 with a configuration of its own, optionally asking
// for Basic credentials. Waits synchronously, which is fine in test code.
class TinyProxy {
public:
    static inline const QString kUser = QStringLiteral("proxy-user");
    static inline const QString kPassword = QStringLiteral("pr0xy-pass");

    explicit TinyProxy(bool credentials) {
        const QString program = QStandardPaths::findExecutable(QStringLiteral("tinyproxy"));
        if (program.isEmpty() || !_dir.isValid()) {
            return;
        }
        port = freePort();
        QFile config(_dir.filePath(QStringLiteral("tinyproxy.conf")));
        if (!config.open(QIODevice::WriteOnly)) {
            return;
        }
        QByteArray text = "Port " + QByteArray::number(port) +
                          "\nListen 127.0.0.1\nTimeout 30\nMaxClients 20\nAllow 127.0.0.1\n"
                          "ViaProxyName \"tinyproxy\"\nLogLevel Info\nLogFile \"" +
                          logPath().toUtf8() + "\"\n";
        if (credentials) {
            text += "BasicAuth " + kUser.toUtf8() + ' ' + kPassword.toUtf8() + '\n';
        }
        config.write(text);
        config.close();
        _process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        _process.start(program, {QStringLiteral("-d"), QStringLiteral("-c"), config.fileName()});
        if (!_process.waitForStarted(10000)) {
            return;
        }
        for (int i = 0; i < 100 && !ready; ++i) {
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, port);
            ready = probe.waitForConnected(100);
            if (!ready) {
                QTest::qWait(50);
            }
        }
    }
    ~TinyProxy() {
        if (_process.state() != QProcess::NotRunning) {
            _process.terminate();
            if (!_process.waitForFinished(5000)) {
                _process.kill();
                _process.waitForFinished(5000);
            }
        }
    }

    QString logPath() const { return _dir.filePath(QStringLiteral("tinyproxy.log")); }
    QByteArray log() const {
        QFile file(logPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    quint16 port = 0;
    bool ready = false;

private:
    QTemporaryDir _dir;
    QProcess _process;
};

QByteArray ok(const QByteArray& body) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" +
           body;
}

// A TLS server for 127.0.0.1 with a certificate made for the test; the
// certificate is trusted through the client's options.
class TlsServer {
public:
    TlsServer() {
        const auto made = stowline::test::makeLoopbackCertificate(_dir.path());
        if (made.isNull()) {
            return;
        }
        certificatePem = made.certificatePem;
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.setLocalCertificate(QSslCertificate(certificatePem));
        config.setPrivateKey(QSslKey(made.keyPem, QSsl::Rsa));
        _server.setSslConfiguration(config);
        ready = _server.listen(QHostAddress::LocalHost);
        QObject::connect(&_server, &QTcpServer::pendingConnectionAvailable, &_server, [this] {
            while (QTcpSocket* socket = _server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                    if (socket->readAll().contains("\r\n\r\n")) {
                        socket->write(ok("tunnelled"));
                    }
                });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    QUrl url() const {
        return QUrl(QStringLiteral("https://127.0.0.1:%1/secure").arg(_server.serverPort()));
    }

    QByteArray certificatePem;
    bool ready = false;

private:
    QTemporaryDir _dir;
    QSslServer _server;
};

} // namespace

class TestHttpProxy : public QObject {
    Q_OBJECT

private slots:
    void init() { clearProxyVariables(); }
    void cleanup() { clearProxyVariables(); }

    void environmentNamesTheProxy_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QStringList>("environment"); // NAME=value
        QTest::addColumn<QByteArray>("proxy");
        QTest::addColumn<QString>("where");
        QTest::addColumn<bool>("credentials");
        const QString api = QStringLiteral("https://api.zoom.us/v2/users");
        QTest::newRow("nothing set") << api << QStringList() << QByteArray() << QString() << false;
        QTest::newRow("https uses HTTPS_PROXY")
            << api
            << QStringList{QStringLiteral("HTTPS_PROXY=proxy.corp:3128"),
                           QStringLiteral("HTTP_PROXY=other:1")}
            << QByteArray("http://proxy.corp:3128") << QStringLiteral("proxy.corp:3128") << false;
        QTest::newRow("http uses http_proxy")
            << QStringLiteral("http://example.org/")
            << QStringList{QStringLiteral("http_proxy=http://proxy.corp:8080"),
                           QStringLiteral("HTTPS_PROXY=other:1")}
            << QByteArray("http://proxy.corp:8080") << QStringLiteral("proxy.corp:8080") << false;
        QTest::newRow("lower case before upper case")
            << api
            << QStringList{QStringLiteral("https_proxy=lower:1"),
                           QStringLiteral("HTTPS_PROXY=upper:2")}
            << QByteArray("http://lower:1") << QStringLiteral("lower:1") << false;
        QTest::newRow("ALL_PROXY when nothing else")
            << api << QStringList{QStringLiteral("ALL_PROXY=socks5h://socks.corp:1080")}
            << QByteArray("socks5h://socks.corp:1080") << QStringLiteral("socks.corp:1080")
            << false;
        QTest::newRow("credentials in the proxy's address")
            << api << QStringList{QStringLiteral("HTTPS_PROXY=http://me:p%40ss@proxy.corp:3128")}
            << QByteArray("http://me:p%40ss@proxy.corp:3128") << QStringLiteral("proxy.corp:3128")
            << true;
        QTest::newRow("no port: curl's default")
            << api << QStringList{QStringLiteral("HTTPS_PROXY=proxy.corp")}
            << QByteArray("http://proxy.corp") << QStringLiteral("proxy.corp:1080") << false;
        const QStringList proxied{QStringLiteral("HTTPS_PROXY=proxy.corp:3128")};
        for (const auto& [name, list, bypass] :
             {std::tuple{"NO_PROXY: the domain", "zoom.us", true},
              std::tuple{"NO_PROXY: a leading dot", ".zoom.us", true},
              std::tuple{"NO_PROXY: another name", "notzoom.us,example.org", false},
              std::tuple{"NO_PROXY: only a suffix of a label", "oom.us", false},
              std::tuple{"NO_PROXY: every host", "*", true},
              std::tuple{"NO_PROXY: in a list, with spaces", "localhost, api.zoom.us ", true}}) {
            QTest::newRow(name) << api
                                << (proxied + QStringList{QStringLiteral("no_proxy=") +
                                                          QString::fromLatin1(list)})
                                << (bypass ? QByteArray() : QByteArray("http://proxy.corp:3128"))
                                << (bypass ? QString() : QStringLiteral("proxy.corp:3128"))
                                << false;
        }
        QTest::newRow("NO_PROXY: an address range")
            << QStringLiteral("https://10.1.2.3/")
            << (proxied + QStringList{QStringLiteral("NO_PROXY=10.0.0.0/8")}) << QByteArray()
            << QString() << false;
        QTest::newRow("NO_PROXY: an address")
            << QStringLiteral("https://[::1]:8443/")
            << (proxied + QStringList{QStringLiteral("NO_PROXY=[::1]")}) << QByteArray()
            << QString() << false;
    }
    void environmentNamesTheProxy() {
        QFETCH(QString, url);
        QFETCH(QStringList, environment);
        QFETCH(QByteArray, proxy);
        QFETCH(QString, where);
        QFETCH(bool, credentials);
        for (const QString& entry : std::as_const(environment)) {
            const qsizetype equals = entry.indexOf(u'=');
            qputenv(entry.left(equals).toLatin1().constData(), entry.mid(equals + 1).toUtf8());
        }
        bool configured = false;
        const auto choice = stowline::detail::proxyFromEnvironment(QUrl(url), &configured);
        QCOMPARE(configured, !environment.isEmpty());
        QCOMPARE(choice.curlProxy, proxy);
        QCOMPARE(choice.where, where);
        QCOMPARE(choice.hasCredentials, credentials);
        QVERIFY(!choice.where.contains(u"p%40ss") && !choice.where.contains(u"me:"));
    }

    // Through tinyproxy: plain requests are forwarded, https ones tunnelled
    // with CONNECT; a proxy that refuses, or asks for credentials, says so.
    void requestsThroughAProxy_data() {
        QTest::addColumn<bool>("secure");
        QTest::addColumn<QString>("proxy"); // open, credentials, closed, bypassed
        QTest::addColumn<bool>("withCredentials");
        QTest::addColumn<QString>("failure"); // what the error says; empty: success
        for (const bool secure : {false, true}) {
            const char* scheme = secure ? "https" : "http";
            QTest::addRow("%s through the proxy", scheme)
                << secure << QStringLiteral("open") << false << QString();
            QTest::addRow("%s, proxy refuses the connection", scheme)
                << secure << QStringLiteral("closed") << false
                << QStringLiteral("The proxy 127.0.0.1:%1 refused the connection");
            QTest::addRow("%s, proxy asks for credentials", scheme)
                << secure << QStringLiteral("credentials") << false
                << QStringLiteral("The proxy 127.0.0.1:%1 asks for a user name and password");
            QTest::addRow("%s, credentials in the proxy's address", scheme)
                << secure << QStringLiteral("credentials") << true << QString();
            QTest::addRow("%s, NO_PROXY names the host", scheme)
                << secure << QStringLiteral("bypassed") << false << QString();
        }
    }
    void requestsThroughAProxy() {
        QFETCH(bool, secure);
        QFETCH(QString, proxy);
        QFETCH(bool, withCredentials);
        QFETCH(QString, failure);
        TinyProxy tinyproxy(proxy == u"credentials");
        if (!tinyproxy.ready) {
            QSKIP("tinyproxy is needed (scripts/install-deps.sh)");
        }
        ScriptedServer plain;
        plain.script({ok("forwarded")});
        TlsServer tls;
        if (secure && !tls.ready) {
            QSKIP("openssl is needed to make a certificate");
        }
        const quint16 port = proxy == u"closed" ? freePort() : tinyproxy.port;
        QByteArray address = "http://";
        if (withCredentials) {
            address += QUrl::toPercentEncoding(TinyProxy::kUser) + ':' +
                       QUrl::toPercentEncoding(TinyProxy::kPassword) + '@';
        }
        address += "127.0.0.1:" + QByteArray::number(port);
        qputenv(secure ? "HTTPS_PROXY" : "HTTP_PROXY", address);
        if (proxy == u"bypassed") {
            qputenv("NO_PROXY", "localhost,127.0.0.1");
        }

        HttpClient::Options options;
        options.caCertificates = tls.certificatePem;
        HttpClient client(Clock::system(), options);
        const QUrl url = secure ? tls.url() : plain.url(QStringLiteral("/plain?x=1"));
        std::optional<HttpError> error;
        HttpResponse response;
        try {
            response = await(client.send(HttpRequest(url)), 20000);
        } catch (const HttpError& e) {
            error = e;
        }
        if (!failure.isEmpty()) {
            QVERIFY(error);
            QCOMPARE(toString(error->kind()), toString(HttpErrorKind::ConnectionError));
            QCOMPARE(error->message(), failure.arg(port));
            QVERIFY(!error->message().contains(TinyProxy::kPassword));
            return;
        }
        QVERIFY2(!error, error ? qPrintable(error->message()) : "");
        QCOMPARE(response.body, QByteArray(secure ? "tunnelled" : "forwarded"));
        const bool throughProxy = proxy != u"bypassed";
        if (secure) {
            QCOMPARE(tinyproxy.log().contains("CONNECT 127.0.0.1:"), throughProxy);
        } else {
            QCOMPARE(plain.requestHeads.value(0).contains("tinyproxy"), throughProxy);
        }
    }
};

STOWLINE_TEST(TestHttpProxy)
#include "test_http_proxy.moc"
