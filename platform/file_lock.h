#pragma once

#include <QString>

#include <memory>
#include <utility>

namespace stowline::platform {

class GuardedFolder;

// An advisory lock of this process through a lock file, held while the
// object lives and released when the process ends (a killed process leaves no
// lock behind, only the file). The lock file is removed when the lock ends.
// Linux: flock(2). Windows: LockFileEx on one byte far beyond the content
// (there a lock keeps others from reading the bytes it covers).
// Never waits for the lock: it is held, or busy at once.
class FileLock {
public:
    enum class State { held, busy, unavailable };
    virtual ~FileLock() = default;

    // Opens the lock file, creating it and its folder when missing, and locks it.
    // `busy`: another process holds it; `unavailable`: it cannot be opened,
    // or is a link or anything but a regular file (a FIFO is never waited on).
    static std::pair<State, std::unique_ptr<FileLock>> tryLock(const QString& path);
    // The same for the lock file `name` in a guarded folder.
    static std::pair<State, std::unique_ptr<FileLock>> tryLock(const GuardedFolder& folder,
                                                               const QString& name);

    // Replaces the file's content (a lock file names its holder this way).
    virtual bool writeContent(const QByteArray& content) = 0;
    // The file's content, read without the lock (up to 4 KiB; nothing from a
    // link or anything but a regular file).
    static QByteArray peekContent(const QString& path);

protected:
    FileLock() = default;
};

} // namespace stowline::platform
