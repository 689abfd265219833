/*
 * Runs the sandbox executable as a child process and talks to it over HTTP, turning Qt's
 * asynchronous calls into blocking ones with nested event loops. The constructor reads one JSON
 * line from the child's standard output and takes from it the addresses and credentials that the
 * later requests are built on. Those requests share send(), and the calls that need the base
 * address return an empty or false result if start-up failed. The expected file contents are
 * computed locally, without the process. A separate scope object points two environment variables
 * at a given address and puts the earlier values back.
 */
#include "zoom_sandbox_fixture.h"

#include "tools/zoom_sandbox/sandbox_bytes.h"

#include <QCryptographicHash>
#include <QEventLoop>
#include <QJsonDocument>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrlQuery>
#include <QtDebug>

#ifndef STOWLINE_ZOOM_SANDBOX_PATH
#error "STOWLINE_ZOOM_SANDBOX_PATH must name the zoom_sandbox executable"
#endif

namespace stowline::test {

namespace {
constexpr int kStartTimeoutMs = 20000;
constexpr int kRequestTimeoutMs = 15000;
constexpr qint64 kHashBlock = 1024 * 1024;
} // namespace

ZoomSandbox::ZoomSandbox()
    : ZoomSandbox(Options{}) {}

ZoomSandbox::ZoomSandbox(Options options)
    : _process(std::make_unique<QProcess>()) {
    // A proxy configured for the system or application must not receive these loopback requests.
    _network.setProxy(QNetworkProxy::NoProxy);
    _process->setProgram(QStringLiteral(STOWLINE_ZOOM_SANDBOX_PATH));
    // The sandbox also ends when this process dies and its stdin closes.
    _process->setArguments(QStringList{QStringLiteral("--catalogue"), options.catalogue,
                                       QStringLiteral("--exit-on-stdin-eof")} +
                           options.extraArgs);
    // Standard error goes straight to the test's own output, while standard output stays captured
    // for the ready line.
    _process->setProcessChannelMode(QProcess::ForwardedErrorChannel);

    // The ready line may arrive in several pieces, so they are gathered until a newline appears.
    // The lambda uses the loop as its context object and is therefore disconnected when the
    // constructor returns, before the captured output is destroyed.
    QByteArray output;
    QEventLoop loop;
    QObject::connect(_process.get(), &QProcess::readyReadStandardOutput, &loop, [&] {
        output += _process->readAllStandardOutput();
        if (output.contains('\n')) {
            loop.quit();
        }
    });
    // An early exit, a process error or the timeout also ends the wait; whether the start
    // succeeded is judged only from the output below.
    QObject::connect(_process.get(), &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(_process.get(), &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    QTimer::singleShot(kStartTimeoutMs, &loop, &QEventLoop::quit);
    _process->start();
    loop.exec();

    // Only the text before the first newline is parsed. With no newline, end is -1 and the start
    // counts as failed.
    const qsizetype end = output.indexOf('\n');
    const QJsonObject ready = QJsonDocument::fromJson(output.left(end)).object();
    if (end < 0 || !ready.value(QLatin1String("ready")).toBool()) {
        qWarning("zoom_sandbox did not start: %s", qPrintable(_process->errorString()));
        return;
    }
    _baseUrl = QUrl(ready.value(QLatin1String("base")).toString());
    _cdnUrl = QUrl(ready.value(QLatin1String("cdn")).toString());
    _clientId = ready.value(QLatin1String("client_id")).toString();
    _clientSecret = ready.value(QLatin1String("client_secret")).toString();
    _accountId = ready.value(QLatin1String("account_id")).toString();
    // An empty QUrl is invalid, so a ready line lacking either address leaves the object not
    // ready. The credentials are not checked here.
    _ready = _baseUrl.isValid() && _cdnUrl.isValid();
}

ZoomSandbox::~ZoomSandbox() {
    if (_process->state() != QProcess::NotRunning) {
        _process->terminate();
        if (!_process->waitForFinished(5000)) {
            _process->kill();
            _process->waitForFinished(5000);
        }
    }
}

// Returns nullopt when no HTTP status arrived, as after a refused connection or a timeout. An
// error status such as 404 is still a Reply, so callers check the status themselves. Other events
// of this thread are delivered while it waits.
std::optional<ZoomSandbox::Reply> ZoomSandbox::send(const QByteArray& method, const QUrl& url,
                                                    const QByteArray& body,
                                                    const QByteArray& authorization) {
    QNetworkRequest request(url);
    // Redirects are left unfollowed so that signedFileUrl() can see the 302 and its Location
    // header.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    if (!body.isEmpty()) {
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
    }
    if (!authorization.isEmpty()) {
        request.setRawHeader("Authorization", authorization);
    }
    QNetworkReply* reply = _network.sendCustomRequest(request, method, body);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(kRequestTimeoutMs, &loop, &QEventLoop::quit);
    // A reply that had already finished would not emit its signal again, and the loop would then
    // run until the timeout.
    if (!reply->isFinished()) {
        loop.exec();
    }
    std::optional<Reply> result;
    if (reply->isFinished()) {
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (status.isValid()) {
            result = Reply{status.toInt(), reply->readAll(), reply->rawHeader("Location")};
        }
    } else {
        reply->abort();
    }
    reply->deleteLater();
    return result;
}

bool ZoomSandbox::control(const QString& path, const QJsonDocument& body) {
    if (!_ready) {
        return false;
    }
    QUrl url = _baseUrl;
    url.setPath(path);
    const auto reply = send("POST", url, body.toJson(QJsonDocument::Compact));
    if (!reply || reply->status != 200) {
        qWarning("zoom_sandbox refused %s: %s", qPrintable(path),
                 reply ? reply->body.constData() : "no answer");
        return false;
    }
    return true;
}

bool ZoomSandbox::addFault(const QJsonObject& fault) {
    return control(QStringLiteral("/control/faults"), QJsonDocument(fault));
}

bool ZoomSandbox::expireAllTokens() {
    return addFault(QJsonObject{{QStringLiteral("action"), QStringLiteral("expire_all_tokens")}});
}

bool ZoomSandbox::reset() {
    return addFault(QJsonObject{{QStringLiteral("action"), QStringLiteral("reset")}});
}

bool ZoomSandbox::setCatalogue(const QJsonObject& catalogue) {
    return control(QStringLiteral("/control/catalogue"), QJsonDocument(catalogue));
}

// An empty array can mean a failed request as well as a log without entries.
QJsonArray ZoomSandbox::requestLog() {
    if (!_ready) {
        return {};
    }
    QUrl url = _baseUrl;
    url.setPath(QStringLiteral("/control/log"));
    const auto reply = send("GET", url, {});
    return reply && reply->status == 200 ? QJsonDocument::fromJson(reply->body).array()
                                         : QJsonArray();
}

QString ZoomSandbox::issueAccessToken() {
    if (!_ready) {
        return {};
    }
    QUrl url = _baseUrl;
    url.setPath(QStringLiteral("/oauth/token"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("grant_type"), QStringLiteral("account_credentials"));
    query.addQueryItem(QStringLiteral("account_id"), _accountId);
    url.setQuery(query);
    // HTTP Basic credentials are the base64 of "id:secret" as UTF-8; those literal words would
    // give "aWQ6c2VjcmV0". The grant parameters travel in the query, and the body stays empty.
    const QByteArray basic = "Basic " + (_clientId + u':' + _clientSecret).toUtf8().toBase64();
    const auto reply = send("POST", url, {}, basic);
    if (!reply || reply->status != 200) {
        return {};
    }
    return QJsonDocument::fromJson(reply->body)
        .object()
        .value(QLatin1String("access_token"))
        .toString();
}

QUrl ZoomSandbox::signedFileUrl(const QString& fileId, const QString& accessToken) {
    if (!_ready) {
        return {};
    }
    QUrl url = _baseUrl;
    url.setPath(QStringLiteral("/rec/download/") + fileId);
    const auto reply = send("GET", url, {}, "Bearer " + accessToken.toUtf8());
    if (!reply || reply->status != 302 || reply->location.isEmpty()) {
        return {};
    }
    // The header value is already percent-encoded, so it is parsed as such to keep its escapes
    // intact.
    return QUrl::fromEncoded(reply->location);
}

QByteArray ZoomSandbox::expectedBytes(const QString& fileId, qint64 offset, qint64 length) {
    return sandbox::fileBytes(fileId.toUtf8(), offset, length);
}

// Generates and hashes the file in blocks of at most 1 MiB, so memory use does not grow with size.
// For 2621440 bytes the offsets are 0, 1048576 and 2097152, and the last block holds 524288 bytes.
// A size of 0 skips the loop and gives the hash of empty input.
QByteArray ZoomSandbox::expectedSha256(const QString& fileId, qint64 size) {
    const std::uint64_t seed = sandbox::fileSeed(fileId.toUtf8());
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArray block(qMin(size, kHashBlock), Qt::Uninitialized);
    for (qint64 offset = 0; offset < size; offset += kHashBlock) {
        const qint64 n = qMin(kHashBlock, size - offset);
        sandbox::fillFileBytes(seed, offset, block.data(), n);
        hash.addData(QByteArrayView(block.constData(), n));
    }
    return hash.result().toHex();
}

// Waits up to five seconds for the process to end. The ready flag stays set, so later calls still
// send their requests and fail for lack of an answer.
void ZoomSandbox::kill() {
    _process->kill();
    _process->waitForFinished(5000);
}

QString ZoomSandbox::callbackFor(const QUrl& redirectLocation) {
    return QStringLiteral("stowline://callback?") + redirectLocation.query(QUrl::FullyEncoded);
}

QString ZoomSandbox::clickSynchronously(const QUrl& authorizeUrl) {
    QNetworkAccessManager network;
    network.setProxy(QNetworkProxy::NoProxy);
    QNetworkRequest request(authorizeUrl);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply* reply = network.get(request);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    loop.exec();
    // After a timeout or an answer without a Location header this URL is empty and thus invalid,
    // and the caller gets an empty string.
    const QUrl location = QUrl::fromEncoded(reply->rawHeader("Location"));
    reply->deleteLater();
    return location.isValid() ? callbackFor(location) : QString();
}

namespace {
// Sets the variable, or removes it when value is nullopt, and returns what was there before.
// Nullopt means unset, which is kept apart from set but empty, so passing the result back restores
// the exact earlier state.
std::optional<QByteArray> swapVariable(const char* name, const std::optional<QByteArray>& value) {
    std::optional<QByteArray> before;
    if (qEnvironmentVariableIsSet(name)) {
        before = qgetenv(name);
    }
    if (value) {
        qputenv(name, *value);
    } else {
        qunsetenv(name);
    }
    return before;
}
} // namespace

// The environment belongs to the whole process, so overlapping objects must end in reverse order
// of creation. If one sets A over an unset variable and a second sets B, ending the second brings
// back A and ending the first unsets it.
ZoomHostsAt::ZoomHostsAt(const QUrl& base) {
    const QByteArray value = base.toString().toUtf8();
    _oauthBase = swapVariable("STOWLINE_ZOOM_OAUTH_BASE", value);
    _apiBase = swapVariable("STOWLINE_ZOOM_API_BASE", value);
}

ZoomHostsAt::~ZoomHostsAt() {
    swapVariable("STOWLINE_ZOOM_OAUTH_BASE", _oauthBase);
    swapVariable("STOWLINE_ZOOM_API_BASE", _apiBase);
}

} // namespace stowline::test
