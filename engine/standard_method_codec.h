#pragma once

#include "encodable_value.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace stowline::engine {

struct MethodCall {
    QString method;
    EncodableValue arguments;
};

struct MethodError {
    QString code;
    QString message; // may be empty
    EncodableValue details;
};

// A reply envelope: success with a value, or an error. The not-implemented reply
// is the empty message and has no envelope.
struct MethodEnvelope {
    bool success = true;
    EncodableValue value; // success
    MethodError error;    // failure
};

// The standard binary codec for values, method calls and replies.
//
// Wire format: one type byte, then the payload. Integers and doubles are
// little-endian; sizes are unsigned LEB128 varints. Maps are a size followed by
// key, value pairs. Decoding is strict: an unknown type, a size beyond the data,
// trailing bytes, nesting deeper than kMaxDepth or invalid UTF-8 are errors.
class StandardMethodCodec {
public:
    static constexpr int kMaxDepth = 64;

    static QByteArray encodeValue(const EncodableValue& value);
    static std::optional<EncodableValue> decodeValue(const QByteArray& bytes);

    static QByteArray encodeMethodCall(const MethodCall& call);
    static std::optional<MethodCall> decodeMethodCall(const QByteArray& bytes);

    static QByteArray encodeSuccessEnvelope(const EncodableValue& value);
    static QByteArray encodeErrorEnvelope(const MethodError& error);
    // An empty message decodes to nullopt (not implemented); so does a malformed one.
    static std::optional<MethodEnvelope> decodeEnvelope(const QByteArray& bytes);
};

} // namespace stowline::engine
