#include "local_storage.h"

#include "base/app_error.h"
#include "base/byte_size.h"
#include "base/io_worker.h"
#include "database/database.h"
#include "platform/guarded_folder.h"
#include "platform/platform_error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>

#include <cerrno>
#include <cstring>

namespace stowline {

std::unique_ptr<QFile> openForAppend(const QString& path) {
    const QFileInfo info(path);
    try {
        return platform::GuardedFolder::open(info.absolutePath(), {}, true)
            .openForAppend(info.fileName());
    } catch (const platform::PlatformError& e) {
        throw AppError(e.message());
    }
}

platform::GuardedFolder meetingFolderOf(const QString& path, bool create) {
    try {
        return platform::GuardedFolder::openParentOf(path, create);
    } catch (const platform::PlatformError& e) {
        throw AppError(e.message());
    }
}

std::unique_ptr<QFile> openArchiveFileForAppend(const QString& path) {
    try {
        return meetingFolderOf(path, true).openForAppend(QFileInfo(path).fileName());
    } catch (const platform::PlatformError& e) {
        throw AppError(e.message());
    }
}

std::unique_ptr<QFile> openArchiveFileForRead(const QString& path) {
    try {
        return meetingFolderOf(path, false).openForRead(QFileInfo(path).fileName());
    } catch (const platform::PlatformError& e) {
        throw AppError(e.message());
    }
}

// The file is unbuffered: every byte written here is with the OS when this
// returns, before it is counted. Large blocks go out in pieces of
// kWritePiece: the page cache takes many small writes faster than a few
// large ones (large writes make the kernel allocate large page-cache folios,
// which costs more than the copy on virtual machines).
void appendAll(QFile& file, const QByteArray& data) {
    constexpr qint64 kWritePiece = 16 * 1024;
    qint64 done = 0;
    while (done < data.size()) {
        errno = 0;
        const qint64 n =
            file.write(data.constData() + done, std::min<qint64>(data.size() - done, kWritePiece));
        if (n <= 0) {
            if (errno == ENOSPC || errno == EDQUOT) {
                const QString folder = QFileInfo(file.fileName()).absolutePath();
                throw NoSpaceError(QStringLiteral("Not enough free space in %1: %2")
                                       .arg(QDir::toNativeSeparators(folder),
                                            QString::fromLocal8Bit(std::strerror(errno))),
                                   folder);
            }
            throw AppError(QStringLiteral("Cannot write to %1: %2")
                               .arg(QDir::toNativeSeparators(file.fileName()), file.errorString()));
        }
        done += n;
    }
}

qint64 LocalStorage::freeSpace(const QString& folder) const {
    if (_freeSpace) {
        return _freeSpace(folder);
    }
    // The nearest folder that exists is on the volume the new ones go to.
    QString existing = folder;
    while (!existing.isEmpty() && !QFileInfo(existing).isDir()) {
        const QString parent = QFileInfo(existing).path();
        if (parent == existing) {
            break;
        }
        existing = parent;
    }
    const QStorageInfo info(existing);
    return info.isValid() ? info.bytesAvailable() : -1;
}

QString LocalStorage::noSpaceMessage(const QString& folder, qint64 needed, qint64 free) {
    // The reserve is part of the refusal: say so, or "0 B needed" (a file of
    // unknown size) reads as nonsense.
    const QString reserve = formatByteSize(kSpaceMargin, 1);
    const QString available = formatByteSize(std::max<qint64>(free, 0), 1);
    if (needed <= 0) {
        return QStringLiteral("Not enough free space in %1: %2 free, less than the %3 kept in "
                              "reserve")
            .arg(QDir::toNativeSeparators(folder), available, reserve);
    }
    return QStringLiteral("Not enough free space in %1: %2 needed and %3 kept in reserve, %4 free")
        .arg(QDir::toNativeSeparators(folder), formatByteSize(needed, 1), reserve, available);
}

QCoro::Task<void> LocalStorage::prepareFolder(QString path) {
    co_await runOnIoThread([path]() {
        const auto folder = meetingFolderOf(path, true);
        // Whatever is at the file's name must be the file: a link or a FIFO
        // there fails the transfer now, before anything is fetched.
        const QString name = QFileInfo(path).fileName();
        if (folder.entry(name).kind == platform::GuardedFolder::Kind::other) {
            try {
                folder.openForRead(name);
            } catch (const platform::PlatformError& e) {
                throw AppError(e.message());
            }
            throw AppError(QStringLiteral("%1 is not a regular file; it was left alone")
                               .arg(QDir::toNativeSeparators(path)));
        }
    });
}

QCoro::Task<void> LocalStorage::checkSpace(QString path, qint64 bytesToCome) {
    const QString folder = QFileInfo(path).absolutePath();
    const qint64 free = co_await runOnIoThread([this, folder]() { return freeSpace(folder); });
    // An unknown answer (-1) lets the write find out.
    if (free >= 0 && bytesToCome + kSpaceMargin > free) {
        throw NoSpaceError(noSpaceMessage(folder, bytesToCome, free), folder);
    }
}

qint64 LocalStorage::fileSizeNow(const QString& path) {
    try {
        const auto entry =
            platform::GuardedFolder::openParentOf(path).entry(QFileInfo(path).fileName());
        return entry.kind == platform::GuardedFolder::Kind::file ? entry.size : 0;
    } catch (const platform::PlatformError&) {
        return 0; // no folder yet, or one the transfer refuses with its reason
    }
}

QCoro::Task<void> LocalStorage::truncate(QString path) {
    co_await runOnIoThread([path]() {
        try {
            meetingFolderOf(path, false).truncate(QFileInfo(path).fileName());
        } catch (const platform::PlatformError& e) {
            throw AppError(e.message());
        }
    });
}

QCoro::Task<qint64> LocalStorage::getVerifiedFileSize(QString path) {
    co_return fileSizeNow(path);
}

QCoro::Task<std::unique_ptr<StorageWriter>> LocalStorage::openWriter(QString path, qint64) {
    auto file = co_await runOnIoThread([path]() { return openArchiveFileForAppend(path); });
    co_return std::make_unique<LocalStorageWriter>(std::move(file), path);
}

LocalStorageWriter::LocalStorageWriter(std::unique_ptr<QFile> file, QString path)
    : _file(std::move(file))
    , _path(std::move(path)) {}

LocalStorageWriter::~LocalStorageWriter() = default;

QCoro::Task<void> LocalStorageWriter::writeChunkAtomic(QByteArray chunk, AppDatabase& database,
                                                       qint64 offset) {
    auto file = _file;
    if (!file) {
        throw AppError(
            QStringLiteral("The file %1 is already closed").arg(QDir::toNativeSeparators(_path)));
    }
    const qint64 length = chunk.size();
    co_await runOnIoThread([file, chunk = std::move(chunk)]() mutable {
        appendAll(*file, chunk);
        // Let go of the block before the caller hears of the write, so the
        // sender can fill it again.
        chunk = QByteArray();
    });
    co_await database.recordProgress(_path, offset + length);
}

QCoro::Task<void> LocalStorageWriter::close() {
    auto file = std::exchange(_file, nullptr);
    if (file) {
        co_await runOnIoThread([file]() { file->close(); });
    }
}

} // namespace stowline
