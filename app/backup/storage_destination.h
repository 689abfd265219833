#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include <chrono>
#include <memory>

namespace stowline {

class AppDatabase;

// Writes one recording file, chunk by chunk, as its body arrives.
class StorageWriter {
public:
    virtual ~StorageWriter() = default;
    // Appends the whole chunk, then records offset + chunk length as the row's
    // progress: a chunk is written before it is counted.
    virtual QCoro::Task<void> writeChunkAtomic(QByteArray chunk, AppDatabase& database,
                                               qint64 offset) = 0;
    virtual QCoro::Task<void> close() = 0;
};

// Where the bytes of a recording file go while it downloads.
class StorageDestination {
public:
    explicit StorageDestination(std::chrono::milliseconds timeout)
        : timeout(timeout) {}
    virtual ~StorageDestination() = default;

    // A writer positioned after the bytes that already exist at path.
    virtual QCoro::Task<std::unique_ptr<StorageWriter>> openWriter(QString path,
                                                                   qint64 startOffset) = 0;

    std::chrono::milliseconds timeout;
};

} // namespace stowline
