#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class QLocalServer;

namespace stowline::host {

// One running Stowline per user. The first instance listens on a per-user
// local socket; a later start hands its callback URI over and ends.
//
// Message: a 32-bit little-endian id, then for id 1001 (forwarded URI) the URI
// in UTF-8 followed by one NUL; id 1002 only asks the window to come to the
// front. The receiver answers one byte, 1, once it has handled the message.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    static constexpr quint32 kForwardedUri = 1001;
    static constexpr quint32 kActivate = 1002;
    static constexpr qsizetype kMaxMessage = 64 * 1024;

    explicit SingleInstance(QString socketName = defaultSocketName(), QObject* parent = nullptr);
    ~SingleInstance() override;

    // The per-user socket name (the user's runtime folder, else a name with the uid).
    static QString defaultSocketName();
    // The first argument that begins with "stowline:" (case-sensitive), or a null string.
    static QString firstCallbackUri(const QStringList& arguments);

    // Second instance: when a first instance listens, sends it the first
    // callback URI among the arguments (or an activation request), waits for
    // its answer and returns true. Returns false when no instance runs.
    bool forwardToRunningInstance(const QStringList& arguments, int timeoutMs = 5000);

    // First instance: starts listening; false (with errorString) when that fails.
    bool listen();
    QString errorString() const { return _error; }

Q_SIGNALS:
    void uriReceived(const QString& uri);
    void activationRequested();

private:
    void onNewConnection();

    QString _socketName;
    QLocalServer* _server = nullptr;
    QString _error;
};

} // namespace stowline::host
