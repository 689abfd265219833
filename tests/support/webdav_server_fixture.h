#pragma once

// Runs a real WebDAV server from the system's packages on 127.0.0.1 for the
// length of a test: Apache httpd with mod_dav (Basic or Digest), nginx with the
// dav-ext module, lighttpd with mod_webdav, or `rclone serve webdav`. Each
// instance gets a free port and a fresh folder directly under /tmp holding its
// configuration, logs and the served data; the user is "stowline" with the
// password "s3cret-pass". Waits synchronously, which is fine in test code.

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>

namespace stowline::test {

class WebDavServer {
public:
    enum class Kind { ApacheBasic, ApacheDigest, Nginx, Rclone, Lighttpd };

    static inline const QString kUser = QStringLiteral("stowline");
    static inline const QString kPassword = QStringLiteral("s3cret-pass");

    // Starts the server and waits until its port answers; check isReady()
    // (see STOWLINE_REQUIRE_WEBDAV below) afterwards.
    explicit WebDavServer(Kind kind);
    ~WebDavServer(); // stops the server and removes its folder
    WebDavServer(const WebDavServer&) = delete;
    WebDavServer& operator=(const WebDavServer&) = delete;

    static QString kindName(Kind kind);

    Kind kind() const { return _kind; }
    bool isReady() const { return _ready; }
    // Why the server is not ready (a missing program, a start-up failure).
    QString reason() const { return _reason; }
    // True when the reason is a program or module that is not installed.
    bool isMissing() const { return _missing; }

    // e.g. http://127.0.0.1:PORT/webdav/ (always ends with "/").
    QUrl baseUrl() const { return _baseUrl; }
    quint16 port() const { return _port; }
    // The folder the server serves under /webdav/.
    QString dataDir() const { return _dataDir; }
    QString filePath(const QString& remotePath) const;

    // Puts a file into the served folder (creating its folders) so that the
    // server, whatever user it runs as, may read and replace it.
    bool seedFile(const QString& remotePath, const QByteArray& bytes) const;
    QByteArray fileBytes(const QString& remotePath) const;

    // Answered requests (status below 400) of that method whose decoded URL
    // path ends with pathSuffix, read from the server's request log.
    int requestCount(const QByteArray& method, const QString& pathSuffix) const;
    // The server's own logs, for failure messages.
    QString logs() const;

private:
    bool start();
    bool writeApacheConfig();
    bool prepareServer(const QString& program, const QString& programName, const QString& module,
                       const QString& moduleName);
    bool writeNginxConfig();
    bool writeLighttpdConfig();
    QStringList rcloneArguments() const;
    bool writeHtpasswd(const QString& path);
    bool waitUntilAnswering();
    void stop();
    void fail(const QString& reason, bool missing = false);
    void giveToServerUser(const QString& path) const;

    Kind _kind;
    bool _ready = false;
    bool _missing = false;
    QString _reason;
    QString _root;
    QString _dataDir;
    QString _program;
    QStringList _arguments;
    quint16 _port = 0;
    QUrl _baseUrl;
    std::unique_ptr<QProcess> _process;
};

} // namespace stowline::test

// In a test: skips when the server's program is not installed, except in CI
// (the environment variable CI set), where every server must run.
#define STOWLINE_REQUIRE_WEBDAV(server)                                                            \
    do {                                                                                           \
        if (!(server).isReady()) {                                                                 \
            const QString why = ::stowline::test::WebDavServer::kindName((server).kind()) +        \
                                QStringLiteral(": ") + (server).reason();                          \
            if ((server).isMissing() && qEnvironmentVariableIsEmpty("CI")) {                       \
                QSKIP(qPrintable(why));                                                            \
            }                                                                                      \
            QFAIL(qPrintable(why));                                                                \
        }                                                                                          \
    } while (false)
