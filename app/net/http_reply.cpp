#include "http_reply.h"

#include "base/clock.h"

#include <QAbstractSocket>
#include <QCoreApplication>
#include <QFile>
#include <QNetworkReply>

#include <coroutine>
#include <string_view>

namespace stowline::detail {

using std::chrono::milliseconds;

// Shared by the exchange, the connection's event listener and the time-out
// watchdogs, so each of them may outlive the others.
struct ExchangeState {
    Clock* clock = nullptr;
    ReplyPhase phase = ReplyPhase::Queued;
    bool finished = false; // stops the watchdogs
    // While the caller is busy with earlier blocks, silence is not the server's fault.
    bool consumerWaiting = true;
    qint64 lastActivityMs = 0;
    std::optional<HttpErrorKind> abortReason;
    std::coroutine_handle<> waiter;
    // The connection being read, for the watchdogs: bytes that queue up
    // unreported (below the low-water mark) are activity too.
    HttpConnection* connection = nullptr;
    qint64 lastQueued = 0;

    void touch() { lastActivityMs = clock->nowMs(); }
    void wake() {
        if (auto handle = std::exchange(waiter, {})) {
            handle.resume();
        }
    }
};

namespace {

// Upload pieces, and how much may wait in the socket's own buffer.
constexpr qint64 kUploadPiece = 256 * 1024;
constexpr qint64 kWriteWindow = 512 * 1024;
// The status line and headers of an answer, at most.
constexpr qsizetype kMaxHead = 256 * 1024;
constexpr qsizetype kMaxLine = 64 * 1024;
constexpr qint64 kHeadRead = 64 * 1024;

struct WaitForEvent {
    ExchangeState* state;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) const noexcept { state->waiter = handle; }
    void await_resume() const noexcept {}
};

QString timeoutMessage(HttpErrorKind kind) {
    switch (kind) {
    case HttpErrorKind::ConnectionTimeout:
        return QStringLiteral("The connection to the server timed out");
    case HttpErrorKind::SendTimeout:
        return QStringLiteral("Sending the request timed out");
    case HttpErrorKind::ReceiveTimeout:
        return QStringLiteral("The server did not answer in time");
    default:
        return QStringLiteral("The request was cancelled");
    }
}

QCoro::Task<void> watchPhase(std::shared_ptr<ExchangeState> state, Clock& clock, ReplyPhase phase,
                             milliseconds limit, HttpErrorKind kind) {
    milliseconds wait = limit;
    while (true) {
        co_await clock.sleep(wait);
        if (state->finished || state->phase != phase || state->abortReason) {
            co_return;
        }
        const qint64 now = clock.nowMs();
        if (phase == ReplyPhase::Receiving && !state->consumerWaiting) {
            state->lastActivityMs = now;
        }
        if (state->connection) {
            const qint64 queued = state->connection->bytesAvailable();
            if (queued != state->lastQueued) {
                state->lastQueued = queued;
                state->lastActivityMs = now;
            }
        }
        const qint64 idle = now - state->lastActivityMs;
        if (idle >= limit.count()) {
            state->abortReason = kind;
            state->wake();
            co_return;
        }
        wait = milliseconds(limit.count() - idle);
    }
}

// Ends the exchange when it is not done within `limit` of its start, however
// busy the server keeps it.
// Looks once a second, so that an exchange that ends early lets its watchdog
// go soon after.
QCoro::Task<void> watchWhole(std::shared_ptr<ExchangeState> state, Clock& clock,
                             milliseconds limit) {
    const qint64 deadline = clock.nowMs() + limit.count();
    while (true) {
        const qint64 left = deadline - clock.nowMs();
        if (left > 0) {
            co_await clock.sleep(milliseconds(std::min<qint64>(left, 1000)));
        }
        if (state->finished || state->abortReason) {
            co_return;
        }
        if (clock.nowMs() >= deadline) {
            state->abortReason = HttpErrorKind::ReceiveTimeout;
            state->wake();
            co_return;
        }
    }
}

// The network error code (QNetworkReply's) for a socket's failure.
int networkErrorOf(int socketError) {
    switch (QAbstractSocket::SocketError(socketError)) {
    case QAbstractSocket::ConnectionRefusedError:
        return QNetworkReply::ConnectionRefusedError;
    case QAbstractSocket::RemoteHostClosedError:
        return QNetworkReply::RemoteHostClosedError;
    case QAbstractSocket::HostNotFoundError:
        return QNetworkReply::HostNotFoundError;
    case QAbstractSocket::SocketTimeoutError:
        return QNetworkReply::TimeoutError;
    case QAbstractSocket::SslHandshakeFailedError:
    case QAbstractSocket::SslInternalError:
    case QAbstractSocket::SslInvalidUserDataError:
        return QNetworkReply::SslHandshakeFailedError;
    case QAbstractSocket::NetworkError:
        return QNetworkReply::TemporaryNetworkFailureError;
    case QAbstractSocket::ProxyConnectionRefusedError:
        return QNetworkReply::ProxyConnectionRefusedError;
    case QAbstractSocket::ProxyConnectionClosedError:
        return QNetworkReply::ProxyConnectionClosedError;
    case QAbstractSocket::ProxyNotFoundError:
        return QNetworkReply::ProxyNotFoundError;
    case QAbstractSocket::ProxyConnectionTimeoutError:
        return QNetworkReply::ProxyTimeoutError;
    case QAbstractSocket::ProxyAuthenticationRequiredError:
        return QNetworkReply::ProxyAuthenticationRequiredError;
    default:
        return QNetworkReply::UnknownNetworkError;
    }
}

HttpError badAnswer(const QString& what, int status = 0, HttpHeaders headers = {}) {
    return HttpError(HttpErrorKind::BadResponse, what, status, std::move(headers));
}

bool isIdempotent(const QByteArray& method) {
    return method == "GET" || method == "HEAD" || method == "PUT" || method == "DELETE" ||
           method == "OPTIONS" || method == "PROPFIND" || method == "TRACE";
}

// Header names and values go out as given; a line break in one would start a
// header (or a request) of its own.
bool safeHeaderPart(const QByteArray& part) {
    for (const char c : part) {
        if (c == '\r' || c == '\n' || c == '\0') {
            return false;
        }
    }
    return true;
}

QByteArray hostHeader(const QUrl& url, const Origin& origin) {
    QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    if (host.contains(':')) {
        host = '[' + host + ']';
    }
    const int defaultPort = origin.scheme == u"https" ? 443 : 80;
    if (origin.port != defaultPort) {
        host += ':' + QByteArray::number(origin.port);
    }
    return host;
}

bool containsToken(const QByteArray& list, QByteArrayView token) {
    for (const QByteArray& part : list.split(',')) {
        if (part.trimmed().compare(token, Qt::CaseInsensitive) == 0) {
            return true;
        }
    }
    return false;
}

} // namespace

QByteArray findHeader(const HttpHeaders& headers, QByteArrayView name) {
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return {};
}

// ---------------------------------------------------------------------------
// The exchange

HttpExchange::HttpExchange(std::weak_ptr<HttpConnectionPool> pool, Clock& clock, ReplyLimits limits)
    : _state(std::make_shared<ExchangeState>())
    , _pool(std::move(pool))
    , _clock(clock)
    , _limits(limits) {
    _state->clock = &clock;
    _state->lastActivityMs = clock.nowMs();
    if (auto shared = _pool.lock()) {
        shared->track(_state);
    }
}

void abandonExchanges(std::vector<std::weak_ptr<ExchangeState>> exchanges) {
    for (const auto& weak : exchanges) {
        auto state = weak.lock();
        if (state && !state->finished) {
            if (!state->abortReason) {
                state->abortReason = HttpErrorKind::Cancelled;
            }
            state->waiter = {};
            state->finished = true;
            if (HttpConnection* connection = std::exchange(state->connection, nullptr)) {
                connection->setListener({});
                connection->abort();
            }
        }
    }
}

HttpExchange::~HttpExchange() {
    _state->finished = true;
    _state->waiter = {};
    _state->connection = nullptr;
    if (_connection) {
        _connection->setListener({});
    }
}

void HttpExchange::_attach(std::unique_ptr<HttpConnection> connection) {
    _connection = std::move(connection);
    _state->connection = _connection.get();
    std::weak_ptr<ExchangeState> weak = _state;
    _connection->setListener([weak] {
        if (auto state = weak.lock()) {
            state->touch();
            state->wake();
        }
    });
}

void HttpExchange::_enter(ReplyPhase phase) {
    _state->phase = phase;
    _state->touch();
    milliseconds limit{0};
    HttpErrorKind kind = HttpErrorKind::Unknown;
    switch (phase) {
    case ReplyPhase::Connecting:
        limit = _limits.connect;
        kind = HttpErrorKind::ConnectionTimeout;
        break;
    case ReplyPhase::Sending:
        limit = _limits.send;
        kind = HttpErrorKind::SendTimeout;
        break;
    case ReplyPhase::Receiving:
        limit = _limits.receive;
        kind = HttpErrorKind::ReceiveTimeout;
        break;
    case ReplyPhase::Queued:
        break;
    }
    if (limit.count() > 0) {
        watchPhase(_state, _clock, phase, limit, kind);
    }
}

QCoro::Task<void> HttpExchange::_wait() {
    auto state = _state;
    _throwIfStopped();
    state->consumerWaiting = true;
    state->lastActivityMs = std::max(state->lastActivityMs, _clock.nowMs());
    co_await WaitForEvent{state.get()};
    state->consumerWaiting = !_streaming;
    if (!state->abortReason && state->finished) {
        // The exchange went away meanwhile.
        throw HttpError(HttpErrorKind::Cancelled, cancelledMessage());
    }
    _throwIfStopped();
}

void HttpExchange::_throwIfStopped() const {
    if (const auto reason = _state->abortReason) {
        throw HttpError(*reason, timeoutMessage(*reason), _status, _headers);
    }
}

void HttpExchange::_throwConnectionFailure() const {
    const int socketError =
        _connection ? _connection->failure() : int(QAbstractSocket::RemoteHostClosedError);
    const int code = networkErrorOf(socketError);
    const HttpErrorKind kind = code == QNetworkReply::TimeoutError
                                   ? HttpErrorKind::ConnectionTimeout
                                   : HttpErrorKind::ConnectionError;
    throw HttpError(kind, HttpClient::describeNetworkError(code, _url), _status, _headers);
}

QCoro::Task<void> HttpExchange::start(OutgoingRequest request) {
    _url = request.url;
    _method = request.method;
    if (_limits.total.count() > 0) {
        watchWhole(_state, _clock, _limits.total);
    }
    const Origin origin = originOf(request.url);
    for (int attempt = 0;; ++attempt) {
        std::unique_ptr<HttpConnection> connection;
        if (attempt == 0 && !request.freshConnection) {
            if (auto pool = _pool.lock()) {
                connection = pool->takeIdle(origin, _clock.nowMs());
            }
        }
        if (!connection) {
            connection = std::make_unique<HttpConnection>(origin);
        }
        const bool reused = connection->reused;
        _attach(std::move(connection));
        _receivedAny = false;
        try {
            if (!reused) {
                co_await _connect();
            }
            co_await _send(request);
            _enter(ReplyPhase::Receiving);
            if (reused) {
                // The answer comes through the event loop, as it does on a new
                // connection: a request never completes within the call that
                // made it, even when the server answers before the first read.
                co_await _wait();
            }
            co_await _readHead();
            co_return;
        } catch (const HttpError& error) {
            // A kept-alive connection the server had closed: the request
            // never reached it, so it may go again on a new one.
            const bool stale = reused && !_receivedAny && !_state->abortReason &&
                               error.kind() == HttpErrorKind::ConnectionError;
            if (!stale || attempt > 0 || !isIdempotent(_method)) {
                throw;
            }
        }
        _state->connection = nullptr;
        _connection.reset();
        _status = 0;
        _headers.clear();
    }
}

QCoro::Task<void> HttpExchange::_connect() {
    _enter(ReplyPhase::Connecting);
    _connection->open();
    while (!_connection->isOpen()) {
        if (_connection->failed()) {
            _throwConnectionFailure();
        }
        co_await _wait();
    }
}

QCoro::Task<void> HttpExchange::_send(const OutgoingRequest& request) {
    _enter(ReplyPhase::Sending);
    const Origin& origin = _connection->origin();

    std::unique_ptr<QFile> file;
    qint64 bodyLength = request.body.size();
    if (!request.bodyFile.isEmpty()) {
        file = std::make_unique<QFile>(request.bodyFile);
        if (!file->open(QIODevice::ReadOnly)) {
            throw HttpError(
                HttpErrorKind::Unknown,
                QStringLiteral("Cannot read the file to send: %1").arg(file->errorString()));
        }
        bodyLength = file->size();
    }

    QByteArray target =
        request.url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
    if (target.isEmpty() || target.startsWith('?')) {
        target.prepend('/');
    }
    QByteArray head;
    head.reserve(512);
    head += request.method + ' ' + target +
            " HTTP/1.1\r\nHost: " + hostHeader(request.url, origin) + "\r\n";
    bool hasUserAgent = false;
    for (const auto& [name, value] : request.headers) {
        if (name.isEmpty() || !safeHeaderPart(name) || !safeHeaderPart(value) ||
            name.contains(':')) {
            throw HttpError(HttpErrorKind::Unknown,
                            QStringLiteral("A request header holds a line break"));
        }
        if (name.compare("host", Qt::CaseInsensitive) == 0 ||
            name.compare("content-length", Qt::CaseInsensitive) == 0 ||
            name.compare("transfer-encoding", Qt::CaseInsensitive) == 0 ||
            name.compare("connection", Qt::CaseInsensitive) == 0) {
            continue; // the framing is this client's
        }
        hasUserAgent = hasUserAgent || name.compare("user-agent", Qt::CaseInsensitive) == 0;
        head += name + ": " + value + "\r\n";
    }
    if (!hasUserAgent) {
        head += "User-Agent: Stowline";
        const QString version = QCoreApplication::applicationVersion();
        if (!version.isEmpty()) {
            head += '/' + version.toLatin1();
        }
        head += "\r\n";
    }
    const bool bodiless = request.method == "GET" || request.method == "HEAD";
    if (bodyLength > 0 || !bodiless) {
        head += "Content-Length: " + QByteArray::number(bodyLength) + "\r\n";
    }
    head += "\r\n";

    if (bodyLength > 0 && !file && bodyLength <= kWriteWindow) {
        head += request.body; // one write for a small request
        bodyLength = 0;
    }
    if (!_connection->write(head)) {
        _throwConnectionFailure();
    }
    qint64 sent = 0;
    QByteArray piece;
    while (sent < bodyLength) {
        if (_connection->failed()) {
            _throwConnectionFailure();
        }
        if (_connection->bytesToWrite() > kWriteWindow) {
            co_await _wait();
            continue;
        }
        const qint64 size = std::min(kUploadPiece, bodyLength - sent);
        if (file) {
            piece.resize(size);
            const qint64 n = file->read(piece.data(), size);
            if (n <= 0) {
                throw HttpError(
                    HttpErrorKind::Unknown,
                    QStringLiteral("Cannot read the file to send: %1").arg(file->errorString()));
            }
            piece.resize(n);
        } else {
            piece = request.body.sliced(sent, size);
        }
        if (!_connection->write(piece)) {
            _throwConnectionFailure();
        }
        sent += piece.size();
        _state->touch();
    }
    // Sent once the socket handed everything to the system.
    while (_connection->bytesToWrite() > 0) {
        if (_connection->failed()) {
            _throwConnectionFailure();
        }
        co_await _wait();
    }
}

QCoro::Task<void> HttpExchange::_readHead() {
    while (true) {
        const QByteArrayView ahead = _connection->ahead();
        const std::string_view text(ahead.data(), size_t(ahead.size()));
        // The head ends at an empty line (CRLF CRLF, or bare LFs).
        size_t end = std::string_view::npos;
        size_t endLength = 0;
        for (size_t at = text.find('\n'); at != std::string_view::npos;
             at = text.find('\n', at + 1)) {
            if (at + 1 < text.size() && text[at + 1] == '\n') {
                end = at;
                endLength = 2;
                break;
            }
            if (at + 2 < text.size() && text[at + 1] == '\r' && text[at + 2] == '\n') {
                end = at;
                endLength = 3;
                break;
            }
        }
        if (end != std::string_view::npos) {
            _parseHead(ahead.first(qsizetype(end + 1)));
            _connection->consumeAhead(qsizetype(end + endLength));
            if (_status >= 100 && _status < 200 && _status != 101) {
                _headers.clear();
                continue; // an interim answer: the real one follows
            }
            break;
        }
        if (ahead.size() > kMaxHead) {
            throw badAnswer(QStringLiteral("The server's answer has too long a head"));
        }
        const qint64 n = _connection->readAhead(kHeadRead);
        if (n > 0) {
            _receivedAny = true;
            continue;
        }
        if (n < 0) {
            if (!ahead.isEmpty()) {
                throw badAnswer(QStringLiteral("The server closed the connection within the "
                                               "head of its answer"));
            }
            _throwConnectionFailure();
        }
        co_await _wait();
    }
    _receivedAny = true;

    // How the body is framed.
    const bool noBody =
        _method == "HEAD" || _status == 204 || _status == 304 || (_status >= 100 && _status < 200);
    const QByteArray connection = findHeader(_headers, "connection");
    _keepAlive = _minorVersion >= 1 ? !containsToken(connection, "close")
                                    : containsToken(connection, "keep-alive");
    if (_status == 101) {
        _keepAlive = false;
    }
    QByteArray lengthText;
    bool sawLength = false;
    QByteArray transfer;
    for (const auto& [name, value] : _headers) {
        if (name.compare("content-length", Qt::CaseInsensitive) == 0) {
            if (sawLength && value.trimmed() != lengthText) {
                throw badAnswer(QStringLiteral("The server announced two body lengths"), _status,
                                _headers);
            }
            sawLength = true;
            lengthText = value.trimmed();
        } else if (name.compare("transfer-encoding", Qt::CaseInsensitive) == 0) {
            transfer += (transfer.isEmpty() ? "" : ",") + value;
        }
    }
    if (noBody) {
        _finishBody();
    } else if (!transfer.isEmpty()) {
        const QList<QByteArray> codings = transfer.split(',');
        if (codings.last().trimmed().compare("chunked", Qt::CaseInsensitive) == 0) {
            _chunked = true;
        } else {
            _untilClose = true;
            _keepAlive = false;
        }
    } else if (sawLength) {
        bool ok = false;
        const qint64 length = lengthText.toLongLong(&ok);
        if (!ok || length < 0 || lengthText.startsWith('+')) {
            throw badAnswer(QStringLiteral("The server announced an unreadable body length"),
                            _status, _headers);
        }
        _lengthLeft = length;
        if (length == 0) {
            _finishBody();
        }
    } else {
        _untilClose = true;
        _keepAlive = false;
    }
}

void HttpExchange::_parseHead(QByteArrayView head) {
    _headers.clear();
    qsizetype lineStart = 0;
    bool first = true;
    while (lineStart < head.size()) {
        qsizetype lineEnd = lineStart;
        while (lineEnd < head.size() && head[lineEnd] != '\n') {
            ++lineEnd;
        }
        QByteArrayView line = head.sliced(lineStart, lineEnd - lineStart);
        lineStart = lineEnd + 1;
        if (line.endsWith('\r')) {
            line.chop(1);
        }
        if (first) {
            first = false;
            // "HTTP/1.1 200 OK"
            if (line.size() < 12 || !line.startsWith("HTTP/1.") || line[8] != ' ' ||
                (line.size() > 12 && line[12] != ' ')) {
                throw badAnswer(QStringLiteral("The server's answer is not HTTP/1.1"));
            }
            _minorVersion = line[7] - '0';
            bool ok = false;
            _status = line.sliced(9, 3).toInt(&ok);
            if (!ok || _status < 100 || _status > 999) {
                throw badAnswer(QStringLiteral("The server's answer has no valid status"));
            }
            _reason = line.size() > 13 ? line.sliced(13).toByteArray() : QByteArray();
            continue;
        }
        if (line.isEmpty()) {
            continue;
        }
        if ((line[0] == ' ' || line[0] == '\t') && !_headers.isEmpty()) {
            // An old-style continuation line.
            _headers.last().second += ' ' + line.trimmed().toByteArray();
            continue;
        }
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0) {
            throw badAnswer(QStringLiteral("The server's answer has an unreadable header"),
                            _status);
        }
        _headers.append({line.first(colon).trimmed().toByteArray(),
                         line.sliced(colon + 1).trimmed().toByteArray()});
    }
}

void HttpExchange::_finishBody() {
    _bodyDone = true;
    _state->finished = true;
    _state->connection = nullptr;
    if (_connection) {
        _connection->setListener({});
        auto pool = _pool.lock();
        if (_keepAlive && pool) {
            pool->giveBack(std::move(_connection), _clock.nowMs());
        }
        _connection.reset();
    }
}

QCoro::Task<QByteArray> HttpExchange::_readLine() {
    while (true) {
        const QByteArrayView ahead = _connection->ahead();
        const qsizetype at = ahead.indexOf('\n');
        if (at >= 0) {
            QByteArray line = ahead.first(at).toByteArray();
            _connection->consumeAhead(at + 1);
            if (line.endsWith('\r')) {
                line.chop(1);
            }
            co_return line;
        }
        if (ahead.size() > kMaxLine) {
            throw badAnswer(QStringLiteral("The server's answer has an unreadable part"), _status,
                            _headers);
        }
        const qint64 n = _connection->readAhead(16 * 1024);
        if (n < 0) {
            throw shortBodyError(_status, _headers);
        }
        if (n == 0) {
            co_await _wait();
        }
    }
}

// The head of the next chunk; false after the last one (and its trailer).
QCoro::Task<bool> HttpExchange::_nextChunk() {
    if (std::exchange(_sawChunk, true)) {
        const QByteArray end = co_await _readLine();
        if (!end.isEmpty()) {
            throw badAnswer(QStringLiteral("The server's answer has a malformed chunk"), _status,
                            _headers);
        }
    }
    QByteArray sizeLine = co_await _readLine();
    if (const qsizetype semicolon = sizeLine.indexOf(';'); semicolon >= 0) {
        sizeLine.truncate(semicolon);
    }
    sizeLine = sizeLine.trimmed();
    bool ok = false;
    const qint64 size = sizeLine.toLongLong(&ok, 16);
    if (!ok || size < 0 || sizeLine.isEmpty() || sizeLine.size() > 15) {
        throw badAnswer(QStringLiteral("The server's answer has a malformed chunk"), _status,
                        _headers);
    }
    if (size > 0) {
        _chunkLeft = size;
        co_return true;
    }
    // The trailer, up to an empty line.
    while (!(co_await _readLine()).isEmpty()) {
    }
    co_return false;
}

QCoro::Task<qint64> HttpExchange::readBody(char* data, qint64 max) {
    auto state = _state; // this exchange may be dropped while the read waits
    while (true) {
        _throwIfStopped();
        if (_bodyDone || max <= 0) {
            co_return 0;
        }
        if (_chunked && _chunkLeft == 0) {
            if (!co_await _nextChunk()) {
                _finishBody();
                co_return 0;
            }
        }
        qint64 want = max;
        if (_chunked) {
            want = std::min(want, _chunkLeft);
        } else if (_lengthLeft >= 0) {
            want = std::min(want, _lengthLeft);
        }
        const qint64 n = _connection->read(data, want);
        if (n > 0) {
            if (_chunked) {
                _chunkLeft -= n;
            } else if (_lengthLeft >= 0) {
                _lengthLeft -= n;
                if (_lengthLeft == 0) {
                    _finishBody();
                }
            }
            co_return n;
        }
        if (n < 0) {
            if (_untilClose) {
                _finishBody();
                co_return 0;
            }
            _keepAlive = false;
            throw shortBodyError(_status, _headers);
        }
        if (!_chunked && _lengthLeft >= 0) {
            _connection->setLowWater(want);
        }
        co_await _wait();
    }
}

QCoro::Task<QByteArray> HttpExchange::readRest(qint64 limit) {
    QByteArray body;
    qsizetype used = 0;
    if (_lengthLeft >= 0 && !_chunked) {
        body.resize(std::min(_lengthLeft, limit));
    }
    while (!_bodyDone) {
        if (used == body.size()) {
            if (used >= limit) {
                break; // the rest stays unread: the connection closes with the exchange
            }
            body.resize(std::min<qint64>(limit, std::max<qint64>(64 * 1024, used * 2)));
            continue;
        }
        const qint64 n = co_await readBody(body.data() + used, body.size() - used);
        if (n == 0) {
            break;
        }
        used += n;
    }
    body.resize(used);
    co_return body;
}

qint64 HttpExchange::bufferedBytes() const {
    if (_bodyDone || !_connection) {
        return 0;
    }
    qint64 available = _connection->bytesAvailable();
    if (_lengthLeft >= 0 && !_chunked) {
        available = std::min(available, _lengthLeft);
    }
    return available;
}

std::optional<qint64> HttpExchange::remainingLength() const {
    if (_bodyDone) {
        return 0;
    }
    if (_lengthLeft >= 0 && !_chunked) {
        return _lengthLeft;
    }
    return std::nullopt;
}

void HttpExchange::setStreaming() {
    _streaming = true;
    _state->consumerWaiting = false;
}

void HttpExchange::cancel() {
    if (_bodyDone || _state->abortReason) {
        return;
    }
    auto state = _state;
    state->abortReason = HttpErrorKind::Cancelled;
    state->connection = nullptr;
    if (_connection) {
        _connection->setListener({});
        _connection.reset();
    }
    state->wake(); // may drop this exchange: nothing of it is used after
}

// ---------------------------------------------------------------------------
// Errors

std::optional<qint64> announcedLength(const HttpHeaders& headers, int status,
                                      const QByteArray& method) {
    if (method == "HEAD" || status == 204 || status == 304 || (status >= 100 && status < 200)) {
        return std::nullopt;
    }
    const QByteArray encoding = findHeader(headers, "content-encoding").trimmed();
    if (!encoding.isEmpty() && encoding.compare("identity", Qt::CaseInsensitive) != 0) {
        return std::nullopt;
    }
    bool ok = false;
    const QByteArray length = findHeader(headers, "content-length").trimmed();
    if (!length.isEmpty()) {
        const qint64 value = length.toLongLong(&ok);
        if (ok && value >= 0) {
            return value;
        }
    }
    // "bytes FIRST-LAST/TOTAL"
    const QByteArray range = findHeader(headers, "content-range").trimmed();
    if (range.startsWith("bytes ")) {
        const QByteArray span = range.mid(6).split('/').value(0);
        const qsizetype dash = span.indexOf('-');
        if (dash > 0) {
            bool okFirst = false;
            bool okLast = false;
            const qint64 first = span.left(dash).toLongLong(&okFirst);
            const qint64 last = span.mid(dash + 1).toLongLong(&okLast);
            if (okFirst && okLast && last >= first) {
                return last - first + 1;
            }
        }
    }
    return std::nullopt;
}

HttpError shortBodyError(int status, HttpHeaders headers) {
    return HttpError(HttpErrorKind::ConnectionError,
                     QStringLiteral("The connection closed before the whole answer arrived"),
                     status, std::move(headers));
}

HttpError longBodyError(int status, HttpHeaders headers) {
    return HttpError(HttpErrorKind::BadResponse,
                     QStringLiteral("The answer was longer than the server announced"), status,
                     std::move(headers));
}

HttpError statusError(int status, const QByteArray& reason, HttpHeaders headers, QByteArray body) {
    QString text = QStringLiteral("The server answered with status %1").arg(status);
    if (!reason.isEmpty()) {
        text += QStringLiteral(" (%1)").arg(QString::fromLatin1(reason).left(80));
    }
    return HttpError(HttpErrorKind::BadResponse, text, status, std::move(headers), std::move(body));
}

QString cancelledMessage() {
    return timeoutMessage(HttpErrorKind::Cancelled);
}

// ---------------------------------------------------------------------------
// The body stream

namespace {

class ExchangeBodyStream final : public HttpBodyStream {
public:
    explicit ExchangeBodyStream(std::unique_ptr<HttpExchange> exchange)
        : _exchange(std::move(exchange)) {
        _exchange->setStreaming();
        _status = _exchange->status();
        _headers = _exchange->headers();
        _expected = announcedLength(_headers, _status, _exchange->method());
    }

    QCoro::Task<QByteArray> read(qint64 maxBytes) override {
        if (maxBytes <= 0) {
            maxBytes = kDefaultBlockSize;
        }
        _checkState();
        if (_ended) {
            co_return QByteArray();
        }
        // As much as is there, without waiting for more.
        qint64 size = maxBytes;
        if (const auto left = _exchange->remainingLength()) {
            size = std::min(size, std::max<qint64>(*left, 1));
        }
        if (const qint64 available = _exchange->bufferedBytes(); available > 0) {
            size = std::min(size, available);
        } else {
            size = std::min<qint64>(size, kFirstRead);
        }
        QByteArray block(size, Qt::Uninitialized);
        const qint64 n = co_await _readInto(block.data(), size);
        block.truncate(n);
        co_return block;
    }

    QCoro::Task<QByteArray> fill(qint64 bytes) override {
        if (bytes <= 0) {
            bytes = kDefaultBlockSize;
        }
        _checkState();
        if (_ended) {
            co_return QByteArray();
        }
        if (const auto left = _exchange->remainingLength()) {
            bytes = std::min(bytes, std::max<qint64>(*left, 1));
        }
        QByteArray block = _spareBlock(bytes);
        qint64 used = 0;
        while (used < bytes) {
            qint64 n = 0;
            try {
                n = co_await _readInto(block.data() + used, bytes - used);
            } catch (const HttpError&) {
                // What arrived before the failure stays the caller's.
                block.truncate(used);
                _received = std::move(block);
                throw;
            }
            if (n == 0) {
                break;
            }
            used += n;
        }
        block.truncate(used);
        _keepSpare(block);
        co_return block;
    }

    qint64 bytesRead() const override { return _bytesRead; }
    std::optional<qint64> expectedLength() const override { return _expected; }
    qint64 bufferedBytes() const override { return _exchange ? _exchange->bufferedBytes() : 0; }
    bool atEnd() const override { return _ended || _failure.has_value(); }
    void cancel() override {
        if (!_ended && !_failure) {
            _failure = HttpError(HttpErrorKind::Cancelled, cancelledMessage(), _status, _headers);
            if (_exchange) {
                _exchange->cancel();
            }
        }
    }

private:
    static constexpr qint64 kFirstRead = 256 * 1024;
    static constexpr int kSpareBlocks = 3;

    // A block of the given size, made of one the caller has let go of when
    // there is one: the same few blocks carry the whole body instead of
    // fresh memory (and fresh pages) for every block.
    QByteArray _spareBlock(qint64 bytes) {
        for (qsizetype i = 0; i < _spares.size(); ++i) {
            if (_spares[i].isDetached() && _spares[i].capacity() >= bytes) {
                QByteArray block = std::move(_spares[i]);
                _spares.removeAt(i);
                block.resize(bytes);
                return block;
            }
        }
        return QByteArray(bytes, Qt::Uninitialized);
    }
    // Remembers a block handed out, to fill it again once the caller let go.
    void _keepSpare(const QByteArray& block) {
        if (block.isEmpty()) {
            return;
        }
        if (_spares.size() >= kSpareBlocks) {
            _spares.removeFirst();
        }
        _spares.append(block);
    }

    void _checkState() {
        if (_failure) {
            throw *_failure;
        }
    }

    // Bytes into data; 0 once the body ended as announced. Remembers a failure.
    QCoro::Task<qint64> _readInto(char* data, qint64 max) {
        if (_failure) {
            throw *_failure;
        }
        if (_ended) {
            co_return 0;
        }
        qint64 n = 0;
        try {
            n = co_await _exchange->readBody(data, max);
        } catch (const HttpError& error) {
            if (!_failure) {
                _failure = error;
            }
        }
        if (_failure) {
            throw *_failure;
        }
        if (n > 0) {
            _bytesRead += n;
            co_return n;
        }
        if (_expected && _bytesRead < *_expected) {
            _failure = shortBodyError(_status, _headers);
        } else if (_expected && _bytesRead > *_expected) {
            _failure = longBodyError(_status, _headers);
        } else {
            _ended = true;
            co_return 0;
        }
        throw *_failure;
    }

    std::unique_ptr<HttpExchange> _exchange;
    int _status = 0;
    HttpHeaders _headers;
    std::optional<qint64> _expected;
    qint64 _bytesRead = 0;
    bool _ended = false;
    std::optional<HttpError> _failure;
    QList<QByteArray> _spares;
};

} // namespace

std::shared_ptr<HttpBodyStream> makeBodyStream(std::unique_ptr<HttpExchange> exchange) {
    return std::make_shared<ExchangeBodyStream>(std::move(exchange));
}

} // namespace stowline::detail
