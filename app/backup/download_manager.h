#pragma once

#include "engine/deferred.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>

namespace stowline {

class AppDatabase;
class Clock;
class HttpClient;
class LocalStorage;
class SecureCredentialManager;
class WebDavStorage;

// Backs up one recording file to a local path: registers it in the downloads
// table, asks Zoom for a fresh download URL, streams the body into a storage
// writer, resumes from the bytes on disk and retries with waits. The table is
// the only result.
class DownloadManager : public QObject {
public:
    static constexpr int kAttempts = 3;
    static constexpr int kUrlLookups = 5;
    // The longest wait a "Retry-After" may ask of one URL lookup.
    static constexpr qint64 kMaxRetryAfterMs = 120 * 1000;
    static constexpr std::chrono::seconds kReceiveTimeout{30};
    static constexpr qint64 kChunkBytes = 2 * 1024 * 1024;

    // The download URL of a file (the catalogue client's look-up).
    using UrlLookup =
        std::function<QCoro::Task<QString>(QString meetingId, QString meetingUuid, QString fileId)>;
    // Renews the Zoom token (the sign-in service's renewal).
    using TokenRefresh = std::function<QCoro::Task<bool>()>;

    DownloadManager(HttpClient& http, UrlLookup urlLookup, TokenRefresh refreshTokens,
                    SecureCredentialManager& credentials, LocalStorage& local,
                    WebDavStorage& fallback, AppDatabase& database, Clock& clock,
                    QObject* parent = nullptr);
    ~DownloadManager() override;

    // Completes when the row is "completed" or "failed". A call for a path
    // whose transfer is running joins that transfer instead of writing too.
    QCoro::Task<void> downloadRecording(QString meetingId, QString fileId, QString localPath,
                                        qint64 totalSize, QString meetingUuid = {});

    // The file's URL, backing off on 429 and 401; throws "Max retry attempts
    // reached for Zoom API." after the fifth refusal.
    QCoro::Task<QString> _getUrlWithBackoff(QString meetingId, QString fileId, QString meetingUuid);

    bool isRunning(const QString& localPath) const { return _running.contains(localPath); }

private:
    QCoro::Task<void> _transfer(QString meetingId, QString fileId, QString localPath,
                                qint64 totalSize, QString meetingUuid);

    HttpClient& _http;
    UrlLookup _urlLookup;
    TokenRefresh _refreshTokens;
    SecureCredentialManager& _credentials;
    LocalStorage& _local;
    WebDavStorage& _fallback;
    AppDatabase& _database;
    Clock& _clock;
    // Transfers under way, by local path, with the calls waiting for them.
    QHash<QString, QList<engine::Deferred<bool>>> _running;
};

} // namespace stowline
