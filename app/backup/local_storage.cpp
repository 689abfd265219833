#include "local_storage.h"

#include "base/app_error.h"
#include "base/io_worker.h"
#include "database/database.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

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
        const qint64 n =
            file.write(data.constData() + done, std::min<qint64>(data.size() - done, kWritePiece));
        if (n <= 0) {
            throw AppError(QStringLiteral("Cannot write to %1: %2")
                               .arg(QDir::toNativeSeparators(file.fileName()), file.errorString()));
        }
        done += n;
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
