/*
 * Turns a sequence of begin, key, value and end calls into JSON text, and lets a set of overrides
 * replace, drop or add fields of an object on the way. Commas come from two flags in the writer,
 * consulted before a key, a value or an opening bracket is appended. OverridableObject opens an
 * object in a writer when constructed and closes it when destroyed, so its scope marks where the
 * object ends. Nesting isn't checked: callers must pair begin and end calls and follow each key
 * with one value.
 */
#pragma once

// Writes compact JSON straight into a byte buffer: listing pages hold hundreds
// of meetings, and building them as QJsonObjects first costs more than the
// rest of the request.

#include <QByteArray>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QLatin1StringView>
#include <QSet>
#include <QString>

namespace stowline::sandbox {

// Commas need no stack of open containers: one that has just closed is itself an element of its
// parent, so the parent can't be empty any more.
class JsonWriter {
public:
    void beginObject() { open('{'); }
    void endObject() { close('}'); }
    void beginArray() { open('['); }
    void endArray() { close(']'); }

    // The name is copied unescaped, so it must be ASCII without quotes, backslashes or control
    // characters; a Latin-1 byte above 0x7F would break the UTF-8 output.
    void key(QLatin1StringView name) {
        separate();
        _out += '"';
        _out.append(name.data(), name.size());
        _out += "\":";
        _afterKey = true;
    }

    // A key that comes from outside and may need escaping.
    void key(QStringView name) {
        separate();
        appendString(name);
        _out += ':';
        _afterKey = true;
    }

    void value(QStringView text) {
        separate();
        appendString(text);
    }
    void value(const QString& text) { value(QStringView(text)); }
    template <qsizetype N> void value(const char16_t (&text)[N]) { value(QStringView(text)); }
    void value(qint64 number) {
        separate();
        _out += QByteArray::number(number);
    }
    void value(int number) { value(qint64(number)); }
    // "2024-03-05T10:00:00Z"
    void value(const QDateTime& time) {
        separate();
        const QDateTime utc = time.toUTC();
        const QDate d = utc.date();
        const QTime t = utc.time();
        char buffer[24];
        const auto two = [&buffer](int at, int n) {
            buffer[at] = char('0' + n / 10);
            buffer[at + 1] = char('0' + n % 10);
        };
        buffer[0] = '"';
        // Digits go to fixed offsets, so the year must fit four digits: 2024 gives 20 at offset 1
        // and 24 at offset 3. With both quotes the text is 22 bytes; milliseconds are dropped.
        two(1, (d.year() / 100) % 100);
        two(3, d.year() % 100);
        buffer[5] = '-';
        two(6, d.month());
        buffer[8] = '-';
        two(9, d.day());
        buffer[11] = 'T';
        two(12, t.hour());
        buffer[14] = ':';
        two(15, t.minute());
        buffer[17] = ':';
        two(18, t.second());
        buffer[20] = 'Z';
        buffer[21] = '"';
        _out.append(buffer, 22);
    }
    void value(const QJsonValue& v) {
        separate();
        switch (v.type()) {
        case QJsonValue::String:
            appendString(v.toString());
            break;
        case QJsonValue::Bool:
            _out += v.toBool() ? "true" : "false";
            break;
        case QJsonValue::Null:
        // Undefined becomes null too, so a key already written still gets a value.
        case QJsonValue::Undefined:
            _out += "null";
            break;
        case QJsonValue::Object:
            _out += QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact);
            break;
        case QJsonValue::Array:
            _out += QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact);
            break;
        case QJsonValue::Double: {
            // A QJsonDocument takes only an object or an array as its root, so the number is
            // wrapped and the brackets are cut off again: [1.5] gives 1.5.
            const QByteArray wrapped = QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact);
            _out += wrapped.mid(1, wrapped.size() - 2);
            break;
        }
        }
    }

    void reserve(qsizetype bytes) { _out.reserve(bytes); }
    // Moves the buffer out but leaves the comma flags as they are, so a writer serves one
    // document: call this once, after the last end call.
    QByteArray take() { return std::move(_out); }

private:
    void open(char c) {
        // The comma owed to the parent has to be placed before _first is set for the new
        // container.
        separate();
        _out += c;
        _first = true;
    }
    void close(char c) {
        _out += c;
        _first = false;
    }
    void separate() {
        // A value right after its key takes no comma; this check also clears the flag, so the next
        // key gets one.
        if (_afterKey) {
            _afterKey = false;
        } else if (!_first) {
            _out += ',';
        }
        _first = false;
    }
    void appendString(QStringView text) {
        // In UTF-8 each byte of a multi-byte character is 0x80 or higher, so the byte loop can't
        // mistake one for a quote or a control character.
        const QByteArray utf8 = text.toUtf8();
        _out += '"';
        qsizetype plain = 0; // start of the run not yet copied
        for (qsizetype i = 0; i < utf8.size(); ++i) {
            const auto c = static_cast<unsigned char>(utf8[i]);
            if (c >= 0x20 && c != '"' && c != '\\') {
                continue;
            }
            // Copies the plain run in one go. For a"b the quote is at index 1: one byte is copied,
            // plain becomes 2, and the append after the loop adds the b.
            _out.append(utf8.constData() + plain, i - plain);
            plain = i + 1;
            switch (c) {
            case '"':
                _out += "\\\"";
                break;
            case '\\':
                _out += "\\\\";
                break;
            case '\n':
                _out += "\\n";
                break;
            case '\r':
                _out += "\\r";
                break;
            case '\t':
                _out += "\\t";
                break;
            default: {
                static const char hex[] = "0123456789abcdef";
                const char escaped[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
                _out.append(escaped, 6);
            }
            }
        }
        _out.append(utf8.constData() + plain, utf8.size() - plain);
        _out += '"';
    }

    QByteArray _out;
    bool _first = true;
    bool _afterKey = false;
};

// One JSON object whose fields a catalogue file may replace ("key": value) or leave out
// ("_omit": ["key", ...]); fields only the file has are written at the end.
class OverridableObject {
public:
    // Both arguments are kept by reference, so the writer and the overrides must outlive this
    // object.
    OverridableObject(JsonWriter& writer, const QJsonObject& overrides)
        : _writer(writer)
        , _overrides(overrides) {
        _writer.beginObject();
        for (const QJsonValue& key : overrides.value(QLatin1String("_omit")).toArray()) {
            _omitted.insert(key.toString());
        }
    }
    // Adds the overrides that no field() call has used, in QJsonObject's key order, then closes
    // the object. Nested objects must be finished by then.
    ~OverridableObject() {
        for (auto it = _overrides.begin(); it != _overrides.end(); ++it) {
            if (it.key() != u"_omit" && !_written.contains(it.key()) &&
                !_omitted.contains(it.key())) {
                _writer.key(QStringView(it.key()));
                _writer.value(it.value());
            }
        }
        _writer.endObject();
    }
    OverridableObject(const OverridableObject&) = delete;
    OverridableObject& operator=(const OverridableObject&) = delete;

    template <typename Value> void field(QLatin1StringView key, const Value& value) {
        if (_overrides.isEmpty()) {
            _writer.key(key);
            _writer.value(value);
            return;
        }
        const QString name = QString(key);
        // Checked before the overrides, so a key that is both omitted and replaced is left out.
        if (_omitted.contains(name)) {
            return;
        }
        // Keeps the destructor from writing the same key a second time.
        _written.insert(name);
        _writer.key(key);
        const auto it = _overrides.constFind(name);
        if (it != _overrides.constEnd()) {
            _writer.value(it.value());
        } else {
            _writer.value(value);
        }
    }
    // A field whose value the caller writes (an array, a nested object), unless overridden.
    template <typename Write> bool fieldWith(QLatin1StringView key, Write&& write) {
        // Unlike field(), which puts a replacement in the field's own place, this leaves it to the
        // destructor, so it moves to the end. The result tells whether write ran; write must
        // produce exactly one value.
        const QString name = QString(key);
        if (!_overrides.isEmpty() && (_omitted.contains(name) || _overrides.contains(name))) {
            return false; // written at the end from the overrides, or left out
        }
        _writer.key(key);
        write();
        return true;
    }

private:
    JsonWriter& _writer;
    const QJsonObject& _overrides;
    QSet<QString> _omitted;
    QSet<QString> _written;
};

} // namespace stowline::sandbox
