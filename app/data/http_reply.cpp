/*
 * Follows one QNetworkReply to its end and lets a coroutine wait on it. Qt's signals move a shared
 * state forward through the phases, stamp the last activity and resume the waiter, while a
 * watchdog per limited phase aborts the reply after too long a silence. An abort makes Qt emit
 * finished, so time-outs and cancels reach the waiter on the same path as a normal end, and the
 * recorded abort reason tells them apart. Once the headers are there, the body stream takes over
 * the driver, hands out blocks as they arrive and judges the outcome when nothing is left to read.
 * The state has one waiter slot, so two coroutines must not wait on one driver at once.
 */
#include "http_reply.h"

#include "data/clock.h"

#include <QMetaEnum>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

#include <coroutine>

namespace stowline::detail {

using std::chrono::milliseconds;

// Shared by the reply's signal handlers, the coroutine waiting on the reply and
// the time-out watchdogs, so each of them may outlive the others.
struct ReplyState {
    // Turns null by itself if the reply is deleted elsewhere, so it is tested before use after a
    // suspension.
    QPointer<QNetworkReply> reply;
    ReplyPhase phase = ReplyPhase::Queued;
    bool finished = false;
    bool headersReady = false;
    // While the caller is busy with earlier blocks, silence is not the server's fault.
    bool consumerWaiting = true;
    // In the clock's milliseconds; the watchdogs measure silence from here.
    qint64 lastActivityMs = 0;
    // Set before abort() is called, because the finished handler runs inside that call and the
    // woken coroutine may read it at once.
    std::optional<HttpErrorKind> abortReason;
    std::coroutine_handle<> waiter;

    void wake() {
        // The slot is emptied before resuming: the coroutine may wait again during resume(), and
        // its new handle must not be overwritten.
        if (auto handle = std::exchange(waiter, {})) {
            handle.resume();
        }
    }
};

namespace {

// Suspends until the next wake(), without testing any condition itself. A wake says only that
// something happened, so the callers test the state before waiting and again afterwards.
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

// Ends the reply once the given phase has been silent for the limit. Instead of restarting a timer
// on each event, it sleeps, then works out how much of the limit is left. With a limit of 30000 ms
// and the last activity at 12000, it wakes at 30000, finds 18000 ms of silence and sleeps 12000
// more. The state is held by value and outlives the driver; the clock is a reference and must
// outlive this coroutine.
QCoro::Task<void> watchPhase(std::shared_ptr<ReplyState> state, Clock& clock, ReplyPhase phase,
                             milliseconds limit, HttpErrorKind kind) {
    milliseconds wait = limit;
    while (true) {
        co_await clock.sleep(wait);
        // Phases only move forward, so a changed phase never comes back and its successor has a
        // watchdog of its own.
        if (state->finished || state->phase != phase || !state->reply) {
            co_return;
        }
        const qint64 now = clock.nowMs();
        // A caller that is busy, or has bytes left to read, counts as activity: the full limit
        // starts again from now.
        if (phase == ReplyPhase::Receiving &&
            (!state->consumerWaiting || state->reply->bytesAvailable() > 0)) {
            state->lastActivityMs = now;
        }
        const qint64 idle = now - state->lastActivityMs;
        if (idle >= limit.count()) {
            state->abortReason = kind;
            state->reply->abort(); // emits finished, which wakes the waiting coroutine
            co_return;
        }
        // Above zero, since idle is below the limit here.
        wait = milliseconds(limit.count() - idle);
    }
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

// Wires the reply's signals to the state. The handlers capture this, which holds because the
// driver cannot be copied and its destructor disconnects them.
ReplyDriver::ReplyDriver(QNetworkReply* reply, Clock& clock, ReplyLimits limits, bool hasBody)
    : _state(std::make_shared<ReplyState>())
    , _clock(clock)
    , _limits(limits) {
    _state->reply = reply;
    _state->lastActivityMs = clock.nowMs();
    auto* r = reply;
    QObject::connect(r, &QNetworkReply::socketStartedConnecting, r, [this] {
        if (_state->phase == ReplyPhase::Queued) {
            enter(ReplyPhase::Connecting);
        }
    });
    QObject::connect(r, &QNetworkReply::uploadProgress, r, [this](qint64 sent, qint64 total) {
        touch();
        // One signal may pass through both tests. An upload reported at once as 1000 of 1000
        // enters Sending and then Receiving; 400 of 1000 stops at Sending. With no known total,
        // the phase stays at Sending until the headers arrive.
        if (sent > 0 &&
            (_state->phase == ReplyPhase::Queued || _state->phase == ReplyPhase::Connecting)) {
            enter(ReplyPhase::Sending);
        }
        if (total > 0 && sent >= total && _state->phase == ReplyPhase::Sending) {
            enter(ReplyPhase::Receiving);
        }
    });
    // Emitted once the head of the request is out, which for a request with a
    // body is before the body: such requests wait for the last upload progress.
    QObject::connect(r, &QNetworkReply::requestSent, r, [this, hasBody] {
        if (hasBody) {
            if (_state->phase == ReplyPhase::Queued || _state->phase == ReplyPhase::Connecting) {
                enter(ReplyPhase::Sending);
            }
        } else if (_state->phase != ReplyPhase::Receiving) {
            enter(ReplyPhase::Receiving);
        }
    });
    QObject::connect(r, &QNetworkReply::metaDataChanged, r, [this] {
        // Headers prove that the request went out, even if no earlier signal moved the phase this
        // far.
        if (_state->phase != ReplyPhase::Receiving) {
            enter(ReplyPhase::Receiving);
        }
        touch();
        // Metadata without a status code does not count as headers yet; the waiter is woken all
        // the same and goes back to waiting.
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
    // Progress only postpones the time-out; waking the reader is left to readyRead and finished.
    QObject::connect(r, &QNetworkReply::downloadProgress, r, [this](qint64, qint64) { touch(); });
    QObject::connect(r, &QNetworkReply::finished, r, [this] {
        // Set before the wake, since the resumed loops test it first.
        _state->finished = true;
        wakeKeepingState();
    });
}

ReplyDriver::~ReplyDriver() {
    if (QNetworkReply* r = _state->reply) {
        // Must come before abort(), whose finished signal would otherwise call handlers of a
        // driver being destroyed.
        QObject::disconnect(r, nullptr, nullptr, nullptr);
        if (!r->isFinished()) {
            r->abort();
        }
        // Not a plain delete: a coroutine woken from one of the reply's own signals may drop the
        // driver while that signal is still being emitted.
        r->deleteLater();
    }
    _state->finished = true; // stops the watchdogs
    _state->reply = nullptr;
}

QNetworkReply* ReplyDriver::reply() const {
    return _state->reply;
}

bool ReplyDriver::finished() const {
    return _state->finished;
}

std::optional<HttpErrorKind> ReplyDriver::abortReason() const {
    return _state->abortReason;
}

QCoro::Task<void> ReplyDriver::waitForHeaders() {
    // The loop reads this copy after each suspension, not the driver, which may be gone by then.
    auto keep = _state;
    while (!keep->finished && !keep->headersReady) {
        co_await WaitForReply{keep.get()};
    }
}

QCoro::Task<void> ReplyDriver::waitForFinished() {
    auto keep = _state;
    while (!keep->finished) {
        co_await WaitForReply{keep.get()};
    }
}

// Returns after a single wake, whatever caused it. The caller must have found no data and no end
// just before, because an event that has already passed is not noticed here.
QCoro::Task<void> ReplyDriver::waitForData() {
    auto keep = _state;
    keep->consumerWaiting = true;
    // Silence counts from the moment the caller starts to wait, not from the last block, which may
    // be long ago if the caller was slow. The maximum keeps the stamp from moving backwards.
    keep->lastActivityMs = std::max(keep->lastActivityMs, _clock.nowMs());
    co_await WaitForReply{keep.get()};
    keep->consumerWaiting = !_streaming;
}

void ReplyDriver::setStreaming() {
    _streaming = true;
    _state->consumerWaiting = false;
}

// A reply that has already finished keeps its outcome, and no abort reason is recorded for it.
void ReplyDriver::cancel() {
    if (_state->reply && !_state->finished) {
        _state->abortReason = HttpErrorKind::Cancelled;
        _state->reply->abort();
    }
}

void ReplyDriver::touch() {
    _state->lastActivityMs = _clock.nowMs();
}

void ReplyDriver::wakeKeepingState() {
    auto keep = _state; // the woken coroutine may drop this driver
    keep->wake();
}

// Starts a phase: stamps the activity first, so its watchdog measures from now. A limit of zero or
// less means no watchdog. The previous phase's watchdog is not stopped here; it sees the changed
// phase when it next wakes and ends.
void ReplyDriver::enter(ReplyPhase phase) {
    _state->phase = phase;
    touch();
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
        // The task is not awaited: the watchdog runs on by itself until one of its own checks ends
        // it.
        watchPhase(_state, _clock, phase, limit, kind);
    }
}

// Gives 0 while there is no status, which callers use as "no answer yet". The reply must not be
// null.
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
    // The reply must still exist here; finish() rules out null before it calls.
    QNetworkReply* reply = driver.reply();
    const int status = statusOf(reply);
    HttpHeaders headers = status > 0 ? headersOf(reply) : HttpHeaders{};
    // Tested first, because after abort() Qt reports OperationCanceledError for a time-out too,
    // and it would pass for a cancel.
    if (driver.abortReason()) {
        return HttpError(*driver.abortReason(), timeoutMessage(*driver.abortReason()), status,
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
        // Covers Qt's network errors other than the cancel and time-out handled above, and the
        // proxy errors. Codes outside these ranges, such as ProtocolFailure, stay Unknown.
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
    // A 404 comes with ContentNotFoundError and status 404, so it is an answer. The same code
    // without a status counts as a failure.
    return !(httpStatusError && statusOf(reply) > 0);
}

// The body length the headers announce, when it can be checked: nothing for a
// compressed body (the stack inflates it), for HEAD and for bodiless statuses.
std::optional<qint64> announcedLength(const HttpHeaders& headers, int status,
                                      const QByteArray& method) {
    // An answer to HEAD, or a 304, may state the length of a body it does not carry; checking
    // against it would report a short body.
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
        // A length that is no number or is negative is ignored, and the range below gets its
        // chance.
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

// A short body is reported as a connection failure, a long one below as a bad response.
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
        // The reason is the server's own text, so at most 80 characters of it go into the message.
        text += QStringLiteral(" (%1)").arg(QString::fromLatin1(reason).left(80));
    }
    return HttpError(HttpErrorKind::BadResponse, text, status, std::move(headers), std::move(body));
}

namespace {

// Hands out the body block by block and owns the driver meanwhile. It ends in one of two lasting
// states, _ended or _failure, and no read goes back to the reply after that.
class ReplyBodyStream final : public HttpBodyStream {
public:
    ReplyBodyStream(std::unique_ptr<ReplyDriver> driver, QUrl url, QByteArray method)
        : _driver(std::move(driver))
        , _url(std::move(url)) {
        _driver->setStreaming();
        QNetworkReply* reply = _driver->reply();
        // Copied now, so that errors can still be built from them if the reply goes away later.
        _status = statusOf(reply);
        _headers = headersOf(reply);
        _expected = announcedLength(_headers, _status, method);
    }

    // An empty block means the end; a failure is thrown again on each later read. Buffered bytes
    // are handed out before the end is looked at, so data that came ahead of a failure is not held
    // back by it.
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
            if (available > 0) {
                QByteArray block = reply->read(std::min(available, maxBytes));
                _bytesRead += block.size();
                co_return block;
            }
            if (!reply || _driver->finished()) {
                // Sets either _ended or _failure, so the next turn of the loop returns or throws.
                finish();
                continue;
            }
            // Nothing has suspended since the checks above, so no event can fall between them and
            // the wait.
            co_await _driver->waitForData();
        }
    }

    qint64 bytesRead() const override { return _bytesRead; }
    std::optional<qint64> expectedLength() const override { return _expected; }
    qint64 bufferedBytes() const override {
        QNetworkReply* reply = _driver->reply();
        return reply ? reply->bytesAvailable() : 0;
    }
    // Becomes true when a read finds the end, not when the last byte is handed out, so one more
    // read is needed.
    bool atEnd() const override { return _ended || _failure.has_value(); }
    void cancel() override {
        if (!_ended && !_failure) {
            // With a live reply this only aborts; the next read that finds nothing buffered builds
            // the error in finish().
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
        // The order matters: an aborted or broken body is usually short as well, and testing the
        // length first would hide the real cause. With 100 bytes expected, 60 read give the
        // short-body error and 100 a normal end; without an expected length the size is not
        // checked.
        QNetworkReply* reply = _driver->reply();
        if (!reply) {
            _failure = HttpError(HttpErrorKind::Cancelled, timeoutMessage(HttpErrorKind::Cancelled),
                                 _status, _headers);
        } else if (failedInTransport(reply) || _driver->abortReason()) {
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
    // Counts bytes handed to the caller, not bytes received.
    qint64 _bytesRead = 0;
    bool _ended = false;
    std::optional<HttpError> _failure;
};

} // namespace

QString cancelledMessage() {
    return timeoutMessage(HttpErrorKind::Cancelled);
}

std::shared_ptr<HttpBodyStream> makeBodyStream(std::unique_ptr<ReplyDriver> driver, QUrl url,
                                               QByteArray method) {
    return std::make_shared<ReplyBodyStream>(std::move(driver), std::move(url), std::move(method));
}

} // namespace stowline::detail
