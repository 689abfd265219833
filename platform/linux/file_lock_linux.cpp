#include "platform/file_lock.h"

#include "platform/guarded_folder.h"
#include "platform/platform_error.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace stowline::platform {
namespace {

class FlockFileLock final : public FileLock {
public:
    FlockFileLock(int fd, int folder, QByteArray name)
        : _fd(fd)
        , _folder(folder)
        , _name(std::move(name)) {}
    // Removed while still locked: a process that opened it meanwhile finds
    // it unlinked after its own flock and opens the path again.
    ~FlockFileLock() override {
        ::unlinkat(_folder, _name.constData(), 0);
        ::close(_folder);
        ::close(_fd);
    }
    bool writeContent(const QByteArray& content) override {
        return ::ftruncate(_fd, 0) == 0 &&
               ::pwrite(_fd, content.constData(), size_t(content.size()), 0) == content.size();
    }

private:
    int _fd;
    int _folder; // a descriptor of its own, for the removal
    QByteArray _name;
};

} // namespace

std::pair<FileLock::State, std::unique_ptr<FileLock>> FileLock::tryLock(const QString& path) {
    const QFileInfo info(path);
    try {
        return tryLock(GuardedFolder::open(info.absolutePath(), {}, true), info.fileName());
    } catch (const PlatformError&) {
        return {State::unavailable, nullptr};
    }
}

std::pair<FileLock::State, std::unique_ptr<FileLock>> FileLock::tryLock(const GuardedFolder& folder,
                                                                        const QString& name) {
    const QByteArray encoded = QFile::encodeName(name);
    const int dir = folder.descriptor();
    for (int attempt = 0; attempt < 8; ++attempt) {
        // Never through a link, and never waiting on a FIFO someone planted.
        const int fd = ::openat(dir, encoded.constData(),
                                O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
        if (fd < 0) {
            return {State::unavailable, nullptr};
        }
        struct stat held {};
        if (::fstat(fd, &held) != 0 || !S_ISREG(held.st_mode)) {
            ::close(fd);
            return {State::unavailable, nullptr};
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const bool busy = errno == EWOULDBLOCK;
            ::close(fd);
            return {busy ? State::busy : State::unavailable, nullptr};
        }
        // The holder before may have removed the file between open and
        // flock: only a lock on the file the name points to now counts.
        struct stat named {};
        if (::fstatat(dir, encoded.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
            const int own = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
            if (own < 0) {
                ::close(fd);
                return {State::unavailable, nullptr};
            }
            return {State::held, std::make_unique<FlockFileLock>(fd, own, encoded)};
        }
        ::close(fd);
    }
    return {State::unavailable, nullptr};
}

QByteArray FileLock::peekContent(const QString& path) {
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        return {};
    }
    QByteArray content(4096, Qt::Uninitialized);
    struct stat info {};
    ssize_t n = 0;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        n = ::read(fd, content.data(), size_t(content.size()));
    }
    ::close(fd);
    content.truncate(n > 0 ? qsizetype(n) : 0);
    return content;
}

} // namespace stowline::platform
