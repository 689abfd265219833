#pragma once

#include "audit/cleanup_report_service.h"

#include <memory>

namespace stowline {

class AppDatabase;
class AuthService;
class Clock;
class DownloadManager;
class HttpClient;
class LocalStorage;
class MirrorService;
class RemoteTier;
class SecureCredentialManager;
class WebDavStorage;
class ZoomApiLayer;

// The services of the catalogue and the transfers, made one way for the
// desktop app and the command line: one HTTP client for Zoom (the catalogue
// client adds the bearer token and the renewal on a 401 to it, for requests to
// Zoom's API host) and one of its own for the WebDAV server, so its Basic or
// Digest sign-in and its refusals never meet Zoom's token; the catalogue
// client; the storage tiers (the archive folder, and the remote tier as the
// settings choose it: WebDAV or an S3 bucket, each with a client of its own);
// the download manager, which looks a file's URL up by its meeting instance
// when it knows the uuid; the mirror, which keeps an off-site copy of each
// completed file when a bucket is chosen for that.
struct BackupServices {
    // `waitClock`: the listing's own waits (back-off, pacing); null: `clock`.
    BackupServices(SecureCredentialManager& credentials, AuthService& auth, AppDatabase& database,
                   Clock& clock, Clock* waitClock = nullptr);
    ~BackupServices();
    BackupServices(const BackupServices&) = delete;
    BackupServices& operator=(const BackupServices&) = delete;

    std::unique_ptr<HttpClient> http;
    std::unique_ptr<HttpClient> webDavHttp;
    std::unique_ptr<ZoomApiLayer> zoom;
    std::unique_ptr<LocalStorage> local;
    std::unique_ptr<WebDavStorage> fallback;
    std::unique_ptr<RemoteTier> remoteTier;
    std::unique_ptr<DownloadManager> downloads;
    std::unique_ptr<MirrorService> mirror;

    // For the audit: the check of each file's off-site copy while a bucket
    // keeps them (asked at the start of each report), none otherwise.
    CleanupReportService::RemoteCheckSource remoteCheckSource() const;

private:
    SecureCredentialManager& _credentials;
};

} // namespace stowline
