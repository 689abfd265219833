/*
 * Works on files inside one folder that is held open as a descriptor, so the folder stays the same
 * one even if its path is renamed or replaced meanwhile. Opening walks down from a root, checking
 * each lower folder before it becomes the base of the next step. File operations then use single
 * names relative to that descriptor, and opened files are checked again through their own
 * descriptors. Whole-file replacement goes through a temporary file and a rename. Failures are
 * thrown as PlatformError, and a missing file is an ordinary result for some operations.
 */
#include "platform/guarded_folder.h"

#include "platform/platform_error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace stowline::platform {

namespace {

QString systemError(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

QString native(const QString& path) {
    return QDir::toNativeSeparators(path);
}

// One name inside the folder: never a path, never "." or "..".
void checkName(const QString& folder, const QString& name) {
    // A null character is refused because the system calls take C strings: the name would end
    // there and mean another file than the one checked.
    if (name.isEmpty() || name == u"." || name == u".." || name.contains(QLatin1Char('/')) ||
        name.contains(QChar(0))) {
        throw PlatformError(
            QStringLiteral("\"%1\" is not a name of a file in %2").arg(name, native(folder)));
    }
}

// Looks at the group and other write bits: 0755 gives false, 0775 gives true.
bool othersMayWrite(const struct stat& info) {
    return (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

// Owns one file descriptor, with -1 for none, so that the many throws below close what was opened.
// Copying is deleted because two owners would close the same number twice.
class Descriptor {
public:
    explicit Descriptor(int fd = -1)
        : _fd(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (_fd >= 0) {
            ::close(_fd);
        }
    }
    int get() const { return _fd; }
    // Hands the descriptor to the caller, who must close it; the -1 left behind keeps the
    // destructor from doing so.
    int release() { return std::exchange(_fd, -1); }
    void reset(int fd) {
        if (_fd >= 0) {
            ::close(_fd);
        }
        _fd = fd;
    }

private:
    int _fd;
};

} // namespace

// Owns the folder's descriptor. System calls go through fd, while path serves for messages and for
// the names given out to callers.
struct GuardedFolder::State {
    int fd = -1;
    QString path;
    ~State() {
        if (fd >= 0) {
            ::close(fd);
        }
    }

    // A regular file of this folder, opened without following a link and
    // without waiting on a FIFO or device.
    int openFile(const QString& name, int flags, bool writing) const {
        checkName(path, name);
        const QString full = path + QLatin1Char('/') + name;
        const QByteArray encoded = QFile::encodeName(name);
        // Named first, for a clear reason; the checks after the open are the
        // ones that hold.
        struct stat before {};
        // A failure here is passed over on purpose: the file may be about to be created, and the
        // open below reports a real error.
        if (::fstatat(fd, encoded.constData(), &before, AT_SYMLINK_NOFOLLOW) == 0) {
            if (S_ISLNK(before.st_mode)) {
                throw PlatformError(QStringLiteral("%1 is a link, not a file; it was left alone")
                                        .arg(native(full)));
            }
            if (!S_ISREG(before.st_mode)) {
                throw PlatformError(QStringLiteral("%1 is not a regular file; it was left alone")
                                        .arg(native(full)));
            }
        }
        const int opened =
            ::openat(fd, encoded.constData(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
        if (opened < 0) {
            // Kept at once, since the calls that build the message may change errno.
            const int error = errno;
            if (error == ELOOP) {
                throw PlatformError(QStringLiteral("%1 is a link, not a file; it was left alone")
                                        .arg(native(full)));
            }
            if (error == ENOENT) {
                throw PlatformError(QStringLiteral("%1 does not exist").arg(native(full)));
            }
            throw PlatformError(
                QStringLiteral("Cannot open %1: %2").arg(native(full), systemError(error)));
        }
        Descriptor held(opened);
        struct stat info {};
        if (::fstat(opened, &info) != 0) {
            throw PlatformError(
                QStringLiteral("Cannot inspect %1: %2").arg(native(full), systemError(errno)));
        }
        // This asks the opened file itself, so something swapped in between the check by name and
        // the open is still caught.
        if (!S_ISREG(info.st_mode)) {
            throw PlatformError(
                QStringLiteral("%1 is not a regular file; it was left alone").arg(native(full)));
        }
        // Only writers need to own the file; reading another user's file in this folder is
        // allowed.
        if (writing && info.st_uid != ::geteuid()) {
            throw PlatformError(
                QStringLiteral("The file %1 belongs to another user").arg(native(full)));
        }
        // Regular files ignore it, but later reads and writes should block.
        ::fcntl(opened, F_SETFL, ::fcntl(opened, F_GETFL) & ~O_NONBLOCK);
        return held.release();
    }

    // Takes over the opened descriptor in both outcomes: the QFile closes it after success, and
    // the failure branch closes it before throwing. Unbuffered mode passes writes on without
    // holding them in QFile.
    std::unique_ptr<QFile> wrap(int opened, const QString& name, QIODevice::OpenMode mode) const {
        auto file = std::make_unique<QFile>(path + QLatin1Char('/') + name);
        if (!file->open(opened, mode | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
            ::close(opened);
            throw PlatformError(QStringLiteral("Cannot open %1: %2")
                                    .arg(native(file->fileName()), file->errorString()));
        }
        return file;
    }
};

GuardedFolder::GuardedFolder(std::unique_ptr<State> state)
    : _state(std::move(state)) {}
// A moved-from folder has no state left, so it may only be destroyed or assigned to; the other
// methods would dereference null.
GuardedFolder::GuardedFolder(GuardedFolder&&) noexcept = default;
GuardedFolder& GuardedFolder::operator=(GuardedFolder&&) noexcept = default;
GuardedFolder::~GuardedFolder() = default;

// The root is taken as the caller gives it, and links on the way to it are followed. The names in
// below are held to stricter rules: no link, owned by the effective user, and not writable by
// others when their parent is too. With create set, missing folders are made on the way.
GuardedFolder GuardedFolder::open(const QString& root, const QStringList& below, bool create) {
    QString path = QDir::cleanPath(QFileInfo(root).absoluteFilePath());
    if (create && !QFileInfo(path).isDir() && !QDir().mkpath(path)) {
        throw PlatformError(QStringLiteral("Cannot create the folder %1").arg(native(path)));
    }
    Descriptor fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) {
        throw PlatformError(
            QStringLiteral("Cannot open the folder %1: %2").arg(native(path), systemError(errno)));
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        throw PlatformError(QStringLiteral("Cannot inspect the folder %1: %2")
                                .arg(native(path), systemError(errno)));
    }
    for (const QString& name : below) {
        checkName(path, name);
        // Must be taken before info is overwritten with the child's data, as it describes the
        // parent.
        const bool shared = othersMayWrite(info);
        const QString childPath = path + QLatin1Char('/') + name;
        const QByteArray encoded = QFile::encodeName(name);
        // An existing entry is fine at this point; the open and the checks after it decide whether
        // it is a usable folder.
        if (create && ::mkdirat(fd.get(), encoded.constData(), 0755) != 0 && errno != EEXIST) {
            throw PlatformError(QStringLiteral("Cannot create the folder %1: %2")
                                    .arg(native(childPath), systemError(errno)));
        }
        Descriptor child(::openat(fd.get(), encoded.constData(),
                                  O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (child.get() < 0) {
            const int error = errno;
            if (error == ELOOP) {
                throw PlatformError(QStringLiteral("The folder %1 is a link; it was left alone")
                                        .arg(native(childPath)));
            }
            if (error == ENOTDIR) {
                throw PlatformError(QStringLiteral("%1 is not a folder").arg(native(childPath)));
            }
            throw PlatformError(QStringLiteral("Cannot open the folder %1: %2")
                                    .arg(native(childPath), systemError(error)));
        }
        if (::fstat(child.get(), &info) != 0) {
            throw PlatformError(QStringLiteral("Cannot inspect the folder %1: %2")
                                    .arg(native(childPath), systemError(errno)));
        }
        if (info.st_uid != ::geteuid()) {
            throw PlatformError(
                QStringLiteral("The folder %1 belongs to another user").arg(native(childPath)));
        }
        // Both levels must be open to others for a refusal: 0775 inside 0775 throws, while 0775
        // inside 0755 passes.
        if (shared && othersMayWrite(info)) {
            throw PlatformError(QStringLiteral("The folder %1 can be changed by other users")
                                    .arg(native(childPath)));
        }
        // The child becomes the parent of the next step, and reset closes the previous one.
        fd.reset(child.release());
        path = childPath;
    }
    auto state = std::make_unique<State>();
    state->fd = fd.release();
    state->path = path;
    return GuardedFolder(std::move(state));
}

// For /a/b/c.txt this opens root /a with b below it, so the direct parent gets the link, owner and
// mode checks. A file directly under / leaves an empty folder name, which checkName rejects with a
// PlatformError.
GuardedFolder GuardedFolder::openParentOf(const QString& filePath, bool create) {
    const QFileInfo folder(QFileInfo(filePath).absolutePath());
    return open(folder.absolutePath(), {folder.fileName()}, create);
}

const QString& GuardedFolder::path() const {
    return _state->path;
}

// Only joins the text; the name is not checked here.
QString GuardedFolder::filePath(const QString& name) const {
    return _state->path + QLatin1Char('/') + name;
}

// The descriptor is lent and closes with this object. A caller that needs it longer must duplicate
// it, as the file lock does.
int GuardedFolder::descriptor() const {
    return _state->fd;
}

// Links are not followed and count as other, as do folders and entries that cannot be inspected.
// The size is 0 for everything but a regular file.
GuardedFolder::Entry GuardedFolder::entry(const QString& name) const {
    checkName(_state->path, name);
    struct stat info {};
    if (::fstatat(_state->fd, QFile::encodeName(name).constData(), &info, AT_SYMLINK_NOFOLLOW) !=
        0) {
        return {errno == ENOENT ? Kind::missing : Kind::other, 0};
    }
    if (!S_ISREG(info.st_mode)) {
        return {Kind::other, 0};
    }
    return {Kind::file, qint64(info.st_size)};
}

std::unique_ptr<QFile> GuardedFolder::openForRead(const QString& name) const {
    return _state->wrap(_state->openFile(name, O_RDONLY, false), name, QIODevice::ReadOnly);
}

// Creates the file when it is missing. O_APPEND makes the kernel place each write at the current
// end, even if another process has written in between.
std::unique_ptr<QFile> GuardedFolder::openForAppend(const QString& name) const {
    return _state->wrap(_state->openFile(name, O_WRONLY | O_APPEND | O_CREAT, true), name,
                        QIODevice::WriteOnly | QIODevice::Append);
}

// A missing file is not created. An existing one is emptied in place, so descriptors already open
// on it keep referring to the same file.
void GuardedFolder::truncate(const QString& name) const {
    if (entry(name).kind == Kind::missing) {
        return;
    }
    Descriptor fd(_state->openFile(name, O_WRONLY, true));
    if (::ftruncate(fd.get(), 0) != 0) {
        throw PlatformError(QStringLiteral("Cannot start %1 over: %2")
                                .arg(native(filePath(name)), systemError(errno)));
    }
}

// Returns at most cap bytes and gives no sign that a longer file was cut. A missing file and an
// empty one both give an empty result.
QByteArray GuardedFolder::readCapped(const QString& name, qint64 cap) const {
    if (entry(name).kind == Kind::missing) {
        return {};
    }
    Descriptor fd(_state->openFile(name, O_RDONLY, false));
    QByteArray out;
    // The buffer grows only as the file needs it: with a cap of 100000 it starts at 65536 and then
    // goes to 100000, not 131072.
    out.resize(qsizetype(std::min<qint64>(cap, 64 * 1024)));
    qint64 filled = 0;
    while (filled < cap) {
        if (filled == out.size()) {
            out.resize(qsizetype(std::min<qint64>(cap, out.size() * 2)));
        }
        const ssize_t n = ::read(fd.get(), out.data() + filled, size_t(out.size() - filled));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            throw PlatformError(QStringLiteral("Cannot read %1: %2")
                                    .arg(native(filePath(name)), systemError(errno)));
        }
        if (n == 0) {
            break;
        }
        filled += n;
    }
    out.resize(qsizetype(filled));
    return out;
}

// Writes a new file beside the target and renames it over the name, so a reader opening that name
// gets the old content or the new, not a mixture. A link under the name is itself replaced, not
// followed. A negative mode leaves the permissions to the umask; otherwise the mode is set
// exactly.
void GuardedFolder::replace(const QString& name, const QByteArray& content, int mode,
                            bool durable) const {
    checkName(_state->path, name);
    const QString target = filePath(name);
    QByteArray temporary;
    Descriptor fd;
    for (int attempt = 0; attempt < 16 && fd.get() < 0; ++attempt) {
        // A short name of its own: it fits however long the target's is.
        temporary = ".stowline-" + QByteArray::number(QRandomGenerator::global()->generate64(), 36);
        // O_EXCL turns a name already in use into EEXIST, which leads to another attempt. With a
        // mode requested the file starts at 0600, so it is not open to others before fchmod.
        fd.reset(::openat(_state->fd, temporary.constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          mode_t(mode >= 0 ? 0600 : 0666)));
        if (fd.get() < 0 && errno != EEXIST) {
            throw PlatformError(
                QStringLiteral("Cannot write %1: %2").arg(native(target), systemError(errno)));
        }
    }
    if (fd.get() < 0) {
        throw PlatformError(
            QStringLiteral("Cannot write %1: no free temporary name").arg(native(target)));
    }
    // Always throws, so the code after a call to it does not run. The error comes in as an
    // argument because unlinkat may change errno.
    const auto fail = [&](int error) {
        ::unlinkat(_state->fd, temporary.constData(), 0);
        throw PlatformError(
            QStringLiteral("Cannot write %1: %2").arg(native(target), systemError(error)));
    };
    if (mode >= 0 && ::fchmod(fd.get(), mode_t(mode)) != 0) {
        fail(errno);
    }
    qsizetype done = 0;
    while (done < content.size()) {
        const ssize_t n =
            ::write(fd.get(), content.constData() + done, size_t(content.size() - done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // A write that returns 0 sets no errno, so it is reported as a full disk.
            fail(n < 0 ? errno : ENOSPC);
        }
        done += n;
    }
    // Has to come before the rename, so that the name does not point to content that has not
    // reached the disk.
    if (durable && ::fsync(fd.get()) != 0) {
        fail(errno);
    }
    // Closing can report a late write error, so it is checked while the old target is still in
    // place. Releasing first prevents a second close by the destructor.
    if (::close(fd.release()) != 0) {
        fail(errno);
    }
    if (::renameat(_state->fd, temporary.constData(), _state->fd,
                   QFile::encodeName(name).constData()) != 0) {
        fail(errno);
    }
}

// A file that is already gone counts as removed. A link is removed itself, and a folder is refused
// by unlinkat and throws.
void GuardedFolder::remove(const QString& name) const {
    checkName(_state->path, name);
    if (::unlinkat(_state->fd, QFile::encodeName(name).constData(), 0) != 0 && errno != ENOENT) {
        throw PlatformError(
            QStringLiteral("Cannot remove %1: %2").arg(native(filePath(name)), systemError(errno)));
    }
}

} // namespace stowline::platform
