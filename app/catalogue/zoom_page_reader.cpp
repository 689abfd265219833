// Reading Zoom's recordings pages quickly. A listing reads up to hundreds of
// pages of ~0.5 MB; building a QJsonDocument and reading it takes about as
// long as Zoom takes to send the page. Two readers here:
//
// - outlineRecordingsPage: the meeting count and the next page token, by a
//   structural scan, so the next request can go out while the page is read;
// - readRecordingsPageFast: the whole page, parsed in one pass straight into
//   records. For every page it accepts it gives exactly what
//   readRecordingsPage gives (QJsonDocument, then ZoomMeetingRecord::fromJson):
//   both hand each value to the same reading rules (zoom_values.h), this one
//   straight from the page's bytes. Anything it is not sure of (invalid JSON,
//   a repeated key, a value of an unexpected kind) it leaves to that reader.
//   tests/app/catalogue/test_zoom_api_layer.cpp compares the two on every
//   page the tests read and on odd values, and tests/fuzz/fuzz_zoom_answers.cpp
//   on random input: keep the structure in step with ZoomMeetingRecord::fromJson.

#include "catalogue/zoom_api_layer.h"

#include "base/app_error.h"
#include "catalogue/zoom_values.h"

#include <QMutex>
#include <QStringDecoder>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>

namespace stowline {

namespace {

// A structural walk over JSON text: strings, nesting and separators only.
// Values are skipped, not checked; the full reader checks them later.
class JsonScan {
public:
    explicit JsonScan(const QByteArray& text)
        : _p(text.constData())
        , _end(text.constData() + text.size()) {}

    void skipBlanks() {
        while (_p < _end && (*_p == ' ' || *_p == '\n' || *_p == '\r' || *_p == '\t')) {
            ++_p;
        }
    }
    bool take(char c) {
        skipBlanks();
        if (_p < _end && *_p == c) {
            ++_p;
            return true;
        }
        return false;
    }
    bool at(char c) {
        skipBlanks();
        return _p < _end && *_p == c;
    }
    bool atEnd() {
        skipBlanks();
        return _p == _end;
    }
    bool takeNull() {
        skipBlanks();
        if (_end - _p >= 4 && std::memcmp(_p, "null", 4) == 0) {
            _p += 4;
            return true;
        }
        return false;
    }
    // A string's raw contents (between the quotes); nothing when it is not a
    // string, is unterminated or holds an escape (the full reader decodes those).
    std::optional<QByteArrayView> plainString() {
        if (!at('"')) {
            return std::nullopt;
        }
        const char* start = _p + 1;
        bool escaped = false;
        if (!skipString(&escaped) || escaped) {
            return std::nullopt;
        }
        return QByteArrayView(start, _p - 1 - start);
    }
    bool skipValue() {
        skipBlanks();
        if (_p >= _end) {
            return false;
        }
        if (*_p == '"') {
            return skipString(nullptr);
        }
        if (*_p == '{' || *_p == '[') {
            int depth = 0;
            while (_p < _end) {
                const char c = *_p;
                if (c == '"') {
                    if (!skipString(nullptr)) {
                        return false;
                    }
                    continue;
                }
                if (c == '{' || c == '[') {
                    ++depth;
                } else if ((c == '}' || c == ']') && --depth == 0) {
                    ++_p;
                    return true;
                }
                ++_p;
            }
            return false;
        }
        const char* start = _p;
        while (_p < _end && *_p != ',' && *_p != '}' && *_p != ']' && *_p != ' ' && *_p != '\n' &&
               *_p != '\r' && *_p != '\t') {
            ++_p;
        }
        return _p > start;
    }

private:
    // _p at the opening quote; afterwards just past the closing one.
    bool skipString(bool* escaped) {
        ++_p;
        while (true) {
            const auto* quote = static_cast<const char*>(std::memchr(_p, '"', _end - _p));
            if (!quote) {
                return false;
            }
            if (escaped && std::memchr(_p, '\\', quote - _p)) {
                *escaped = true;
            }
            const char* slash = quote;
            while (slash > _p && slash[-1] == '\\') {
                --slash;
            }
            _p = quote + 1;
            if (((quote - slash) & 1) == 0) {
                return true;
            }
        }
    }

    const char* _p;
    const char* _end;
};

} // namespace

std::optional<ZoomApiLayer::PageOutline>
ZoomApiLayer::outlineRecordingsPage(const QByteArray& body) {
    JsonScan scan(body);
    if (!scan.take('{')) {
        throw AppError(
            QStringLiteral("Zoom's answer to the recordings request is not a JSON object"));
    }
    PageOutline outline;
    bool sawMeetings = false;
    bool sawToken = false;
    if (!scan.take('}')) {
        while (true) {
            const auto key = scan.plainString();
            if (!key || !scan.take(':')) {
                return std::nullopt;
            }
            if (*key == "meetings") {
                if (std::exchange(sawMeetings, true)) {
                    return std::nullopt;
                }
                if (scan.take('[')) {
                    if (!scan.take(']')) {
                        while (true) {
                            if (!scan.skipValue()) {
                                return std::nullopt;
                            }
                            ++outline.meetingCount;
                            if (scan.take(',')) {
                                continue;
                            }
                            if (scan.take(']')) {
                                break;
                            }
                            return std::nullopt;
                        }
                    }
                } else if (!scan.takeNull()) {
                    return std::nullopt;
                }
            } else if (*key == "next_page_token") {
                if (std::exchange(sawToken, true)) {
                    return std::nullopt;
                }
                if (const auto token = scan.plainString()) {
                    outline.nextPageToken = QString::fromUtf8(*token);
                } else if (!scan.takeNull()) {
                    return std::nullopt;
                }
            } else if (!scan.skipValue()) {
                return std::nullopt;
            }
            if (scan.take(',')) {
                continue;
            }
            if (scan.take('}')) {
                break;
            }
            return std::nullopt;
        }
    }
    if (!scan.atEnd()) {
        return std::nullopt;
    }
    return outline;
}

namespace {

// One value of the page, as the reading rules take it (zoom_values.h).
using Scalar = ZoomValue;

// Hosts' ids and addresses repeat across a listing's pages (thousands of
// meetings per host, pages of many hosts): one copy of each text, shared by
// every record that names it, for the life of the process (a bounded
// number of them: beyond, each record has its own).
class HostTexts {
public:
    static QString of(QByteArrayView utf8) {
        static HostTexts texts;
        const std::string_view key(utf8.data(), size_t(utf8.size()));
        QMutexLocker lock(&texts._mutex);
        const auto known = texts._known.find(key);
        if (known != texts._known.end()) {
            return known->second;
        }
        QString text = QString::fromUtf8(utf8);
        if (texts._known.size() < kMaxTexts) {
            texts._known.emplace(std::string(key), text);
        }
        return text;
    }

private:
    static constexpr size_t kMaxTexts = 100'000;
    struct Hash {
        using is_transparent = void;
        size_t operator()(std::string_view text) const {
            return std::hash<std::string_view>()(text);
        }
    };
    QMutex _mutex;
    std::unordered_map<std::string, QString, Hash, std::equal_to<>> _known;
};

// A host's id or address: by the reading rules, shared with the same text
// read before.
QString hostText(const Scalar& v) {
    if (v.kind == Scalar::String && v.utf8.data() && !v.utf8.isEmpty()) {
        return HostTexts::of(v.utf8);
    }
    return zoomTextOr(v, QString());
}

// A strict one-pass JSON reader over the page's bytes. Every method returns
// false at the first thing that is not plain, valid JSON; the caller then
// leaves the page to the full reader.
class PageParser {
public:
    explicit PageParser(const QByteArray& body)
        : _p(body.constData())
        , _end(body.constData() + body.size()) {}

    bool page(ZoomApiLayer::RecordingsPage& out) {
        if (!objectMembers([&](QByteArrayView key) {
                if (key == "meetings") {
                    return once(_sawMeetings) && meetings(out.meetings);
                }
                if (key == "next_page_token") {
                    Scalar token;
                    if (!once(_sawToken) || !scalar(token)) {
                        return false;
                    }
                    out.nextPageToken = zoomTextOr(token, QString());
                    return true;
                }
                return skipValue();
            })) {
            return false;
        }
        blanks();
        return _p == _end;
    }

private:
    static bool once(bool& seen) { return !std::exchange(seen, true); }

    void blanks() {
        while (_p < _end && (*_p == ' ' || *_p == '\n' || *_p == '\r' || *_p == '\t')) {
            ++_p;
        }
    }
    bool take(char c) {
        blanks();
        if (_p < _end && *_p == c) {
            ++_p;
            return true;
        }
        return false;
    }

    // "{", members, "}"; `member` reads the value after each key.
    template <typename Member> bool objectMembers(Member&& member) {
        if (!take('{') || ++_depth > kMaxDepth) {
            return false;
        }
        if (!take('}')) {
            while (true) {
                blanks();
                QByteArrayView key;
                QString decoded;
                if (!string(&key, &decoded)) {
                    return false;
                }
                if (key.data() == nullptr) {
                    return false; // an escaped key: left to the full reader
                }
                if (!take(':') || !member(key)) {
                    return false;
                }
                if (take(',')) {
                    continue;
                }
                if (take('}')) {
                    break;
                }
                return false;
            }
        }
        --_depth;
        return true;
    }

    template <typename Element> bool arrayElements(Element&& element) {
        if (!take('[') || ++_depth > kMaxDepth) {
            return false;
        }
        if (!take(']')) {
            while (true) {
                if (!element()) {
                    return false;
                }
                if (take(',')) {
                    continue;
                }
                if (take(']')) {
                    break;
                }
                return false;
            }
        }
        --_depth;
        return true;
    }

    bool meetings(QList<ZoomMeetingRecord>& out) {
        blanks();
        if (literal("null")) {
            return true;
        }
        if (_p >= _end || *_p != '[') {
            return false; // the full reader refuses it
        }
        return arrayElements([&] {
            blanks();
            if (_p >= _end || *_p != '{') {
                return false;
            }
            return meeting(out);
        });
    }

    bool meeting(QList<ZoomMeetingRecord>& out) {
        Scalar id, uuid, topic, start, total, hostId, hostEmail;
        bool sawId = false, sawUuid = false, sawTopic = false, sawStart = false, sawTotal = false,
             sawFiles = false, sawHostId = false, sawHostEmail = false;
        QList<ZoomRecordingFile> files;
        const bool ok = objectMembers([&](QByteArrayView key) {
            if (key == "id") {
                return once(sawId) && scalar(id);
            }
            if (key == "uuid") {
                return once(sawUuid) && scalar(uuid);
            }
            if (key == "topic") {
                return once(sawTopic) && scalar(topic);
            }
            if (key == "start_time") {
                return once(sawStart) && scalar(start);
            }
            if (key == "total_size") {
                return once(sawTotal) && scalar(total);
            }
            if (key == "recording_files") {
                return once(sawFiles) && recordingFiles(files);
            }
            if (key == "host_id") {
                return once(sawHostId) && scalar(hostId);
            }
            if (key == "host_email") {
                return once(sawHostEmail) && scalar(hostEmail);
            }
            return skipValue();
        });
        if (!ok) {
            return false;
        }
        ZoomMeetingRecord::Fields f;
        f.id = zoomTextOr(id, QString());
        f.uuid = zoomTextOr(uuid, f.id);
        f.topic = zoomTextOr(topic, QStringLiteral("Zoom Cloud Recording"));
        f.startTime = zoomTime(start);
        f.totalSize = zoomSize(total);
        f.recordingFiles = std::move(files);
        f.hostId = hostText(hostId);
        f.hostEmail = hostText(hostEmail);
        out.append(ZoomMeetingRecord(std::move(f)));
        return true;
    }

    bool recordingFiles(QList<ZoomRecordingFile>& out) {
        blanks();
        if (literal("null")) {
            return true;
        }
        if (_p >= _end || *_p != '[') {
            return false;
        }
        return arrayElements([&] {
            blanks();
            if (_p >= _end || *_p != '{') {
                return false;
            }
            if (out.isEmpty()) {
                out.reserve(4); // the usual count: video, audio, transcript, chat
            }
            Scalar id, recordingType, fileType, extension, size, status;
            bool sawId = false, sawType = false, sawFileType = false, sawExtension = false,
                 sawSize = false, sawStatus = false;
            const bool ok = objectMembers([&](QByteArrayView key) {
                if (key == "id") {
                    return once(sawId) && scalar(id);
                }
                if (key == "recording_type") {
                    return once(sawType) && scalar(recordingType);
                }
                if (key == "file_type") {
                    return once(sawFileType) && scalar(fileType);
                }
                if (key == "file_extension") {
                    return once(sawExtension) && scalar(extension);
                }
                if (key == "file_size") {
                    return once(sawSize) && scalar(size);
                }
                if (key == "status") {
                    return once(sawStatus) && scalar(status);
                }
                return skipValue();
            });
            if (!ok) {
                return false;
            }
            ZoomRecordingFile::Fields f;
            f.id = zoomTextOr(id, QString());
            f.recordingType = shared(recordingType, QString(), false);
            if (f.recordingType.isEmpty()) {
                f.recordingType = ZoomRecordingFile::_fileTypeToRecordingType(
                    shared(fileType, QStringLiteral("MP4"), false));
            }
            f.fileExtension = shared(extension, QStringLiteral("mp4"), true);
            f.fileSize = zoomSize(size);
            f.status = shared(status, QString(), false);
            out.append(ZoomRecordingFile(std::move(f)));
            return true;
        });
    }

    bool literal(const char* word) {
        const auto length = qsizetype(std::strlen(word));
        if (_end - _p >= length && std::memcmp(_p, word, length) == 0) {
            _p += length;
            return true;
        }
        return false;
    }

    // The text of a value that repeats from file to file (types,
    // extensions), shared with the same text read before instead of made
    // anew for every file. `lower`: in lower case.
    QString shared(const Scalar& v, const QString& fallback, bool lower) {
        if (v.kind != Scalar::String || !v.utf8.data()) {
            const QString text = zoomTextOr(v, fallback);
            return lower ? text.toLower() : text;
        }
        for (const Shared& known : _shared) {
            if (known.lower == lower && known.raw == v.utf8) {
                return known.text;
            }
        }
        QString text = QString::fromUtf8(v.utf8);
        if (lower) {
            text = std::move(text).toLower();
        }
        if (_shared.size() < kMaxShared) {
            _shared.append({v.utf8.toByteArray(), lower, text});
        }
        return text;
    }

    // Any value; containers are checked and skipped (Scalar::Container). A
    // plain string keeps its bytes in the page (Scalar::utf8); its text is
    // made only when a rule asks for it.
    bool scalar(Scalar& out) {
        blanks();
        if (_p >= _end) {
            return false;
        }
        switch (*_p) {
        case '"': {
            QByteArrayView raw;
            if (!string(&raw, &out.text)) {
                return false;
            }
            out.utf8 = raw;
            out.kind = Scalar::String;
            return true;
        }
        case 't':
            out.kind = Scalar::Bool;
            out.boolean = true;
            return literal("true");
        case 'f':
            out.kind = Scalar::Bool;
            return literal("false");
        case 'n':
            out.kind = Scalar::Null;
            return literal("null");
        case '{':
        case '[':
            out.kind = Scalar::Container;
            return skipValue();
        default:
            return number(out);
        }
    }

    // JSON's number grammar exactly; whole numbers that fit 64 bits are
    // integers, as QJsonDocument keeps them.
    bool number(Scalar& out) {
        const char* start = _p;
        bool whole = true;
        if (_p < _end && *_p == '-') {
            ++_p;
        }
        if (_p < _end && *_p == '0') {
            ++_p;
        } else if (_p < _end && *_p >= '1' && *_p <= '9') {
            while (_p < _end && *_p >= '0' && *_p <= '9') {
                ++_p;
            }
        } else {
            return false;
        }
        if (_p < _end && *_p == '.') {
            whole = false;
            ++_p;
            if (_p >= _end || *_p < '0' || *_p > '9') {
                return false;
            }
            while (_p < _end && *_p >= '0' && *_p <= '9') {
                ++_p;
            }
        }
        if (_p < _end && (*_p == 'e' || *_p == 'E')) {
            whole = false;
            ++_p;
            if (_p < _end && (*_p == '+' || *_p == '-')) {
                ++_p;
            }
            if (_p >= _end || *_p < '0' || *_p > '9') {
                return false;
            }
            while (_p < _end && *_p >= '0' && *_p <= '9') {
                ++_p;
            }
        }
        const QByteArrayView text(start, _p - start);
        bool ok = false;
        if (whole) {
            out.integer = text.toLongLong(&ok);
            if (ok) {
                out.kind = Scalar::Integer;
                return true;
            }
        }
        out.number = text.toDouble(&ok);
        out.kind = Scalar::Double;
        return ok && std::isfinite(out.number);
    }

    // A string. Without escapes `raw` is its UTF-8 contents (checked);
    // with escapes `raw` is null and `decoded` holds its text.
    bool string(QByteArrayView* raw, QString* decoded) {
        if (_p >= _end || *_p != '"') {
            return false;
        }
        const char* start = ++_p;
        bool ascii = true;
        // Eight plain bytes at a time: no quote, backslash, control or
        // non-ASCII byte among them.
        constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
        constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
        while (_end - _p >= 8) {
            std::uint64_t w;
            std::memcpy(&w, _p, 8);
            const std::uint64_t quote = w ^ (kOnes * '"');
            const std::uint64_t slash = w ^ (kOnes * '\\');
            // (x - 0x20..) & ~x marks a byte below 0x20, (y - 0x01..) & ~y a
            // zero byte of y; a set high bit is a non-ASCII byte.
            if ((((w - kOnes * 0x20) & ~w) | ((quote - kOnes) & ~quote) |
                 ((slash - kOnes) & ~slash) | w) &
                kHighs) {
                break;
            }
            _p += 8;
        }
        while (_p < _end) {
            const auto c = static_cast<unsigned char>(*_p);
            if (c == '"') {
                const QByteArrayView contents(start, _p - start);
                ++_p;
                if (!ascii && !validUtf8(contents)) {
                    return false;
                }
                *raw = contents;
                return true;
            }
            if (c == '\\') {
                _p = start;
                *raw = QByteArrayView();
                return escapedString(decoded);
            }
            if (c < 0x20) {
                return false;
            }
            ascii = ascii && c < 0x80;
            ++_p;
        }
        return false;
    }

    bool escapedString(QString* decoded) {
        QByteArray utf8;
        while (_p < _end) {
            const char c = *_p++;
            if (c == '"') {
                if (!validUtf8(utf8)) {
                    return false;
                }
                *decoded = QString::fromUtf8(utf8);
                return true;
            }
            if (static_cast<unsigned char>(c) < 0x20) {
                return false;
            }
            if (c != '\\') {
                utf8 += c;
                continue;
            }
            if (_p >= _end) {
                return false;
            }
            switch (*_p++) {
            case '"':
                utf8 += '"';
                break;
            case '\\':
                utf8 += '\\';
                break;
            case '/':
                utf8 += '/';
                break;
            case 'b':
                utf8 += '\b';
                break;
            case 'f':
                utf8 += '\f';
                break;
            case 'n':
                utf8 += '\n';
                break;
            case 'r':
                utf8 += '\r';
                break;
            case 't':
                utf8 += '\t';
                break;
            case 'u': {
                char32_t unit = 0;
                if (!hex4(unit)) {
                    return false;
                }
                if (unit >= 0xD800 && unit <= 0xDBFF) {
                    char32_t low = 0;
                    if (_end - _p < 6 || _p[0] != '\\' || _p[1] != 'u') {
                        return false; // a lone surrogate: left to the full reader
                    }
                    _p += 2;
                    if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) {
                        return false;
                    }
                    unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
                    return false;
                }
                if (unit == 0) {
                    return false; // NUL: left to the full reader
                }
                utf8 += QString::fromUcs4(&unit, 1).toUtf8();
                break;
            }
            default:
                return false;
            }
        }
        return false;
    }

    bool hex4(char32_t& out) {
        if (_end - _p < 4) {
            return false;
        }
        out = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = *_p++;
            out <<= 4;
            if (c >= '0' && c <= '9') {
                out |= char32_t(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                out |= char32_t(c - 'a' + 10);
            } else if (c >= 'A' && c <= 'F') {
                out |= char32_t(c - 'A' + 10);
            } else {
                return false;
            }
        }
        return true;
    }

    static bool validUtf8(QByteArrayView bytes) {
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString text = decoder(bytes);
        // No replacement, and no NUL (which QJsonDocument treats apart).
        return !decoder.hasError() && !text.contains(QChar(0));
    }

    // Any value, checked as strictly as the rest.
    bool skipValue() {
        blanks();
        if (_p >= _end) {
            return false;
        }
        switch (*_p) {
        case '{':
            return objectMembers([&](QByteArrayView) { return skipValue(); });
        case '[':
            return arrayElements([&] { return skipValue(); });
        case '"': {
            QByteArrayView raw;
            QString decoded;
            return string(&raw, &decoded);
        }
        default: {
            Scalar ignored;
            return scalar(ignored);
        }
        }
    }

    struct Shared {
        QByteArray raw;
        bool lower;
        QString text;
    };
    static constexpr qsizetype kMaxShared = 64;
    QList<Shared> _shared;

    static constexpr int kMaxDepth = 256;
    const char* _p;
    const char* _end;
    int _depth = 0;
    bool _sawMeetings = false;
    bool _sawToken = false;
};

} // namespace

std::optional<ZoomApiLayer::RecordingsPage>
ZoomApiLayer::readRecordingsPageFast(const QByteArray& body) {
    RecordingsPage page;
    PageParser parser(body);
    if (!parser.page(page)) {
        return std::nullopt;
    }
    return page;
}

} // namespace stowline
