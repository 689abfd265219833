#pragma once

#include "backup/storage_destination.h"

#include <QString>

class QFile;

namespace stowline {

// The local disk: the primary destination and the source of resume offsets.
class LocalStorage final : public StorageDestination {
public:
    LocalStorage()
        : StorageDestination(std::chrono::seconds(30)) {}

    // The length of the file at path, or 0 when there is none.
    QCoro::Task<qint64> getVerifiedFileSize(QString path);
    static qint64 fileSizeNow(const QString& path);

    // Creates missing folders and opens path for appending.
    QCoro::Task<std::unique_ptr<StorageWriter>> openWriter(QString path,
                                                           qint64 startOffset) override;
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

// Opens (creating folders) a file for appending; throws AppError with the
// file system's reason. Runs on any thread.
std::unique_ptr<QFile> openForAppend(const QString& path);
// Appends data completely or throws AppError.
void appendAll(QFile& file, const QByteArray& data);

} // namespace stowline
