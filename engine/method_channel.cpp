/*
 * Carries method calls over a named channel and turns the replies back into values or exceptions.
 * An incoming message is decoded and passed to the handler with a MethodResult, which encodes the
 * answer into the reply. An outgoing call is encoded and awaited, and its reply becomes either a
 * value or one of the four kinds of MethodChannelError. The empty message stands for not
 * implemented in both directions.
 */
#include "method_channel.h"

namespace stowline::engine {

namespace {
QString describe(MethodChannelError::Kind kind, const QString& channel, const QString& method,
                 const MethodError& error) {
    // arg() with several arguments fills all places in one pass, so a "%2" inside a method name or
    // message is not replaced in turn.
    const QString where = QStringLiteral("\"%1\" on channel \"%2\"").arg(method, channel);
    switch (kind) {
    case MethodChannelError::Kind::ErrorReply:
        return error.message.isEmpty()
                   ? QStringLiteral("%1 failed with %2").arg(where, error.code)
                   : QStringLiteral("%1 failed with %2: %3").arg(where, error.code, error.message);
    case MethodChannelError::Kind::NotImplemented:
        return QStringLiteral("%1 is not implemented").arg(where);
    case MethodChannelError::Kind::NoHandler:
        return QStringLiteral("No handler for %1").arg(where);
    case MethodChannelError::Kind::MalformedReply:
        break;
    }
    return QStringLiteral("%1 answered with a malformed reply").arg(where);
}
} // namespace

// Members are built in declaration order: _description needs _error to be filled, and _what needs
// _description. _what keeps the UTF-8 bytes that what() points into, so that pointer lasts as long
// as the exception.
MethodChannelError::MethodChannelError(Kind kind, QString channel, QString method,
                                       MethodError error)
    : _kind(kind)
    , _error(std::move(error))
    , _description(describe(kind, channel, method, _error))
    , _what(_description.toUtf8()) {}

MethodResult::MethodResult(BinaryReply reply)
    : _reply(std::move(reply)) {}

void MethodResult::success(const EncodableValue& value) const {
    _reply.send(StandardMethodCodec::encodeSuccessEnvelope(value));
}

void MethodResult::error(const QString& code, const QString& message,
                         const EncodableValue& details) const {
    _reply.send(StandardMethodCodec::encodeErrorEnvelope(MethodError{code, message, details}));
}

void MethodResult::notImplemented() const {
    _reply.send(QByteArray());
}

MethodChannel::MethodChannel(BinaryMessenger& messenger, QString name)
    : _messenger(messenger)
    , _name(std::move(name)) {}

void MethodChannel::setMethodCallHandler(MethodCallHandler handler) {
    if (!handler) {
        _messenger.setMessageHandler(_name, {});
        return;
    }
    // The lambda owns the handler and holds no pointer to this MethodChannel, so it does not need
    // the object to stay alive.
    _messenger.setMessageHandler(
        _name, [handler = std::move(handler)](const QByteArray& message, BinaryReply reply) {
            MethodResult result(std::move(reply));
            auto call = StandardMethodCodec::decodeMethodCall(message);
            if (!call) {
                result.notImplemented();
                return;
            }
            handler(*call, result);
        });
}

QCoro::Task<EncodableValue> MethodChannel::invokeMethod(QString method, EncodableValue arguments) {
    // Copied into the coroutine frame, so that the code after the co_await reads locals and not
    // this object.
    const QString channel = _name;
    auto reply = co_await _messenger.sendAwaitable(
        channel, StandardMethodCodec::encodeMethodCall(MethodCall{method, std::move(arguments)}));
    using Kind = MethodChannelError::Kind;
    // No reply at all differs from an empty one: the first means nobody was registered, the second
    // that the call was declined.
    if (!reply) {
        throw MethodChannelError(Kind::NoHandler, channel, method);
    }
    if (reply->isEmpty()) {
        throw MethodChannelError(Kind::NotImplemented, channel, method);
    }
    auto envelope = StandardMethodCodec::decodeEnvelope(*reply);
    if (!envelope) {
        throw MethodChannelError(Kind::MalformedReply, channel, method);
    }
    if (!envelope->success) {
        throw MethodChannelError(Kind::ErrorReply, channel, method, std::move(envelope->error));
    }
    co_return std::move(envelope->value);
}

void MethodChannel::invokeMethodNoReply(const QString& method, const EncodableValue& arguments) {
    _messenger.send(_name, StandardMethodCodec::encodeMethodCall(MethodCall{method, arguments}));
}

} // namespace stowline::engine
