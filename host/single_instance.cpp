/*
 * Carries a later start's link, or a bare wish to come to the front, to the first instance over a
 * local socket. A start calls forwardToRunningInstance() and goes on to listen() only when no
 * instance took the message. In the listening process onNewConnection() feeds what has arrived to
 * parseMessage() until a message is whole, answers one byte and emits the signals. The two ends
 * share the socket path and the message layout, so a change to either must be made on both sides.
 */
#include "single_instance.h"

#include "platform/private_files.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QStandardPaths>
#include <QtEndian>

#include <cstdio>

namespace stowline::host {

namespace {
const QByteArray kScheme = QByteArrayLiteral("stowline:");

// A peer whose user id cannot be read counts as another user.
bool sameUser(const QLocalSocket& socket) {
    const auto peer = platform::peerUserId(socket.socketDescriptor());
    return peer && *peer == platform::currentUserId();
}
} // namespace

QString SingleInstance::privateSocketPath(const QString& runtimeFolder,
                                          const QString& fallbackFolder, QString* error) {
    // The runtime folder is only tested here; when it does not pass, the fallback folder is used
    // instead.
    if (!runtimeFolder.isEmpty() && platform::isPrivateDirectory(runtimeFolder)) {
        return runtimeFolder + u'/' + kSocketFileName;
    }
    if (const auto failure = platform::ensurePrivateDirectory(fallbackFolder)) {
        if (error) {
            *error = *failure;
        }
        return {};
    }
    return fallbackFolder + u'/' + kSocketFileName;
}

QString SingleInstance::defaultSocketName(QString* error) {
    // Read the variable itself: Qt would fall back to a folder under /tmp.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    const QString fallback = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                             QStringLiteral("/stowline/run");
    return privateSocketPath(runtime, fallback, error);
}

SingleInstance::SingleInstance(QString socketName, QObject* parent)
    : QObject(parent)
    , _socketName(std::move(socketName)) {
    // The default argument has already dropped its error text, so the lookup runs again just to
    // get the reason. The name stays empty: forwardToRunningInstance() then answers NoInstance,
    // and listen() fails with this text.
    if (_socketName.isEmpty()) {
        defaultSocketName(&_nameError);
        if (_nameError.isEmpty()) {
            _nameError = QStringLiteral("No private folder for the instance socket");
        }
    }
}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::firstCallbackUri(const QStringList& arguments) {
    for (const QString& argument : arguments) {
        if (argument.toUtf8().startsWith(kScheme)) {
            return argument;
        }
    }
    // Null, not merely empty: forwardToRunningInstance() picks the message id by isNull().
    return {};
}

// Keeps no state: each call parses from the first byte, so the caller must pass everything
// received so far. For "stowline:x" the whole message is 15 bytes: 4 of id, 10 of URI and the NUL.
// After 9 bytes there is no NUL yet and the answer is Incomplete; after 15 the NUL is at index 10
// of the body and the first 10 bytes are the URI.
SingleInstanceMessage SingleInstance::parseMessage(QByteArrayView received) {
    using Kind = SingleInstanceMessage::Kind;
    // The default kind is Incomplete, so a split id waits for more bytes.
    if (received.size() < 4) {
        return {};
    }
    const quint32 id = qFromLittleEndian<quint32>(received.data());
    if (id == kActivate) {
        return {Kind::Activate, {}};
    }
    if (id != kForwardedUri) {
        return {Kind::Invalid, {}};
    }
    const QByteArrayView body = received.sliced(4);
    const qsizetype nul = body.indexOf('\0');
    if (nul < 0) {
        // Too long to be a URI: give up on it.
        return {body.size() >= kMaxMessage ? Kind::Invalid : Kind::Incomplete, {}};
    }
    if (nul > kMaxMessage) {
        return {Kind::Invalid, {}};
    }
    return {Kind::ForwardedUri, QString::fromUtf8(body.first(nul))};
}

SingleInstance::ForwardResult SingleInstance::forwardToRunningInstance(const QStringList& arguments,
                                                                       int timeoutMs) {
    if (_socketName.isEmpty()) {
        return ForwardResult::NoInstance; // listen() reports why
    }
    // Checked before connecting, so another user's socket is not even opened.
    switch (platform::ownerOf(_socketName)) {
    case platform::PathOwner::Missing:
        return ForwardResult::NoInstance;
    case platform::PathOwner::Other:
        std::fprintf(stderr,
                     "stowline_system: %s belongs to another user; nothing was sent to it\n",
                     qPrintable(_socketName));
        return ForwardResult::Refused;
    case platform::PathOwner::Self:
        break;
    }
    QLocalSocket socket;
    socket.connectToServer(_socketName);
    // A socket file with no listener ends here as well; listen() later removes it.
    if (!socket.waitForConnected(timeoutMs)) {
        return ForwardResult::NoInstance;
    }
    // Must stay ahead of write(), since that is where the URI leaves this process.
    if (!sameUser(socket)) {
        std::fprintf(stderr,
                     "stowline_system: the process listening on %s runs as another "
                     "user; nothing was sent to it\n",
                     qPrintable(_socketName));
        return ForwardResult::Refused;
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
    // Each wait has its own time limit, so the whole call can take longer than timeoutMs: with
    // 2000, connecting, writing and reading may take about 2 seconds each.
    bool answered = socket.waitForBytesWritten(timeoutMs);
    // The answer may have come in during the wait for writing; waiting for new data without
    // looking first could then run into the time limit.
    while (answered && socket.bytesAvailable() < 1) {
        answered = socket.waitForReadyRead(timeoutMs);
    }
    if (!answered || socket.read(1) != QByteArray(1, '\1')) {
        qWarning("stowline_system: the running instance did not answer");
    }
    return ForwardResult::Forwarded;
}

bool SingleInstance::listen() {
    if (_socketName.isEmpty()) {
        _error = _nameError;
        return false;
    }
    if (platform::ownerOf(_socketName) == platform::PathOwner::Other) {
        _error = QStringLiteral("%1 belongs to another user").arg(_socketName);
        return false;
    }
    _server = new QLocalServer(this);
    // Has to be set before listen(), which creates the socket with these permissions.
    _server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!_server->listen(_socketName)) {
        // A socket left by a crashed instance: nobody answers on it.
        QLocalSocket probe;
        probe.connectToServer(_socketName);
        if (probe.waitForConnected(500)) {
            _error = QStringLiteral("Another instance is running");
            return false;
        }
        // Reached only when nothing accepted the probe; removing the file under a live instance
        // would cut it off from later starts.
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
        // Accepted sockets are kept in no list; each one deletes itself once it is disconnected.
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!sameUser(*socket)) {
            qWarning("stowline_system: refused a connection from another user");
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // The lambda's context is this object, not the socket, so the guarded pointer tells it
        // when the socket is gone.
        QPointer<QLocalSocket> guard(socket);
        connect(socket, &QLocalSocket::readyRead, this, [this, guard]() {
            if (!guard) {
                return;
            }
            // Peeking leaves the bytes in the socket, so an incomplete message is seen again from
            // its start at the next readyRead. The limit is 4 bytes of id, 65536 of URI and the
            // NUL: 65541.
            const SingleInstanceMessage message = parseMessage(guard->peek(kMaxMessage + 5));
            switch (message.kind) {
            case SingleInstanceMessage::Kind::Incomplete:
                return; // wait for the rest
            case SingleInstanceMessage::Kind::Invalid:
                // Not ours, or too long to be a URI: drop the connection.
                guard->abort();
                return;
            case SingleInstanceMessage::Kind::Activate:
                // Takes the peeked message out of the buffer, or later data would make it parse
                // again.
                guard->readAll();
                // The answer goes out before the signal: the later start is blocked waiting for
                // this byte and need not wait for the slots.
                guard->write(QByteArray(1, '\1'));
                guard->flush();
                Q_EMIT activationRequested();
                return;
            case SingleInstanceMessage::Kind::ForwardedUri:
                guard->readAll();
                guard->write(QByteArray(1, '\1'));
                guard->flush();
                Q_EMIT uriReceived(message.uri);
                // Comes after the link, so the link is handed over before the window is raised.
                Q_EMIT activationRequested();
                return;
            }
        });
    }
}

} // namespace stowline::host
