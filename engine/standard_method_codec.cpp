/*
 * Converts values, method calls and reply envelopes to bytes and back. The public functions each
 * run a Writer or a Reader over one message; both work recursively, so a list or map handles its
 * items through the same value() method. The Reader moves a cursor forward and reports failure
 * through a false return, which passes up through every level and becomes nullopt. A failed read
 * may leave the cursor and the output half advanced, so a Reader is dropped after its first
 * failure.
 */
#include "standard_method_codec.h"

#include <QStringDecoder>

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

namespace stowline::engine {

// Walks the pairs in order, so with duplicate keys the first one wins, and keys that are not
// strings are skipped. Returns null when this value is not a map. The pointer refers into the map
// and is valid only while that map is neither changed nor destroyed.
const EncodableValue* EncodableValue::find(const QString& key) const {
    const auto* map = getIf<EncodableMap>();
    if (!map) {
        return nullptr;
    }
    for (const auto& [k, v] : *map) {
        if (const auto* s = k.getIf<QString>(); s && *s == key) {
            return &v;
        }
    }
    return nullptr;
}

namespace {

// These numbers are the type bytes on the wire, so changing one breaks every peer that uses the
// old value. A number missing here is refused by Reader::value().
enum Tag : quint8 {
    TagNull = 0,
    TagTrue = 1,
    TagFalse = 2,
    TagInt32 = 3,
    TagInt64 = 4,
    TagDouble = 6,
    TagString = 7,
    TagBytes = 8,
    TagList = 12,
    TagMap = 13,
};

class Writer {
public:
    QByteArray out;

    void byte(quint8 b) { out.append(static_cast<char>(b)); }
    // Writes seven bits at a time, lowest first, with the top bit set on each byte that has a
    // successor. 300 is binary 10 0101100: the low seven bits give 0xAC with the flag, and the
    // remaining 2 gives 0x02. The do loop makes zero come out as one byte.
    void size(quint64 n) {
        do {
            quint8 b = n & 0x7f;
            n >>= 7;
            if (n) {
                b |= 0x80;
            }
            byte(b);
        } while (n);
    }
    // Copies through a raw array because the value may not be aligned in the buffer, and reverses
    // it on big-endian machines. An int32 of 1 becomes 01 00 00 00 everywhere.
    template <typename T> void little(T v) {
        static_assert(std::endian::native == std::endian::little ||
                      std::endian::native == std::endian::big);
        char raw[sizeof(T)];
        std::memcpy(raw, &v, sizeof(T));
        if constexpr (std::endian::native == std::endian::big) {
            std::reverse(raw, raw + sizeof(T));
        }
        out.append(raw, sizeof(T));
    }
    void bytes(const QByteArray& b) {
        size(static_cast<quint64>(b.size()));
        out.append(b);
    }

    // The tag follows the type held, not the size of the number: an int64 holding 5 is still
    // written as a tag and eight bytes. A new alternative in the variant needs a branch here and a
    // case in Reader::value(), since a type without a branch writes nothing.
    void value(const EncodableValue& v) {
        std::visit(
            [this](const auto& x) {
                using T = std::decay_t<decltype(x)>;
                if constexpr (std::is_same_v<T, std::monostate>) {
                    byte(TagNull);
                } else if constexpr (std::is_same_v<T, bool>) {
                    byte(x ? TagTrue : TagFalse);
                } else if constexpr (std::is_same_v<T, std::int32_t>) {
                    byte(TagInt32);
                    little(x);
                } else if constexpr (std::is_same_v<T, std::int64_t>) {
                    byte(TagInt64);
                    little(x);
                } else if constexpr (std::is_same_v<T, double>) {
                    byte(TagDouble);
                    little(x);
                } else if constexpr (std::is_same_v<T, QString>) {
                    byte(TagString);
                    // The length counts UTF-8 bytes, not characters, so it must be taken after the
                    // conversion: "é" has length 2.
                    bytes(x.toUtf8());
                } else if constexpr (std::is_same_v<T, QByteArray>) {
                    byte(TagBytes);
                    bytes(x);
                } else if constexpr (std::is_same_v<T, EncodableList>) {
                    byte(TagList);
                    size(x.size());
                    for (const auto& item : x) {
                        value(item);
                    }
                } else if constexpr (std::is_same_v<T, EncodableMap>) {
                    byte(TagMap);
                    size(x.size());
                    for (const auto& [k, item] : x) {
                        value(k);
                        value(item);
                    }
                }
            },
            static_cast<const EncodableVariant&>(v));
    }
};

class Reader {
public:
    // Keeps only pointers into the data, so the byte array must outlive the Reader and stay
    // unchanged.
    explicit Reader(const QByteArray& data)
        : _p(data.constData())
        , _end(data.constData() + data.size()) {}

    bool atEnd() const { return _p == _end; }
    qsizetype remaining() const { return _end - _p; }

    bool byte(quint8& b) {
        if (_p >= _end) {
            return false;
        }
        b = static_cast<quint8>(*_p++);
        return true;
    }
    // Reverses Writer::size(), reading at most ten bytes. A last byte of zero is refused unless it
    // is the only one: 0x00 is zero, but 0x80 0x00 fails because it is a longer spelling of the
    // same number.
    bool size(quint64& n) {
        n = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            quint8 b;
            if (!byte(b)) {
                return false;
            }
            n |= quint64(b & 0x7f) << shift;
            if (!(b & 0x80)) {
                // Only the shortest form is accepted: one value, one encoding.
                return b != 0 || shift == 0;
            }
        }
        return false;
    }
    template <typename T> bool little(T& v) {
        if (remaining() < qsizetype(sizeof(T))) {
            return false;
        }
        char raw[sizeof(T)];
        std::memcpy(raw, _p, sizeof(T));
        if constexpr (std::endian::native == std::endian::big) {
            std::reverse(raw, raw + sizeof(T));
        }
        std::memcpy(&v, raw, sizeof(T));
        _p += sizeof(T);
        return true;
    }
    bool bytes(QByteArray& b) {
        quint64 n;
        // The comparison is made in unsigned 64 bits, before the narrowing to qsizetype below, so
        // a huge length cannot turn negative and pass.
        if (!size(n) || n > quint64(remaining())) {
            return false;
        }
        b = QByteArray(_p, qsizetype(n));
        _p += n;
        return true;
    }
    bool string(QString& s) {
        QByteArray raw;
        if (!bytes(raw)) {
            return false;
        }
        // Stateless makes a sequence cut off at the end count as an error instead of being held
        // back for a next call.
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        // The decoder converts only when its result is assigned to a string, so hasError() has to
        // be asked after this line.
        s = decoder(raw);
        return !decoder.hasError();
    }

    bool value(EncodableValue& v, int depth) {
        // The outermost value has depth 0 and each list or map adds one, so depth 64 is still read
        // and depth 65 fails. This bounds the recursion, and with it the stack a nested message
        // can use.
        if (depth > StandardMethodCodec::kMaxDepth) {
            return false;
        }
        quint8 tag;
        if (!byte(tag)) {
            return false;
        }
        switch (tag) {
        case TagNull:
            v = EncodableValue();
            return true;
        case TagTrue:
            v = true;
            return true;
        case TagFalse:
            v = false;
            return true;
        case TagInt32: {
            std::int32_t x;
            if (!little(x)) {
                return false;
            }
            v = x;
            return true;
        }
        case TagInt64: {
            std::int64_t x;
            if (!little(x)) {
                return false;
            }
            v = x;
            return true;
        }
        case TagDouble: {
            double x;
            if (!little(x)) {
                return false;
            }
            v = x;
            return true;
        }
        case TagString: {
            QString s;
            if (!string(s)) {
                return false;
            }
            v = std::move(s);
            return true;
        }
        case TagBytes: {
            QByteArray b;
            if (!bytes(b)) {
                return false;
            }
            v = std::move(b);
            return true;
        }
        case TagList: {
            quint64 n;
            // Every element takes at least one byte: a count beyond the data is a lie.
            if (!size(n) || n > quint64(remaining())) {
                return false;
            }
            EncodableList list;
            // The check above keeps this count within the bytes left, so a short message cannot
            // ask for a huge allocation through a large number.
            list.reserve(n);
            for (quint64 i = 0; i < n; ++i) {
                EncodableValue item;
                if (!value(item, depth + 1)) {
                    return false;
                }
                list.push_back(std::move(item));
            }
            v = std::move(list);
            return true;
        }
        case TagMap: {
            quint64 n;
            // A pair needs at least two bytes, one tag for the key and one for the item. With 7
            // bytes left, at most 3 pairs are accepted.
            if (!size(n) || n > quint64(remaining()) / 2) {
                return false;
            }
            EncodableMap map;
            map.reserve(n);
            for (quint64 i = 0; i < n; ++i) {
                EncodableValue key;
                EncodableValue item;
                if (!value(key, depth + 1) || !value(item, depth + 1)) {
                    return false;
                }
                // Pairs keep their wire order, keys may be of any type, and duplicates are not
                // merged.
                map.emplace_back(std::move(key), std::move(item));
            }
            v = std::move(map);
            return true;
        }
        default:
            return false;
        }
    }

private:
    const char* _p;
    const char* _end;
};

constexpr quint8 kEnvelopeSuccess = 0;
constexpr quint8 kEnvelopeError = 1;

} // namespace

QByteArray StandardMethodCodec::encodeValue(const EncodableValue& value) {
    Writer w;
    w.value(value);
    return w.out;
}

std::optional<EncodableValue> StandardMethodCodec::decodeValue(const QByteArray& bytes) {
    Reader r(bytes);
    EncodableValue v;
    // Bytes left over after a complete value make the whole message invalid.
    if (!r.value(v, 0) || !r.atEnd()) {
        return std::nullopt;
    }
    return v;
}

QByteArray StandardMethodCodec::encodeMethodCall(const MethodCall& call) {
    Writer w;
    // A call is two values back to back, name then arguments, with no count or separator. Call
    // arguments that are null still take their one tag byte.
    w.value(call.method);
    w.value(call.arguments);
    return w.out;
}

std::optional<MethodCall> StandardMethodCodec::decodeMethodCall(const QByteArray& bytes) {
    Reader r(bytes);
    EncodableValue name;
    EncodableValue args;
    // The order of these tests is the order on the wire, since each read moves the cursor. The
    // name must be a string before the arguments are even looked at.
    if (!r.value(name, 0) || !name.is<QString>() || !r.value(args, 0) || !r.atEnd()) {
        return std::nullopt;
    }
    return MethodCall{name.get<QString>(), std::move(args)};
}

// Even a null value gives two bytes, 0 and 0, so a success can never be mistaken for the empty
// not-implemented reply.
QByteArray StandardMethodCodec::encodeSuccessEnvelope(const EncodableValue& value) {
    Writer w;
    w.byte(kEnvelopeSuccess);
    w.value(value);
    return w.out;
}

QByteArray StandardMethodCodec::encodeErrorEnvelope(const MethodError& error) {
    Writer w;
    w.byte(kEnvelopeError);
    w.value(error.code);
    // A null string is sent as the null value, while an empty but non-null one is sent as a string
    // of length 0.
    w.value(error.message.isNull() ? EncodableValue() : EncodableValue(error.message));
    w.value(error.details);
    return w.out;
}

std::optional<MethodEnvelope> StandardMethodCodec::decodeEnvelope(const QByteArray& bytes) {
    Reader r(bytes);
    quint8 kind;
    if (!r.byte(kind)) {
        return std::nullopt;
    }
    MethodEnvelope env;
    if (kind == kEnvelopeSuccess) {
        if (!r.value(env.value, 0) || !r.atEnd()) {
            return std::nullopt;
        }
        return env;
    }
    if (kind != kEnvelopeError) {
        return std::nullopt;
    }
    EncodableValue code;
    EncodableValue message;
    // Code, message and details must all be present and in this order. The code has to be a
    // string, the message may be null, and the details may be any value.
    if (!r.value(code, 0) || !code.is<QString>() || !r.value(message, 0) ||
        !(message.isNull() || message.is<QString>()) || !r.value(env.error.details, 0) ||
        !r.atEnd()) {
        return std::nullopt;
    }
    // MethodEnvelope starts out as a success, so an error has to clear the flag explicitly.
    env.success = false;
    env.error.code = code.get<QString>();
    if (const auto* m = message.getIf<QString>()) {
        env.error.message = *m;
    }
    return env;
}

} // namespace stowline::engine
