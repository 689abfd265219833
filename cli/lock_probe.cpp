#include "lock_probe.h"

#include <QByteArray>
#include <QFile>
#include <QList>

#include <optional>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace stowline::cli {
namespace {

// Reads /proc/locks: lines such as "5: FLOCK  ADVISORY  WRITE 1234 fe:00:1095 0 EOF"
// (a waiting request reads "5: -> FLOCK ..."). Nothing when it cannot be read.
std::optional<bool> inLockTable(const struct stat& file) {
    QFile table(QStringLiteral("/proc/locks"));
    if (!table.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    const QByteArray wanted = QByteArray::number(major(file.st_dev), 16).rightJustified(2, '0') +
                              ':' +
                              QByteArray::number(minor(file.st_dev), 16).rightJustified(2, '0') +
                              ':' + QByteArray::number(qulonglong(file.st_ino));
    const QByteArray all = table.read(16 << 20);
    for (const QByteArray& line : all.split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() >= 6 && fields[1] == "FLOCK" && fields[5] == wanted) {
            return true;
        }
    }
    return false;
}

} // namespace

bool lockIsHeld(const QString& path) {
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat info {};
    bool held = false;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        if (const auto listed = inLockTable(info)) {
            held = *listed;
        } else {
            // No table to read: a shared lock is refused while another
            // process holds the lock, and released at once otherwise.
            held = ::flock(fd, LOCK_SH | LOCK_NB) != 0;
        }
    }
    ::close(fd);
    return held;
}

} // namespace stowline::cli
