#pragma once

#include "binary_messenger.h"
#include "standard_method_codec.h"

#include <QCoroTask>

#include <exception>
#include <functional>
#include <memory>

namespace stowline::engine {

// Raised by invokeMethod when the other side did not answer with success.
class MethodChannelError : public std::exception {
public:
    enum class Kind { ErrorReply, NotImplemented, NoHandler, MalformedReply };

    MethodChannelError(Kind kind, QString channel, QString method, MethodError error = {});

    Kind kind() const noexcept { return _kind; }
    const QString& code() const noexcept { return _error.code; }
    const QString& message() const noexcept { return _error.message; }
    const EncodableValue& details() const noexcept { return _error.details; }
    // A readable sentence naming the channel, the method and what went wrong.
    const QString& description() const noexcept { return _description; }
    const char* what() const noexcept override { return _what.constData(); }

private:
    Kind _kind;
    MethodError _error;
    QString _description;
    QByteArray _what;
};

// The answer a method handler gives: exactly one of success, error or
// notImplemented. Copies share one answer; the first wins. Dropping the last
// copy unanswered answers notImplemented.
class MethodResult {
public:
    explicit MethodResult(BinaryReply reply);

    void success(const EncodableValue& value = {}) const;
    void error(const QString& code, const QString& message = {},
               const EncodableValue& details = {}) const;
    void notImplemented() const;
    bool answered() const { return _reply.answered(); }

private:
    BinaryReply _reply;
};

using MethodCallHandler = std::function<void(const MethodCall& call, MethodResult result)>;

class MethodChannel {
public:
    MethodChannel(BinaryMessenger& messenger, QString name);

    const QString& name() const { return _name; }

    // A call that cannot be decoded gets the not-implemented reply and never
    // reaches the handler. An empty handler unregisters the channel.
    void setMethodCallHandler(MethodCallHandler handler);

    // Awaits the other side's success value; throws MethodChannelError for an
    // error reply, not-implemented, no handler or an undecodable reply.
    QCoro::Task<EncodableValue> invokeMethod(QString method, EncodableValue arguments = {});
    // Sends a call and drops whatever comes back.
    void invokeMethodNoReply(const QString& method, const EncodableValue& arguments = {});

private:
    BinaryMessenger& _messenger;
    QString _name;
};

} // namespace stowline::engine
