#pragma once

#include "backup/mirror_service.h"
#include "backup/s3_location.h"
#include "backup/storage_destination.h"
#include "net/aws_sigv4.h"

#include <QString>

#include <functional>
#include <memory>

namespace stowline {

class Clock;
class S3Client;

// An S3 destination as Settings or the command line name it, with its keys.
struct S3Destination {
    S3Location location;
    AwsCredentials credentials;
    // "s3://bucket/prefix", what the user knows it by (no keys, no host).
    QString describe() const;
};

// A bucket as the second tier: a file that does not fit in the archive
// folder is streamed into its object as it downloads, one part in memory at
// a time, with no local copy (also the command line's direct mode). An upload
// that does not finish is aborted, so no parts stay behind; the next try
// starts the object again.
class S3Storage final : public FallbackStorage {
public:
    // The destination as the settings name it now; throws, with a message
    // for the user, when S3 is not the remote tier or is not set up.
    using DestinationSource = std::function<QCoro::Task<S3Destination>()>;

    S3Storage(Clock& clock, DestinationSource source, std::chrono::milliseconds timeout);
    ~S3Storage() override;

    QCoro::Task<void> connectPrimary(SecureCredentialManager& credentials) override;
    // Connects to a destination given directly (the command line's --to).
    void connectTo(S3Destination destination, QString archiveFolder);
    bool isConnected() const { return _client != nullptr; }
    const std::shared_ptr<S3Client>& client() const { return _client; }

    // path: a local archive path; its object key is its place under the
    // archive folder, under the prefix (outside it: its last two parts).
    QCoro::Task<std::unique_ptr<StorageWriter>> openWriter(QString path,
                                                           qint64 startOffset) override;
    QString objectKeyFor(const QString& localPath) const;

private:
    Clock& _clock;
    DestinationSource _source;
    QString _archiveFolder;
    S3Destination _destination;
    std::shared_ptr<S3Client> _client;
};

// A bucket as the place of off-site copies (mirroring).
class S3CopyTarget final : public RemoteCopyTarget {
public:
    S3CopyTarget(Clock& clock, S3Destination destination);
    ~S3CopyTarget() override;

    const S3Destination& s3Destination() const { return _destination; }
    S3Client& client() { return *_client; }

    QString destination() const override { return _destination.describe(); }
    QString objectKeyFor(const QString& relativePath) const override;
    QCoro::Task<void> upload(QString localFile, QString key, QString md5Hex, QString sha256Hex,
                             std::function<void(qint64)> progress) override;
    QCoro::Task<void> check(QString key, qint64 size, QString md5Hex, QString sha256Hex) override;

private:
    S3Destination _destination;
    std::shared_ptr<S3Client> _client;
};

} // namespace stowline
