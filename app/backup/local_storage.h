#pragma once

#include "backup/storage_destination.h"
#include "base/app_error.h"

#include <QString>

#include <functional>

class QFile;

namespace stowline {

namespace platform {
class GuardedFolder;
}

// The volume of a local file is full (ENOSPC, or too little room before
// the file is opened).
class NoSpaceError : public AppError {
public:
    NoSpaceError(QString message, QString folder)
        : AppError(std::move(message))
        , _folder(std::move(folder)) {}
    const QString& folder() const { return _folder; }

private:
    QString _folder;
};

// The local disk: the primary destination and the source of resume offsets.
// Paths follow the archive layout, <archive folder>/<meeting folder>/<file>:
// the archive folder is the user's choice; the meeting folder and its files
// are reached through a platform::GuardedFolder (never through a link; the
// folder must be this user's and, in an archive others may write to,
// writable by no one else; files must be regular files), so a shared archive
// cannot be turned against its user.
class LocalStorage final : public StorageDestination {
public:
    // Room kept free on the volume beyond the bytes still to come.
    static constexpr qint64 kSpaceMargin = 32 * 1024 * 1024;
    // Free bytes on the volume of a folder (which may not exist yet).
    using FreeSpaceQuery = std::function<qint64(const QString& folder)>;

    LocalStorage()
        : StorageDestination(std::chrono::seconds(30)) {}

    // The volume's own answer by default; tests hand in a stand-in.
    void setFreeSpaceQuery(FreeSpaceQuery query) { _freeSpace = std::move(query); }
    qint64 freeSpace(const QString& folder) const;
    static QString noSpaceMessage(const QString& folder, qint64 needed, qint64 free);

    // Creates the folder of `path` with its missing parents (on the I/O
    // pool) and checks it; throws AppError with the file system's own cause
    // ("File name too long") or the refusal ("The folder … belongs to another
    // user").
    QCoro::Task<void> prepareFolder(QString path);
    // Throws NoSpaceError when `bytesToCome` plus kSpaceMargin do not fit on
    // the volume of `path`.
    QCoro::Task<void> checkSpace(QString path, qint64 bytesToCome);

    // The length of the regular file at path, or 0 when there is none (a
    // link or anything else there counts as none; opening it is refused).
    QCoro::Task<qint64> getVerifiedFileSize(QString path);
    static qint64 fileSizeNow(const QString& path);
    // Cuts the file at path to nothing (for a transfer that starts over).
    QCoro::Task<void> truncate(QString path);

    // Creates missing folders and opens path for appending.
    QCoro::Task<std::unique_ptr<StorageWriter>> openWriter(QString path,
                                                           qint64 startOffset) override;

private:
    FreeSpaceQuery _freeSpace;
};

// Appends to a local file; every write runs on the I/O pool.
class LocalStorageWriter final : public StorageWriter {
public:
    LocalStorageWriter(std::unique_ptr<QFile> file, QString path);
    ~LocalStorageWriter() override;

    QCoro::Task<void> writeChunkAtomic(QByteArray chunk, AppDatabase& database,
                                       qint64 offset) override;
    QCoro::Task<void> close() override;
    const QString& path() const { return _path; }

private:
    std::shared_ptr<QFile> _file;
    QString _path;
};

// Opens (creating folders) a file for appending, never through a link and
// only a regular file; throws AppError with the file system's reason. Runs
// on any thread. For files outside the archive (staging copies).
std::unique_ptr<QFile> openForAppend(const QString& path);
// The same for a file of the archive layout, through its guarded meeting
// folder (made when missing).
std::unique_ptr<QFile> openArchiveFileForAppend(const QString& path);
// A file of the archive layout opened for reading, through its guarded
// meeting folder.
std::unique_ptr<QFile> openArchiveFileForRead(const QString& path);
// The guarded meeting folder of a file of the archive layout; throws AppError.
platform::GuardedFolder meetingFolderOf(const QString& path, bool create);
// Appends data completely or throws AppError (NoSpaceError when the volume
// is full).
void appendAll(QFile& file, const QByteArray& data);

} // namespace stowline
