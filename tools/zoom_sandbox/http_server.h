#pragma once

// A small HTTP/1.1 server on QTcpServer: keep-alive, requests with a
// Content-Length body, responses with a Content-Length and no chunking. Large
// bodies come from a BodySource and are produced block by block as the socket
// drains, so they never sit in memory.

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QUrlQuery>

#include <functional>
#include <memory>

class QJsonDocument;
class QJsonObject;
class QTcpServer;

namespace stowline::sandbox {

using HeaderList = QList<QPair<QByteArray, QByteArray>>;

struct HttpRequest {
    QByteArray method;
    QByteArray target;   // path and query as received, still percent-encoded
    QByteArray rawPath;  // the target up to '?'
    QByteArray rawQuery; // the target after '?'
    HeaderList headers;  // names lower-cased, in the order received
    QByteArray body;

    QByteArray header(const QByteArray& lowerCaseName) const;
    bool hasHeader(const QByteArray& lowerCaseName) const;
    QString path() const; // percent-decoded
    QUrlQuery query() const;
};

// Produces a response body in blocks.
class BodySource {
public:
    virtual ~BodySource() = default;
    // Writes up to `max` bytes to `out` and returns how many; 0 or less ends the body early.
    virtual qint64 read(char* out, qint64 max) = 0;
};

struct HttpResponse {
    int status = 200;
    HeaderList headers;
    QByteArray body;                    // sent when source is null
    std::unique_ptr<BodySource> source; // streamed body of sourceLength bytes
    qint64 sourceLength = 0;

    // How the answer goes over the wire (fault injection).
    int delayMs = 0;            // wait before the status line
    qint64 dropAfterBytes = -1; // close the connection after this many body bytes
    // No Content-Length: the body is delimited by the connection's close,
    // which comes after this many bytes (a body that ends early, unannounced).
    qint64 endAfterBytes = -1;
    qint64 bytesPerSecond = 0; // throttle the body
    bool closeConnection = false;

    void setHeader(const QByteArray& name, const QByteArray& value);
    QByteArray header(const QByteArray& name) const;
    void setBody(int statusCode, const QByteArray& contentType, QByteArray content);
    void setJson(int statusCode, const QJsonObject& object);
    void setJson(int statusCode, const QJsonDocument& document);
    void setStream(int statusCode, std::unique_ptr<BodySource> stream, qint64 length);
    qint64 contentLength() const { return source ? sourceLength : body.size(); }
};

QByteArray reasonPhrase(int status);

// Answers whose body is being sent at this moment, on every port.
int bodiesInFlight();

class HttpServer : public QObject {
    Q_OBJECT
public:
    // Called once per request, on the server's thread; fills the response.
    using Handler = std::function<void(const HttpRequest&, HttpResponse&)>;

    explicit HttpServer(Handler handler, QObject* parent = nullptr);
    ~HttpServer() override;

    bool listen(quint16 port); // on 127.0.0.1; 0 picks a free port
    quint16 port() const;
    QString errorString() const;

private:
    void acceptConnections();

    QTcpServer* _server;
    Handler _handler;
};

} // namespace stowline::sandbox
