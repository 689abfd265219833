#pragma once

#include <QString>

#include <memory>

namespace stowline::platform {
class FileLock;
}

namespace stowline {

// One backup per archive folder across processes (the desktop app and the
// command line): an advisory lock (platform::FileLock) on
// "<archive folder>/.stowline-backup.lock", whose content names the holder
// (its process id and description) so that a refused process can say who
// runs. Within one process every holder of a folder shares its one lock; it
// ends with the last holder, or with the process (a killed run leaves no
// lock behind).
class ArchiveLock {
public:
    static inline const QString kFileName = QStringLiteral(".stowline-backup.lock");

    struct Attempt {
        std::shared_ptr<ArchiveLock> lock; // held (shared with this process's other holders)
        QString holder; // another process holds it: "process 1234 (stowline backup --all)"
        QString error;  // neither: the lock file cannot be opened
    };
    // Takes (or shares) the lock of an archive folder. Never waits.
    static Attempt acquire(const QString& archiveFolder);

    // How this process is named in its lock files; by default its command line.
    static void setProcessDescription(const QString& description);

    // The archive folder of a file the archive layout places:
    // <archive folder>/<meeting folder>/<file>.
    static QString archiveFolderOf(const QString& filePath);
    // "Another backup is running on <folder>: <holder>. Try again when it ends."
    static QString busyMessage(const QString& archiveFolder, const QString& holder);

    ~ArchiveLock();
    ArchiveLock(const ArchiveLock&) = delete;
    ArchiveLock& operator=(const ArchiveLock&) = delete;

    const QString& folder() const { return _folder; }

private:
    ArchiveLock(QString folder, std::unique_ptr<platform::FileLock> lock);
    QString _folder;
    std::unique_ptr<platform::FileLock> _lock;
};

} // namespace stowline
