/*
 * Speaks WebDAV over the shared HTTP client, building each URL under the base address and sending
 * PROPFIND, MKCOL, PUT and GET requests. They all pass through _send, which attaches the login and
 * remembers which scheme the server asked for, so later requests depend on what earlier ones
 * learnt. Uploads create the parent folders first; downloads arrive as a stream and are written
 * block by block on the I/O thread. HTTP failures are thrown again with their kind, status,
 * headers and body kept, but with a text from _describe.
 */
#include "webdav_client.h"

#include "backup/local_storage.h"
#include "base/io_worker.h"

#include <QDir>
#include <QFile>

namespace stowline {

WebDavClient::WebDavClient(HttpClient& http, QUrl baseUrl, QString user, QString password,
                           std::chrono::milliseconds connectTimeout)
    : _http(http)
    , _baseUrl(std::move(baseUrl))
    , _user(std::move(user))
    , _password(std::move(password))
    , _connectTimeout(connectTimeout) {}

QUrl WebDavClient::urlFor(const QString& remotePath, bool collection) const {
    // Taken in encoded form because the segments below are added encoded too. With a base path
    // "/dav", the remote path "a b//c" becomes "/dav/a%20b/c", and an empty one gives "/dav/".
    QString base = _baseUrl.path(QUrl::FullyEncoded);
    if (!base.endsWith(QLatin1Char('/'))) {
        base += QLatin1Char('/');
    }
    QStringList encoded;
    for (const QString& segment : remotePath.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        // Percent-encoding leaves dots as they are, so these segments must be refused here or the
        // URL could lead out of the base folder.
        if (segment == QLatin1String(".") || segment == QLatin1String("..")) {
            throw AppError(QStringLiteral("The remote path may not contain \".\" or \"..\""));
        }
        encoded.append(QString::fromLatin1(QUrl::toPercentEncoding(segment)));
    }
    QString path = base + encoded.join(QLatin1Char('/'));
    if (collection && !path.endsWith(QLatin1Char('/'))) {
        path += QLatin1Char('/');
    }
    QUrl url = _baseUrl;
    // TolerantMode reads the path as already encoded; the default mode would encode the percent
    // signs again and turn "%20" into "%2520".
    url.setPath(path, QUrl::TolerantMode);
    url.setQuery(QString());
    url.setFragment(QString());
    return url;
}

QCoro::Task<HttpResponse> WebDavClient::_send(HttpRequest request) {
    request.connectTimeout = _connectTimeout;
    HttpLogin login{_user, _password};
    // While the scheme is unknown both are offered; after the first challenge only the one that
    // was asked for stays on.
    login.basic = _scheme != Scheme::Digest;
    login.digest = _scheme != Scheme::Basic;
    request.login = login;
    HttpResponse response = co_await _http.send(std::move(request));
    // An answer that names neither scheme leaves the earlier knowledge in place, as does a send
    // that throws.
    if (response.authScheme == HttpAuthScheme::Basic) {
        _scheme = Scheme::Basic;
    } else if (response.authScheme == HttpAuthScheme::Digest) {
        _scheme = Scheme::Digest;
    }
    co_return response;
}

QString WebDavClient::_describe(const HttpError& error, const QString& what) const {
    // The order matters: refused logins first, then any other status the server sent, and last
    // status 0, where no answer came and only the client's own message can explain why.
    if (error.status() == 401 || error.status() == 403) {
        return QStringLiteral("The WebDAV server refused the user name or password (%1 %2)")
            .arg(error.status())
            .arg(what);
    }
    if (error.status() > 0) {
        return QStringLiteral("The WebDAV server answered %1 to %2").arg(error.status()).arg(what);
    }
    return QStringLiteral("The WebDAV server could not be reached (%1): %2")
        .arg(what, error.message());
}

QCoro::Task<void> WebDavClient::checkConnection() {
    HttpRequest request(urlFor(QString(), true), QByteArrayLiteral("PROPFIND"));
    request.setHeader("Depth", "0");
    request.setHeader("Content-Type", "application/xml; charset=utf-8");
    request.body =
        QByteArrayLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>"
                          "<propfind xmlns=\"DAV:\"><prop><resourcetype/></prop></propfind>");
    request.validateStatus = [](int status) { return status == 207 || status == 200; };
    try {
        co_await _send(request);
    } catch (const HttpError& e) {
        throw HttpError(e.kind(), _describe(e, QStringLiteral("checking the folder")), e.status(),
                        e.headers(), e.body());
    }
}

QCoro::Task<void> WebDavClient::makeCollections(QString folderPath) {
    // Grows by one segment a round, since MKCOL cannot create a folder whose parent is missing:
    // "a/b/c" asks for "/a", "/a/b" and "/a/b/c" in turn. An empty path sends nothing.
    QString prefix;
    for (const QString& segment : folderPath.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        prefix += QLatin1Char('/') + segment;
        HttpRequest request(urlFor(prefix, true), QByteArrayLiteral("MKCOL"));
        // 201: made; 405: already there; 301/302: there, as a collection URL.
        request.validateStatus = [](int status) {
            return status == 201 || status == 200 || status == 204 || status == 405 ||
                   status == 301 || status == 302;
        };
        try {
            co_await _send(request);
        } catch (const HttpError& e) {
            throw HttpError(e.kind(), _describe(e, QStringLiteral("creating a folder")), e.status(),
                            e.headers(), e.body());
        }
    }
}

QCoro::Task<void> WebDavClient::uploadFile(QString localFile, QString remotePath) {
    const qsizetype cut = remotePath.lastIndexOf(QLatin1Char('/'));
    // "a/b/x.mp4" gives "a/b"; a file directly under the base, "x.mp4" or "/x.mp4", has no folder
    // to create.
    const QString folder = cut > 0 ? remotePath.left(cut) : QString();
    co_await makeCollections(folder);
    HttpRequest request(urlFor(remotePath), QByteArrayLiteral("PUT"));
    request.bodyFile = localFile;
    request.setHeader("Content-Type", "application/octet-stream");
    for (int round = 0;; ++round) {
        // Carried out of the handler because C++ does not allow co_await inside a catch block, and
        // the second attempt has to wait for makeCollections.
        std::optional<HttpError> failure;
        try {
            co_await _send(request);
            co_return;
        } catch (const HttpError& e) {
            failure = e;
        }
        // A parent that vanished meanwhile (servers say 409, 404 or 500): once more.
        const int status = failure->status();
        // Only the first round may repeat, so there are at most two uploads; a second failure is
        // thrown whatever its status.
        if (round == 0 && (status == 409 || status == 404 || status == 500)) {
            co_await makeCollections(folder);
            continue;
        }
        throw HttpError(failure->kind(), _describe(*failure, QStringLiteral("uploading a file")),
                        failure->status(), failure->headers(), failure->body());
    }
}

QCoro::Task<qint64> WebDavClient::readFile(QString remotePath, QString localFile) {
    HttpRequest request(urlFor(remotePath));
    request.responseType = ResponseType::Stream;
    std::shared_ptr<HttpBodyStream> stream;
    try {
        auto response = co_await _send(request);
        stream = response.stream;
    } catch (const HttpError& e) {
        throw HttpError(e.kind(), _describe(e, QStringLiteral("reading a file")), e.status(),
                        e.headers(), e.body());
    }
    // Opened only after the server has accepted the request, so a refused or failed request leaves
    // the local file's old content untouched.
    std::shared_ptr<QFile> file = co_await runOnIoThread([localFile]() {
        // Emptied in place: a file the caller made private stays so.
        auto opened = std::shared_ptr<QFile>(openForAppend(localFile));
        if (!opened->resize(0)) {
            throw AppError(QStringLiteral("Cannot empty %1: %2")
                               .arg(QDir::toNativeSeparators(localFile), opened->errorString()));
        }
        return opened;
    });
    qint64 total = 0;
    while (true) {
        QByteArray block = co_await stream->read();
        // An empty block marks the end of the stream.
        if (block.isEmpty()) {
            break;
        }
        total += block.size();
        // Waiting for each write before the next read keeps the blocks in order and only one of
        // them in memory. The size is added above, before the block is moved away.
        co_await runOnIoThread([file, block = std::move(block)]() { appendAll(*file, block); });
    }
    co_await runOnIoThread([file]() { file->close(); });
    co_return total;
}

} // namespace stowline
