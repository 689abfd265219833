/*
 * Carries HTTP bytes over TCP or TLS and keeps finished connections for the next request to the
 * same origin. The connected socket signals all end in notify(), which runs a single listener;
 * that listener can then ask isOpen(), failed() or read() what has changed. Incoming bytes go
 * straight to the caller or wait in the read-ahead, which read() drains before it touches the
 * socket. giveBack() files a connection under its origin's key and takeIdle() hands it out again,
 * both testing reusable() first.
 */
#include "http_connection.h"

#include "net/http_client.h"
#include "platform/socket_tuning.h"

#include <QSslSocket>
#include <QTcpSocket>

#include <algorithm>
#include <cstring>

namespace stowline::detail {

namespace {
// Large enough to make reads few, small enough to stay well under the
// socket's receive buffer.
constexpr qint64 kMaxLowWater = 256 * 1024;
} // namespace

QString Origin::key() const {
    return scheme + u'|' + host + u'|' + QString::number(port);
}

Origin originOf(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    const int defaultPort = scheme == u"https" ? 443 : scheme == u"http" ? 80 : -1;
    return {scheme, url.host().toLower(), url.port(defaultPort)};
}

HttpConnection::HttpConnection(Origin origin)
    : _origin(std::move(origin)) {}

HttpConnection::~HttpConnection() {
    if (QTcpSocket* socket = _socket) {
        // The signal handlers capture `this`, and abort() can emit disconnected at once, so they
        // are cut off before the socket is closed.
        QObject::disconnect(socket, nullptr, nullptr, nullptr);
        socket->abort();
        socket->deleteLater(); // this may run inside one of its signals
    }
}

void HttpConnection::open() {
    QTcpSocket* socket = nullptr;
    if (isEncrypted()) {
        auto* tls = new QSslSocket;
        tls->setPeerVerifyMode(QSslSocket::VerifyPeer);
        // Without a limit a TLS socket would go on decrypting into memory however slowly the
        // caller reads.
        tls->setReadBufferSize(HttpClient::kStreamReadBufferSize);
        // For TLS, connected comes before the handshake is done; isOpen() turns true only once the
        // socket is encrypted.
        QObject::connect(tls, &QSslSocket::encrypted, tls, [this] { notify(); });
        socket = tls;
    } else {
        socket = new QTcpSocket;
    }
    _socket = socket;
    QObject::connect(socket, &QAbstractSocket::connected, socket, [this] { notify(); });
    QObject::connect(socket, &QIODevice::readyRead, socket, [this] { notify(); });
    QObject::connect(socket, &QIODevice::bytesWritten, socket, [this] { notify(); });
    QObject::connect(socket, &QAbstractSocket::disconnected, socket, [this] { notify(); });
    QObject::connect(socket, &QAbstractSocket::errorOccurred, socket,
                     [this](QAbstractSocket::SocketError error) {
                         // The first error is kept, so a follow-up error cannot hide the cause.
                         if (_failure < 0) {
                             _failure = int(error);
                         }
                         notify();
                     });
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    const auto port = quint16(_origin.port);
    if (auto* tls = qobject_cast<QSslSocket*>(socket)) {
        tls->connectToHostEncrypted(_origin.host, port);
    } else {
        socket->connectToHost(_origin.host, port, QIODevice::ReadWrite | QIODevice::Unbuffered);
    }
}

bool HttpConnection::isOpen() const {
    if (!_socket || failed() || _socket->state() != QAbstractSocket::ConnectedState) {
        return false;
    }
    if (auto* tls = qobject_cast<QSslSocket*>(_socket.data())) {
        return tls->isEncrypted();
    }
    return true;
}

void HttpConnection::notify() {
    if (_listener) {
        // Running a copy also keeps the callable alive if the listener destroys this connection;
        // no member is touched after the call.
        auto listener = _listener; // the listener may replace itself
        listener();
    }
}

qint64 HttpConnection::read(char* data, qint64 max) {
    if (max <= 0) {
        return 0;
    }
    // One call never mixes the two sources: with 10 bytes ahead and max 100 it returns 10, and the
    // next call reads the socket.
    if (_aheadPos < _ahead.size()) {
        const qint64 n = std::min<qint64>(max, _ahead.size() - _aheadPos);
        std::memcpy(data, _ahead.constData() + _aheadPos, size_t(n));
        consumeAhead(n);
        return n;
    }
    if (!_socket) {
        return -1;
    }
    const qint64 n = _socket->read(data, max);
    if (n > 0) {
        return n;
    }
    if (n < 0 || _socket->state() != QAbstractSocket::ConnectedState) {
        if (_failure < 0) {
            const auto error = _socket->error();
            // UnknownSocketError is -1, the very value that means "no failure" here, so an end
            // without a specific error is stored as closed by the remote host.
            _failure = error == QAbstractSocket::UnknownSocketError
                           ? int(QAbstractSocket::RemoteHostClosedError)
                           : int(error);
        }
        return -1;
    }
    return 0;
}

qint64 HttpConnection::readAhead(qint64 max) {
    if (_aheadPos > 0 && _aheadPos == _ahead.size()) {
        _ahead.resize(0);
        _aheadPos = 0;
    }
    const qsizetype old = _ahead.size();
    // Grows the buffer by max, reads behind the unread bytes, then trims to what arrived: 300
    // bytes held, max 4096 and 500 received leave 700.
    _ahead.resize(old + max);
    // Straight from the socket: what is read ahead stays in front.
    qint64 n = -1;
    if (_socket) {
        n = _socket->read(_ahead.data() + old, max);
    }
    _ahead.resize(old + std::max<qint64>(n, 0));
    if (n > 0) {
        return n;
    }
    if (!_socket || n < 0 || _socket->state() != QAbstractSocket::ConnectedState) {
        if (_failure < 0) {
            const auto error = _socket ? _socket->error() : QAbstractSocket::RemoteHostClosedError;
            _failure = error == QAbstractSocket::UnknownSocketError
                           ? int(QAbstractSocket::RemoteHostClosedError)
                           : int(error);
        }
        return -1;
    }
    return 0;
}

// Moves a position instead of shifting bytes; the buffer is emptied once all is consumed. Views
// from ahead() must not be used after that.
void HttpConnection::consumeAhead(qsizetype count) {
    _aheadPos += count;
    if (_aheadPos >= _ahead.size()) {
        _ahead.resize(0);
        _aheadPos = 0;
    }
}

qint64 HttpConnection::bytesAvailable() const {
    return (_ahead.size() - _aheadPos) + (_socket ? _socket->bytesAvailable() : 0);
}

void HttpConnection::setLowWater(qint64 bytes) {
    // A request for 1 MiB becomes 262144, and 0 becomes 1.
    const int wanted = int(std::clamp<qint64>(bytes, 1, kMaxLowWater));
    if (wanted == _lowWater || isEncrypted() || !_socket) {
        return;
    }
    if (platform::setReceiveLowWater(_socket->socketDescriptor(), wanted)) {
        // Remembered only on success, so a failed attempt is tried again by the next call.
        _lowWater = wanted;
    }
}

bool HttpConnection::write(const QByteArray& data) {
    return _socket && _socket->write(data) == data.size();
}

qint64 HttpConnection::bytesToWrite() const {
    return _socket ? _socket->bytesToWrite() : 0;
}

bool HttpConnection::reusable() const {
    if (!isOpen() || bytesAvailable() > 0 || _socket->bytesToWrite() > 0) {
        return false;
    }
    // A server that closed the idle connection left an end of stream (or a
    // reset) in the kernel: look without taking it.
    return platform::idleConnectionStillOpen(_socket->socketDescriptor());
}

void HttpConnection::abort() {
    if (_socket) {
        // Set before the socket closes, so that a listener run by the closing already sees
        // failed().
        if (_failure < 0) {
            _failure = int(QAbstractSocket::OperationError);
        }
        _socket->abort();
    }
}

std::unique_ptr<HttpConnection> HttpConnectionPool::takeIdle(const Origin& origin, qint64 nowMs) {
    auto it = _idle.find(origin.key());
    if (it == _idle.end()) {
        return nullptr;
    }
    auto& list = it->second;
    while (!list.empty()) {
        // The most recently used first: the least likely to have been closed.
        std::unique_ptr<HttpConnection> connection = std::move(list.back());
        list.pop_back();
        // Exactly 30000 ms idle still passes, 30001 does not. A rejected connection is closed as
        // its pointer goes out of scope.
        if (nowMs - connection->idleSinceMs <= kMaxIdleMs && connection->reusable()) {
            connection->reused = true;
            return connection;
        }
    }
    _idle.erase(it);
    return nullptr;
}

void HttpConnectionPool::giveBack(std::unique_ptr<HttpConnection> connection, qint64 nowMs) {
    if (!connection || !connection->reusable()) {
        return;
    }
    connection->setListener({});
    // A mark left over from a large body would keep a short next answer from being reported.
    connection->setLowWater(1);
    connection->idleSinceMs = nowMs;
    auto& list = _idle[connection->origin().key()];
    // Drop the ones that waited too long, then the oldest over the limit.
    std::erase_if(list, [nowMs](const auto& c) { return nowMs - c->idleSinceMs > kMaxIdleMs; });
    // The list runs from oldest to newest, so with eight waiting the front one is closed to make
    // room.
    if (int(list.size()) >= kMaxIdlePerOrigin) {
        list.erase(list.begin());
    }
    list.push_back(std::move(connection));
}

void HttpConnectionPool::track(std::weak_ptr<ExchangeState> exchange) {
    // Expired entries are swept only from 64 on; running exchanges stay, so the list can grow
    // beyond that.
    if (_tracked.size() >= 64) {
        std::erase_if(_tracked, [](const auto& weak) { return weak.expired(); });
    }
    _tracked.push_back(std::move(exchange));
}

// Includes connections past their idle limit that no takeIdle() or giveBack() has dropped yet.
int HttpConnectionPool::idleCount() const {
    int count = 0;
    for (const auto& [key, list] : _idle) {
        count += int(list.size());
    }
    return count;
}

} // namespace stowline::detail
