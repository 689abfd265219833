#pragma once

#include "base/app_error.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace stowline {

class Clock;
namespace detail {
class CurlMulti;
}

using QueryItems = QList<QPair<QString, QString>>;

// Whether two addresses have the same scheme, host and port (default ports
// filled in): the unit that credentials are scoped to.
bool sameOrigin(const QUrl& a, const QUrl& b);

// How the body of an answer is delivered: whole, or as a stream read block by
// block (large downloads).
enum class ResponseType { Bytes, Stream };

// A user name and password for the server's own challenge (WWW-Authenticate):
// Basic, or Digest (MD5 or SHA-256, with or without qop "auth"), as the server
// asks. Nothing is sent before the server's challenge unless Basic is the only
// scheme allowed (then it goes with the first request). Never sent to another
// origin than the request's.
struct HttpLogin {
    QString user;
    QString password;
    bool basic = true;
    bool digest = true;
};

// How an exchange authenticated with its login.
enum class HttpAuthScheme { None, Basic, Digest };

// One request. Query items are appended to the URL's own query, each key and
// value percent-encoded in full (a "+" or "&" in a value stays a value).
class HttpRequest {
public:
    HttpRequest() = default;
    explicit HttpRequest(QUrl url, QByteArray method = QByteArrayLiteral("GET"))
        : method(std::move(method))
        , url(std::move(url)) {}

    QByteArray method = QByteArrayLiteral("GET");
    QUrl url; // absolute, or relative to the client's base address
    QueryItems query;
    HttpHeaders headers;
    QByteArray body;
    // A file sent as the body instead of `body`, read as it goes out (uploads
    // of any size); opened afresh for every send.
    QString bodyFile;
    // The part of bodyFile that is sent: from this offset, this many bytes
    // (negative: to the end of the file). A range past the file's end fails
    // the request before anything is sent.
    qint64 bodyFileOffset = 0;
    qint64 bodyFileLength = -1;
    ResponseType responseType = ResponseType::Bytes;
    // Unset: the client's own setting. A zero duration means no time-out.
    std::optional<std::chrono::milliseconds> connectTimeout;
    std::optional<std::chrono::milliseconds> sendTimeout;
    std::optional<std::chrono::milliseconds> receiveTimeout;
    // A whole answer (ResponseType::Bytes) must be complete within this time
    // of the request's start; unset: kWholeAnswerDeadline. Zero: no limit.
    std::optional<std::chrono::milliseconds> totalTimeout;
    // Which statuses count as success; empty: 200-299.
    std::function<bool(int status)> validateStatus;
    // Free for hooks, e.g. to mark a request that was already resent.
    QVariantMap extra;
    // Answers the server's authentication challenge (see HttpLogin).
    std::optional<HttpLogin> login;

    QByteArray header(QByteArrayView name) const;
    bool hasHeader(QByteArrayView name) const;
    // Replaces every header of that name (names compare without case).
    void setHeader(const QByteArray& name, const QByteArray& value);
    void removeHeader(QByteArrayView name);
};

class HttpBodyStream;

// An answer that passed the status check.
class HttpResponse {
public:
    int status = 0;
    QByteArray reasonPhrase;
    HttpHeaders headers;
    QByteArray body; // ResponseType::Bytes: the whole body
    // ResponseType::Stream: the body, still arriving; null for Bytes.
    std::shared_ptr<HttpBodyStream> stream;
    QUrl url; // where the answer came from, after redirects
    // How the request's login was used (None: the server did not ask).
    HttpAuthScheme authScheme = HttpAuthScheme::None;

    QByteArray header(QByteArrayView name) const;
};

// The body of a streamed answer. Blocks are read as they arrive; the network
// is read only as fast as the caller reads (the transfer pauses while one
// piece waits for the caller), so a slow consumer never makes the process
// hold a large body. Dropping the stream before its end
// aborts the transfer.
class HttpBodyStream {
public:
    static constexpr qint64 kDefaultBlockSize = 1024 * 1024;

    virtual ~HttpBodyStream() = default;
    // The next block, at most maxBytes long, as soon as any data is there; an
    // empty block at the end of the body. Throws HttpError when the transfer
    // fails, times out, is cancelled, or ends before the announced length.
    virtual QCoro::Task<QByteArray> read(qint64 maxBytes = kDefaultBlockSize) = 0;
    // The next block of exactly `bytes` bytes, shorter only at the end of the
    // body (empty there). Received straight into one block of that size.
    virtual QCoro::Task<QByteArray> fill(qint64 bytes);
    // Bytes handed out so far.
    virtual qint64 bytesRead() const = 0;
    // The body length the server announced (Content-Length), if it did.
    virtual std::optional<qint64> expectedLength() const = 0;
    // Bytes received and waiting to be read.
    virtual qint64 bufferedBytes() const = 0;
    virtual bool atEnd() const = 0;
    // Stops the transfer; a pending or later read throws HttpError (cancelled).
    virtual void cancel() = 0;

    // Reads the rest of the body into memory (small bodies only).
    QCoro::Task<QByteArray> readAll();

    // The bytes a fill() that threw had received before the failure (empty
    // when none); taking them clears them. A caller writes them before it
    // passes the failure on, so a cut body keeps all that arrived.
    QByteArray takeReceived() { return std::exchange(_received, QByteArray()); }

protected:
    QByteArray _received;
};

// The app's HTTP client, on libcurl: HTTP/1.1 (and HTTP/2 for whole answers
// where a server offers it over TLS) over kept-alive connections (TLS for
// https, with certificate checks), proxies, query parameters, per-request
// headers, logins, time-outs, request hooks and error hooks, redirects and
// streamed bodies. Transfers run on the client's thread, driven by its event
// loop.
//
// Time-outs (all measured with the injected Clock):
// - connect: from the moment a connection starts being opened until the
//   request goes out;
// - send: the longest pause while a request body is being sent;
// - receive: the longest pause between two parts of the answer while the
//   caller is waiting for it (a caller that reads slowly never times out).
//
// Redirects (301, 302, 303, 307, 308) are followed, at most ten; an
// Authorization header never goes to another origin (scheme, host, port) than
// the one the request was made for, and a redirect from https to plain http is
// refused (the body and the rest of the request would travel readable). A
// login goes no further than an Authorization header. 303, and 301/302 after
// a POST, continue as a GET without body.
//
// A body shorter than its Content-Length (or its Content-Range span), or a
// chunked body without its last chunk, is an error (kind ConnectionError). An
// idempotent request is sent again, once, on a new connection only when a
// kept-alive connection turns out closed before any of the answer arrived; a
// request that is not idempotent always goes on a new connection. An answer
// whose framing could be read two ways (Content-Length with chunked) is
// refused.
//
// Whole answers ask for gzip or deflate and are inflated as they arrive;
// streamed answers (downloads) ask for identity, so byte counts match what is
// stored. A request that carries its own Accept-Encoding gets the body as
// sent.
//
// Proxies: HTTPS_PROXY / HTTP_PROXY / ALL_PROXY / NO_PROXY (also in lower
// case), else the desktop's proxy settings; https through a CONNECT tunnel.
class HttpClient {
public:
    // A silent server never holds a request for ever: connect and receive
    // have limits by default (a request's own values win; zero: none).
    struct Options {
        QUrl baseUrl; // empty: requests carry absolute URLs
        std::chrono::milliseconds connectTimeout{std::chrono::seconds(20)};
        std::chrono::milliseconds sendTimeout{0};
        std::chrono::milliseconds receiveTimeout{std::chrono::seconds(60)};
        // Certificates (PEM) trusted besides the system's, e.g. a company's
        // own authority or a test's.
        QByteArray caCertificates;
    };

    // Runs before a request is sent, in the order added. It may change the
    // request. Returning an answer ends the chain: the request is not sent and
    // that answer is the result. An HttpError it throws goes through the error
    // hooks; other errors reach the caller.
    using RequestHook =
        std::function<QCoro::Task<std::optional<HttpResponse>>(HttpRequest& request)>;
    // Runs when a request failed, in the order added, with the request as it
    // was sent. Returning an answer (for example of a resend through this
    // client) makes it the request's result; returning nothing passes the
    // failure on to the next hook; an error it throws reaches the caller.
    using ErrorHook = std::function<QCoro::Task<std::optional<HttpResponse>>(
        const HttpError& error, const HttpRequest& request)>;
    // Hooks are copied for each request, so a hook may be added while requests
    // run. A hook that is a coroutine must not be a lambda with captures (the
    // captures would not outlive its first suspension): let the lambda call a
    // member coroutine instead.

    static constexpr int kMaxRedirects = 10;
    // Whole answers (JSON pages, token answers) are held in memory: at most
    // this large, and complete within kWholeAnswerDeadline.
    static constexpr qint64 kMaxWholeBody = 32 * 1024 * 1024;
    static constexpr std::chrono::milliseconds kWholeAnswerDeadline = std::chrono::minutes(2);
    // What a streamed answer holds ahead of its reader at most in the
    // process (received while the reader was busy; the transfer pauses
    // beyond it).
    static constexpr qint64 kStreamReadBufferSize = 2 * 1024 * 1024;

    explicit HttpClient(Clock& clock);
    HttpClient(Clock& clock, Options options);
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    const Options& options() const { return _options; }
    void addRequestHook(RequestHook hook);
    void addErrorHook(ErrorHook hook);

    // Sends the request through the hooks. Throws HttpError for a failed
    // exchange or a status that validateStatus refuses.
    QCoro::Task<HttpResponse> send(HttpRequest request);
    QCoro::Task<HttpResponse> get(QUrl url, QueryItems query = {}, HttpHeaders headers = {});
    QCoro::Task<HttpResponse> post(QUrl url, QueryItems query = {}, HttpHeaders headers = {},
                                   QByteArray body = {});

    // The full address a request goes to: base address, URL and query items.
    QUrl resolveUrl(const HttpRequest& request) const;

    // How a connection failed, as the transport tells it (curl's codes are
    // mapped to these in http_reply.cpp).
    enum class ConnectionFailure {
        refused,      // nothing listens, or a firewall said no
        closed,       // the server closed the connection, or sent nothing
        hostNotFound, // the name does not resolve
        timedOut,
        secureConnectionFailed, // TLS: handshake, certificate, host name
        other,
    };
    // The client's description of a failure of the network; names the
    // server (host and port) only, never a URL path, a header or a token.
    static QString describeConnectionFailure(ConnectionFailure failure, const QUrl& url);

    // Kept-alive connections waiting for a request (for tests).
    int idleConnectionCount() const;

private:
    QCoro::Task<HttpResponse> _exchange(HttpRequest request);

    Clock& _clock;
    Options _options;
    std::shared_ptr<detail::CurlMulti> _multi;
    QList<RequestHook> _requestHooks;
    QList<ErrorHook> _errorHooks;
};

} // namespace stowline
