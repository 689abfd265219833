#include "backup_services.h"

#include "backup/download_manager.h"
#include "backup/local_storage.h"
#include "backup/webdav_storage.h"
#include "catalogue/zoom_api_layer.h"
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
          *webDavHttp, QString::fromUtf8(build::fallbackWebDavUrl), std::chrono::seconds(30))) {
    ZoomApiLayer* catalogue = zoom.get();
    downloads = std::make_unique<DownloadManager>(
        *http,
        [catalogue](QString meetingId, QString meetingUuid, QString fileId) {
            // The meeting instance by its uuid when the transfer knows it.
            return meetingUuid.isEmpty() ? catalogue->getDownloadUrl(meetingId, fileId)
                                         : catalogue->getDownloadUrlByUuid(meetingUuid, fileId);
        },
        credentials, *local, *fallback, database, clock);
}

BackupServices::~BackupServices() = default;

} // namespace stowline
