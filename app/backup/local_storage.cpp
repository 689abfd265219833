#include "local_storage.h"

#include "base/app_error.h"
#include "base/byte_size.h"
#include "base/io_worker.h"
#include "database/database.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace stowline {

std::unique_ptr<QFile> openForAppend(const QString& path) {
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder)) {
        throw AppError(
            QStringLiteral("Cannot create the folder %1").arg(QDir::toNativeSeparators(folder)));
    }
    auto file = std::make_unique<QFile>(path);
    if (!file->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
        throw AppError(QStringLiteral("Cannot open %1 for writing: %2")
                           .arg(QDir::toNativeSeparators(path), file->errorString()));
    }
    return file;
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
    return QStringLiteral("Not enough free space in %1: %2 needed, %3 free")
        .arg(QDir::toNativeSeparators(folder), formatByteSize(needed, 1),
             formatByteSize(std::max<qint64>(free, 0), 1));
}

QCoro::Task<void> LocalStorage::prepareFolder(QString path) {
    co_await runOnIoThread([path]() {
        const QString folder = QFileInfo(path).absolutePath();
        std::error_code error;
        std::filesystem::create_directories(std::filesystem::path(folder.toStdU16String()), error);
        if (error || !QFileInfo(folder).isDir()) {
            const QString cause =
                error ? QString::fromLocal8Bit(error.message()) : QStringLiteral("Not a folder");
            throw AppError(QStringLiteral("Cannot create the folder %1: %2")
                               .arg(QDir::toNativeSeparators(folder), cause));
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
    const QFileInfo info(path);
    return info.exists() && info.isFile() ? info.size() : 0;
}

QCoro::Task<qint64> LocalStorage::getVerifiedFileSize(QString path) {
    co_return fileSizeNow(path);
}

QCoro::Task<std::unique_ptr<StorageWriter>> LocalStorage::openWriter(QString path, qint64) {
    auto file = co_await runOnIoThread([path]() { return openForAppend(path); });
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
