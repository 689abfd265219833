/*
 * Each message goes to standard output or standard error and, while a log is open, is also
 * appended there by toLog. The quiet flag, the log's descriptor and its clock are shared by the
 * whole process and have no locking. openLog sets descriptor and clock together, and toLog tests
 * only the descriptor, so a descriptor must not be set without a clock. The clock is kept by
 * address and has to outlive the logging.
 */
#include "console.h"

#include "base/clock.h"

#include <QByteArray>
#include <QFile>
#include <QStringList>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace stowline::cli::Console {
namespace {

bool quietRun = false;
int logFd = -1;
const Clock* logClock = nullptr;

// Flushing after each message makes lines appear as they are said even when standard output is a
// pipe, which stdio buffers in blocks.
void write(FILE* stream, const QByteArray& text) {
    std::fwrite(text.constData(), 1, size_t(text.size()), stream);
    std::fflush(stream);
}

void toLog(const QString& text) {
    if (logFd < 0) {
        return;
    }
    // The clock is read once, so all lines of a message share one stamp: "a\nb" is logged as
    // "<stamp> a" and "<stamp> b".
    const QString stamp = isoWithZone(logClock->now());
    QByteArray lines;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        lines += (stamp + QLatin1Char(' ') + line).toUtf8() + '\n';
    }
    // One write per message: lines of two processes appending to one log do
    // not interleave within a message.
    qsizetype done = 0;
    // A write may take only part of the bytes, so the loop goes on from `done`. An interrupted
    // call is repeated; any other failure drops the rest of the message without telling the
    // caller.
    while (done < lines.size()) {
        const ssize_t n = ::write(logFd, lines.constData() + done, size_t(lines.size() - done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        done += n;
    }
}

} // namespace

void info(const QString& text) {
    if (!quietRun) {
        write(stdout, text.toUtf8() + '\n');
    }
    toLog(text);
}

void result(const QString& text) {
    write(stdout, text.toUtf8() + '\n');
    toLog(text);
}

void error(const QString& text) {
    QString prefixed;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        prefixed += QStringLiteral("stowline: ") + line + QLatin1Char('\n');
    }
    // The loop ends every line with a newline. The last one is removed because the write below
    // adds its own, and toLog would otherwise split off an empty line and stamp it.
    prefixed.chop(1);
    write(stderr, prefixed.toUtf8() + '\n');
    toLog(prefixed);
}

void data(const QString& text) {
    write(stdout, text.toUtf8() + '\n');
}

void logOnly(const QString& text) {
    toLog(text);
}

void setQuiet(bool quiet) {
    quietRun = quiet;
}

bool quiet() {
    return quietRun;
}

std::optional<QString> openLog(const QString& path, const Clock& clock) {
    const QByteArray native = QFile::encodeName(path);
    if (path.isEmpty() || native.isEmpty()) {
        return QStringLiteral("No log file was named.");
    }
    // Never through a link at the name, never waiting on a FIFO someone put
    // there; a new file is its owner's alone.
    const int fd =
        ::open(native.constData(),
               O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) {
        // Saved first, since building the messages below may change errno.
        const int code = errno;
        if (code == ELOOP) {
            return QStringLiteral("The log file %1 is a link; it was left alone.")
                .arg(printable(path));
        }
        if (code == ENXIO) {
            // A FIFO nobody reads.
            return QStringLiteral("The log file %1 is not a regular file; it was left alone.")
                .arg(printable(path));
        }
        return QStringLiteral("Cannot open the log file %1: %2")
            .arg(printable(path), QString::fromLocal8Bit(std::strerror(code)));
    }
    struct stat info {};
    // Asked of the open descriptor, not the path, so the answer is about the very file that will
    // be written. A FIFO that has a reader opens without error and is caught here.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return QStringLiteral("The log file %1 is not a regular file; it was left alone.")
            .arg(printable(path));
    }
    if (info.st_uid != ::geteuid()) {
        ::close(fd);
        return QStringLiteral("The log file %1 belongs to another user; it was left alone.")
            .arg(printable(path));
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // The former log is closed only once the new file has passed every check; a refused path
    // leaves the former log in use.
    closeLog();
    logFd = fd;
    logClock = &clock;
    return std::nullopt;
}

void closeLog() {
    if (logFd >= 0) {
        ::close(logFd);
        logFd = -1;
    }
}

QString printable(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        const bool reorders = u == 0x061c || u == 0x200e || u == 0x200f ||
                              (u >= 0x202a && u <= 0x202e) || (u >= 0x2066 && u <= 0x2069);
        // Backslash is doubled so that a name holding a real backslash and "n" stays distinct from
        // one holding a newline.
        if (u == u'\\') {
            out += QStringLiteral("\\\\");
        } else if (u == u'\n') {
            out += QStringLiteral("\\n");
        } else if (u == u'\r') {
            out += QStringLiteral("\\r");
        } else if (u == u'\t') {
            out += QStringLiteral("\\t");
        } else if (u < 0x20 || u == 0x7f || (u >= 0x80 && u < 0xa0)) {
            // Padded to two digits: the escape character 0x1b becomes \x1b, and 0x07 becomes \x07.
            out += QStringLiteral("\\x%1").arg(int(u), 2, 16, QLatin1Char('0'));
        } else if (reorders) {
            out += QStringLiteral("\\u%1").arg(int(u), 4, 16, QLatin1Char('0'));
        } else {
            out += c;
        }
    }
    return out;
}

QString isoWithZone(const QDateTime& time) {
    if (!time.isValid()) {
        return {};
    }
    const QDateTime local = time.toLocalTime();
    // Qt's ISO format leaves the offset out for plain local time, so the time is first converted
    // to one with a fixed offset.
    return local.toOffsetFromUtc(local.offsetFromUtc()).toString(Qt::ISODate);
}

} // namespace stowline::cli::Console
