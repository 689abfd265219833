#include "single_instance.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QStandardPaths>
#include <QtEndian>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace stowline::host {

namespace {
const QByteArray kScheme = QByteArrayLiteral("stowline:");
}

SingleInstance::SingleInstance(QString socketName, QObject* parent)
    : QObject(parent)
    , _socketName(std::move(socketName)) {}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::defaultSocketName() {
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (!runtime.isEmpty()) {
        return runtime + QStringLiteral("/stowline.sock");
    }
#ifdef Q_OS_UNIX
    return QStringLiteral("stowline-%1").arg(::getuid());
#else
    return QStringLiteral("stowline-") + qEnvironmentVariable("USERNAME");
#endif
}

QString SingleInstance::firstCallbackUri(const QStringList& arguments) {
    for (const QString& argument : arguments) {
        if (argument.toUtf8().startsWith(kScheme)) {
            return argument;
        }
    }
    return {};
}

bool SingleInstance::forwardToRunningInstance(const QStringList& arguments, int timeoutMs) {
    QLocalSocket socket;
    socket.connectToServer(_socketName);
    if (!socket.waitForConnected(timeoutMs)) {
        return false;
    }
    // This process has no window and nothing else to do: waiting here is fine.
    const QString uri = firstCallbackUri(arguments);
    QByteArray message(4, '\0');
    qToLittleEndian<quint32>(uri.isNull() ? kActivate : kForwardedUri, message.data());
    if (!uri.isNull()) {
        message += uri.toUtf8();
        message += '\0';
    }
    // From here on an instance runs: whatever happens, this start must not
    // become a second one.
    socket.write(message);
    bool answered = socket.waitForBytesWritten(timeoutMs);
    while (answered && socket.bytesAvailable() < 1) {
        answered = socket.waitForReadyRead(timeoutMs);
    }
    if (!answered || socket.read(1) != QByteArray(1, '\1')) {
        qWarning("stowline_system: the running instance did not answer");
    }
    return true;
}

bool SingleInstance::listen() {
    _server = new QLocalServer(this);
    _server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!_server->listen(_socketName)) {
        // A socket left by a crashed instance: nobody answers on it.
        QLocalSocket probe;
        probe.connectToServer(_socketName);
        if (probe.waitForConnected(500)) {
            _error = QStringLiteral("Another instance is running");
            return false;
        }
        QLocalServer::removeServer(_socketName);
        if (!_server->listen(_socketName)) {
            _error = _server->errorString();
            return false;
        }
    }
    connect(_server, &QLocalServer::newConnection, this, &SingleInstance::onNewConnection);
    return true;
}

void SingleInstance::onNewConnection() {
    while (QLocalSocket* socket = _server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        QPointer<QLocalSocket> guard(socket);
        connect(socket, &QLocalSocket::readyRead, this, [this, guard]() {
            if (!guard) {
                return;
            }
            const QByteArray buffered = guard->peek(kMaxMessage + 5);
            if (buffered.size() < 4) {
                return;
            }
            const quint32 id = qFromLittleEndian<quint32>(buffered.constData());
            if (id == kActivate) {
                guard->readAll();
                guard->write(QByteArray(1, '\1'));
                guard->flush();
                Q_EMIT activationRequested();
                return;
            }
            const qsizetype nul = buffered.indexOf('\0', 4);
            if (id != kForwardedUri || (nul < 0 && buffered.size() > kMaxMessage)) {
                // Not ours, or too long to be a URI: drop the connection.
                guard->abort();
                return;
            }
            if (nul < 0) {
                return; // wait for the rest
            }
            guard->readAll();
            const QString uri = QString::fromUtf8(buffered.mid(4, nul - 4));
            guard->write(QByteArray(1, '\1'));
            guard->flush();
            Q_EMIT uriReceived(uri);
            Q_EMIT activationRequested();
        });
    }
}

} // namespace stowline::host
