#include "http_reply.h"

#include "base/clock.h"
#include "net/http_proxy.h"

#include <QCoreApplication>
#include <QPointer>

#include <coroutine>
#include <cstring>

#ifdef Q_OS_WIN
#include <winsock2.h>
#else
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace stowline::detail {

using std::chrono::milliseconds;

namespace {

// The status lines and headers of an answer (interim ones included), at most.
constexpr qint64 kMaxHead = 256 * 1024;
// What curl reads from a socket at once (and hands over in one piece).
constexpr long kReceiveBuffer = 512 * 1024;
// What curl sends at once (its largest): few turns of the event loop per
// upload, and a stalled server is seen soon.
constexpr long kUploadBuffer = 2 * 1024 * 1024;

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

// Ends the transfer: the watchdogs and abandonExchanges() stop it this way.
void stopTransfer(ExchangeState& state) {
    if (state.pool) {
        state.pool->remove(state);
    }
}

// The watchdogs hold the exchange weakly: an exchange that ended frees its
// buffers at once, not when a watchdog's sleep runs out.
QCoro::Task<void> watchPhase(std::weak_ptr<ExchangeState> weak, Clock& clock, ReplyPhase phase,
                             milliseconds limit, HttpErrorKind kind) {
    milliseconds wait = limit;
    while (true) {
        co_await clock.sleep(wait);
        const auto state = weak.lock();
        if (!state || state->finished || state->phase != phase || state->abortReason) {
            co_return;
        }
        const qint64 now = clock.nowMs();
        if (phase == ReplyPhase::Receiving && !state->consumerWaiting) {
            state->lastActivityMs = now;
        }
        qint64 idle = now - state->lastActivityMs;
        if (idle >= limit.count() && state->pool) {
            state->pool->pollNow(); // what is there already is no silence
            if (state->finished || state->phase != phase || state->abortReason) {
                co_return;
            }
            idle = now - state->lastActivityMs;
        }
        if (idle >= limit.count()) {
            state->abortReason = kind;
            stopTransfer(*state);
            state->wake();
            co_return;
        }
        wait = milliseconds(limit.count() - idle);
    }
}

// Ends the exchange when it is not done within `limit` of its start, however
// busy the server keeps it. Looks once a second, so that an exchange that
// ends early lets its watchdog go soon after.
QCoro::Task<void> watchWhole(std::weak_ptr<ExchangeState> weak, Clock& clock, milliseconds limit) {
    const qint64 deadline = clock.nowMs() + limit.count();
    while (true) {
        const qint64 left = deadline - clock.nowMs();
        if (left > 0) {
            co_await clock.sleep(milliseconds(std::min<qint64>(left, 1000)));
        }
        const auto state = weak.lock();
        if (!state || state->finished || state->abortReason) {
            co_return;
        }
        if (clock.nowMs() >= deadline) {
            state->abortReason = HttpErrorKind::ReceiveTimeout;
            stopTransfer(*state);
            state->wake();
            co_return;
        }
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

void enterPhase(ExchangeState& state, ReplyPhase phase, const ReplyLimits& limits);

// ---------------------------------------------------------------------------
// Curl's callbacks. They only record and ask for a wake: the exchange's
// coroutine runs once curl has returned.

// A status line starts an answer; an empty line ends its head. Interim (1xx)
// answers are skipped and are no sign of progress; a 401 (407) that curl will
// answer with the login is not the answer either.
size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto& state = *static_cast<ExchangeState*>(user);
    const size_t length = size * count;
    state.headBytes += qint64(length);
    if (state.headBytes > kMaxHead) {
        state.failure = badAnswer(QStringLiteral("The server's answer has too long a head"));
        return 0;
    }
    QByteArrayView line(data, qsizetype(length));
    while (line.endsWith('\n') || line.endsWith('\r')) {
        line.chop(1);
    }
    if (state.phase == ReplyPhase::Sending || state.phase == ReplyPhase::Connecting) {
        state.phase = ReplyPhase::Receiving; // the watchdog of the phase before stops
    }
    if (line.startsWith("HTTP/")) {
        // "HTTP/1.1 200 OK", "HTTP/2 200"
        const qsizetype space = line.indexOf(' ');
        bool ok = false;
        const int status =
            space > 0
                ? line.sliced(space + 1, std::min<qsizetype>(3, line.size() - space - 1)).toInt(&ok)
                : 0;
        if (!ok || status < 100 || status > 999) {
            state.failure = badAnswer(QStringLiteral("The server's answer has no valid status"));
            return 0;
        }
        state.status = status;
        state.reason =
            line.size() > space + 5 ? line.sliced(space + 5).toByteArray() : QByteArray();
        state.headers.clear();
        state.inHead = true;
        state.headDone = false;
        if (status >= 200) {
            state.touch();
        }
        return length;
    }
    if (!state.inHead) {
        return length; // trailers
    }
    if (state.status >= 200) {
        state.touch();
    }
    if (!line.isEmpty()) {
        if ((line[0] == ' ' || line[0] == '\t') && !state.headers.isEmpty()) {
            state.headers.last().second += ' ' + line.trimmed().toByteArray();
            return length;
        }
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0) {
            state.failure =
                badAnswer(QStringLiteral("The server's answer has an unreadable header"));
            return 0;
        }
        state.headers.append({line.first(colon).trimmed().toByteArray(),
                              line.sliced(colon + 1).trimmed().toByteArray()});
        return length;
    }
    state.inHead = false;
    if (state.status < 200 && state.status != 101) {
        return length; // an interim answer: the real one follows
    }
    state.headDone = true;
    // Framing that could be read two ways is refused: the answer, and the
    // connection it came on, are not trusted.
    QByteArray lengthText;
    bool sawLength = false;
    bool sawTransfer = false;
    for (const auto& [name, value] : state.headers) {
        if (name.compare("content-length", Qt::CaseInsensitive) == 0) {
            if (sawLength && value.trimmed() != lengthText) {
                state.failure = badAnswer(QStringLiteral("The server announced two body lengths"),
                                          state.status);
                return 0;
            }
            sawLength = true;
            lengthText = value.trimmed();
        } else if (name.compare("transfer-encoding", Qt::CaseInsensitive) == 0) {
            sawTransfer = true;
        }
    }
    if (sawLength && sawTransfer) {
        state.failure = badAnswer(
            QStringLiteral("The server announced both a body length and a transfer coding"),
            state.status);
        return 0;
    }
    const bool challenge =
        (state.status == 401 && state.serverLogin) || (state.status == 407 && state.proxyLogin);
    if (!challenge) {
        state.headPassed = true;
        state.wakeLater();
    }
    return length;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto& state = *static_cast<ExchangeState*>(user);
    const size_t length = size * count;
    if (!state.headPassed) {
        // The body of a refusal curl does not answer: it is the answer.
        state.headPassed = true;
    }
    if (state.bodyCap > 0 && state.bodyReceived + qint64(length) > state.bodyCap) {
        // Counted as curl hands the body over, after inflating it: a small
        // compressed answer must not make the process hold more than the cap.
        // Any count but `length` ends the transfer at once.
        state.failure = tooLargeError(state.status, state.headers);
        return 0;
    }
    if (state.pendingBytes() > 0) {
        if (state.mayPause &&
            state.pendingBytes() + qint64(length) > HttpClient::kStreamReadBufferSize) {
            state.paused = true;
            return CURL_WRITEFUNC_PAUSE; // curl keeps the piece until resumed
        }
        state.touch();
        if (state.pendingPos > 0) {
            state.pending.remove(0, state.pendingPos);
            state.pendingPos = 0;
        }
        const qint64 needed = state.pending.size() + qint64(length);
        if (state.bodyCap > 0 && state.pending.capacity() < needed) {
            // Grows as append() would, but never past the cap.
            state.pending.reserve(qsizetype(
                std::min(state.bodyCap, std::max(needed, 2 * qint64(state.pending.capacity())))));
        }
        state.pending.append(data, qsizetype(length));
        state.notePending();
        state.bodyReceived += qint64(length);
        state.wakeLater();
        return length;
    }
    state.touch();
    qint64 taken = 0;
    if (state.target) {
        taken = std::min<qint64>(qint64(length), state.targetSize - state.targetUsed);
        std::memcpy(state.target + state.targetUsed, data, size_t(taken));
        state.targetUsed += taken;
    }
    if (qint64(length) > taken) {
        // The same memory every time: resize() keeps what pending had.
        state.pending.resize(qsizetype(qint64(length) - taken));
        std::memcpy(state.pending.data(), data + taken, size_t(qint64(length) - taken));
        state.pendingPos = 0;
        state.notePending();
    }
    state.bodyReceived += qint64(length);
    state.wakeLater();
    return length;
}

size_t onUpload(char* data, size_t size, size_t count, void* user) {
    auto& state = *static_cast<ExchangeState*>(user);
    const qint64 room = std::min(qint64(size * count), state.bodyLength - state.bodySent);
    qint64 n = 0;
    if (room > 0) {
        if (state.file) {
            n = state.file->read(data, room);
            if (n <= 0) {
                state.failure = HttpError(HttpErrorKind::Unknown,
                                          QStringLiteral("Cannot read the file to send: %1")
                                              .arg(state.file->errorString()));
                return CURL_READFUNC_ABORT;
            }
        } else {
            n = room;
            std::memcpy(data, state.body.constData() + state.bodySent, size_t(n));
        }
    }
    state.bodySent += n;
    state.touch();
    if (state.bodySent >= state.bodyLength && state.phase == ReplyPhase::Sending) {
        state.phase = ReplyPhase::Receiving;
        state.wakeLater();
    }
    return size_t(n);
}

// Sends the body again from its start (a resend on a new connection, an
// answer to a challenge).
int onRewind(void* user, curl_off_t offset, int origin) {
    auto& state = *static_cast<ExchangeState*>(user);
    if (origin != SEEK_SET || offset < 0 || offset > state.bodyLength) {
        return CURL_SEEKFUNC_CANTSEEK;
    }
    if (state.file && !state.file->seek(state.fileOffset + offset)) {
        return CURL_SEEKFUNC_FAIL;
    }
    state.bodySent = offset;
    return CURL_SEEKFUNC_OK;
}

// A new connection is being opened: from now on the connect time-out runs.
curl_socket_t onOpenSocket(void* user, curlsocktype, curl_sockaddr* address) {
    auto& state = *static_cast<ExchangeState*>(user);
    const curl_socket_t socket = ::socket(address->family, address->socktype, address->protocol);
    if (socket != CURL_SOCKET_BAD && state.pool) {
        state.pool->sockets.insert(socket);
    }
    if (state.phase == ReplyPhase::Queued) {
        state.phase = ReplyPhase::Connecting;
        state.wakeLater(); // the exchange starts the watchdog of the phase
    }
    return socket;
}

int onCloseSocket(void* pool, curl_socket_t socket) {
    static_cast<CurlMulti*>(pool)->sockets.erase(socket);
#ifdef Q_OS_WIN
    return ::closesocket(socket);
#else
    return ::close(socket);
#endif
}

// The connection is there and the request goes out.
int onConnected(void* user, char*, char*, int, int) {
    auto& state = *static_cast<ExchangeState*>(user);
    if (state.phase == ReplyPhase::Connecting || state.phase == ReplyPhase::Queued) {
        state.phase = state.bodyLength > 0 ? ReplyPhase::Sending : ReplyPhase::Receiving;
        state.touch();
        state.wakeLater(); // the exchange starts the watchdog of the phase
    }
    return CURL_PREREQFUNC_OK;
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

// The state is not made with make_shared: a time-out watchdog sleeping on
// after the exchange ended holds it weakly, which would keep the whole
// state's memory until it wakes; this way only the small control block.
HttpExchange::HttpExchange(std::weak_ptr<CurlMulti> pool, Clock& clock, ReplyLimits limits)
    : _state(new ExchangeState)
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
            stopTransfer(*state);
        }
    }
}

HttpExchange::~HttpExchange() {
    _state->finished = true;
    _state->waiter = {};
    _state->target = nullptr;
    stopTransfer(*_state);
    _state->pending = QByteArray(); // up to a read buffer's worth, not kept for nothing
}

int HttpExchange::status() const {
    return _state->status;
}

const QByteArray& HttpExchange::reasonPhrase() const {
    return _state->reason;
}

const HttpHeaders& HttpExchange::headers() const {
    return _state->headers;
}

HttpAuthScheme HttpExchange::authScheme() const {
    if (!_login) {
        return HttpAuthScheme::None;
    }
    long offered = 0;
    curl_easy_getinfo(_state->easy, CURLINFO_HTTPAUTH_AVAIL, &offered);
    if ((offered & CURLAUTH_DIGEST) && _login->digest) {
        return HttpAuthScheme::Digest;
    }
    if ((offered & CURLAUTH_BASIC) && _login->basic) {
        return HttpAuthScheme::Basic;
    }
    if (offered == 0 && _login->basic && !_login->digest) {
        return HttpAuthScheme::Basic; // sent with the request itself
    }
    return HttpAuthScheme::None;
}

void HttpExchange::_enter(ReplyPhase phase) {
    enterPhase(*_state, phase, _limits);
}

namespace {

void enterPhase(ExchangeState& state, ReplyPhase phase, const ReplyLimits& limits) {
    state.phase = phase;
    state.touch();
    milliseconds limit{0};
    HttpErrorKind kind = HttpErrorKind::Unknown;
    switch (phase) {
    case ReplyPhase::Connecting:
        limit = limits.connect;
        kind = HttpErrorKind::ConnectionTimeout;
        break;
    case ReplyPhase::Sending:
        limit = limits.send;
        kind = HttpErrorKind::SendTimeout;
        break;
    case ReplyPhase::Receiving:
        limit = limits.receive;
        kind = HttpErrorKind::ReceiveTimeout;
        break;
    case ReplyPhase::Queued:
        break;
    }
    if (limit.count() > 0) {
        watchPhase(state.shared_from_this(), *state.clock, phase, limit, kind);
    }
}

} // namespace

QCoro::Task<void> HttpExchange::_wait() {
    auto state = _state;
    _throwIfStopped();
    state->consumerWaiting = true;
    state->lastActivityMs = std::max(state->lastActivityMs, _clock.nowMs());
    const ReplyPhase before = state->phase;
    co_await WaitForEvent{state.get()};
    state->consumerWaiting = !_streaming;
    if (!state->abortReason && state->finished) {
        // The exchange went away meanwhile.
        throw HttpError(HttpErrorKind::Cancelled, cancelledMessage());
    }
    _throwIfStopped();
    if (state->phase != before && state->phase != ReplyPhase::Queued) {
        // Curl moved on (connected, sent the body): the next phase's watchdog.
        _enter(state->phase);
    }
}

void HttpExchange::_throwIfStopped() const {
    if (const auto reason = _state->abortReason) {
        throw HttpError(*reason, timeoutMessage(*reason), _state->status, _state->headers);
    }
}

void HttpExchange::_resume() {
    if (_state->paused) {
        _state->paused = false;
        if (auto pool = _pool.lock()) {
            pool->resume(*_state);
        }
    }
}

void HttpExchange::_setUp(const OutgoingRequest& request, const QByteArray& proxy) {
    ExchangeState& state = *_state;
    CURL* easy = curl_easy_init();
    if (!easy) {
        throw HttpError(HttpErrorKind::Unknown, QStringLiteral("Out of memory"));
    }
    state.easy = easy;
    const QByteArray address = request.url.toEncoded(QUrl::RemoveUserInfo | QUrl::RemoveFragment);
    curl_easy_setopt(easy, CURLOPT_URL, address.constData());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, state.errorText);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L); // the client's own redirect policy
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(easy, CURLOPT_MAXAGE_CONN, CurlMulti::kMaxIdleSeconds);
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kReceiveBuffer);
    curl_easy_setopt(easy, CURLOPT_UPLOAD_BUFFERSIZE, kUploadBuffer);
    // Downloads stay on HTTP/1.1: each on a connection of its own, so pausing
    // one for its reader never holds another; whole answers may use HTTP/2
    // where the server offers it over TLS.
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION,
                     request.streamed ? long(CURL_HTTP_VERSION_1_1) : long(CURL_HTTP_VERSION_2TLS));
    if (auto pool = _pool.lock(); pool && !pool->extraCaCertificates.isEmpty()) {
        curl_blob blob{const_cast<char*>(pool->extraCaCertificates.constData()),
                       size_t(pool->extraCaCertificates.size()), CURL_BLOB_COPY};
        curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob);
    }
    if (auto pool = _pool.lock()) {
        curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &onOpenSocket);
        curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, &state);
        curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &onCloseSocket);
        curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, pool.get());
    }
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &state);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &onBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &state);
    curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &onConnected);
    curl_easy_setopt(easy, CURLOPT_PREREQDATA, &state);
    if (_limits.connect.count() > 0) {
        // The name look-up is not watched on the injected clock: curl's own
        // limit covers it.
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, long(_limits.connect.count()));
    }

    // A request that must not go twice never rides a kept-alive connection
    // the server may be closing: only an idempotent one is sent again (by
    // curl, once, on a new connection) when that happens.
    if (!isIdempotent(request.method)) {
        curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
    }

    // Proxy: set explicitly ("" for none), so curl's own reading of the
    // environment never differs from the client's.
    curl_easy_setopt(easy, CURLOPT_PROXY, proxy.constData());
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);

    // Method and body.
    const bool hasBody = state.bodyLength > 0 || !state.body.isEmpty() || state.file;
    if (request.method == "HEAD") {
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else if (request.method == "POST") {
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(state.bodyLength));
    } else if (hasBody || request.method == "PUT") {
        curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE, curl_off_t(state.bodyLength));
    } else {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    }
    if (request.method != "HEAD" && request.method != "POST" &&
        (request.method != "PUT" || !hasBody) && (request.method != "GET" || hasBody)) {
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.constData());
    }
    curl_easy_setopt(easy, CURLOPT_READFUNCTION, &onUpload);
    curl_easy_setopt(easy, CURLOPT_READDATA, &state);
    curl_easy_setopt(easy, CURLOPT_SEEKFUNCTION, &onRewind);
    curl_easy_setopt(easy, CURLOPT_SEEKDATA, &state);

    // Headers.
    bool hasUserAgent = false;
    bool hasEncoding = false;
    for (const auto& [name, value] : request.headers) {
        if (name.compare("host", Qt::CaseInsensitive) == 0 ||
            name.compare("content-length", Qt::CaseInsensitive) == 0 ||
            name.compare("transfer-encoding", Qt::CaseInsensitive) == 0 ||
            name.compare("connection", Qt::CaseInsensitive) == 0) {
            continue; // the framing is curl's
        }
        hasUserAgent = hasUserAgent || name.compare("user-agent", Qt::CaseInsensitive) == 0;
        hasEncoding = hasEncoding || name.compare("accept-encoding", Qt::CaseInsensitive) == 0;
        // "Name;" is curl's way to send a header with an empty value.
        const QByteArray line =
            value.isEmpty() ? QByteArray(name + ';') : QByteArray(name + ": " + value);
        state.requestHeaders = curl_slist_append(state.requestHeaders, line.constData());
    }
    // No "Expect: 100-continue": a server that ignores it would hold every
    // upload for curl's second of waiting.
    state.requestHeaders = curl_slist_append(state.requestHeaders, "Expect:");
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, state.requestHeaders);
    if (!hasUserAgent) {
        QByteArray agent = "Stowline";
        const QString version = QCoreApplication::applicationVersion();
        if (!version.isEmpty()) {
            agent += '/' + version.toLatin1();
        }
        curl_easy_setopt(easy, CURLOPT_USERAGENT, agent.constData());
    }
    // Whole answers (JSON) may come compressed and are inflated as they
    // arrive; downloads stay as stored, so that ranges count stored bytes.
    if (!request.streamed && !hasEncoding) {
        curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "gzip, deflate");
    }

    if (request.login) {
        long schemes = 0;
        schemes |= request.login->basic ? CURLAUTH_BASIC : 0;
        schemes |= request.login->digest ? CURLAUTH_DIGEST : 0;
        const QByteArray user = request.login->user.toUtf8();
        const QByteArray password = request.login->password.toUtf8();
        curl_easy_setopt(easy, CURLOPT_HTTPAUTH, schemes);
        curl_easy_setopt(easy, CURLOPT_USERNAME, user.constData());
        curl_easy_setopt(easy, CURLOPT_PASSWORD, password.constData());
        state.serverLogin = true;
    }
}

QCoro::Task<void> HttpExchange::start(OutgoingRequest request) {
    _url = request.url;
    _method = request.method;
    _login = request.login;
    auto state = _state;
    for (const auto& [name, value] : request.headers) {
        if (name.isEmpty() || !safeHeaderPart(name) || !safeHeaderPart(value) ||
            name.contains(':') || name.contains(';')) {
            throw HttpError(HttpErrorKind::Unknown,
                            QStringLiteral("A request header holds a line break"));
        }
    }
    const bool sendsBody = request.method != "GET" && request.method != "HEAD";
    if (sendsBody && !request.bodyFile.isEmpty()) {
        state->file = std::make_unique<QFile>(request.bodyFile);
        if (!state->file->open(QIODevice::ReadOnly)) {
            throw HttpError(
                HttpErrorKind::Unknown,
                QStringLiteral("Cannot read the file to send: %1").arg(state->file->errorString()));
        }
        const qint64 fileSize = state->file->size();
        const qint64 offset = request.bodyFileOffset;
        const qint64 length =
            request.bodyFileLength < 0 ? fileSize - offset : request.bodyFileLength;
        if (offset < 0 || offset > fileSize || length > fileSize - offset ||
            !state->file->seek(offset)) {
            throw HttpError(HttpErrorKind::Unknown,
                            QStringLiteral("The part of the file to send lies past its end"));
        }
        state->fileOffset = offset;
        state->bodyLength = length;
    } else if (sendsBody || !request.body.isEmpty()) {
        state->body = request.body;
        state->bodyLength = request.body.size();
    }

    const ProxyChoice proxy = co_await proxyFor(request.url);
    while (state->finished) {
        // The client went away meanwhile: like every exchange it had, this
        // one is never resumed again (what waits on it may be gone too).
        co_await WaitForEvent{state.get()};
    }
    _throwIfStopped();
    _proxy = proxy.where;
    _proxyCredentials = proxy.hasCredentials;
    state->proxyLogin = false; // the proxy's own credentials go with every request
    state->mayPause = request.streamed;
    state->bodyCap = request.streamed ? 0 : HttpClient::kMaxWholeBody;
    _setUp(request, proxy.curlProxy);
    auto pool = _pool.lock();
    if (!pool) {
        throw HttpError(HttpErrorKind::Cancelled, cancelledMessage());
    }
    if (_limits.total.count() > 0) {
        watchWhole(state, _clock, _limits.total);
    }
    pool->add(state);
    pool.reset();
    while (!state->headPassed && !state->done) {
        co_await _wait();
    }
    if (!state->headPassed && state->done && state->result == CURLE_OK && state->headDone &&
        !state->failure) {
        state->headPassed = true; // a refusal curl gave up answering, without a body
    }
    if (!state->headPassed) {
        throw _failure();
    }
}

HttpError HttpExchange::_failure() const {
    const ExchangeState& state = *_state;
    if (state.failure) {
        return *state.failure;
    }
    if (state.abortReason) {
        return HttpError(*state.abortReason, timeoutMessage(*state.abortReason), state.status,
                         state.headers);
    }
    const int status = state.headPassed ? state.status : 0;
    const HttpHeaders headers = state.headPassed ? state.headers : HttpHeaders{};
    const QString errorText = QString::fromLatin1(state.errorText);
    QString where = _url.host();
    if (_url.port() > 0) {
        where += u':' + QString::number(_url.port());
    }
    using Failure = HttpClient::ConnectionFailure;
    const auto connectionError = [&](Failure failure) {
        return HttpError(HttpErrorKind::ConnectionError,
                         HttpClient::describeConnectionFailure(failure, _url), status, headers);
    };
    if (!_proxy.isEmpty()) {
        long proxyStatus = 0;
        curl_easy_getinfo(state.easy, CURLINFO_HTTP_CONNECTCODE, &proxyStatus);
        if (proxyStatus >= 300) {
            return HttpError(HttpErrorKind::ConnectionError,
                             proxyRefusalMessage(_proxy, int(proxyStatus), _proxyCredentials));
        }
        switch (state.result) {
        case CURLE_COULDNT_RESOLVE_PROXY:
            return HttpError(HttpErrorKind::ConnectionError,
                             QStringLiteral("The proxy %1 was not found").arg(_proxy));
        case CURLE_COULDNT_CONNECT:
            return HttpError(HttpErrorKind::ConnectionError,
                             QStringLiteral("The proxy %1 refused the connection").arg(_proxy));
        default:
            break;
        }
    }
    if ((state.inHead && state.status > 0) || (state.done && state.result == CURLE_OK)) {
        // Curl ends a transfer whose head was cut short without an error of its own.
        return badAnswer(
            QStringLiteral("The server closed the connection within the head of its answer"));
    }
    switch (state.result) {
    case CURLE_OK:
        return connectionError(Failure::other);
    case CURLE_COULDNT_RESOLVE_HOST:
        return connectionError(Failure::hostNotFound);
    case CURLE_COULDNT_CONNECT:
        return connectionError(Failure::refused);
    case CURLE_OPERATION_TIMEDOUT:
        return HttpError(HttpErrorKind::ConnectionTimeout,
                         HttpClient::describeConnectionFailure(Failure::timedOut, _url), status,
                         headers);
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ENGINE_INITFAILED:
        return connectionError(Failure::secureConnectionFailed);
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
        return connectionError(Failure::closed);
    case CURLE_PARTIAL_FILE:
        return shortBodyError(status, headers);
    case CURLE_RECV_ERROR:
        if (errorText.contains(u"chunk", Qt::CaseInsensitive)) {
            return badAnswer(QStringLiteral("The server's answer has a malformed chunk"), status,
                             headers);
        }
        return state.headPassed ? shortBodyError(status, headers)
                                : connectionError(Failure::closed);
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_WEIRD_SERVER_REPLY:
        return badAnswer(QStringLiteral("The server's answer is not HTTP"), status, headers);
    case CURLE_BAD_CONTENT_ENCODING:
        return badAnswer(QStringLiteral("The server's compressed answer cannot be read"), status,
                         headers);
    case CURLE_BAD_FUNCTION_ARGUMENT:
        if (state.headPassed) {
            // Curl refuses a trailer line that is no header ("0x5" read as a
            // last chunk with an extension, its "body" as the trailer).
            return badAnswer(QStringLiteral("The server's answer has a malformed chunk"), status,
                             headers);
        }
        break;
    case CURLE_OUT_OF_MEMORY:
        return HttpError(HttpErrorKind::Unknown, QStringLiteral("Out of memory"), status, headers);
    default:
        break;
    }
    return HttpError(HttpErrorKind::ConnectionError,
                     QStringLiteral("The request to %1 failed (%2)")
                         .arg(where, QString::fromLatin1(curl_easy_strerror(state.result))),
                     status, headers);
}

QCoro::Task<qint64> HttpExchange::readBody(char* data, qint64 max) {
    auto state = _state; // this exchange may be dropped while the read waits
    while (true) {
        _throwIfStopped();
        if (_bodyDone || max <= 0) {
            co_return 0;
        }
        if (const qint64 pending = state->pendingBytes(); pending > 0) {
            const qint64 n = std::min(pending, max);
            std::memcpy(data, state->pending.constData() + state->pendingPos, size_t(n));
            state->pendingPos += n;
            if (state->pendingBytes() == 0) {
                state->pending.resize(0);
                state->pendingPos = 0;
                _resume();
            }
            _handedOut += n;
            co_return n;
        }
        if (state->done) {
            if (state->result != CURLE_OK || state->failure) {
                throw _failure();
            }
            _bodyDone = true;
            state->finished = true;
            co_return 0;
        }
        state->target = data;
        state->targetSize = max;
        state->targetUsed = 0;
        _resume(); // curl may hand over what it held back at once
        if (state->targetUsed == 0) {
            try {
                co_await _wait();
            } catch (...) {
                state->target = nullptr;
                throw;
            }
        }
        const qint64 n = state->targetUsed;
        state->target = nullptr;
        state->targetSize = 0;
        state->targetUsed = 0;
        if (n > 0) {
            _handedOut += n;
            co_return n;
        }
    }
}

QCoro::Task<QByteArray> HttpExchange::readRest(qint64 limit) {
    QByteArray body;
    qsizetype used = 0;
    if (const auto left = remainingLength()) {
        body.resize(std::min(*left, limit));
    }
    while (!_bodyDone) {
        if (used == body.size()) {
            if (used >= limit) {
                break; // the rest stays unread: the transfer stops with the exchange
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
    return _bodyDone ? 0 : _state->pendingBytes();
}

std::optional<qint64> HttpExchange::remainingLength() const {
    if (_bodyDone) {
        return 0;
    }
    const auto length = announcedLength(_state->headers, _state->status, _method);
    if (!length || !findHeader(_state->headers, "transfer-encoding").isEmpty()) {
        return std::nullopt;
    }
    return std::max<qint64>(0, *length - _handedOut);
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
    state->target = nullptr;
    stopTransfer(*state);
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

HttpError tooLargeError(int status, HttpHeaders headers) {
    return HttpError(HttpErrorKind::BadResponse,
                     QStringLiteral("The answer is too large to be held in memory"), status,
                     std::move(headers));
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

QString proxyRefusalMessage(const QString& proxy, int status, bool hadCredentials) {
    if (status == 407) {
        return hadCredentials
                   ? QStringLiteral("The proxy %1 refused its user name or password").arg(proxy)
                   : QStringLiteral("The proxy %1 asks for a user name and password").arg(proxy);
    }
    return QStringLiteral("The proxy %1 refused the connection (status %2)").arg(proxy).arg(status);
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
