/*
 * Runs a small HTTP/1.x server on the loopback interface, driven by Qt's event loop. HttpServer
 * wraps each accepted socket in an HttpConnection, which collects input, parses a head, waits for
 * the body and calls the handler. The filled response is then written as a head followed by body
 * blocks, paced by the socket's buffer or by a timer, after which the connection closes or turns
 * to the next request. Two flags, _responding and _closing, keep a second request from starting
 * too early. The count of bodies being sent is a plain int shared by all connections, so they have
 * to live on one thread.
 */
#include "http_server.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>

#include <exception>

namespace stowline::sandbox {

namespace {

constexpr qsizetype kMaxHead = 64 * 1024;
// Compared with the announced Content-Length, so a larger body is refused before it is collected.
constexpr qint64 kMaxBody = 64LL * 1024 * 1024;
constexpr qint64 kBlock = 256 * 1024;      // one block of a streamed body
constexpr qint64 kHighWater = 1024 * 1024; // top the socket's buffer up to this
// Also the head start pump() grants a slow body, so that its first call can already send
// something.
constexpr int kThrottleTickMs = 20;

// Answers whose body is being sent right now (all ports; for the log).
int bodiesBeingSent = 0;

// One accepted connection: reads requests one after another and answers each
// before it looks at the next (pipelined requests wait in the input buffer).
class HttpConnection : public QObject {
public:
    // The handler is kept by reference and has to outlive the connection. The socket becomes a
    // child and is deleted along with it.
    HttpConnection(QTcpSocket* socket, const HttpServer::Handler& handler, QObject* parent)
        : QObject(parent)
        , _socket(socket)
        , _handler(handler) {
        _socket->setParent(this);
        connect(_socket, &QTcpSocket::readyRead, this, &HttpConnection::processInput);
        connect(_socket, &QTcpSocket::bytesWritten, this, &HttpConnection::pump);
        connect(_socket, &QTcpSocket::disconnected, this, &QObject::deleteLater);
        // Data may have arrived before readyRead was connected, and no signal would come for it.
        processInput();
    }
    // A client that leaves in mid-body never gets to endResponse(), so the count is put right
    // here.
    ~HttpConnection() override { uncount(); }

private:
    // The flag makes a second call harmless, as when the destructor runs after endResponse().
    void uncount() {
        if (_counted) {
            _counted = false;
            --bodiesBeingSent;
        }
    }

    bool connected() const { return _socket->state() == QAbstractSocket::ConnectedState; }

    void processInput() {
        // Read even while an answer is under way; the loop below then leaves the bytes in _in for
        // later.
        _in.append(_socket->readAll());
        // A short answer can finish inside dispatch(), which clears _responding again, and the
        // loop goes straight on to the next pipelined request.
        while (!_responding && !_closing) {
            if (_bodyExpected < 0) {
                // Skips empty lines before a request line, such as a stray line break after the
                // previous body.
                while (_in.startsWith("\r\n")) {
                    _in.remove(0, 2);
                }
                const qsizetype end = _in.indexOf("\r\n\r\n");
                if (end < 0) {
                    if (_in.size() > kMaxHead) {
                        fail(431);
                    }
                    return;
                }
                // The end of an oversized head may arrive in the same read as the rest, so the
                // limit is tested here as well.
                if (end > kMaxHead) {
                    fail(431);
                    return;
                }
                const bool ok = parseHead(_in.left(end));
                _in.remove(0, end + 4);
                // parseHead() has already answered and started closing.
                if (!ok) {
                    return;
                }
            }
            // _bodyExpected stays set, so the next call skips the head and comes back to this
            // test.
            if (_in.size() < _bodyExpected) {
                // Asked for only while part of the body is missing, and once per request; a body
                // that came along with its head needs no invitation.
                if (_expectContinue && !_continueSent) {
                    _continueSent = true;
                    _socket->write("HTTP/1.1 100 Continue\r\n\r\n");
                }
                return;
            }
            _request.body = _in.left(_bodyExpected);
            _in.remove(0, _bodyExpected);
            // Back to -1, so that the next pass looks for a head again.
            _bodyExpected = -1;
            dispatch();
        }
    }

    // Parses the request line and the headers; answers and closes on a malformed head.
    bool parseHead(const QByteArray& head) {
        // Clears what the previous request on this connection left behind.
        _request = HttpRequest{};
        _expectContinue = false;
        _continueSent = false;
        // Splitting at the line feed leaves a carriage return on each line, which trimmed() takes
        // off.
        const QList<QByteArray> lines = head.split('\n');
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        if (requestLine.size() != 3 || !requestLine[2].startsWith("HTTP/1.")) {
            fail(400);
            return false;
        }
        _request.method = requestLine[0];
        QByteArray target = requestLine[1];
        if (target.startsWith("http://") || target.startsWith("https://")) {
            const qsizetype slash = target.indexOf('/', target.indexOf("//") + 2);
            target = slash < 0 ? QByteArray("/") : target.mid(slash);
        }
        if (!target.startsWith('/')) {
            fail(400);
            return false;
        }
        _request.target = target;
        // Only the first question mark separates: "/a?b?c" has the path "/a" and the query "b?c".
        const qsizetype q = target.indexOf('?');
        _request.rawPath = q < 0 ? target : target.left(q);
        _request.rawQuery = q < 0 ? QByteArray() : target.mid(q + 1);
        // The default by version; a Connection header below can change it either way.
        _keepAlive = requestLine[2] != "HTTP/1.0";

        qint64 length = 0;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            // Covers a line without a colon and one with an empty name.
            if (colon <= 0) {
                fail(400);
                return false;
            }
            // header() and hasHeader() compare exactly and rely on the stored names being lower
            // case.
            const QByteArray name = line.left(colon).trimmed().toLower();
            const QByteArray value = line.mid(colon + 1).trimmed();
            _request.headers.append({name, value});
            if (name == "content-length") {
                bool ok = false;
                length = value.toLongLong(&ok);
                if (!ok || length < 0) {
                    fail(400);
                    return false;
                }
                if (length > kMaxBody) {
                    fail(413);
                    return false;
                }
            } else if (name == "transfer-encoding") {
                fail(501); // bodies come with a Content-Length here
                return false;
            } else if (name == "connection") {
                const QByteArray token = value.toLower();
                if (token.contains("close")) {
                    _keepAlive = false;
                } else if (token.contains("keep-alive")) {
                    _keepAlive = true;
                }
            } else if (name == "expect" && value.toLower() == "100-continue") {
                _expectContinue = true;
            }
        }
        // 0 when no length was given. Any value from 0 up tells processInput() that the head is
        // done.
        _bodyExpected = length;
        return true;
    }

    void dispatch() {
        _response = HttpResponse{};
        try {
            _handler(_request, _response);
        } catch (const std::exception& e) {
            // Starts afresh, so that nothing the handler had set before it threw is sent.
            _response = HttpResponse{};
            _response.setBody(500, "text/plain;charset=UTF-8",
                              QByteArray("Internal error: ") + e.what() + '\n');
        }
        if (!_keepAlive) {
            _response.closeConnection = true;
        }
        // Set before the delay, so that a request arriving during the wait is not dispatched.
        _responding = true;
        if (_response.delayMs > 0) {
            // With `this` as context the timer does not fire once the connection is gone.
            QTimer::singleShot(_response.delayMs, this, &HttpConnection::beginResponse);
        } else {
            beginResponse();
        }
    }

    void beginResponse() {
        // The client may have left during the delay.
        if (!connected()) {
            return;
        }
        const qint64 length = _response.contentLength();
        QByteArray head;
        head.reserve(256);
        head += "HTTP/1.1 " + QByteArray::number(_response.status) + ' ' +
                reasonPhrase(_response.status) + "\r\n";
        for (const auto& [name, value] : std::as_const(_response.headers)) {
            head += name + ": " + value + "\r\n";
        }
        // Without a Content-Length only the close tells the client where the body ends, so this
        // forces "Connection: close" below.
        const bool closeDelimited = _response.endAfterBytes >= 0;
        if (!closeDelimited) {
            head += "Content-Length: " + QByteArray::number(length) + "\r\n";
        }
        head += _response.closeConnection || closeDelimited ? "Connection: close\r\n\r\n"
                                                            : "Connection: keep-alive\r\n\r\n";
        _socket->write(head);

        // A HEAD answer announces the length the body would have but sends none of it.
        _remaining = _request.method == "HEAD" ? 0 : length;
        _bodyOffset = 0;
        _bodySent = 0;
        _dropAtEnd = false;
        // The head still announces the full length: with 1000 bytes and a limit of 300, the client
        // gets 300 and then the close. A limit at or above the length changes nothing.
        if (_response.dropAfterBytes >= 0 && _response.dropAfterBytes < _remaining) {
            _remaining = _response.dropAfterBytes;
            _dropAtEnd = true;
        }
        if (closeDelimited) {
            // If both limits are set, the smaller one wins.
            _remaining = std::min(_remaining, _response.endAfterBytes);
            _dropAtEnd = true;
        }
        if (_remaining > 0 && !_counted) {
            _counted = true;
            ++bodiesBeingSent;
        }
        if (_response.bytesPerSecond > 0 && _remaining > 0) {
            // The timer is made once and used again for later answers on this connection.
            if (!_throttle) {
                _throttle = new QTimer(this);
                _throttle->setInterval(kThrottleTickMs);
                connect(_throttle, &QTimer::timeout, this, &HttpConnection::pump);
            }
            // Restarted together with _bodySent at 0, because pump() compares the two.
            _throttleClock.start();
            _throttle->start();
        }
        // Called for an empty body too, as it is pump() that ends the response.
        pump();
    }

    // Writes body blocks while the socket's buffer is below the high-water mark.
    void pump() {
        // bytesWritten also fires for the last bytes of a finished answer, when there is nothing
        // left to send.
        if (!_responding || !connected() || !_socket->isOpen()) {
            return;
        }
        const bool throttled = _throttle && _throttle->isActive();
        // Only for a body sent in full and unthrottled; a shortened or slow one has to go through
        // the loop.
        if (!_response.source && !throttled && !_dropAtEnd && _bodyOffset == 0 && _remaining > 0) {
            // The socket keeps a shallow copy of a whole QByteArray: no copy at all.
            _socket->write(_response.body);
            _bodySent = _remaining;
            _remaining = 0;
        }
        // Stops once 1 MiB is waiting, so a slow client does not make a large body pile up in
        // memory; bytesWritten calls pump() again as the buffer drains.
        while (_remaining > 0 && _socket->bytesToWrite() < kHighWater) {
            qint64 n = qMin(kBlock, _remaining);
            if (throttled) {
                // Measured from the start of the body, so a late tick is made up for. At 1000
                // bytes per second, 20 bytes may go at 0 ms and 40 in total by 20 ms. At 10 per
                // second the first calls allow 0, and the timer tries again.
                const qint64 allowed =
                    _response.bytesPerSecond * (_throttleClock.elapsed() + kThrottleTickMs) / 1000 -
                    _bodySent;
                if (allowed <= 0) {
                    break;
                }
                n = qMin(n, allowed);
            }
            qint64 written = n;
            if (_response.source) {
                // A block of its own, handed over whole: the socket keeps it without copying.
                QByteArray block(n, Qt::Uninitialized);
                written = _response.source->read(block.data(), n);
                if (written <= 0) {
                    _socket->abort(); // the body ended before its announced length
                    return;
                }
                // A source may give less than asked for; the uninitialized rest must not be sent.
                block.truncate(written);
                _socket->write(block);
            } else {
                _socket->write(_response.body.constData() + _bodyOffset, n);
                _bodyOffset += n;
            }
            _remaining -= written;
            _bodySent += written;
        }
        // False when the loop stopped early for the buffer or the rate; a later signal or tick
        // carries on.
        if (_remaining == 0) {
            endResponse();
        }
    }

    // Reached when the last byte is handed to the socket, not when it has gone out, so the body
    // stops counting as in flight slightly early.
    void endResponse() {
        if (_throttle) {
            _throttle->stop();
        }
        _responding = false;
        uncount();
        _response.source.reset();
        if (_dropAtEnd || _response.closeConnection) {
            _closing = true;
            // Sends what is still buffered before it closes, unlike the abort() in pump().
            _socket->disconnectFromHost();
            return;
        }
        _response.body.clear();
        // Input that arrived during the answer brings no new readyRead. Going through the event
        // loop avoids nesting processInput() when the answer ended inside its own loop.
        if (!_in.isEmpty() || _socket->bytesAvailable() > 0) {
            QTimer::singleShot(0, this, &HttpConnection::processInput);
        }
    }

    // Answers without the handler and without _response. Setting _closing makes processInput()
    // ignore any further input.
    void fail(int status) {
        _closing = true;
        const QByteArray body = reasonPhrase(status) + '\n';
        _socket->write("HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) +
                       "\r\nContent-Type: text/plain\r\nContent-Length: " +
                       QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
        _socket->disconnectFromHost();
    }

    QTcpSocket* _socket;
    const HttpServer::Handler& _handler;
    QByteArray _in;
    HttpRequest _request;
    qint64 _bodyExpected = -1; // -1 while the head is still being read
    bool _keepAlive = true;
    bool _expectContinue = false;
    bool _continueSent = false;
    bool _responding = false;
    bool _counted = false; // in bodiesBeingSent
    bool _closing = false;

    HttpResponse _response;
    // Body bytes not yet handed to the socket, after HEAD and the two limits are taken into
    // account.
    qint64 _remaining = 0;
    // Position in _response.body; a streamed source keeps its own and leaves this at 0.
    qint64 _bodyOffset = 0;
    qint64 _bodySent = 0;
    // Closes after the last byte even if the connection was to be kept alive.
    bool _dropAtEnd = false;
    QTimer* _throttle = nullptr;
    QElapsedTimer _throttleClock;
};

} // namespace

// An answer is counted from beginResponse() on, so a handler that calls this does not see its own.
int bodiesInFlight() {
    return bodiesBeingSent;
}

// Pass the name in lower case. The first of repeated headers wins, and an empty result can also
// mean an empty value; hasHeader() tells the two apart.
QByteArray HttpRequest::header(const QByteArray& lowerCaseName) const {
    for (const auto& [name, value] : headers) {
        if (name == lowerCaseName) {
            return value;
        }
    }
    return {};
}

bool HttpRequest::hasHeader(const QByteArray& lowerCaseName) const {
    for (const auto& entry : headers) {
        if (entry.first == lowerCaseName) {
            return true;
        }
    }
    return false;
}

// Decodes the path as a whole, so "%2F" turns into a slash here; rawPath keeps the difference.
QString HttpRequest::path() const {
    return QString::fromUtf8(QByteArray::fromPercentEncoding(rawPath));
}

// QUrlQuery leaves "+" as it is, whereas FormFields reads it as a blank.
QUrlQuery HttpRequest::query() const {
    return QUrlQuery(QString::fromUtf8(rawQuery));
}

// Replaces a header of the same name in any case. Leave out Content-Length and Connection:
// beginResponse() adds its own.
void HttpResponse::setHeader(const QByteArray& name, const QByteArray& value) {
    for (auto& entry : headers) {
        if (entry.first.compare(name, Qt::CaseInsensitive) == 0) {
            entry.second = value;
            return;
        }
    }
    headers.append({name, value});
}

QByteArray HttpResponse::header(const QByteArray& name) const {
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return {};
}

void HttpResponse::setBody(int statusCode, const QByteArray& contentType, QByteArray content) {
    status = statusCode;
    setHeader("Content-Type", contentType);
    body = std::move(content);
    // Drops an earlier stream, so that of setBody() and setStream() the later call decides; other
    // headers stay.
    source.reset();
    sourceLength = 0;
}

void HttpResponse::setJson(int statusCode, const QJsonObject& object) {
    setJson(statusCode, QJsonDocument(object));
}

void HttpResponse::setJson(int statusCode, const QJsonDocument& document) {
    setBody(statusCode, "application/json;charset=UTF-8", document.toJson(QJsonDocument::Compact));
}

// Sets no Content-Type; that is up to the caller. `length` must not exceed what the stream can
// deliver, or pump() aborts the connection.
void HttpResponse::setStream(int statusCode, std::unique_ptr<BodySource> stream, qint64 length) {
    status = statusCode;
    body.clear();
    source = std::move(stream);
    sourceLength = length;
}

QByteArray reasonPhrase(int status) {
    switch (status) {
    case 100:
        return "Continue";
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 206:
        return "Partial Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 304:
        return "Not Modified";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 409:
        return "Conflict";
    case 413:
        return "Payload Too Large";
    case 416:
        return "Range Not Satisfiable";
    case 429:
        return "Too Many Requests";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    default:
        // A code without an entry, such as 418, still needs some text for the status line.
        return "Status";
    }
}

HttpServer::HttpServer(Handler handler, QObject* parent)
    : QObject(parent)
    , _server(new QTcpServer(this))
    , _handler(std::move(handler)) {
    connect(_server, &QTcpServer::newConnection, this, &HttpServer::acceptConnections);
}

HttpServer::~HttpServer() = default;

// Reachable from this machine only. Port 0 lets the system choose one, which port() then reports.
bool HttpServer::listen(quint16 port) {
    return _server->listen(QHostAddress::LocalHost, port);
}

quint16 HttpServer::port() const {
    return _server->serverPort();
}

QString HttpServer::errorString() const {
    return _server->errorString();
}

void HttpServer::acceptConnections() {
    // Takes all waiting connections, however many one signal stands for.
    while (_server->hasPendingConnections()) {
        QTcpSocket* socket = _server->nextPendingConnection();
        // Small writes go out at once, so a head does not wait for the body written after it.
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        // No pointer is kept: the connection deletes itself on disconnect, or goes with the server
        // as its child.
        new HttpConnection(socket, _handler, this);
    }
}

} // namespace stowline::sandbox
