#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include <chrono>
#include <memory>

namespace stowline {

class AppDatabase;
class SecureCredentialManager;

// A "/"-separated path of a local file under the archive folder; empty
// when it lies outside.
QString pathUnderArchive(const QString& localPath, const QString& archiveFolder);

// Where a remote tier keeps a local file: its place under the archive folder,
// or, outside it (the folder moved since the file was queued), its meeting
// folder and file name.
QString remoteTierPath(const QString& localPath, const QString& archiveFolder);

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

// The second tier: it takes a file that does not fit in the archive folder.
// Its server, keys and switch are read from the settings each time it is
// connected, so a change in Settings applies to the next file.
class FallbackStorage : public StorageDestination {
public:
    using StorageDestination::StorageDestination;
    // Throws, with a message for the user, when the tier is off, not set up,
    // or its keys are missing.
    virtual QCoro::Task<void> connectPrimary(SecureCredentialManager& credentials) = 0;
};

} // namespace stowline
