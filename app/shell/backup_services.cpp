/*
 * Builds the transfer services and wires them to one another with callbacks. A download gets its
 * URL from the catalogue client through one lambda, and its completed row goes to the mirror
 * through another. The mirror and the audit's check both ask the remote tier for its current
 * target and turn a local path into one relative to the archive folder, so both look for a copy
 * under the same name.
 */
#include "backup_services.h"

#include "account/secure_credential_manager.h"
#include "backup/download_manager.h"
#include "backup/local_storage.h"
#include "backup/mirror_service.h"
#include "backup/remote_tier.h"
#include "backup/webdav_storage.h"
#include "catalogue/zoom_api_layer.h"
#include "database/database.h"
#include "net/http_client.h"
#include "stowline/build_config.h"

#include <QUrl>

namespace stowline {

BackupServices::BackupServices(SecureCredentialManager& credentials, AuthService& auth,
                               AppDatabase& database, Clock& clock, Clock* waitClock)
    : http(std::make_unique<HttpClient>(clock))
    , webDavHttp(std::make_unique<HttpClient>(clock))
    , zoom(std::make_unique<ZoomApiLayer>(*http, auth, credentials, clock, QUrl(), waitClock))
    , local(std::make_unique<LocalStorage>())
    , fallback(std::make_unique<WebDavStorage>(
          *webDavHttp, QString::fromUtf8(build::fallbackWebDavUrl), std::chrono::seconds(30)))
    , remoteTier(
          std::make_unique<RemoteTier>(clock, credentials, *fallback, std::chrono::seconds(30)))
    , _credentials(credentials) {
    // The lambdas capture the pointees, not this object. Members are destroyed in reverse order,
    // so the catalogue client outlives the download manager that calls it.
    ZoomApiLayer* catalogue = zoom.get();
    downloads = std::make_unique<DownloadManager>(
        *http,
        [catalogue](QString meetingId, QString meetingUuid, QString fileId) {
            // The meeting instance by its uuid when the transfer knows it.
            return meetingUuid.isEmpty() ? catalogue->getDownloadUrl(meetingId, fileId)
                                         : catalogue->getDownloadUrlByUuid(meetingUuid, fileId);
        },
        credentials, *local, *remoteTier, database, clock);
    RemoteTier* tier = remoteTier.get();
    SecureCredentialManager* store = &credentials;
    // Target and archive folder are looked up on each call, so a changed setting needs no rebuilt
    // mirror.
    mirror = std::make_unique<MirrorService>(
        database, [tier]() { return tier->mirrorTarget(); },
        [store](QString localPath) -> QCoro::Task<QString> {
            co_return pathUnderArchive(localPath, co_await store->getDownloadDirectory());
        });
    MirrorService* copies = mirror.get();
    downloads->setOnCompleted([copies](const Download& row) { copies->copy(row); });
}

namespace {
QCoro::Task<RemoteCopyCheck> offsiteCheck(RemoteTier* tier, SecureCredentialManager* store) {
    const std::shared_ptr<RemoteCopyTarget> target = co_await tier->mirrorTarget();
    if (!target) {
        co_return RemoteCopyCheck();
    }
    const QString archive = co_await store->getDownloadDirectory();
    // Target and folder are fixed here for every file this check is asked about, and the shared
    // pointer keeps the target alive as long as the check exists.
    co_return [target, archive](QString localPath, qint64 size, QString md5,
                                QString sha256) -> QCoro::Task<QString> {
        return checkOffsiteCopy(target, pathUnderArchive(localPath, archive), size, md5, sha256);
    };
}
} // namespace

CleanupReportService::RemoteCheckSource BackupServices::remoteCheckSource() const {
    RemoteTier* tier = remoteTier.get();
    SecureCredentialManager* store = &_credentials;
    return [tier, store]() { return offsiteCheck(tier, store); };
}

// Defined here because the unique_ptr members need complete types to delete, and the header only
// forward-declares them.
BackupServices::~BackupServices() = default;

} // namespace stowline
