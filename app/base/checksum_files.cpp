#include "base/checksum_files.h"

#include "base/app_error.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace stowline::ChecksumFiles {

namespace {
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

void writeWith(const QString& path, const QString& name, const QString& hex) {
    QByteArray existing;
    {
        QFile in(path);
        if (in.open(QIODevice::ReadOnly)) {
            existing = in.readAll();
        }
    }
    QByteArray out;
    for (const QByteArray& line : existing.split('\n')) {
        if (line.isEmpty()) {
            continue;
        }
        const QHash<QString, QString> entry = parse(line + '\n');
        if (entry.contains(name)) {
            continue; // replaced below
        }
        out += line + '\n';
    }
    out += escapedLine(hex, name);
    // A new file renamed over the old one: a reader sees the old list or the
    // new one, never half of one. (No sync to disk: the lists are rewritten
    // with every file, and the table keeps the digests too.)
    const QString temporary = path + QStringLiteral(".new");
    QFile file(temporary);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(out) != out.size() ||
        !file.flush()) {
        const QString error = file.errorString();
        file.remove();
        throw AppError(
            QStringLiteral("Cannot write %1: %2").arg(QDir::toNativeSeparators(path), error));
    }
    file.close();
    if (std::rename(QFile::encodeName(temporary).constData(),
                    QFile::encodeName(path).constData()) != 0) {
        const QString error = QString::fromLocal8Bit(std::strerror(errno));
        QFile::remove(temporary);
        throw AppError(
            QStringLiteral("Cannot write %1: %2").arg(QDir::toNativeSeparators(path), error));
    }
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
        const QByteArray name = line.mid(space + 2);
        if (name.isEmpty()) {
            continue;
        }
        out.insert(escaped ? unescape(name) : QString::fromUtf8(name),
                   QString::fromLatin1(hex).toLower());
    }
    return out;
}

QHash<QString, QString> read(const QString& folder, const QString& fileName) {
    QFile file(QDir(folder).filePath(fileName));
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    // Small files: one line per recording of one meeting.
    return parse(file.read(4 * 1024 * 1024));
}

void record(const QString& folder, const QString& name, const QString& md5, const QString& sha256) {
    std::lock_guard lock(writeMutex());
    const QDir dir(folder);
    writeWith(dir.filePath(kMd5Name), name, md5);
    writeWith(dir.filePath(kSha256Name), name, sha256);
}

} // namespace stowline::ChecksumFiles
