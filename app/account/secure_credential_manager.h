#pragma once

#include "base/string_map.h"

#include <QCoroTask>
#include <QString>

#include <memory>
#include <optional>

namespace stowline::engine {
class MethodChannel;
}
namespace stowline::platform {
class SecureKeyValueStore;
class PlatformFolders;
} // namespace stowline::platform

namespace stowline {

class Clock;

// The one store of the Zoom tokens, the Zoom app credentials, the archive
// folder and the WebDAV credentials. Secrets are protected a second time through
// the host's "stowline/dpapi" channel and kept as Base64; when protection is not
// available they are kept as they are (the store itself still seals them).
// Nothing is cached: every call reads or writes the store. Saving a sign-in
// (its tokens, or the client credentials a sign-in starts with) is the user
// signing in again: a store whose key the keyring no longer holds is then
// kept aside and a new one begun (SecureKeyValueStore::startOverIfKeyMissing);
// nothing else ever replaces the store's key.
class SecureCredentialManager {
public:
    static inline const QString kAccessToken = QStringLiteral("zoom_access_token");
    static inline const QString kRefreshToken = QStringLiteral("zoom_refresh_token");
    static inline const QString kTokenExpiry = QStringLiteral("zoom_token_expiry");
    static inline const QString kIsS2S = QStringLiteral("zoom_is_s2s");
    static inline const QString kClientId = QStringLiteral("zoom_client_id");
    static inline const QString kClientSecret = QStringLiteral("zoom_client_secret");
    static inline const QString kAccountId = QStringLiteral("zoom_account_id");
    static inline const QString kDownloadDirectory = QStringLiteral("zoom_download_directory");

    // A token counts as expired this long before its stated end.
    static constexpr qint64 kExpiryMarginMs = 60'000;

    SecureCredentialManager(std::shared_ptr<platform::SecureKeyValueStore> store,
                            engine::MethodChannel* dpapi, const platform::PlatformFolders& folders,
                            Clock& clock);

    QCoro::Task<void> saveZoomTokens(QString accessToken, QString clientId, QString clientSecret,
                                     qint64 expiresInSeconds, bool isS2S,
                                     std::optional<QString> refreshToken = std::nullopt,
                                     std::optional<QString> accountId = std::nullopt);
    // Keys, in order: access_token, refresh_token, expiry, is_s2s, client_id,
    // client_secret, account_id. Nothing when no access token is stored.
    QCoro::Task<std::optional<StringMap>> getZoomTokens();
    QCoro::Task<std::optional<QString>> getValidAccessToken();
    QCoro::Task<void> clearZoomTokens();

    QCoro::Task<void> saveClientCredentials(QString clientId, QString clientSecret,
                                            std::optional<QString> accountId = std::nullopt);
    // Keys client_id, client_secret, account_id; "" for what is not stored.
    QCoro::Task<StringMap> getSavedClientCredentials();

    QCoro::Task<bool> hasConfiguredDownloadDirectory();
    QCoro::Task<QString> getDownloadDirectory();
    QString getDefaultDownloadDirectory() const;
    QCoro::Task<void> saveDownloadDirectory(QString path);

    QCoro::Task<void> saveCredentials(QString id, QString user, QString password);
    // Keys user and pass; nothing unless both are stored.
    QCoro::Task<std::optional<StringMap>> getCredentials(QString id);

    // Generic access for the few plain settings other screens keep here.
    QCoro::Task<std::optional<QString>> readPlain(QString key);
    QCoro::Task<void> writePlain(QString key, QString value);

private:
    QCoro::Task<QString> _encrypt(QString text);
    QCoro::Task<std::optional<QString>> _decrypt(std::optional<QString> stored);
    QCoro::Task<std::optional<QString>> _readProtected(QString key);
    QCoro::Task<void> _writeProtected(QString key, QString value);

    std::shared_ptr<platform::SecureKeyValueStore> _store;
    engine::MethodChannel* _dpapi;
    const platform::PlatformFolders& _folders;
    Clock& _clock;
};

} // namespace stowline
