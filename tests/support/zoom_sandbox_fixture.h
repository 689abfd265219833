#pragma once

// Runs tools/zoom_sandbox as a child process for the length of a test: a
// stand-in for Zoom's OAuth host, REST host, file host and CDN on 127.0.0.1,
// with fault injection and a request log. Waits synchronously (nested event
// loops), which is fine in test code.

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <optional>

namespace stowline::test {

class ZoomSandbox {
public:
    struct Options {
        QString catalogue = QStringLiteral("demo"); // demo | empty | bench | path of a JSON file
        QStringList extraArgs;                      // e.g. {"--today", "2025-03-31"}
    };

    // Starts the process and waits for its ready line; check isReady() (QVERIFY) afterwards.
    // (Two constructors rather than a default argument: GCC cannot take `Options = {}` while
    // the class is incomplete.)
    ZoomSandbox();
    explicit ZoomSandbox(Options options);
    ~ZoomSandbox(); // terminates it
    ZoomSandbox(const ZoomSandbox&) = delete;
    ZoomSandbox& operator=(const ZoomSandbox&) = delete;

    bool isReady() const { return _ready; }
    QUrl baseUrl() const { return _baseUrl; }
    QUrl cdnUrl() const { return _cdnUrl; }
    QString clientId() const { return _clientId; }
    QString clientSecret() const { return _clientSecret; }
    QString accountId() const { return _accountId; }

    bool addFault(const QJsonObject& fault); // POST /control/faults, waits for the answer
    bool expireAllTokens();
    bool reset(); // clears the faults and the request log
    bool setCatalogue(const QJsonObject& catalogue);
    QJsonArray requestLog(); // GET /control/log

    // A token the sandbox accepts, for tests that do not test sign-in
    // (an account_credentials exchange); empty on failure.
    QString issueAccessToken();

    // The signed CDN address that the file host sends a download of `fileId`
    // to, asked with `accessToken` (empty on failure).
    QUrl signedFileUrl(const QString& fileId, const QString& accessToken);

    // What the CDN serves for a file, computed here without a download.
    static QByteArray expectedBytes(const QString& fileId, qint64 offset, qint64 length);
    static QByteArray expectedSha256(const QString& fileId, qint64 size); // lower-case hex

    // The app's callback URI for where the authorize page sent the browser
    // (what the redirect page hands to the app).
    static QString callbackFor(const QUrl& redirectLocation);
    // Opens an authorize page as a browser would, without following its
    // redirect, and returns that callback URI (waits; test code).
    static QString clickSynchronously(const QUrl& authorizeUrl);

    void kill(); // SIGKILL, for crash tests

private:
    struct Reply {
        int status = 0;
        QByteArray body;
        QByteArray location;
    };
    std::optional<Reply> send(const QByteArray& method, const QUrl& url, const QByteArray& body,
                              const QByteArray& authorization = {});
    bool control(const QString& path, const QJsonDocument& body);

    std::unique_ptr<QProcess> _process;
    QNetworkAccessManager _network;
    bool _ready = false;
    QUrl _baseUrl;
    QUrl _cdnUrl;
    QString _clientId;
    QString _clientSecret;
    QString _accountId;
};

// Names a sandbox as Zoom's hosts (STOWLINE_ZOOM_OAUTH_BASE and
// STOWLINE_ZOOM_API_BASE) for this object's life, as the app and the command
// line are configured to use it; the earlier values come back after. Zoom's
// token goes only to Zoom's configured hosts.
class ZoomHostsAt {
public:
    explicit ZoomHostsAt(const QUrl& base);
    ~ZoomHostsAt();
    ZoomHostsAt(const ZoomHostsAt&) = delete;
    ZoomHostsAt& operator=(const ZoomHostsAt&) = delete;

private:
    std::optional<QByteArray> _oauthBase;
    std::optional<QByteArray> _apiBase;
};

} // namespace stowline::test
