#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

class QLocalServer;

namespace stowline::host {

// What a received message asks for, read from the bytes a connection has
// delivered so far.
struct SingleInstanceMessage {
    enum class Kind { Incomplete, Activate, ForwardedUri, Invalid };
    Kind kind = Kind::Incomplete;
    QString uri; // ForwardedUri only
};

// One running Stowline per user. The first instance listens on a per-user
// local socket in a folder only the user may enter; a later start hands its
// callback URI over and ends.
//
// Message: a 32-bit little-endian id, then for id 1001 (forwarded URI) the URI
// in UTF-8 followed by one NUL; id 1002 only asks the window to come to the
// front. The receiver answers one byte, 1, once it has handled the message.
// Both ends check that the other end runs as the same user: a callback URI
// carries a sign-in code and must never reach another user's process.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    static constexpr quint32 kForwardedUri = 1001;
    static constexpr quint32 kActivate = 1002;
    static constexpr qsizetype kMaxMessage = 64 * 1024;
    static inline const QString kSocketFileName = QStringLiteral("stowline.sock");

    // Where the socket lives: the user's runtime folder when it is private
    // (owned by the user, 0700), else `fallbackFolder` (made private here).
    // An empty string with `error` set when neither can be used.
    static QString privateSocketPath(const QString& runtimeFolder, const QString& fallbackFolder,
                                     QString* error);
    // The same for this user: $XDG_RUNTIME_DIR, else ~/.local/share/stowline/run.
    static QString defaultSocketName(QString* error = nullptr);

    explicit SingleInstance(QString socketName = defaultSocketName(), QObject* parent = nullptr);
    ~SingleInstance() override;

    // The first argument that begins with "stowline:" (case-sensitive), or a null string.
    static QString firstCallbackUri(const QStringList& arguments);
    // Reads a message from the bytes received so far.
    static SingleInstanceMessage parseMessage(QByteArrayView received);

    enum class ForwardResult {
        NoInstance, // nobody listens: this start becomes the first instance
        Forwarded,  // the running instance took it (or did not answer in time)
        Refused,    // the socket belongs to another user: nothing was sent
    };
    // Second instance: when a first instance of this user listens, sends it
    // the first callback URI among the arguments (or an activation request)
    // and waits for its answer.
    ForwardResult forwardToRunningInstance(const QStringList& arguments, int timeoutMs = 5000);

    // First instance: starts listening; false (with errorString) when that fails.
    bool listen();
    QString errorString() const { return _error; }
    QString socketName() const { return _socketName; }

Q_SIGNALS:
    void uriReceived(const QString& uri);
    void activationRequested();

private:
    void onNewConnection();

    QString _socketName;
    QString _nameError;
    QLocalServer* _server = nullptr;
    QString _error;
};

} // namespace stowline::host
