#pragma once

#include <QString>

#include <memory>

namespace stowline::platform {
class FileLock;
}

namespace stowline::cli {

// An advisory lock (platform::FileLock) on a file, held while this object lives. The
// holder writes its process id and name into the file so that a refused
// process can say who holds it. The lock ends with the process too, so a
// killed run never leaves a stale lock behind.
class RunLock {
public:
    RunLock();
    ~RunLock();
    RunLock(const RunLock&) = delete;
    RunLock& operator=(const RunLock&) = delete;

    // True when the lock is now held. False with holder() set when another
    // process holds it, or with error() set when the file cannot be opened.
    bool acquire(const QString& lockFile);
    // "process 1234 (stowline backup --all)", of the process that holds it.
    const QString& holder() const { return _holder; }
    const QString& error() const { return _error; }

private:
    std::unique_ptr<platform::FileLock> _lock;
    QString _holder;
    QString _error;
};

} // namespace stowline::cli
