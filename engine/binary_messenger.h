#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace stowline::engine {

// The answer to one message. Copies share one reply slot; the first send()
// wins and later ones are ignored. A handler that drops its last copy without
// answering answers with the empty (not-implemented) reply, so a caller never
// waits forever.
class BinaryReply {
public:
    using Callback = std::function<void(std::optional<QByteArray>)>;
    explicit BinaryReply(Callback callback);

    void send(QByteArray reply) const;
    bool answered() const;

private:
    struct State;
    std::shared_ptr<State> _state;
};

using BinaryMessageHandler = std::function<void(const QByteArray& message, BinaryReply reply)>;

// Carries messages between the host and the app module by channel name.
// Delivery is always asynchronous (queued on the receiver's event loop), as it
// is across a real engine boundary.
class BinaryMessenger : public QObject {
    Q_OBJECT
public:
    explicit BinaryMessenger(QObject* parent = nullptr);
    ~BinaryMessenger() override;

    // Joins two messengers as the two sides of one engine (host and app):
    // what one side sends reaches the handlers registered on the other, so
    // both sides can register a handler under the same channel name. A
    // messenger without a peer delivers to its own handlers.
    static void connectPeers(BinaryMessenger& host, BinaryMessenger& app);

    // An empty handler removes the channel's handler.
    void setMessageHandler(const QString& channel, BinaryMessageHandler handler);
    bool hasHandler(const QString& channel) const;

    // onReply runs once, on this object's thread: with the reply bytes, or with
    // nullopt when no handler is registered on the channel.
    void send(const QString& channel, QByteArray message, BinaryReply::Callback onReply = {});
    QCoro::Task<std::optional<QByteArray>> sendAwaitable(QString channel, QByteArray message);

private:
    QHash<QString, std::shared_ptr<BinaryMessageHandler>> _handlers;
    QPointer<BinaryMessenger> _peer;
};

} // namespace stowline::engine
