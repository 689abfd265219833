#include "webdav_client.h"

#include "base/io_worker.h"
#include "backup/local_storage.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>

namespace stowline {

namespace {
QByteArray md5Hex(const QByteArray& data) {
    return QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex();
}

// key="value" or key=token pairs of a Digest challenge.
QHash<QByteArray, QByteArray> challengeParams(const QByteArray& header) {
    QHash<QByteArray, QByteArray> params;
    static const QRegularExpression re(
        QStringLiteral(R"re(([A-Za-z][A-Za-z0-9_-]*)\s*=\s*(?:"((?:[^"\\]|\\.)*)"|([^\s,]*)))re"));
    auto it = re.globalMatch(QString::fromLatin1(header));
    while (it.hasNext()) {
        const auto m = it.next();
        const QString value = m.captured(2).isNull() ? m.captured(3) : m.captured(2);
        params.insert(m.captured(1).toLower().toLatin1(), value.toLatin1());
    }
    return params;
}
} // namespace

WebDavClient::WebDavClient(HttpClient& http, QUrl baseUrl, QString user, QString password,
                           std::chrono::milliseconds connectTimeout)
    : _http(http)
    , _baseUrl(std::move(baseUrl))
    , _user(std::move(user))
    , _password(std::move(password))
    , _connectTimeout(connectTimeout) {}

QUrl WebDavClient::urlFor(const QString& remotePath, bool collection) const {
    QString base = _baseUrl.path(QUrl::FullyEncoded);
    if (!base.endsWith(QLatin1Char('/'))) {
        base += QLatin1Char('/');
    }
    QStringList encoded;
    for (const QString& segment : remotePath.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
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
    url.setPath(path, QUrl::TolerantMode);
    url.setQuery(QString());
    url.setFragment(QString());
    return url;
}

void WebDavClient::_authorize(HttpRequest& request) {
    if (_scheme == Scheme::Unknown) {
        return;
    }
    if (_scheme == Scheme::Basic) {
        const QByteArray pair = _user.toUtf8() + ':' + _password.toUtf8();
        request.setHeader("Authorization", "Basic " + pair.toBase64());
        return;
    }
    auto& d = *_digest;
    const QByteArray uri = request.url.path(QUrl::FullyEncoded).toLatin1();
    const QByteArray cnonce = QByteArray::number(QRandomGenerator::system()->generate64(), 16);
    QByteArray ha1 = md5Hex(_user.toUtf8() + ':' + d.realm + ':' + _password.toUtf8());
    if (d.algorithm.compare("MD5-sess", Qt::CaseInsensitive) == 0) {
        ha1 = md5Hex(ha1 + ':' + d.nonce + ':' + cnonce);
    }
    const QByteArray ha2 = md5Hex(request.method + ':' + uri);
    const QByteArray nc = QByteArray::number(++d.nonceCount, 16).rightJustified(8, '0');
    const QByteArray response =
        d.qopAuth ? md5Hex(ha1 + ':' + d.nonce + ':' + nc + ':' + cnonce + ":auth:" + ha2)
                  : md5Hex(ha1 + ':' + d.nonce + ':' + ha2);
    QByteArray header = "Digest username=\"" + _user.toUtf8() + "\", realm=\"" + d.realm +
                        "\", nonce=\"" + d.nonce + "\", uri=\"" + uri + "\", response=\"" +
                        response + '"';
    if (!d.algorithm.isEmpty()) {
        header += ", algorithm=" + d.algorithm;
    }
    if (d.qopAuth) {
        header += ", qop=auth, nc=" + nc + ", cnonce=\"" + cnonce + '"';
    }
    if (!d.opaque.isEmpty()) {
        header += ", opaque=\"" + d.opaque + '"';
    }
    request.setHeader("Authorization", header);
}

bool WebDavClient::_takeChallenge(const HttpError& error) {
    if (error.status() != 401) {
        return false;
    }
    const Scheme before = _scheme;
    for (const auto& [name, value] : error.headers()) {
        if (name.compare("WWW-Authenticate", Qt::CaseInsensitive) != 0) {
            continue;
        }
        const QByteArray challenge = value.trimmed();
        if (challenge.startsWith("Basic") && _scheme != Scheme::Digest) {
            // A second refusal with Basic credentials means they are wrong.
            if (before == Scheme::Basic) {
                return false;
            }
            _scheme = Scheme::Basic;
            continue; // a Digest challenge in the same answer wins
        }
        if (!challenge.startsWith("Digest")) {
            continue;
        }
        const auto params = challengeParams(challenge.mid(6));
        const bool stale = params.value("stale").compare("true", Qt::CaseInsensitive) == 0;
        // A second refusal of the same (not stale) challenge means wrong credentials.
        if (_digest && !stale && _digest->nonce == params.value("nonce")) {
            return false;
        }
        DigestChallenge d;
        d.realm = params.value("realm");
        d.nonce = params.value("nonce");
        d.opaque = params.value("opaque");
        d.algorithm = params.value("algorithm");
        d.qopAuth = params.value("qop").split(',').contains("auth");
        _digest = d;
        _scheme = Scheme::Digest;
        return true;
    }
    return _scheme != before;
}

QCoro::Task<HttpResponse> WebDavClient::_send(HttpRequest request) {
    request.connectTimeout = _connectTimeout;
    for (int attempt = 0;; ++attempt) {
        HttpRequest sent = request;
        _authorize(sent);
        std::optional<HttpError> failure;
        try {
            co_return co_await _http.send(sent);
        } catch (const HttpError& e) {
            failure = e;
        }
        if (attempt < 2 && _takeChallenge(*failure)) {
            continue;
        }
        throw *failure;
    }
}

QString WebDavClient::_describe(const HttpError& error, const QString& what) const {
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
    const QString folder = cut > 0 ? remotePath.left(cut) : QString();
    co_await makeCollections(folder);
    HttpRequest request(urlFor(remotePath), QByteArrayLiteral("PUT"));
    request.bodyFile = localFile;
    request.setHeader("Content-Type", "application/octet-stream");
    for (int round = 0;; ++round) {
        std::optional<HttpError> failure;
        try {
            co_await _send(request);
            co_return;
        } catch (const HttpError& e) {
            failure = e;
        }
        // A parent that vanished meanwhile (servers say 409, 404 or 500): once more.
        const int status = failure->status();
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
        if (block.isEmpty()) {
            break;
        }
        total += block.size();
        co_await runOnIoThread([file, block = std::move(block)]() { appendAll(*file, block); });
    }
    co_await runOnIoThread([file]() { file->close(); });
    co_return total;
}

} // namespace stowline
