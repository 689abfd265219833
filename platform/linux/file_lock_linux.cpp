#include "platform/file_lock.h"

#include <QDir>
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
    FlockFileLock(int fd, QByteArray name)
        : _fd(fd)
        , _name(std::move(name)) {}
    // Removed while still locked: a process that opened it meanwhile finds
    // it unlinked after its own flock and opens the path again.
    ~FlockFileLock() override {
        ::unlink(_name.constData());
        ::close(_fd);
    }
    bool writeContent(const QByteArray& content) override {
        return ::ftruncate(_fd, 0) == 0 &&
               ::pwrite(_fd, content.constData(), size_t(content.size()), 0) == content.size();
    }

private:
    int _fd;
    QByteArray _name;
};

} // namespace

std::pair<FileLock::State, std::unique_ptr<FileLock>> FileLock::tryLock(const QString& path) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    const QByteArray name = QFile::encodeName(path);
    for (int attempt = 0; attempt < 8; ++attempt) {
        const int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            return {State::unavailable, nullptr};
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const bool busy = errno == EWOULDBLOCK;
            ::close(fd);
            return {busy ? State::busy : State::unavailable, nullptr};
        }
        // The holder before may have removed the file between open and
        // flock: only a lock on the file the path names now counts.
        struct stat held {};
        struct stat named {};
        if (::fstat(fd, &held) == 0 && ::stat(name.constData(), &named) == 0 &&
            held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
            return {State::held, std::make_unique<FlockFileLock>(fd, name)};
        }
        ::close(fd);
    }
    return {State::unavailable, nullptr};
}

QByteArray FileLock::peekContent(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.read(4096) : QByteArray();
}

} // namespace stowline::platform
