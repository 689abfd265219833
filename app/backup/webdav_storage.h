#pragma once

#include "backup/storage_destination.h"

#include <QString>

#include <memory>

class QFile;
class QTemporaryDir;

namespace stowline {

class HttpClient;
class SecureCredentialManager;
class WebDavClient;

// A WebDAV server as the second-tier destination. A writer stages the file in
// a private folder under the temporary folder and uploads it whole when it is
// closed.
class WebDavStorage final : public FallbackStorage {
public:
    // The fixed id under which the settings keep the primary server: the
    // credentials under this id, the address under kPrimaryUrlKey.
    static inline const QString kPrimaryId = QStringLiteral("webdav_primary");
    static inline const QString kPrimaryUrlKey = QStringLiteral("webdav_primary_url");
    // "false" when the user switched the remote tier off (absent: on).
    static inline const QString kEnabledKey = QStringLiteral("webdav_enabled");

    WebDavStorage(HttpClient& http, QString baseUrl, std::chrono::milliseconds timeout);
    ~WebDavStorage() override;

    const QString& baseUrl() const { return _baseUrl; }
    bool isConnected() const { return _client != nullptr; }

    // Takes the credentials stored under baseUrl; sends nothing.
    QCoro::Task<void> connect(SecureCredentialManager& credentials);
    // Takes the primary server's address and credentials from the settings,
    // and the archive folder that remote paths are made relative to.
    QCoro::Task<void> connectPrimary(SecureCredentialManager& credentials) override;
    // Asks the connected server for the base folder; throws when that fails.
    QCoro::Task<void> verify();
    // After verify(): whether the server asked for Basic authentication.
    bool usesBasicAuth() const;

    // path: a local archive path; it is stored on the server relative to the
    // archive folder, with "/" separators.
    QCoro::Task<std::unique_ptr<StorageWriter>> openWriter(QString path,
                                                           qint64 startOffset) override;

    QString remotePathFor(const QString& localPath) const;

private:
    HttpClient& _http;
    QString _baseUrl;
    QString _archiveFolder;
    std::shared_ptr<WebDavClient> _client;
};

class WebDavFallbackWriter final : public StorageWriter {
public:
    WebDavFallbackWriter(std::shared_ptr<WebDavClient> client, QString progressPath,
                         QString remotePath, qint64 startOffset);
    ~WebDavFallbackWriter() override;

    // Fills the staging file with the remote bytes when resuming, then opens it.
    QCoro::Task<void> initialise();
    QCoro::Task<void> writeChunkAtomic(QByteArray chunk, AppDatabase& database,
                                       qint64 offset) override;
    // Uploads the staging file and deletes it; after a failed upload it stays
    // until the writer goes.
    QCoro::Task<void> close() override;

    const QString& remotePath() const { return remotePath_; }
    const QString& localStagingFile() const { return _staging; }

private:
    std::shared_ptr<WebDavClient> _client;
    QString _progressPath;
    QString remotePath_;
    // A private folder (0700, random name) of this writer's own, removed
    // with the writer; the staging file in it is created 0600, exclusively.
    std::unique_ptr<QTemporaryDir> _stagingDir;
    QString _staging;
    qint64 _startOffset;
    std::shared_ptr<QFile> _raf;
};

} // namespace stowline
