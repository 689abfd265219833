#pragma once

#include "net/http_client.h"

#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <chrono>
#include <optional>

namespace stowline {

// A small WebDAV client over the shared HTTP client: read a remote file into a
// local one (streamed, never whole in memory) and upload a local file,
// creating the missing parent collections first. Authenticates with what the
// server's first challenge asks for: Basic or Digest (the HTTP client answers
// the challenge). Credentials never appear in an error text or a log line.
class WebDavClient {
public:
    WebDavClient(HttpClient& http, QUrl baseUrl, QString user, QString password,
                 std::chrono::milliseconds connectTimeout);

    const QUrl& baseUrl() const { return _baseUrl; }

    // Replaces localFile with the remote file's content.
    QCoro::Task<qint64> readFile(QString remotePath, QString localFile);
    QCoro::Task<void> uploadFile(QString localFile, QString remotePath);
    // Asks for the base collection's properties (PROPFIND, depth 0): throws
    // when the server cannot be reached, refuses the credentials or has no
    // collection there.
    QCoro::Task<void> checkConnection();
    // Creates every missing collection of a "/"-separated folder path.
    QCoro::Task<void> makeCollections(QString folderPath);

    // The URL of a "/"-separated remote path under the base address; every
    // segment is percent-encoded, "." and ".." segments are refused.
    QUrl urlFor(const QString& remotePath, bool collection = false) const;

    // Whether the server took the password with Basic authentication (it
    // then travels readable unless the address is https).
    bool usesBasicAuth() const { return _scheme == Scheme::Basic; }

private:
    QCoro::Task<HttpResponse> _send(HttpRequest request);
    QString _describe(const HttpError& error, const QString& what) const;

    HttpClient& _http;
    QUrl _baseUrl;
    QString _user;
    QString _password;
    std::chrono::milliseconds _connectTimeout;
    // Learnt from the server's first challenge: nothing is sent before it, so
    // a Digest server never sees the password. Once Basic was asked for, the
    // password goes with every request; once Digest was, only Digest answers.
    enum class Scheme { Unknown, Basic, Digest } _scheme = Scheme::Unknown;
};

} // namespace stowline
