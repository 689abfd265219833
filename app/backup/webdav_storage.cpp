/*
 * Keeps archive files on a WebDAV server by collecting each one in a local staging file and
 * uploading it whole. connect or connectPrimary has to succeed first, as it builds the client that
 * verify and openWriter need and that every writer shares. A writer is prepared by initialise,
 * which on a resume first downloads the remote copy; it then appends chunks in order and records
 * progress after each, and its close sends the result to the server.
 */
#include "webdav_storage.h"

#include "account/secure_credential_manager.h"
#include "backup/local_storage.h"
#include "backup/webdav_client.h"
#include "base/app_error.h"
#include "base/io_worker.h"
#include "database/database.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

namespace stowline {

WebDavStorage::WebDavStorage(HttpClient& http, QString baseUrl, std::chrono::milliseconds timeout)
    : FallbackStorage(timeout)
    , _http(http)
    , _baseUrl(std::move(baseUrl)) {}

WebDavStorage::~WebDavStorage() = default;

QCoro::Task<void> WebDavStorage::connect(SecureCredentialManager& credentials) {
    const auto stored = co_await credentials.getCredentials(_baseUrl);
    if (!stored) {
        throw AppError(QStringLiteral("No credentials found for ") + _baseUrl);
    }
    // Replaces any earlier client; writers already open keep theirs through their own shared
    // pointer.
    _client =
        std::make_shared<WebDavClient>(_http, QUrl(_baseUrl), stored->value(QStringLiteral("user")),
                                       stored->value(QStringLiteral("pass")), timeout);
}

QCoro::Task<void> WebDavStorage::verify() {
    if (!_client) {
        throw AppError(QStringLiteral("The WebDAV destination is not connected"));
    }
    // A reference of its own keeps the client alive during the wait, even if a new connect
    // replaces the member meanwhile.
    const std::shared_ptr<WebDavClient> client = _client;
    co_await client->checkConnection();
}

bool WebDavStorage::usesBasicAuth() const {
    return _client && _client->usesBasicAuth();
}

QCoro::Task<void> WebDavStorage::connectPrimary(SecureCredentialManager& credentials) {
    const auto enabled = co_await credentials.readPlain(kEnabledKey);
    if (enabled.value_or(QString()) == QLatin1String("false")) {
        throw AppError(QStringLiteral("Remote backup to WebDAV is switched off in Settings"));
    }
    const auto url = co_await credentials.readPlain(kPrimaryUrlKey);
    const QString address = url.value_or(QString()).trimmed();
    const QUrl parsed(address);
    // A valid QUrl may still lack a scheme, as "nas/dav" does, so http or https is asked for
    // explicitly.
    if (address.isEmpty() || !parsed.isValid() ||
        (parsed.scheme() != QLatin1String("http") && parsed.scheme() != QLatin1String("https"))) {
        throw AppError(QStringLiteral("No WebDAV server is configured for remote backup"));
    }
    const auto stored = co_await credentials.getCredentials(kPrimaryId);
    if (!stored) {
        throw AppError(QStringLiteral("No credentials found for ") + address);
    }
    // The members change only after all checks have passed and the last wait is over, so a failed
    // call leaves the earlier connection as it was.
    _archiveFolder = co_await credentials.getDownloadDirectory();
    _baseUrl = address;
    _client = std::make_shared<WebDavClient>(_http, parsed, stored->value(QStringLiteral("user")),
                                             stored->value(QStringLiteral("pass")), timeout);
}

QString WebDavStorage::remotePathFor(const QString& localPath) const {
    return remoteTierPath(localPath, _archiveFolder);
}

QCoro::Task<std::unique_ptr<StorageWriter>> WebDavStorage::openWriter(QString path,
                                                                      qint64 startOffset) {
    if (!_client) {
        throw AppError(QStringLiteral("The WebDAV client is not initialised"));
    }
    // The constructor cannot wait, so the staging file is prepared in a second step, and the
    // caller gets the writer only once that has succeeded. If it throws, the writer and its
    // staging folder go together.
    auto writer =
        std::make_unique<WebDavFallbackWriter>(_client, path, remotePathFor(path), startOffset);
    co_await writer->initialise();
    co_return writer;
}

WebDavFallbackWriter::WebDavFallbackWriter(std::shared_ptr<WebDavClient> client,
                                           QString progressPath, QString remotePath,
                                           qint64 startOffset)
    : _client(std::move(client))
    , _progressPath(std::move(progressPath))
    , remotePath_(std::move(remotePath))
    , _startOffset(startOffset) {}

// Dropping a writer without close() uploads nothing.
WebDavFallbackWriter::~WebDavFallbackWriter() {
    // The staging folder goes with the writer; the file may still be open
    // on the I/O thread's last task, which holds its own reference.
    if (_raf) {
        _raf->close();
    }
}

QCoro::Task<void> WebDavFallbackWriter::initialise() {
    // The temporary folder is shared with other users: stage in a folder of
    // this transfer's own (mkdtemp: random name, 0700), in a file created
    // here and nowhere else (O_EXCL, 0600; a link placed there is refused).
    const qsizetype cut = remotePath_.lastIndexOf(QLatin1Char('/'));
    // Only the last segment names the staging file: "a/b/x.mp4" is staged as "x.mp4". A path
    // ending in "/" leaves no name, and "staged" is used below.
    const QString name = cut >= 0 ? remotePath_.mid(cut + 1) : remotePath_;
    _stagingDir = std::make_unique<QTemporaryDir>(QDir::tempPath() +
                                                  QStringLiteral("/stowline-staging-XXXXXX"));
    if (!_stagingDir->isValid()) {
        throw AppError(QStringLiteral("Cannot create a staging folder: ") +
                       _stagingDir->errorString());
    }
    _staging = _stagingDir->filePath(name.isEmpty() ? QStringLiteral("staged") : name);
    {
        // The inner scope closes this handle before the file is opened again, by readFile or for
        // appending.
        QFile created(_staging);
        if (!created.open(QIODevice::WriteOnly | QIODevice::NewOnly,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
            throw AppError(QStringLiteral("Cannot create the staging file: ") +
                           created.errorString());
        }
    }
    // Starting from 0 needs nothing from the server: the staging file is still empty, and the
    // later upload sends the whole file. Resuming from 5000 when the server holds 4096 bytes ends
    // in the error below.
    if (_startOffset > 0) {
        const qint64 staged = co_await _client->readFile(remotePath_, _staging);
        // Chunks continue at startOffset: a remote copy of another length
        // would make a corrupt file.
        if (staged != _startOffset) {
            QFile::remove(_staging);
            throw AppError(
                QStringLiteral("The remote copy holds %1 bytes, not the %2 to resume from")
                    .arg(staged)
                    .arg(_startOffset));
        }
    }
    const QString staging = _staging;
    // Opened for appending, so that new chunks follow the bytes fetched for a resume.
    _raf = co_await runOnIoThread(
        [staging]() { return std::shared_ptr<QFile>(openForAppend(staging)); });
}

QCoro::Task<void> WebDavFallbackWriter::writeChunkAtomic(QByteArray chunk, AppDatabase& database,
                                                         qint64 offset) {
    // This copy keeps the file object alive while the I/O task runs, even if close() clears the
    // member. The offset does not position the write: chunks go to the end of the file, so they
    // must arrive in order.
    auto file = _raf;
    if (!file) {
        throw AppError(QStringLiteral("The staging file is not open"));
    }
    // Read before the chunk is moved into the task, as its size cannot be relied on afterwards.
    const qint64 length = chunk.size();
    co_await runOnIoThread([file, chunk = std::move(chunk)]() { appendAll(*file, chunk); });
    // Recorded only once the append has finished, so the row does not run ahead of the staging
    // file. A chunk of 1024 bytes at offset 4096 records 5120.
    co_await database.recordProgress(_progressPath, offset + length);
}

QCoro::Task<void> WebDavFallbackWriter::close() {
    // Cleared before the wait, so a later chunk is refused instead of being written to a closing
    // file. Closing comes before the upload because it flushes what QFile still buffers, and the
    // upload reads the file by its path.
    if (auto file = std::exchange(_raf, nullptr)) {
        co_await runOnIoThread([file]() { file->close(); });
    }
    co_await _client->uploadFile(_staging, remotePath_);
    QFile::remove(_staging);
}

} // namespace stowline
