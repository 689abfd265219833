/*
 * Sends HTTP requests and returns whole or streamed answers. send() lets the request hooks answer
 * first, then runs _exchange(), and offers a failure to the error hooks before throwing it.
 * _exchange() resolves the address, makes one HttpExchange per hop and follows redirects until a
 * final answer comes, whose status it checks, and whose length too unless it is streamed. The
 * exchanges share the client's CurlMulti, so a kept-alive connection can serve a later request.
 */
#include "http_client.h"

#include "base/clock.h"
#include "net/http_reply.h"

#include <coroutine>

namespace stowline {

using namespace detail;

// ---------------------------------------------------------------------------
// Requests and responses

namespace {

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

bool sameOrigin(const QUrl& a, const QUrl& b) {
    return originOf(a) == originOf(b);
}

QByteArray HttpRequest::header(QByteArrayView name) const {
    return findHeader(headers, name);
}

bool HttpRequest::hasHeader(QByteArrayView name) const {
    return containsHeader(headers, name);
}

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

QCoro::Task<QByteArray> HttpBodyStream::fill(qint64 bytes) {
    // Reads until the wanted bytes are there or the body ends: for fill(100), a first block of 60
    // leads to a read of 40. A shorter result therefore means the end was reached. An error in
    // this first read passes straight through, as nothing has been gathered yet.
    QByteArray block = co_await read(bytes);
    while (!block.isEmpty() && block.size() < bytes) {
        QByteArray more;
        try {
            more = co_await read(bytes - block.size());
        } catch (const HttpError&) {
            // The blocks gathered so far would be lost with the exception, so they are kept in
            // _received.
            _received = std::move(block);
            throw;
        }
        if (more.isEmpty()) {
            break;
        }
        block += more;
    }
    co_return block;
}

QCoro::Task<QByteArray> HttpBodyStream::readAll() {
    QByteArray all;
    while (true) {
        QByteArray block = co_await read();
        // An empty block marks the end of the body, so read() must not return one while more is to
        // come.
        if (block.isEmpty()) {
            co_return all;
        }
        all += block;
    }
}

namespace {

bool isRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Every character but the unreserved ones percent-encoded.
QByteArray encodeQueryPart(const QString& text) {
    return QUrl::toPercentEncoding(text);
}

constexpr qint64 kMaxErrorBody = 1024 * 1024;
constexpr qint64 kMaxRedirectBody = 64 * 1024;

} // namespace

// ---------------------------------------------------------------------------
// The client

HttpClient::HttpClient(Clock& clock)
    : HttpClient(clock, Options{}) {}

HttpClient::HttpClient(Clock& clock, Options options)
    : _clock(clock)
    , _options(std::move(options))
    , _multi(std::make_shared<CurlMulti>()) {
    _multi->extraCaCertificates = _options.caCertificates;
}

HttpClient::~HttpClient() {
    // As the network stack did when it went: requests under way stop, and
    // nothing that waits on them runs again.
    abandonExchanges(_multi->takeTracked());
}

void HttpClient::addRequestHook(RequestHook hook) {
    _requestHooks.append(std::move(hook));
}

void HttpClient::addErrorHook(ErrorHook hook) {
    _errorHooks.append(std::move(hook));
}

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
        // The address's own query stays and the extra items follow it: "/x?a=1" with (b, c d)
        // gives "a=1&b=c%20d". Encoding each part keeps a "&" or "=" in a value from splitting the
        // item.
        QByteArray query = url.query(QUrl::FullyEncoded).toLatin1();
        for (const auto& [key, value] : request.query) {
            if (!query.isEmpty()) {
                query += '&';
            }
            query += encodeQueryPart(key) + '=' + encodeQueryPart(value);
        }
        url.setQuery(QString::fromLatin1(query), QUrl::StrictMode);
    }
    return url;
}

QString HttpClient::describeConnectionFailure(ConnectionFailure failure, const QUrl& url) {
    QString where = url.host();
    if (url.port() > 0) {
        where += u':' + QString::number(url.port());
    }
    switch (failure) {
    case ConnectionFailure::refused:
        return QStringLiteral("The server %1 refused the connection").arg(where);
    case ConnectionFailure::closed:
        return QStringLiteral("The server %1 closed the connection").arg(where);
    case ConnectionFailure::hostNotFound:
        return QStringLiteral("The server %1 was not found").arg(where);
    case ConnectionFailure::timedOut:
        return QStringLiteral("The connection to %1 timed out").arg(where);
    case ConnectionFailure::secureConnectionFailed:
        return QStringLiteral("A secure connection to %1 could not be made").arg(where);
    case ConnectionFailure::other:
        break;
    }
    return QStringLiteral("The request to %1 failed").arg(where);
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

QCoro::Task<HttpResponse> HttpClient::send(HttpRequest request) {
    // Copies, so that the hooks outlive this request even if hooks are added meanwhile.
    const QList<RequestHook> requestHooks = _requestHooks;
    const QList<ErrorHook> errorHooks = _errorHooks;

    std::optional<HttpError> failure;
    try {
        // The first hook that returns an answer ends the request: later hooks and the exchange are
        // skipped.
        for (const RequestHook& hook : requestHooks) {
            if (auto answer = co_await hook(request)) {
                co_return std::move(*answer);
            }
        }
        co_return co_await _exchange(request);
    } catch (const HttpError& error) {
        // Only stored here, since co_await is not allowed inside a catch block; the error hooks
        // run after it. An exception other than HttpError passes them by.
        failure = error;
    }
    // The first answer replaces the failure. A hook that throws ends the request with its own
    // error, which the later hooks do not see.
    for (const ErrorHook& hook : errorHooks) {
        if (auto answer = co_await hook(*failure, request)) {
            co_return std::move(*answer);
        }
    }
    throw *failure;
}

QCoro::Task<HttpResponse> HttpClient::_exchange(HttpRequest request) {
    QUrl url = resolveUrl(request);
    QByteArray method = request.method.toUpper();
    QByteArray body = request.body;
    QString bodyFile = method != "GET" ? request.bodyFile : QString();
    HttpHeaders headers = request.headers;
    std::optional<HttpLogin> login = request.login;
    // Taken once, from the first address, so that credentials are judged against the origin they
    // were given for and not against the previous hop.
    const Origin requestOrigin = originOf(url);
    const bool streamed = request.responseType == ResponseType::Stream;
    // A limit the request leaves unset comes from the client's options, or from
    // kWholeAnswerDeadline for the total. A streamed answer gets a total of zero even when the
    // request sets totalTimeout.
    const ReplyLimits limits{request.connectTimeout.value_or(_options.connectTimeout),
                             request.sendTimeout.value_or(_options.sendTimeout),
                             request.receiveTimeout.value_or(_options.receiveTimeout),
                             streamed ? std::chrono::milliseconds(0)
                                      : request.totalTimeout.value_or(kWholeAnswerDeadline)};
    if (streamed && !containsHeader(headers, "accept-encoding")) {
        // Byte counts must match Content-Length, and resumed ranges the file.
        headers.append({QByteArrayLiteral("Accept-Encoding"), QByteArrayLiteral("identity")});
    }

    // One round per hop. As the count starts at 0, kMaxRedirects redirects are followed and the
    // next one throws.
    for (int redirects = 0;; ++redirects) {
        // Checked in every round, before an exchange is made. A relative address that found no
        // base has no scheme and ends here too.
        if ((url.scheme() != u"http" && url.scheme() != u"https") || url.host().isEmpty()) {
            throw HttpError(HttpErrorKind::Unknown,
                            QStringLiteral("Only http and https addresses can be requested"));
        }
        auto exchange = std::make_unique<HttpExchange>(_multi, _clock, limits);
        co_await exchange->start(OutgoingRequest{method, url, headers, body, bodyFile,
                                                 request.bodyFileOffset, request.bodyFileLength,
                                                 streamed, login});

        const int status = exchange->status();
        const QByteArray location = findHeader(exchange->headers(), "location");
        // A redirect status without a Location cannot be followed and is handled as a final
        // answer.
        if (isRedirect(status) && !location.isEmpty()) {
            if (redirects >= kMaxRedirects) {
                throw HttpError(HttpErrorKind::BadResponse,
                                QStringLiteral("The server redirected too many times"), status,
                                exchange->headers());
            }
            const QUrl next = url.resolved(QUrl::fromEncoded(location.trimmed()));
            if (url.scheme() == u"https" && next.scheme() == u"http") {
                throw HttpError(HttpErrorKind::BadResponse,
                                QStringLiteral("The server redirected from a secure address to "
                                               "an insecure one"),
                                status, exchange->headers());
            }
            if (!next.isValid() || (next.scheme() != u"http" && next.scheme() != u"https")) {
                throw HttpError(HttpErrorKind::BadResponse,
                                QStringLiteral("The server redirected to an address that cannot "
                                               "be followed"),
                                status, exchange->headers());
            }
            // Read a small redirect body so the kept-alive connection can be reused.
            const auto length = exchange->remainingLength();
            if (length && *length <= kMaxRedirectBody) {
                co_await exchange->readRest(kMaxRedirectBody);
            }
            exchange.reset();
            if (originOf(next) != requestOrigin) {
                eraseHeader(headers, "authorization");
                login.reset();
            }
            // A 303 turns any method but HEAD into GET, a 301 or 302 only POST. A PUT after a 302,
            // and any request after a 307 or 308, is repeated with its method and body. The
            // headers that described a dropped body go with it.
            if (status == 303 || ((status == 301 || status == 302) && method == "POST")) {
                if (method != "HEAD") {
                    method = QByteArrayLiteral("GET");
                }
                body.clear();
                bodyFile.clear();
                eraseHeader(headers, "content-type");
                eraseHeader(headers, "content-length");
            }
            url = next;
            continue;
        }

        const bool accepted = request.validateStatus ? request.validateStatus(status)
                                                     : (status >= 200 && status < 300);
        // Tested before accepted, so validateStatus cannot let a proxy's 407 through as the
        // server's answer. Without a proxy, a 407 is treated like any other status.
        if (status == 407 && !exchange->proxy().isEmpty()) {
            // The proxy, not the server, refused (a plain http request).
            throw HttpError(
                HttpErrorKind::ConnectionError,
                proxyRefusalMessage(exchange->proxy(), status, exchange->proxyHasCredentials()),
                status, exchange->headers());
        }
        if (!accepted) {
            // Keep what the server said about the refusal (bounded).
            QByteArray errorBody = co_await exchange->readRest(kMaxErrorBody);
            throw statusError(status, exchange->reasonPhrase(), exchange->headers(),
                              std::move(errorBody));
        }

        HttpResponse response;
        response.status = status;
        response.reasonPhrase = exchange->reasonPhrase();
        response.headers = exchange->headers();
        response.url = url;
        response.authScheme = exchange->authScheme();
        if (streamed) {
            // The stream takes over the exchange and the caller reads the body later, so the
            // length checks below do not apply here.
            response.stream = makeBodyStream(std::move(exchange));
            co_return response;
        }
        response.body = co_await exchange->readRest(kMaxWholeBody);
        // If the body has not ended once readRest() stops at its limit, the answer is refused
        // rather than handed over cut off.
        if (!exchange->bodyDone()) {
            throw tooLargeError(status, response.headers);
        }
        // Judged with the status and the last hop's method, since an answer to HEAD can announce a
        // length without carrying a body. With 1000 bytes announced, 600 received is a short body
        // and 1200 a long one; without an announced length neither check applies.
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

int HttpClient::idleConnectionCount() const {
    return _multi->idleCount();
}

} // namespace stowline
