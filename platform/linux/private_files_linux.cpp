/*
 * Checks and sets owner-only access for files and folders, and finds the user at the other end of
 * a local socket. Paths are examined with lstat, so a link is judged as itself and not by its
 * target. Ownership is compared with the real user id.
 */
#include "platform/private_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace stowline::platform {

namespace {
QString systemError() {
    return QString::fromLocal8Bit(std::strerror(errno));
}
} // namespace

quint32 currentUserId() {
    return ::getuid();
}

// The mask 077 covers the group and other bits: 0700 passes, 0750 does not.
bool isPrivateDirectory(const QString& path) {
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0) {
        return false;
    }
    return S_ISDIR(info.st_mode) && info.st_uid == ::getuid() && (info.st_mode & 077) == 0;
}

// Returns nothing on success and otherwise the message to show.
std::optional<QString> ensurePrivateDirectory(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    struct stat info {};
    if (::lstat(native.constData(), &info) != 0) {
        if (errno != ENOENT) {
            return QStringLiteral("Cannot inspect the folder %1: %2").arg(path, systemError());
        }
        const QString parent = QFileInfo(path).absolutePath();
        if (parent != path && !QDir().mkpath(parent)) {
            return QStringLiteral("Cannot create the folder %1").arg(parent);
        }
        // Another process may have made the folder since the first lstat; the second one reads
        // whatever is there now for the checks below.
        if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
            return QStringLiteral("Cannot create the folder %1: %2").arg(path, systemError());
        }
        if (::lstat(native.constData(), &info) != 0) {
            return QStringLiteral("Cannot inspect the folder %1: %2").arg(path, systemError());
        }
    }
    if (!S_ISDIR(info.st_mode)) {
        return QStringLiteral("%1 is not a folder").arg(path);
    }
    if (info.st_uid != ::getuid()) {
        return QStringLiteral("The folder %1 belongs to another user").arg(path);
    }
    // Compares the special bits too, so 0755 and 01700 both become 0700. The owner check comes
    // first, so another user's folder is refused before this.
    if ((info.st_mode & 07777) != 0700 && ::chmod(native.constData(), 0700) != 0) {
        return QStringLiteral("Cannot make the folder %1 private: %2").arg(path, systemError());
    }
    return std::nullopt;
}

bool makeFilePrivate(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    struct stat info {};
    if (::lstat(native.constData(), &info) != 0 || !S_ISREG(info.st_mode) ||
        info.st_uid != ::getuid()) {
        return false;
    }
    // Stricter modes stay as they are: 0400 is left alone, while 0644 becomes 0600.
    return (info.st_mode & 0077) == 0 || ::chmod(native.constData(), 0600) == 0;
}

// Any failure of lstat counts as Missing, not only an absent path.
PathOwner ownerOf(const QString& path) {
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0) {
        return PathOwner::Missing;
    }
    return info.st_uid == ::getuid() ? PathOwner::Self : PathOwner::Other;
}

std::optional<quint32> peerUserId(qintptr socketDescriptor) {
    struct ucred credentials {};
    socklen_t length = sizeof(credentials);
    if (socketDescriptor < 0 ||
        ::getsockopt(int(socketDescriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
        return std::nullopt;
    }
    return credentials.uid;
}

} // namespace stowline::platform
