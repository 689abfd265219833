#include "run_lock.h"

#include <QCoreApplication>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace stowline::cli {

RunLock::~RunLock() {
    if (_fd >= 0) {
        [[maybe_unused]] const int truncated = ::ftruncate(_fd, 0);
        ::close(_fd); // releases the lock
    }
}

bool RunLock::acquire(const QString& lockFile) {
    const QByteArray path = QFile::encodeName(lockFile);
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        _error = QStringLiteral("Cannot open %1: %2")
                     .arg(lockFile, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        char buffer[512] = {};
        const ssize_t n = ::pread(fd, buffer, sizeof buffer - 1, 0);
        ::close(fd);
        const QString text = QString::fromUtf8(buffer, n > 0 ? n : 0).trimmed();
        const qsizetype split = text.indexOf(QLatin1Char('\n'));
        if (split > 0) {
            _holder = QStringLiteral("process %1 (%2)")
                          .arg(text.left(split).trimmed(), text.mid(split + 1).trimmed());
        } else {
            _holder = text.isEmpty() ? QStringLiteral("another process")
                                     : QStringLiteral("process %1").arg(text);
        }
        return false;
    }
    _fd = fd;
    const QByteArray who = QByteArray::number(::getpid()) + '\n' +
                           QCoreApplication::arguments().join(QLatin1Char(' ')).toUtf8().left(400) +
                           '\n';
    if (::ftruncate(fd, 0) == 0) {
        [[maybe_unused]] const ssize_t written = ::pwrite(fd, who.constData(), who.size(), 0);
    }
    return true;
}

} // namespace stowline::cli
