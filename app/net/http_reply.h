#pragma once

// The inner workings of HttpClient: one request and its answer as a libcurl
// transfer, followed through its phases, with the time-out watchdogs, the
// errors built from it and the body stream over it. Not for use outside
// http_client.cpp.

#include "base/app_error.h"
#include "net/curl_multi.h"
#include "net/http_client.h"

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

struct ExchangeState;

// What goes on the wire for one hop (after redirects were resolved).
struct OutgoingRequest {
    QByteArray method;
    QUrl url;
    HttpHeaders headers;
    QByteArray body;
    QString bodyFile; // sent instead of body when set
    qint64 bodyFileOffset = 0;
    qint64 bodyFileLength = -1; // negative: to the end of the file
    // A download: read at the caller's pace, never decompressed.
    bool streamed = false;
    // Answers the server's challenge (for this origin only).
    std::optional<HttpLogin> login;
};

// One request and its answer, as one libcurl transfer. start() sends the
// request and waits for the head of the answer (interim 1xx answers and
// challenges curl answers itself are skipped); the body is then read with
// readBody(). Dropping the exchange before the body ended stops the transfer
// (and closes its connection).
class HttpExchange {
public:
    HttpExchange(std::weak_ptr<CurlMulti> pool, Clock& clock, ReplyLimits limits);
    ~HttpExchange();
    HttpExchange(const HttpExchange&) = delete;
    HttpExchange& operator=(const HttpExchange&) = delete;

    // Throws HttpError (time-outs, connection failures, an unreadable answer).
    QCoro::Task<void> start(OutgoingRequest request);

    int status() const;
    const QByteArray& reasonPhrase() const;
    const HttpHeaders& headers() const;
    const QUrl& url() const { return _url; }
    const QByteArray& method() const { return _method; }
    // How the exchange authenticated, for a request with a login.
    HttpAuthScheme authScheme() const;
    // The proxy the request went through (host:port), or empty.
    const QString& proxy() const { return _proxy; }
    bool proxyHasCredentials() const { return _proxyCredentials; }

    // Up to max bytes of the body into data, as soon as any are there; 0 at
    // the end of the body. Throws HttpError (a body cut short, time-outs,
    // cancel()).
    QCoro::Task<qint64> readBody(char* data, qint64 max);
    // The rest of the body, at most limit bytes (bodyDone() tells whether
    // that was all).
    QCoro::Task<QByteArray> readRest(qint64 limit);
    // Body bytes that can be read without waiting.
    qint64 bufferedBytes() const;
    // Body bytes still to come, when the head tells (not for a compressed body).
    std::optional<qint64> remainingLength() const;
    bool bodyDone() const { return _bodyDone; }

    // From now on the caller reads at its own pace: silence while it is busy
    // is not the server's fault.
    void setStreaming();
    // A pending or later read throws HttpError (cancelled). The transfer stops.
    void cancel();

private:
    QCoro::Task<void> _wait();
    void _enter(ReplyPhase phase);
    void _throwIfStopped() const;
    HttpError _failure() const;
    void _setUp(const OutgoingRequest& request, const QByteArray& proxy);
    void _resume();

    std::shared_ptr<ExchangeState> _state;
    std::weak_ptr<CurlMulti> _pool;
    Clock& _clock;
    ReplyLimits _limits;
    QUrl _url;
    QByteArray _method;
    QString _proxy;
    bool _proxyCredentials = false;
    std::optional<HttpLogin> _login;
    bool _streaming = false;
    bool _bodyDone = false;
    qint64 _handedOut = 0;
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
// A whole answer above HttpClient::kMaxWholeBody.
HttpError tooLargeError(int status, HttpHeaders headers);
HttpError statusError(int status, const QByteArray& reason, HttpHeaders headers, QByteArray body);
QString cancelledMessage();
// A proxy's refusal (its status, 407 when it wants credentials).
QString proxyRefusalMessage(const QString& proxy, int status, bool hadCredentials);
// The body of an answer whose head the exchange has read, as it arrives.
std::shared_ptr<HttpBodyStream> makeBodyStream(std::unique_ptr<HttpExchange> exchange);

} // namespace detail
} // namespace stowline
