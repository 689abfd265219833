#pragma once

// The wire under HttpClient: HTTP/1.1 connections over TCP (TLS for https),
// kept alive and pooled per origin. Not for use outside the HTTP client.

#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <coroutine>
#include <functional>
#include <map>
#include <memory>
#include <vector>

class QTcpSocket;

namespace stowline::detail {

struct ExchangeState;

// Scheme, host and port: what a connection and the Authorization rule are for.
struct Origin {
    QString scheme;
    QString host;
    int port = -1;
    friend bool operator==(const Origin&, const Origin&) = default;
    QString key() const;
};

Origin originOf(const QUrl& url);

// One connection to an origin: the socket, and what was read past the end of
// the last thing taken from it. A plain TCP socket is unbuffered: reads go
// from the kernel straight into the caller's memory. A TLS socket keeps a
// bounded buffer of its own (decryption).
class HttpConnection {
public:
    explicit HttpConnection(Origin origin);
    ~HttpConnection();
    HttpConnection(const HttpConnection&) = delete;
    HttpConnection& operator=(const HttpConnection&) = delete;

    const Origin& origin() const { return _origin; }
    QTcpSocket* socket() const { return _socket; }

    // Starts opening the connection (name look-up, TCP, TLS).
    void open();
    bool isOpen() const;
    bool isEncrypted() const { return _origin.scheme == u"https"; }
    // The socket failed or was closed: the error code (QAbstractSocket::SocketError).
    int failure() const { return _failure; }
    bool failed() const { return _failure >= 0; }

    // Called on every event of the socket (connected, data, written, closed).
    void setListener(std::function<void()> listener) { _listener = std::move(listener); }

    // Up to max bytes: first what was read ahead, then from the socket.
    // Returns the count (> 0), 0 when nothing is there yet, -1 when the
    // connection is closed and nothing is left.
    qint64 read(char* data, qint64 max);
    // Reads whatever the socket has (at most max) into the read-ahead.
    // Returns as read().
    qint64 readAhead(qint64 max);
    QByteArrayView ahead() const { return QByteArrayView(_ahead).sliced(_aheadPos); }
    void consumeAhead(qsizetype count);
    // Read ahead or waiting in the socket.
    qint64 bytesAvailable() const;

    // Plain connections: the socket reports data only once this many bytes
    // are waiting (or the connection closed), so a large body arrives in
    // few large reads instead of many small ones. Only for counts the
    // server is certain to send.
    void setLowWater(qint64 bytes);

    // Queues data for sending (the socket sends as fast as it can).
    bool write(const QByteArray& data);
    qint64 bytesToWrite() const;

    // Whether a kept-alive connection can take the next request: still open,
    // nothing unexpected waiting on it.
    bool reusable() const;
    void abort();

    qint64 idleSinceMs = 0;
    bool reused = false;

private:
    void notify();

    Origin _origin;
    QPointer<QTcpSocket> _socket;
    QByteArray _ahead;
    qsizetype _aheadPos = 0;
    int _failure = -1;
    int _lowWater = 1;
    std::function<void()> _listener;
};

// Idle kept-alive connections, per origin. Shared by the client and the
// answers still being read, which may outlive it.
class HttpConnectionPool {
public:
    static constexpr int kMaxIdlePerOrigin = 8;
    static constexpr qint64 kMaxIdleMs = 30'000;

    // A kept-alive connection to the origin that is still good, or nothing.
    std::unique_ptr<HttpConnection> takeIdle(const Origin& origin, qint64 nowMs);
    void giveBack(std::unique_ptr<HttpConnection> connection, qint64 nowMs);
    int idleCount() const;

    // Exchanges under way, so that the client can stop them when it goes.
    void track(std::weak_ptr<ExchangeState> exchange);
    std::vector<std::weak_ptr<ExchangeState>> takeTracked() { return std::move(_tracked); }

private:
    std::map<QString, std::vector<std::unique_ptr<HttpConnection>>> _idle;
    std::vector<std::weak_ptr<ExchangeState>> _tracked;
};

} // namespace stowline::detail
