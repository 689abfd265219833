#pragma once

// A scripted HTTP/1.1 server on 127.0.0.1 for the client's tests: reads
// requests (head and Content-Length body) on every connection and answers
// each with the next scripted answer, or with what a handler makes of it.

#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QQueue>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

#include <algorithm>
#include <functional>

namespace stowline::test {

// What the server does with the next request it reads.
struct Answer {
    QByteArray bytes;   // sent as they are
    bool close = false; // closes the connection after sending
};

// Reads requests (head and Content-Length body) on every connection and
// answers each with the next scripted answer.
class ScriptedServer : public QObject {
public:
    ScriptedServer() {
        _server.listen(QHostAddress::LocalHost);
        connect(&_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = _server.nextPendingConnection()) {
                ++connections;
                _sockets.append(socket);
                auto* buffer = new QByteArray;
                connect(socket, &QObject::destroyed, this, [buffer] { delete buffer; });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                connect(socket, &QTcpSocket::readyRead, this,
                        [this, socket, buffer] { take(socket, *buffer); });
            }
        });
    }

    QUrl url(const QString& path = QStringLiteral("/")) const {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(_server.serverPort()).arg(path));
    }
    void script(Answer answer) { _answers.enqueue(std::move(answer)); }
    // Sends bytes on every open connection.
    void sendToAll(const QByteArray& bytes) {
        for (const auto& socket : std::as_const(_sockets)) {
            if (socket) {
                socket->write(bytes);
            }
        }
    }
    void closeAll() {
        for (const auto& socket : std::as_const(_sockets)) {
            if (socket) {
                socket->disconnectFromHost();
            }
        }
    }
    int openSockets() const {
        return int(std::count_if(_sockets.begin(), _sockets.end(), [](const auto& socket) {
            return socket && socket->state() == QAbstractSocket::ConnectedState;
        }));
    }

    // Answers every request instead of the script: from its head (request
    // line and headers) and body.
    void setHandler(std::function<Answer(const QByteArray& head, const QByteArray& body)> handler) {
        _handler = std::move(handler);
    }

    int connections = 0;
    QList<QByteArray> requestLines;
    QList<QByteArray> requestHeads;

private:
    void take(QTcpSocket* socket, QByteArray& buffer) {
        buffer += socket->readAll();
        while (true) {
            const qsizetype end = buffer.indexOf("\r\n\r\n");
            if (end < 0) {
                return;
            }
            qint64 length = 0;
            for (const QByteArray& line : buffer.left(end).split('\n')) {
                if (line.toLower().startsWith("content-length:")) {
                    length = line.mid(15).trimmed().toLongLong();
                }
            }
            if (buffer.size() < end + 4 + length) {
                return;
            }
            requestLines.append(buffer.left(buffer.indexOf("\r\n")));
            requestHeads.append(buffer.left(end));
            const QByteArray body = buffer.mid(end + 4, length);
            const QByteArray head = buffer.left(end);
            buffer.remove(0, end + 4 + length);
            const Answer answer = _handler             ? _handler(head, body)
                                  : _answers.isEmpty() ? Answer{}
                                                       : _answers.dequeue();
            socket->write(answer.bytes);
            if (answer.close) {
                socket->disconnectFromHost();
                return;
            }
        }
    }

    QTcpServer _server;
    QQueue<Answer> _answers;
    std::function<Answer(const QByteArray&, const QByteArray&)> _handler;
    QList<QPointer<QTcpSocket>> _sockets;
};

} // namespace stowline::test
