#pragma once

// The inner workings of HttpClient: one request and its answer on an HTTP/1.1
// connection, followed through its phases, with the time-out watchdogs, the
// errors built from it and the body stream over it. Not for use outside
// http_client.cpp.

#include "base/app_error.h"
#include "net/http_client.h"
#include "net/http_connection.h"

#include <QByteArray>
#include <QCoroTask>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>

namespace stowline {

class Clock;

namespace detail {

struct ReplyLimits {
    std::chrono::milliseconds connect{0};
    std::chrono::milliseconds send{0};
    std::chrono::milliseconds receive{0};
    // The whole exchange, from start() to the end of the body (whole answers
    // only: a server that keeps a request alive with trickles ends here).
    std::chrono::milliseconds total{0};
};

enum class ReplyPhase { Queued, Connecting, Sending, Receiving };

struct ExchangeState;

// What goes on the wire for one hop (after redirects were resolved).
struct OutgoingRequest {
    QByteArray method;
    QUrl url;
    HttpHeaders headers;
    QByteArray body;
    QString bodyFile; // sent instead of body when set
    // On a connection of its own, never a kept-alive one (long streamed
    // bodies).
    bool freshConnection = false;
};

// One request and its answer. start() sends the request (on a kept-alive
// connection to the origin when there is a good one, retrying an idempotent
// request once on a new connection when a kept-alive one turns out closed)
// and reads the status line and headers; the body is then read with
// readBody(). A connection whose answer was read to its end goes back to the
// pool; dropping the exchange earlier closes it.
class HttpExchange {
public:
    HttpExchange(std::weak_ptr<HttpConnectionPool> pool, Clock& clock, ReplyLimits limits);
    ~HttpExchange();
    HttpExchange(const HttpExchange&) = delete;
    HttpExchange& operator=(const HttpExchange&) = delete;

    // Throws HttpError (time-outs, connection failures, an unreadable answer).
    QCoro::Task<void> start(OutgoingRequest request);

    int status() const { return _status; }
    const QByteArray& reasonPhrase() const { return _reason; }
    const HttpHeaders& headers() const { return _headers; }
    const QUrl& url() const { return _url; }
    const QByteArray& method() const { return _method; }

    // Up to max bytes of the body into data, as soon as any are there; 0 at
    // the end of the body. Throws HttpError (a body cut short, time-outs,
    // cancel()).
    QCoro::Task<qint64> readBody(char* data, qint64 max);
    // The rest of the body, at most limit bytes (bodyDone() tells whether
    // that was all).
    QCoro::Task<QByteArray> readRest(qint64 limit);
    // Body bytes that can be read without waiting.
    qint64 bufferedBytes() const;
    // Body bytes still to come, when the framing tells.
    std::optional<qint64> remainingLength() const;
    bool bodyDone() const { return _bodyDone; }

    // From now on the caller reads at its own pace: silence while it is busy
    // is not the server's fault.
    void setStreaming();
    // A pending or later read throws HttpError (cancelled). The connection
    // closes.
    void cancel();

private:
    QCoro::Task<void> _connect();
    QCoro::Task<void> _send(const OutgoingRequest& request);
    QCoro::Task<void> _readHead();
    QCoro::Task<bool> _nextChunk();
    QCoro::Task<QByteArray> _readLine();
    QCoro::Task<void> _wait();
    void _attach(std::unique_ptr<HttpConnection> connection);
    void _enter(ReplyPhase phase);
    void _throwIfStopped() const;
    [[noreturn]] void _throwConnectionFailure() const;
    void _parseHead(QByteArrayView head);
    void _finishBody();

    std::shared_ptr<ExchangeState> _state;
    std::weak_ptr<HttpConnectionPool> _pool;
    Clock& _clock;
    ReplyLimits _limits;
    std::unique_ptr<HttpConnection> _connection;
    QUrl _url;
    QByteArray _method;
    bool _streaming = false;
    bool _receivedAny = false;

    int _status = 0;
    int _minorVersion = 1;
    QByteArray _reason;
    HttpHeaders _headers;
    bool _keepAlive = true;
    bool _chunked = false;
    bool _untilClose = false;
    bool _sawChunk = false;
    qint64 _lengthLeft = -1; // Content-Length framing: bytes still to come
    qint64 _chunkLeft = 0;
    bool _bodyDone = false;
};

// Stops exchanges whose client is going away: their connections close and
// whatever waits on them is left waiting, never resumed (its owner may be
// going away too); a later read of a body stream throws HttpError
// (cancelled).
void abandonExchanges(std::vector<std::weak_ptr<ExchangeState>> exchanges);

// The first header of that name (names compare without case).
QByteArray findHeader(const HttpHeaders& headers, QByteArrayView name);
// The body length the headers announce, when it can be checked: nothing for a
// compressed body, for HEAD and for bodiless statuses.
std::optional<qint64> announcedLength(const HttpHeaders& headers, int status,
                                      const QByteArray& method);
HttpError shortBodyError(int status, HttpHeaders headers);
HttpError longBodyError(int status, HttpHeaders headers);
HttpError statusError(int status, const QByteArray& reason, HttpHeaders headers, QByteArray body);
QString cancelledMessage();
// The body of an answer whose head the exchange has read, as it arrives.
std::shared_ptr<HttpBodyStream> makeBodyStream(std::unique_ptr<HttpExchange> exchange);

} // namespace detail
} // namespace stowline
