/*
 * Sends HTTP requests over Qt's network stack as coroutines, with a time limit per phase,
 * redirects followed by hand and body lengths checked. A request passes the request hooks and then
 * an exchange loop that makes one QNetworkReply per hop; a failure passes the error hooks before
 * it is thrown. A driver around each reply turns its signals into phase changes and wakes the
 * coroutine waiting on it, while watchdogs abort a reply that stays idle too long. The body is
 * either collected whole or handed out by a stream that takes over the driver.
 */
#include "http_client.h"

#include <QFile>

#include "data/clock.h"

#include <QMetaEnum>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

#include <coroutine>

namespace stowline {

using std::chrono::milliseconds;

// ---------------------------------------------------------------------------
// Requests and responses

namespace {

// The first match wins. A missing header and one with an empty value both give an empty array;
// containsHeader tells them apart.
QByteArray findHeader(const HttpHeaders& headers, QByteArrayView name) {
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return {};
}

bool containsHeader(const HttpHeaders& headers, QByteArrayView name) {
    for (const auto& entry : headers) {
        if (entry.first.compare(name, Qt::CaseInsensitive) == 0) {
            return true;
        }
    }
    return false;
}

void eraseHeader(HttpHeaders& headers, QByteArrayView name) {
    headers.removeIf(
        [&](const auto& entry) { return entry.first.compare(name, Qt::CaseInsensitive) == 0; });
}

} // namespace

QByteArray HttpRequest::header(QByteArrayView name) const {
    return findHeader(headers, name);
}

bool HttpRequest::hasHeader(QByteArrayView name) const {
    return containsHeader(headers, name);
}

// Replaces every entry of that name, however it is cased, so that exactly one is left; it moves to
// the end of the list.
void HttpRequest::setHeader(const QByteArray& name, const QByteArray& value) {
    eraseHeader(headers, name);
    headers.append({name, value});
}

void HttpRequest::removeHeader(QByteArrayView name) {
    eraseHeader(headers, name);
}

QByteArray HttpResponse::header(QByteArrayView name) const {
    return findHeader(headers, name);
}

// Collects blocks until read returns an empty one, its sign for the end. An exception from read
// passes through, and the blocks gathered so far are lost with it.
QCoro::Task<QByteArray> HttpBodyStream::readAll() {
    QByteArray all;
    while (true) {
        QByteArray block = co_await read();
        if (block.isEmpty()) {
            co_return all;
        }
        all += block;
    }
}

// ---------------------------------------------------------------------------
// One QNetworkReply, watched

namespace {

// Zero means no limit: ReplyDriver::enter starts a watchdog only for a positive value.
struct Limits {
    milliseconds connect{0};
    milliseconds send{0};
    milliseconds receive{0};
};

// A reply moves through these in order and never backwards, though it may skip some: a request on
// a connection that is already open does not connect. The watchdogs rely on this, because each one
// ends once the phase is no longer its own.
enum class Phase { Queued, Connecting, Sending, Receiving };

// Shared by the reply's signal handlers, the coroutine waiting on the reply and
// the time-out watchdogs, so each of them may outlive the others.
struct ReplyState {
    QPointer<QNetworkReply> reply;
    Phase phase = Phase::Queued;
    bool finished = false;
    bool headersReady = false;
    // While the caller is busy with earlier blocks, silence is not the server's fault.
    bool consumerWaiting = true;
    // Time of the last progress, from the Clock passed in; the watchdogs measure idleness from
    // here.
    qint64 lastActivityMs = 0;
    // Set just before the reply is aborted by this code. Qt reports such an abort as a cancelled
    // operation whatever the cause, so only this value lets transportError tell a time-out from a
    // cancel.
    std::optional<HttpErrorKind> abortReason;
    std::coroutine_handle<> waiter;

    void wake() {
        // The handle is taken out before resuming, because the coroutine may wait again during
        // resume and store a new handle, which must not be cleared afterwards.
        if (auto handle = std::exchange(waiter, {})) {
            handle.resume();
        }
    }
};

// Suspends until the next ReplyState::wake. It does not check whether the event has already
// happened, so callers test their condition before waiting and again after waking. There is room
// for one handle only: a second waiter would displace the first, which would then never resume.
struct WaitForReply {
    ReplyState* state;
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

// Watchdog for a single phase. It sleeps for the whole limit, then works out how long the reply
// has been idle and sleeps again only for the remainder: with a limit of 30000 ms and the last
// activity 10000 ms ago, that is another 20000 ms. Signals therefore only store a time and need
// not restart a timer. The shared state is held by value, so a watchdog that wakes after the
// driver is gone still reads valid memory, sees finished and ends.
QCoro::Task<void> watchPhase(std::shared_ptr<ReplyState> state, Clock& clock, Phase phase,
                             milliseconds limit, HttpErrorKind kind) {
    milliseconds wait = limit;
    while (true) {
        co_await clock.sleep(wait);
        if (state->finished || state->phase != phase || !state->reply) {
            co_return;
        }
        const qint64 now = clock.nowMs();
        // Unread bytes, or a caller that is not waiting, count as activity: the server has
        // delivered and the pause is the reader's. The next sleep is then a full limit again.
        if (phase == Phase::Receiving &&
            (!state->consumerWaiting || state->reply->bytesAvailable() > 0)) {
            state->lastActivityMs = now;
        }
        const qint64 idle = now - state->lastActivityMs;
        if (idle >= limit.count()) {
            state->abortReason = kind;
            state->reply->abort(); // emits finished, which wakes the waiting coroutine
            co_return;
        }
        wait = milliseconds(limit.count() - idle);
    }
}

// Owns one reply: follows its progress through the phases, runs the watchdogs
// and wakes the coroutine that waits on it. Dropping it aborts an unfinished reply.
class ReplyDriver {
public:
    // The slots capture this while their context object is the reply, which can outlive the
    // driver. That is why the destructor has to disconnect them itself.
    ReplyDriver(QNetworkReply* reply, Clock& clock, Limits limits, bool hasBody)
        : _state(std::make_shared<ReplyState>())
        , _clock(clock)
        , _limits(limits) {
        _state->reply = reply;
        _state->lastActivityMs = clock.nowMs();
        auto* r = reply;
        QObject::connect(r, &QNetworkReply::socketStartedConnecting, r, [this] {
            if (_state->phase == Phase::Queued) {
                enter(Phase::Connecting);
            }
        });
        // One signal can cause both changes: when a small body goes out in one step, 500 of 500
        // bytes moves the phase from Connecting to Sending and at once on to Receiving.
        QObject::connect(r, &QNetworkReply::uploadProgress, r, [this](qint64 sent, qint64 total) {
            touch();
            if (sent > 0 &&
                (_state->phase == Phase::Queued || _state->phase == Phase::Connecting)) {
                enter(Phase::Sending);
            }
            if (total > 0 && sent >= total && _state->phase == Phase::Sending) {
                enter(Phase::Receiving);
            }
        });
        // Emitted once the head of the request is out, which for a request
        // with a body is before the body: such requests wait for the last
        // upload progress instead.
        QObject::connect(r, &QNetworkReply::requestSent, r, [this, hasBody] {
            if (hasBody) {
                if (_state->phase == Phase::Queued || _state->phase == Phase::Connecting) {
                    enter(Phase::Sending);
                }
            } else if (_state->phase != Phase::Receiving) {
                enter(Phase::Receiving);
            }
        });
        // A server may answer before the upload is complete, so headers end any earlier phase. The
        // waiting coroutine is released only once there is a valid status code.
        QObject::connect(r, &QNetworkReply::metaDataChanged, r, [this] {
            if (_state->phase != Phase::Receiving) {
                enter(Phase::Receiving);
            }
            touch();
            if (_state->reply &&
                _state->reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) {
                _state->headersReady = true;
            }
            wakeKeepingState();
        });
        QObject::connect(r, &QNetworkReply::readyRead, r, [this] {
            touch();
            wakeKeepingState();
        });
        QObject::connect(r, &QNetworkReply::downloadProgress, r,
                         [this](qint64, qint64) { touch(); });
        // The flag is set before the wake, since the woken coroutine tests it straight away.
        QObject::connect(r, &QNetworkReply::finished, r, [this] {
            _state->finished = true;
            wakeKeepingState();
        });
    }

    // Disconnecting comes first: abort emits finished, and the slot would otherwise wake a
    // coroutine from inside this destructor. The reply is deleted later, not at once, because the
    // driver may be dropped while a signal of this same reply is still being delivered.
    ~ReplyDriver() {
        if (QNetworkReply* r = _state->reply) {
            QObject::disconnect(r, nullptr, nullptr, nullptr);
            if (!r->isFinished()) {
                r->abort();
            }
            r->deleteLater();
        }
        _state->finished = true; // stops the watchdogs
        _state->reply = nullptr;
    }

    ReplyDriver(const ReplyDriver&) = delete;
    ReplyDriver& operator=(const ReplyDriver&) = delete;

    QNetworkReply* reply() const { return _state->reply; }
    ReplyState& state() const { return *_state; }
    Clock& clock() const { return _clock; }

    // Until the status line and headers are there, or the reply ended.
    QCoro::Task<void> waitForHeaders() {
        // The coroutine holds its own reference to the state, so the loop test does not depend on
        // the driver still being there.
        auto keep = _state;
        while (!keep->finished && !keep->headersReady) {
            co_await WaitForReply{keep.get()};
        }
    }

    QCoro::Task<void> waitForFinished() {
        auto keep = _state;
        while (!keep->finished) {
            co_await WaitForReply{keep.get()};
        }
    }

    // Waits for the next event (data, end) while the caller has nothing to read.
    QCoro::Task<void> waitForData() {
        // Returns after one event, which need not have brought data, so callers check again in a
        // loop. The idle time starts anew here, so that the time the caller spent on earlier
        // blocks is not charged to the server.
        auto keep = _state;
        keep->consumerWaiting = true;
        keep->lastActivityMs = std::max(keep->lastActivityMs, _clock.nowMs());
        co_await WaitForReply{keep.get()};
        // A streaming caller now goes off to work on its block, which suspends the receive
        // time-out; a caller that collects the whole body still counts as waiting.
        keep->consumerWaiting = !_streaming;
    }

    // From now on the caller reads at its own pace.
    void setStreaming() {
        _streaming = true;
        _state->consumerWaiting = false;
    }

    // Does nothing once the reply has finished, so a late cancel cannot turn a complete answer
    // into an error. The abort emits finished, which wakes the waiting coroutine.
    void cancel() {
        if (_state->reply && !_state->finished) {
            _state->abortReason = HttpErrorKind::Cancelled;
            _state->reply->abort();
        }
    }

private:
    void touch() { _state->lastActivityMs = _clock.nowMs(); }

    void wakeKeepingState() {
        auto keep = _state; // the woken coroutine may drop this driver
        keep->wake();
    }

    // Records the phase and starts its watchdog, with the idle time counted from this moment. The
    // watchdog's task is not awaited and runs on by itself. The one of the phase before is not
    // stopped here; it ends at its next wake-up, when it finds a different phase.
    void enter(Phase phase) {
        _state->phase = phase;
        touch();
        milliseconds limit{0};
        HttpErrorKind kind = HttpErrorKind::Unknown;
        switch (phase) {
        case Phase::Connecting:
            limit = _limits.connect;
            kind = HttpErrorKind::ConnectionTimeout;
            break;
        case Phase::Sending:
            limit = _limits.send;
            kind = HttpErrorKind::SendTimeout;
            break;
        case Phase::Receiving:
            limit = _limits.receive;
            kind = HttpErrorKind::ReceiveTimeout;
            break;
        case Phase::Queued:
            break;
        }
        if (limit.count() > 0) {
            watchPhase(_state, _clock, phase, limit, kind);
        }
    }

    std::shared_ptr<ReplyState> _state;
    Clock& _clock;
    Limits _limits;
    bool _streaming = false;
};

// Gives 0 when no status line has arrived, which the callers take as no answer.
int statusOf(QNetworkReply* reply) {
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

HttpHeaders headersOf(QNetworkReply* reply) {
    HttpHeaders headers;
    const auto pairs = reply->rawHeaderPairs();
    headers.reserve(pairs.size());
    for (const auto& pair : pairs) {
        headers.append(pair);
    }
    return headers;
}

// The error of a reply that ended with a failure of the network stack.
HttpError transportError(const ReplyDriver& driver, const QUrl& url) {
    QNetworkReply* reply = driver.reply();
    const ReplyState& state = driver.state();
    // A reply can fail after its headers have arrived. Status and headers then travel with the
    // error, so the caller can see that the server had begun to answer.
    const int status = statusOf(reply);
    HttpHeaders headers = status > 0 ? headersOf(reply) : HttpHeaders{};
    if (state.abortReason) {
        return HttpError(*state.abortReason, timeoutMessage(*state.abortReason), status,
                         std::move(headers));
    }
    const auto code = reply->error();
    HttpErrorKind kind = HttpErrorKind::Unknown;
    if (code == QNetworkReply::OperationCanceledError) {
        kind = HttpErrorKind::Cancelled;
    } else if (code == QNetworkReply::TimeoutError) {
        kind = HttpErrorKind::ConnectionTimeout;
    } else if ((code >= QNetworkReply::ConnectionRefusedError &&
                code <= QNetworkReply::InsecureRedirectError &&
                code != QNetworkReply::OperationCanceledError) ||
               code == QNetworkReply::UnknownNetworkError ||
               (code >= QNetworkReply::ProxyConnectionRefusedError &&
                code <= QNetworkReply::UnknownProxyError)) {
        // Reached for Qt's network and proxy error ranges. Protocol errors lie in neither and stay
        // Unknown.
        kind = HttpErrorKind::ConnectionError;
    }
    return HttpError(kind, HttpClient::describeNetworkError(code, url), status, std::move(headers));
}

// Whether the reply ended with a failure of the network stack, as opposed to
// an answer (whatever its status) that arrived whole.
bool failedInTransport(QNetworkReply* reply) {
    const auto code = reply->error();
    if (code == QNetworkReply::NoError) {
        return false;
    }
    // Qt flags 4xx and 5xx answers as errors too; those are answers.
    const bool httpStatusError =
        (code >= QNetworkReply::ContentAccessDenied &&
         code <= QNetworkReply::UnknownContentError) ||
        (code >= QNetworkReply::InternalServerError && code <= QNetworkReply::UnknownServerError);
    // Without a status code there was no HTTP answer, so even a content or server error then
    // counts as a transport failure.
    return !(httpStatusError && statusOf(reply) > 0);
}

// The body length the headers announce, when it can be checked: nothing for a
// compressed body (the stack inflates it), for HEAD and for bodiless statuses.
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

// The reason phrase is free text from the server, so it is cut to 80 characters before it goes
// into the message.
HttpError statusError(int status, const QByteArray& reason, HttpHeaders headers, QByteArray body) {
    QString text = QStringLiteral("The server answered with status %1").arg(status);
    if (!reason.isEmpty()) {
        text += QStringLiteral(" (%1)").arg(QString::fromLatin1(reason).left(80));
    }
    return HttpError(HttpErrorKind::BadResponse, text, status, std::move(headers), std::move(body));
}

// Hands out the body in blocks while it arrives. The stream owns the driver, so dropping the
// stream aborts an unfinished download. It ends in one of two lasting states: _ended, after which
// read returns empty blocks, or _failure, which every further read throws again.
class ReplyBodyStream final : public HttpBodyStream {
public:
    ReplyBodyStream(std::unique_ptr<ReplyDriver> driver, QUrl url, QByteArray method)
        : _driver(std::move(driver))
        , _url(std::move(url)) {
        _driver->setStreaming();
        QNetworkReply* reply = _driver->reply();
        _status = statusOf(reply);
        _headers = headersOf(reply);
        _expected = announcedLength(_headers, _status, method);
    }

    QCoro::Task<QByteArray> read(qint64 maxBytes) override {
        if (maxBytes <= 0) {
            maxBytes = kDefaultBlockSize;
        }
        while (true) {
            if (_failure) {
                throw *_failure;
            }
            if (_ended) {
                co_return QByteArray();
            }
            QNetworkReply* reply = _driver->reply();
            const qint64 available = reply ? reply->bytesAvailable() : 0;
            // Bytes the reply still holds are handed out before its end is looked at, so after a
            // broken connection the caller first gets those bytes and meets the error in a later
            // call.
            if (available > 0) {
                QByteArray block = reply->read(std::min(available, maxBytes));
                _bytesRead += block.size();
                co_return block;
            }
            // finish sets either _ended or _failure, and the next turn of the loop acts on it.
            if (!reply || _driver->state().finished) {
                finish();
                continue;
            }
            co_await _driver->waitForData();
        }
    }

    qint64 bytesRead() const override { return _bytesRead; }
    std::optional<qint64> expectedLength() const override { return _expected; }
    qint64 bufferedBytes() const override {
        QNetworkReply* reply = _driver->reply();
        return reply ? reply->bytesAvailable() : 0;
    }
    // True after a failure as well. The error itself comes only from read, so a caller that stops
    // as soon as this is true has not yet seen it.
    bool atEnd() const override { return _ended || _failure.has_value(); }
    // Normally the abort makes the reply finish, and a later read turns the recorded reason into a
    // Cancelled error. If the reply object is already gone, no signal will come, so the error is
    // stored here directly.
    void cancel() override {
        if (!_ended && !_failure) {
            _driver->cancel();
            if (!_driver->reply()) {
                _failure = HttpError(HttpErrorKind::Cancelled,
                                     timeoutMessage(HttpErrorKind::Cancelled), _status, _headers);
            }
        }
    }

private:
    // The reply ended and every byte was handed out: decide how.
    void finish() {
        // The order of the tests matters: a broken connection usually leaves the body short too,
        // and the network error says more than the length error would.
        QNetworkReply* reply = _driver->reply();
        if (!reply) {
            _failure = HttpError(HttpErrorKind::Cancelled, timeoutMessage(HttpErrorKind::Cancelled),
                                 _status, _headers);
        } else if (failedInTransport(reply) || _driver->state().abortReason) {
            _failure = transportError(*_driver, _url);
        } else if (_expected && _bytesRead < *_expected) {
            _failure = shortBodyError(_status, _headers);
        } else if (_expected && _bytesRead > *_expected) {
            _failure = longBodyError(_status, _headers);
        } else {
            _ended = true;
        }
    }

    std::unique_ptr<ReplyDriver> _driver;
    QUrl _url;
    int _status = 0;
    HttpHeaders _headers;
    std::optional<qint64> _expected;
    qint64 _bytesRead = 0;
    bool _ended = false;
    std::optional<HttpError> _failure;
};

struct Origin {
    QString scheme;
    QString host;
    int port = -1;
    friend bool operator==(const Origin&, const Origin&) = default;
};

Origin originOf(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    // Filling in the default port makes an https address with and without :443 the same origin.
    // http and https on one host remain different origins.
    const int defaultPort = scheme == u"https" ? 443 : scheme == u"http" ? 80 : -1;
    return {scheme, url.host().toLower(), url.port(defaultPort)};
}

bool isRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Every character but the unreserved ones percent-encoded.
QByteArray encodeQueryPart(const QString& text) {
    return QUrl::toPercentEncoding(text);
}

// The rest of a refused answer's body is dropped beyond this size; the status error is still
// thrown.
constexpr qint64 kMaxErrorBody = 1024 * 1024;
constexpr qint64 kMaxRedirectBody = 64 * 1024;
// This is no limit on the size of an answer: for a longer one Qt falls back to passing the data on
// in pieces.
constexpr qint64 kMaxWholeBodyBuffer = 64 * 1024 * 1024;

} // namespace

// ---------------------------------------------------------------------------
// The client

HttpClient::HttpClient(Clock& clock)
    : HttpClient(clock, Options{}) {}

HttpClient::HttpClient(Clock& clock, Options options)
    : _clock(clock)
    , _options(std::move(options)) {
    // Redirects are followed here, so that the Authorization rule holds.
    _network.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

HttpClient::~HttpClient() = default;

void HttpClient::addRequestHook(RequestHook hook) {
    _requestHooks.append(std::move(hook));
}

void HttpClient::addErrorHook(ErrorHook hook) {
    _errorHooks.append(std::move(hook));
}

// Joins the base path and the request path with exactly one slash between them: "/v2/" and "users"
// give "/v2/users". A request path with a leading slash is also put below the base path, unlike in
// QUrl::resolved. The base address's own query is replaced by the one in the request address, and
// the items in request.query are appended after that. An absolute request address ignores the
// base.
QUrl HttpClient::resolveUrl(const HttpRequest& request) const {
    QUrl url = request.url;
    if (url.isRelative() && _options.baseUrl.isValid() && !_options.baseUrl.isEmpty()) {
        QUrl joined = _options.baseUrl;
        QString basePath = joined.path(QUrl::FullyEncoded);
        while (basePath.endsWith(u'/')) {
            basePath.chop(1);
        }
        QString path = url.path(QUrl::FullyEncoded);
        if (!path.startsWith(u'/')) {
            path.prepend(u'/');
        }
        joined.setPath(basePath + path, QUrl::TolerantMode);
        joined.setQuery(url.query(QUrl::FullyEncoded), QUrl::TolerantMode);
        url = joined;
    }
    if (!request.query.isEmpty()) {
        QByteArray query = url.query(QUrl::FullyEncoded).toLatin1();
        for (const auto& [key, value] : request.query) {
            if (!query.isEmpty()) {
                query += '&';
            }
            // Each part is encoded on its own, so that an '&', '=' or '+' inside it cannot be
            // taken for a separator: key q with value a&b becomes q=a%26b. StrictMode then takes
            // the finished text as it is.
            query += encodeQueryPart(key) + '=' + encodeQueryPart(value);
        }
        url.setQuery(QString::fromLatin1(query), QUrl::StrictMode);
    }
    return url;
}

QString HttpClient::describeNetworkError(int networkError, const QUrl& url) {
    QString where = url.host();
    // port() is -1 unless the address names one, so default ports do not appear in the messages.
    if (url.port() > 0) {
        where += u':' + QString::number(url.port());
    }
    switch (QNetworkReply::NetworkError(networkError)) {
    case QNetworkReply::ConnectionRefusedError:
        return QStringLiteral("The server %1 refused the connection").arg(where);
    case QNetworkReply::RemoteHostClosedError:
        return QStringLiteral("The server %1 closed the connection").arg(where);
    case QNetworkReply::HostNotFoundError:
        return QStringLiteral("The server %1 was not found").arg(where);
    case QNetworkReply::TimeoutError:
        return QStringLiteral("The connection to %1 timed out").arg(where);
    case QNetworkReply::OperationCanceledError:
        return timeoutMessage(HttpErrorKind::Cancelled);
    case QNetworkReply::SslHandshakeFailedError:
        return QStringLiteral("A secure connection to %1 could not be made").arg(where);
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
        return QStringLiteral("The network is not available");
    default:
        break;
    }
    // Gives the enumerator's name for a known code and null for others, in which case the bare
    // number is shown.
    const char* name = QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(networkError);
    return QStringLiteral("The request to %1 failed (%2)")
        .arg(where, name ? QString::fromLatin1(name) : QString::number(networkError));
}

QCoro::Task<HttpResponse> HttpClient::get(QUrl url, QueryItems query, HttpHeaders headers) {
    HttpRequest request(std::move(url));
    request.query = std::move(query);
    request.headers = std::move(headers);
    co_return co_await send(std::move(request));
}

QCoro::Task<HttpResponse> HttpClient::post(QUrl url, QueryItems query, HttpHeaders headers,
                                           QByteArray body) {
    HttpRequest request(std::move(url), QByteArrayLiteral("POST"));
    request.query = std::move(query);
    request.headers = std::move(headers);
    request.body = std::move(body);
    co_return co_await send(std::move(request));
}

// Runs the request hooks in the order they were added, then the exchange. The first hook that
// returns an answer ends the call without touching the network. A failure thrown by a request hook
// is treated like one from the exchange and goes to the error hooks.
QCoro::Task<HttpResponse> HttpClient::send(HttpRequest request) {
    // Copies, so that the hooks outlive this request even if hooks are added meanwhile.
    const QList<RequestHook> requestHooks = _requestHooks;
    const QList<ErrorHook> errorHooks = _errorHooks;

    std::optional<HttpError> failure;
    try {
        for (const RequestHook& hook : requestHooks) {
            if (auto answer = co_await hook(request)) {
                co_return std::move(*answer);
            }
        }
        co_return co_await _exchange(request);
    } catch (const HttpError& error) {
        // The error is copied out because co_await is not allowed inside a catch handler.
        // Exceptions of other types are not caught and pass the error hooks by.
        failure = error;
    }
    // The first hook that returns an answer turns the failure into a success. Each hook is given
    // the same original failure; if a hook throws, its exception reaches the caller instead.
    for (const ErrorHook& hook : errorHooks) {
        if (auto answer = co_await hook(*failure, request)) {
            co_return std::move(*answer);
        }
    }
    throw *failure;
}

// One turn of the loop is one hop. Address, method, body and headers are kept as local copies
// because a redirect may change them for the next turn, while requestOrigin stays that of the
// first address.
QCoro::Task<HttpResponse> HttpClient::_exchange(HttpRequest request) {
    QUrl url = resolveUrl(request);
    QByteArray method = request.method.toUpper();
    QByteArray body = request.body;
    HttpHeaders headers = request.headers;
    const Origin requestOrigin = originOf(url);
    const Limits limits{request.connectTimeout.value_or(_options.connectTimeout),
                        request.sendTimeout.value_or(_options.sendTimeout),
                        request.receiveTimeout.value_or(_options.receiveTimeout)};
    const bool streamed = request.responseType == ResponseType::Stream;
    if (streamed && !containsHeader(headers, "accept-encoding")) {
        // Byte counts must match Content-Length, and resumed ranges the file.
        headers.append({QByteArrayLiteral("Accept-Encoding"), QByteArrayLiteral("identity")});
    }

    for (int redirects = 0;; ++redirects) {
        if (url.scheme() != u"http" && url.scheme() != u"https") {
            throw HttpError(HttpErrorKind::Unknown,
                            QStringLiteral("Only http and https addresses can be requested"));
        }
        QNetworkRequest qrequest(url);
        qrequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                              QNetworkRequest::ManualRedirectPolicy);
        qrequest.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
        qrequest.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
        qrequest.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
        qrequest.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                              QNetworkRequest::AlwaysNetwork);
        qrequest.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
        if (!streamed) {
            // A whole answer of known length is written by the network thread
            // straight into one buffer instead of being passed on in pieces.
            qrequest.setAttribute(QNetworkRequest::MaximumDownloadBufferSizeAttribute,
                                  kMaxWholeBodyBuffer);
        }
        if (!body.isEmpty()) {
            // The send time-out follows every step of the upload.
            qrequest.setAttribute(QNetworkRequest::EmitAllUploadProgressSignalsAttribute, true);
        }
        for (const auto& [name, value] : headers) {
            qrequest.setRawHeader(name, value);
        }
        QNetworkReply* reply = nullptr;
        // A file takes precedence over request.body. The test for GET also leaves the file out
        // once a redirect has turned the request into a GET.
        const bool fileBody = !request.bodyFile.isEmpty() && method != "GET";
        if (fileBody) {
            // The file must stay open until the upload ends, so it becomes a child of the reply
            // and is deleted with it. Until the reply exists nothing owns it, hence the delete by
            // hand when it cannot be opened.
            auto* file = new QFile(request.bodyFile);
            if (!file->open(QIODevice::ReadOnly)) {
                const QString reason = file->errorString();
                delete file;
                throw HttpError(HttpErrorKind::Unknown,
                                QStringLiteral("Cannot read the file to send: %1").arg(reason));
            }
            qrequest.setHeader(QNetworkRequest::ContentLengthHeader, file->size());
            qrequest.setAttribute(QNetworkRequest::EmitAllUploadProgressSignalsAttribute, true);
            reply = _network.sendCustomRequest(qrequest, method, file);
            file->setParent(reply);
        } else if (method == "GET" && body.isEmpty()) {
            reply = _network.get(qrequest);
        } else if (method == "HEAD") {
            reply = _network.head(qrequest);
        } else if (body.isEmpty()) {
            // Without an upload device, so the request counts as sent once it
            // is written (an empty upload is reported only with the answer).
            qrequest.setHeader(QNetworkRequest::ContentLengthHeader, 0);
            reply = _network.sendCustomRequest(qrequest, method);
        } else {
            reply = _network.sendCustomRequest(qrequest, method, body);
        }
        if (streamed) {
            // Bounds what Qt holds in memory while the reader is slow. Once the buffer is full, Qt
            // stops reading from the socket and TCP slows the server down.
            reply->setReadBufferSize(kStreamReadBufferSize);
        }
        // The driver is created before the first co_await, so its slots are connected before
        // control returns to the event loop that delivers the reply's signals.
        auto driver =
            std::make_unique<ReplyDriver>(reply, _clock, limits, !body.isEmpty() || fileBody);
        co_await driver->waitForHeaders();

        // waitForHeaders also returns when the reply ended without any headers. An error can
        // already be set before finished is emitted, so the end is awaited before the error is
        // built.
        if (failedInTransport(reply) || driver->state().abortReason || statusOf(reply) <= 0) {
            if (!driver->state().finished) {
                co_await driver->waitForFinished();
            }
            throw transportError(*driver, url);
        }

        const int status = statusOf(reply);
        const QByteArray location = reply->rawHeader("Location");
        // A redirect status without a Location cannot be followed and is judged below like any
        // other status.
        if (isRedirect(status) && !location.isEmpty()) {
            // With a limit of N, N redirects are followed and the next one fails.
            if (redirects >= kMaxRedirects) {
                throw HttpError(HttpErrorKind::BadResponse,
                                QStringLiteral("The server redirected too many times"), status,
                                headersOf(reply));
            }
            // Location may be relative; it is resolved against the address of this hop, not the
            // first one.
            const QUrl next = url.resolved(QUrl::fromEncoded(location.trimmed()));
            if (!next.isValid() || (next.scheme() != u"http" && next.scheme() != u"https")) {
                throw HttpError(HttpErrorKind::BadResponse,
                                QStringLiteral("The server redirected to an address that cannot "
                                               "be followed"),
                                status, headersOf(reply));
            }
            // Drain a small redirect body so the kept-alive connection can be reused.
            const auto length = announcedLength(headersOf(reply), status, method);
            if (!driver->state().finished && length && *length <= kMaxRedirectBody) {
                co_await driver->waitForFinished();
            }
            // This aborts a reply that is still running and schedules its deletion. The reply must
            // not be used past this point, which is why everything needed from it was read before.
            driver.reset();
            // The comparison is with the first address, not with the hop before. The removal is
            // final: a chain from one host to another and back arrives without the header.
            if (originOf(next) != requestOrigin) {
                eraseHeader(headers, "authorization");
            }
            // 303 turns any method but HEAD into a GET, and 301 and 302 do so for POST only; 307
            // and 308 repeat the method and body unchanged. The content headers described the body
            // that is now dropped, so they have to go with it.
            if (status == 303 || ((status == 301 || status == 302) && method == "POST")) {
                if (method != "HEAD") {
                    method = QByteArrayLiteral("GET");
                }
                body.clear();
                eraseHeader(headers, "content-type");
                eraseHeader(headers, "content-length");
            }
            url = next;
            continue;
        }

        // A validator in the request replaces the 2xx rule completely, so it can accept a 404 and
        // refuse a 200.
        const bool accepted = request.validateStatus ? request.validateStatus(status)
                                                     : (status >= 200 && status < 300);
        const QByteArray reason =
            reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray();

        if (!accepted) {
            // Keep what the server said about the refusal (bounded).
            QByteArray errorBody;
            // Ends when the limit is reached or the reply has finished. A connection lost or timed
            // out meanwhile is not reported as such: the status is already known, so the status
            // error is thrown with the part of the body that arrived.
            while (errorBody.size() < kMaxErrorBody) {
                errorBody += reply->read(kMaxErrorBody - errorBody.size());
                if (reply->bytesAvailable() > 0) {
                    continue;
                }
                if (driver->state().finished) {
                    break;
                }
                co_await driver->waitForData();
            }
            throw statusError(status, reason, headersOf(reply), std::move(errorBody));
        }

        HttpResponse response;
        response.status = status;
        response.reasonPhrase = reason;
        response.headers = headersOf(reply);
        response.url = url;
        if (streamed) {
            // The driver moves into the stream, which keeps the reply alive after this coroutine
            // has returned. From here on, transport failures and length mismatches come from the
            // stream's read, not from send.
            response.stream = std::make_shared<ReplyBodyStream>(std::move(driver), url, method);
            co_return response;
        }
        co_await driver->waitForFinished();
        // Checked a second time, because the connection can fail or time out after the headers
        // were accepted.
        if (failedInTransport(reply) || driver->state().abortReason) {
            throw transportError(*driver, url);
        }
        // One allocation of the known size (readAll grows its buffer step by step).
        response.body = reply->read(reply->bytesAvailable());
        while (reply->bytesAvailable() > 0) {
            response.body += reply->read(reply->bytesAvailable());
        }
        // A body of the wrong length is refused even when the network stack reported no error, so
        // a truncated answer is not passed on as a complete one.
        const auto expected = announcedLength(response.headers, status, method);
        if (expected && response.body.size() < *expected) {
            throw shortBodyError(status, response.headers);
        }
        if (expected && response.body.size() > *expected) {
            throw longBodyError(status, response.headers);
        }
        co_return response;
    }
}

} // namespace stowline
