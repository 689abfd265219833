/*
 * Brings archive files into a bucket in two ways: S3Storage streams a download into an object
 * while it arrives, and S3CopyTarget uploads a finished local file and checks it afterwards.
 * S3Storage must be connected before openWriter(), which throws without a client; connecting also
 * sets the archive folder and prefix from which object keys are formed. Each writer shares
 * ownership of the client it was opened with, so a later reconnect does not take it away.
 * S3CopyTarget keeps one client for its whole life.
 */
#include "backup/s3_storage.h"

#include "account/secure_credential_manager.h"
#include "backup/s3_client.h"
#include "backup/s3_stream_upload.h"
#include "base/app_error.h"
#include "database/database.h"

#include <QDebug>

namespace stowline {

QString S3Destination::describe() const {
    QString prefix = location.prefix;
    while (prefix.endsWith(u'/')) {
        prefix.chop(1);
    }
    while (prefix.startsWith(u'/')) {
        prefix.remove(0, 1);
    }
    return QStringLiteral("s3://") + location.bucket +
           (prefix.isEmpty() ? QString() : QStringLiteral("/") + prefix);
}

namespace {

// Streams a download into an object; aborts the upload when dropped before
// close() completed it.
class S3StreamWriter final : public StorageWriter {
public:
    S3StreamWriter(std::shared_ptr<S3Client> client, QString key, QString progressPath)
        : _client(std::move(client))
        , _upload(std::make_unique<S3StreamUpload>(*_client, std::move(key), -1))
        , _progressPath(std::move(progressPath)) {}

    // A destructor cannot wait, so the upload is handed to a coroutine that runs on by itself.
    // This also covers a close() that threw, since _done is then still false.
    ~S3StreamWriter() override {
        if (!_done && _upload) {
            abortLater(_client, std::move(_upload));
        }
    }

    QCoro::Task<void> writeChunkAtomic(QByteArray chunk, AppDatabase& database,
                                       qint64 offset) override {
        // Computed before the move, after which the chunk's size can no longer be relied on.
        // Offset 1000 with 500 bytes records 1500, and only once write() has returned without
        // throwing.
        const qint64 end = offset + chunk.size();
        co_await _upload->write(std::move(chunk));
        co_await database.recordProgress(_progressPath, end);
    }

    QCoro::Task<void> close() override {
        co_await _upload->finish();
        _done = true;
    }

private:
    // The client and the upload stay alive until the abort has been sent.
    static QCoro::Task<void> abortLater(std::shared_ptr<S3Client> client,
                                        std::unique_ptr<S3StreamUpload> upload) {
        // Nobody awaits this task, so an exception would reach no caller; it is logged instead.
        try {
            co_await upload->abort();
        } catch (const std::exception& e) {
            qWarning().noquote() << "S3: an unfinished upload could not be aborted:"
                                 << errorText(e);
        }
        // The upload was built on a reference to the client, so it goes first.
        upload.reset();
        client.reset();
    }

    // Declared before _upload, whose initializer uses *_client; destruction in reverse order then
    // drops the upload first.
    std::shared_ptr<S3Client> _client;
    std::unique_ptr<S3StreamUpload> _upload;
    QString _progressPath;
    bool _done = false;
};

} // namespace

S3Storage::S3Storage(Clock& clock, DestinationSource source, std::chrono::milliseconds timeout)
    : FallbackStorage(timeout)
    , _clock(clock)
    , _source(std::move(source)) {}

S3Storage::~S3Storage() = default;

// Asks the source anew on each call, so changed settings take effect. Both waits come before
// connectTo(): if either throws, the former client and destination stay as they were.
QCoro::Task<void> S3Storage::connectPrimary(SecureCredentialManager& credentials) {
    if (!_source) {
        throw AppError(QStringLiteral("No S3 storage is configured for remote backup"));
    }
    S3Destination destination = co_await _source();
    const QString archive = co_await credentials.getDownloadDirectory();
    connectTo(std::move(destination), archive);
}

// The prefix is left out of the comparison because objectKeyFor() reads it from _destination,
// which is replaced in either case; a new prefix alone needs no new client.
void S3Storage::connectTo(S3Destination destination, QString archiveFolder) {
    _archiveFolder = std::move(archiveFolder);
    // The same bucket and keys keep their client (and its connections).
    if (!_client || destination.location.endpoint != _destination.location.endpoint ||
        destination.location.region != _destination.location.region ||
        destination.location.bucket != _destination.location.bucket ||
        destination.location.pathStyle != _destination.location.pathStyle ||
        destination.credentials.accessKeyId != _destination.credentials.accessKeyId ||
        destination.credentials.secretAccessKey != _destination.credentials.secretAccessKey) {
        HttpClient::Options options;
        options.connectTimeout = timeout;
        _client = std::make_shared<S3Client>(_clock, destination.location, destination.credentials,
                                             options);
    }
    _destination = std::move(destination);
}

// With prefix "/backup/" and the relative path "a/b.mp4" the key is "backup/a/b.mp4". Throws
// AppError when a segment is empty, "." or "..".
QString S3Storage::objectKeyFor(const QString& localPath) const {
    return _destination.location.objectKey(remoteTierPath(localPath, _archiveFolder));
}

QCoro::Task<std::unique_ptr<StorageWriter>> S3Storage::openWriter(QString path,
                                                                  qint64 startOffset) {
    if (!_client) {
        throw AppError(QStringLiteral("No S3 storage is connected"));
    }
    if (startOffset != 0) {
        // A streamed object cannot be appended to: the download starts over.
        throw AppError(QStringLiteral("An upload to S3 cannot continue from the middle"));
    }
    // The path is passed twice: turned into the object's key, and unchanged as the name under
    // which the database records progress.
    co_return std::make_unique<S3StreamWriter>(_client, objectKeyFor(path), path);
}

// The client is built from the member, as the parameter has been moved from; _destination must
// therefore stay declared before _client.
S3CopyTarget::S3CopyTarget(Clock& clock, S3Destination destination)
    : _destination(std::move(destination))
    , _client(std::make_shared<S3Client>(clock, _destination.location, _destination.credentials)) {}

S3CopyTarget::~S3CopyTarget() = default;

QString S3CopyTarget::objectKeyFor(const QString& relativePath) const {
    return _destination.location.objectKey(relativePath);
}

// Passes on the bytes done and drops the total. No stop token is given, so a failed upload is left
// in place for a later call with the same key to continue.
QCoro::Task<void> S3CopyTarget::upload(QString localFile, QString key, QString md5Hex,
                                       QString sha256Hex, std::function<void(qint64)> progress) {
    std::shared_ptr<S3Client> client = _client; // alive for the whole upload
    co_await client->uploadFile(localFile, key, md5Hex, sha256Hex, [progress](qint64 done, qint64) {
        if (progress) {
            progress(done);
        }
    });
}

// A shallow check: size and recorded digests, without reading the bytes back. Every status but
// Verified throws, even NoDigest, where the size did match.
QCoro::Task<void> S3CopyTarget::check(QString key, qint64 size, QString md5Hex, QString sha256Hex) {
    std::shared_ptr<S3Client> client = _client;
    const S3VerifyResult result =
        co_await client->verifyObject(key, size, md5Hex, sha256Hex, false);
    if (!result.verified()) {
        throw AppError(result.message);
    }
}

} // namespace stowline
