#include "base/checksum_files.h"

#include "base/app_error.h"
#include "platform/guarded_folder.h"
#include "platform/platform_error.h"

#include <QFileInfo>

#include <algorithm>
#include <mutex>

namespace stowline::ChecksumFiles {

namespace {
// A list holds a line per recording of one meeting: a few KiB. Anything
// beyond this is not read.
constexpr qint64 kMaxListBytes = 4 * 1024 * 1024;

std::mutex& writeMutex() {
    static std::mutex m;
    return m;
}

bool isHex(QByteArrayView s) {
    for (char c : s) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
            return false;
        }
    }
    return !s.isEmpty();
}

// coreutils escapes a name holding "\" or a newline and marks the line with
// a leading "\".
QByteArray escapedLine(const QString& hex, const QString& name) {
    QByteArray n = name.toUtf8();
    const bool escape = n.contains('\\') || n.contains('\n') || n.contains('\r');
    if (escape) {
        n.replace("\\", "\\\\").replace("\n", "\\n").replace("\r", "\\r");
    }
    return (escape ? "\\" : "") + hex.toLatin1() + "  " + n + '\n';
}

QString unescape(QByteArray name) {
    QByteArray out;
    out.reserve(name.size());
    for (qsizetype i = 0; i < name.size(); ++i) {
        if (name[i] == '\\' && i + 1 < name.size()) {
            const char c = name[++i];
            out += c == 'n' ? '\n' : c == 'r' ? '\r' : c;
        } else {
            out += name[i];
        }
    }
    return QString::fromUtf8(out);
}

// The lines of one list, each a digest and a name (anything else that was
// planted there is dropped), with `name`'s line set to `hex`.
QByteArray withLine(const QByteArray& existing, const QString& name, const QString& hex) {
    QByteArray out;
    for (const QByteArray& line : existing.split('\n')) {
        const QHash<QString, QString> entry = parse(line + '\n');
        if (entry.isEmpty() || entry.contains(name)) {
            continue; // not a checksum line, or replaced below
        }
        out += line + '\n';
    }
    out += escapedLine(hex, name);
    return out;
}

void writeWith(const platform::GuardedFolder& folder, const QString& list, const QString& name,
               const QString& hex) {
    // Whatever sits at the list's name that is no regular file (a link, a
    // FIFO) is replaced, never read or written through.
    QByteArray existing;
    if (folder.entry(list).kind == platform::GuardedFolder::Kind::file) {
        existing = folder.readCapped(list, kMaxListBytes);
    }
    // A new file renamed over the old one: a reader sees the old list or the
    // new one, never half of one. (No sync to disk: the lists are rewritten
    // with every file, and the table keeps the digests too.)
    folder.replace(list, withLine(existing, name, hex));
}
bool staysInside(const QString& name) {
    if (name.contains(QChar(0))) {
        return false;
    }
    const QStringList parts = name.split(QLatin1Char('/'));
    return std::none_of(parts.cbegin(), parts.cend(), [](const QString& part) {
        return part.isEmpty() || part == u"." || part == u"..";
    });
}

} // namespace

QHash<QString, QString> parse(const QByteArray& text) {
    QHash<QString, QString> out;
    for (QByteArray line : text.split('\n')) {
        if (line.endsWith('\r')) {
            line.chop(1);
        }
        bool escaped = false;
        if (line.startsWith('\\')) {
            escaped = true;
            line.remove(0, 1);
        }
        const qsizetype space = line.indexOf(' ');
        if (space <= 0 || space + 2 > line.size()) {
            continue;
        }
        const QByteArray hex = line.left(space);
        // "  name" (text) or " *name" (binary).
        const char mode = line.at(space + 1);
        if (!isHex(hex) || (mode != ' ' && mode != '*')) {
            continue;
        }
        const QByteArray raw = line.mid(space + 2);
        const QString name = escaped ? unescape(raw) : QString::fromUtf8(raw);
        // A list names files of its own folder (or below it): a name that
        // leads out of it ("../x", "/etc/x", "a/../../b") is never followed.
        if (!staysInside(name)) {
            continue;
        }
        out.insert(name, QString::fromLatin1(hex).toLower());
    }
    return out;
}

QHash<QString, QString> read(const QString& folder, const QString& fileName) {
    try {
        return parse(platform::GuardedFolder::open(folder).readCapped(fileName, kMaxListBytes));
    } catch (const platform::PlatformError&) {
        return {}; // a link, a FIFO or no file: no list
    }
}

void record(const QString& folder, const QString& name, const QString& md5, const QString& sha256) {
    std::lock_guard lock(writeMutex());
    try {
        const QFileInfo info(folder);
        const auto guarded =
            platform::GuardedFolder::open(info.absolutePath(), {info.fileName()}, false);
        writeWith(guarded, kMd5Name, name, md5);
        writeWith(guarded, kSha256Name, name, sha256);
    } catch (const platform::PlatformError& e) {
        throw AppError(e.message());
    }
}

} // namespace stowline::ChecksumFiles
