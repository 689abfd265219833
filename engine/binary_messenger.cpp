/*
 * Passes byte messages to handlers by channel name, queuing both the message and its reply so that
 * neither runs inside the sender's call. A reply object travels with each delivered message and
 * reports back once, at the latest when its last copy goes. The awaitable form wraps the same path
 * in a one-shot slot.
 */
#include "binary_messenger.h"

#include "deferred.h"

#include <QPointer>

namespace stowline::engine {

struct BinaryReply::State {
    Callback callback;
    bool answered = false;
    // Runs when the last copy of the reply is dropped. Empty bytes mean that a handler existed but
    // gave no answer; nullopt is kept for a channel without one.
    ~State() {
        if (!answered && callback) {
            callback(QByteArray());
        }
    }
};

BinaryReply::BinaryReply(Callback callback)
    : _state(std::make_shared<State>()) {
    _state->callback = std::move(callback);
}

void BinaryReply::send(QByteArray reply) const {
    if (_state->answered) {
        return;
    }
    // Set before the callback runs, so a send() made from inside it is ignored.
    _state->answered = true;
    if (_state->callback) {
        _state->callback(std::move(reply));
    }
}

bool BinaryReply::answered() const {
    return _state->answered;
}

BinaryMessenger::BinaryMessenger(QObject* parent)
    : QObject(parent) {}

BinaryMessenger::~BinaryMessenger() = default;

void BinaryMessenger::connectPeers(BinaryMessenger& host, BinaryMessenger& app) {
    host._peer = &app;
    app._peer = &host;
}

void BinaryMessenger::setMessageHandler(const QString& channel, BinaryMessageHandler handler) {
    if (handler) {
        // Shared so that send() can hold the handler during the call, even if it replaces or
        // removes itself.
        _handlers.insert(channel, std::make_shared<BinaryMessageHandler>(std::move(handler)));
    } else {
        _handlers.remove(channel);
    }
}

bool BinaryMessenger::hasHandler(const QString& channel) const {
    return _handlers.contains(channel);
}

void BinaryMessenger::send(const QString& channel, QByteArray message,
                           BinaryReply::Callback onReply) {
    QPointer<BinaryMessenger> self(this);
    // The reply is handed back through the event loop as well; if the messenger
    // is gone by then, nobody is left to receive it.
    auto deliverReply = [self, onReply = std::move(onReply)](std::optional<QByteArray> reply) {
        if (!onReply || !self) {
            return;
        }
        QMetaObject::invokeMethod(
            self.data(), [onReply, reply = std::move(reply)]() { onReply(reply); },
            Qt::QueuedConnection);
    };
    QMetaObject::invokeMethod(
        this,
        [this, channel, message = std::move(message), deliverReply]() mutable {
            // Looked up at delivery, not when send() was called, so a handler registered in
            // between still gets the message.
            const auto& handlers = _peer ? _peer->_handlers : _handlers;
            const auto handler = handlers.value(channel);
            if (!handler) {
                deliverReply(std::nullopt);
                return;
            }
            (*handler)(message, BinaryReply(deliverReply));
        },
        Qt::QueuedConnection);
}

QCoro::Task<std::optional<QByteArray>> BinaryMessenger::sendAwaitable(QString channel,
                                                                      QByteArray message) {
    Deferred<std::optional<QByteArray>> reply;
    // The lambda's copy shares the slot with the coroutine's.
    send(channel, std::move(message),
         [reply](std::optional<QByteArray> bytes) { reply.set(std::move(bytes)); });
    co_return co_await reply;
}

} // namespace stowline::engine
