/*
 * Keeps Zoom tokens, client credentials, the download directory and other values as text in a
 * key-value store. Sensitive values pass through _writeProtected and _readProtected, which use the
 * host's protectData and unprotectData calls when a channel is given; a key written through one
 * must be read through the other. The expiry, the server-to-server flag and the directory are
 * stored plainly. A token set is spread over several keys, and the access token decides whether
 * there is a set at all.
 */
#include "secure_credential_manager.h"

#include "base/clock.h"
#include "engine/method_channel.h"
#include "platform/platform_folders.h"
#include "platform/secure_store.h"

#include <QStringDecoder>

namespace stowline {

// `dpapi` may be null; values are then written and read back unchanged.
SecureCredentialManager::SecureCredentialManager(
    std::shared_ptr<platform::SecureKeyValueStore> store, engine::MethodChannel* dpapi,
    const platform::PlatformFolders& folders, Clock& clock)
    : _store(std::move(store))
    , _dpapi(dpapi)
    , _folders(folders)
    , _clock(clock) {}

// Returns base64 of the protected bytes, or the text itself when there is no channel, the call
// fails or the reply is not bytes. Nothing in the result marks which it is, so _decrypt has to
// find out.
QCoro::Task<QString> SecureCredentialManager::_encrypt(QString text) {
    if (_dpapi) {
        try {
            const auto reply = co_await _dpapi->invokeMethod(QStringLiteral("protectData"),
                                                             engine::EncodableValue(text.toUtf8()));
            if (const auto* bytes = reply.getIf<QByteArray>()) {
                // Protected bytes need not be valid text, and the store takes a string, hence
                // base64.
                co_return QString::fromLatin1(bytes->toBase64());
            }
        } catch (const engine::MethodChannelError&) {
            // Protection unavailable: the value is kept as it is.
        }
    }
    co_return text;
}

// Undoes _encrypt and also accepts values stored unprotected: whenever a step shows that the text
// is not a protected value, the stored text is returned as it is. Nullopt stays nullopt.
QCoro::Task<std::optional<QString>>
SecureCredentialManager::_decrypt(std::optional<QString> stored) {
    if (!stored) {
        co_return std::nullopt;
    }
    if (!_dpapi) {
        co_return stored;
    }
    // Aborting on errors is what tells plain text apart: "my-value" has a '-', which is outside
    // the standard alphabet, and is returned unchanged. A lenient decoder would skip the character
    // and go on.
    const auto decoded =
        QByteArray::fromBase64Encoding(stored->toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (decoded.decodingStatus != QByteArray::Base64DecodingStatus::Ok) {
        co_return stored;
    }
    // Plain text that happens to be valid base64, such as "abcd", gets this far and is returned
    // unchanged if the host rejects it with a MethodChannelError.
    try {
        const auto reply = co_await _dpapi->invokeMethod(QStringLiteral("unprotectData"),
                                                         engine::EncodableValue(decoded.decoded));
        if (const auto* bytes = reply.getIf<QByteArray>()) {
            // Stateless makes a sequence cut off at the end an error instead of input kept for a
            // next call. The decoder converts only on assignment to a QString, so hasError must be
            // asked after that, and `auto` for `text` would break the check.
            QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
            QString text = utf8(*bytes);
            if (!utf8.hasError()) {
                co_return text;
            }
        }
    } catch (const engine::MethodChannelError&) {
    }
    co_return stored;
}

QCoro::Task<std::optional<QString>> SecureCredentialManager::_readProtected(QString key) {
    co_return co_await _decrypt(co_await _store->read(key));
}

QCoro::Task<void> SecureCredentialManager::_writeProtected(QString key, QString value) {
    co_await _store->write(key, co_await _encrypt(value));
}

QCoro::Task<void> SecureCredentialManager::saveZoomTokens(QString accessToken, QString clientId,
                                                          QString clientSecret,
                                                          qint64 expiresInSeconds, bool isS2S,
                                                          std::optional<QString> refreshToken,
                                                          std::optional<QString> accountId) {
    // Read before the writes, so the time they take does not push the expiry later. A start of
    // 1'000'000 ms with 3600 seconds gives 4'600'000.
    const qint64 start = _clock.nowMs();
    co_await _store->startOverIfKeyMissing();
    co_await _writeProtected(kAccessToken, accessToken);
    // Nullopt leaves the entry of an earlier set in place; it does not remove it. The account id
    // below works the same way.
    if (refreshToken) {
        co_await _writeProtected(kRefreshToken, *refreshToken);
    }
    co_await _store->write(kTokenExpiry, QString::number(start + expiresInSeconds * 1000));
    co_await _store->write(kIsS2S, isS2S ? QStringLiteral("true") : QStringLiteral("false"));
    co_await _writeProtected(kClientId, clientId);
    co_await _writeProtected(kClientSecret, clientSecret);
    if (accountId) {
        co_await _writeProtected(kAccountId, *accountId);
    }
}

// Nullopt only when the access token is missing. Other missing entries get defaults: empty text,
// "false" for the flag, and "0" for the expiry, which getValidAccessToken treats as long past.
QCoro::Task<std::optional<StringMap>> SecureCredentialManager::getZoomTokens() {
    const auto access = co_await _readProtected(kAccessToken);
    const auto isS2S = co_await _store->read(kIsS2S);
    if (!access) {
        co_return std::nullopt;
    }
    const auto refresh = co_await _readProtected(kRefreshToken);
    const auto expiry = co_await _store->read(kTokenExpiry);
    const auto clientId = co_await _readProtected(kClientId);
    const auto clientSecret = co_await _readProtected(kClientSecret);
    const auto accountId = co_await _readProtected(kAccountId);
    co_return StringMap{
        {QStringLiteral("access_token"), *access},
        {QStringLiteral("refresh_token"), refresh.value_or(QString())},
        {QStringLiteral("expiry"), expiry.value_or(QStringLiteral("0"))},
        {QStringLiteral("is_s2s"), isS2S.value_or(QStringLiteral("false"))},
        {QStringLiteral("client_id"), clientId.value_or(QString())},
        {QStringLiteral("client_secret"), clientSecret.value_or(QString())},
        {QStringLiteral("account_id"), accountId.value_or(QString())},
    };
}

// Gives nullopt both for no token and for one that is expired or about to be. It does not renew;
// that is for the caller to start.
QCoro::Task<std::optional<QString>> SecureCredentialManager::getValidAccessToken() {
    const auto tokens = co_await getZoomTokens();
    if (!tokens) {
        co_return std::nullopt;
    }
    bool ok = false;
    qint64 expiry = tokens->value(QStringLiteral("expiry")).toLongLong(&ok);
    if (!ok) {
        expiry = 0;
    }
    // The margin makes a token count as expired early, so that it does not run out while a request
    // is under way. With a margin of 1'000 ms, an expiry of 10'000 would be valid up to and
    // including 9'000.
    if (_clock.nowMs() <= expiry - kExpiryMarginMs) {
        co_return tokens->value(QStringLiteral("access_token"));
    }
    co_return std::nullopt;
}

// Client id, secret, account id and the server-to-server flag stay. Without an access token
// getZoomTokens gives nullopt, so a renewal returns false until the next sign-in. AuthService's
// count is not moved here; tokensCleared does that.
QCoro::Task<void> SecureCredentialManager::clearZoomTokens() {
    co_await _store->remove(kAccessToken);
    co_await _store->remove(kRefreshToken);
    co_await _store->remove(kTokenExpiry);
}

QCoro::Task<void> SecureCredentialManager::saveClientCredentials(QString clientId,
                                                                 QString clientSecret,
                                                                 std::optional<QString> accountId) {
    co_await _store->startOverIfKeyMissing();
    co_await _writeProtected(kClientId, clientId);
    co_await _writeProtected(kClientSecret, clientSecret);
    // An empty account id is ignored and leaves the stored one, whereas saveZoomTokens writes
    // whatever it is given.
    if (accountId && !accountId->isEmpty()) {
        co_await _writeProtected(kAccountId, *accountId);
    }
}

// Credentials never saved come back as empty strings, so the map has all three keys in every case.
QCoro::Task<StringMap> SecureCredentialManager::getSavedClientCredentials() {
    const auto clientId = co_await _readProtected(kClientId);
    const auto clientSecret = co_await _readProtected(kClientSecret);
    const auto accountId = co_await _readProtected(kAccountId);
    co_return StringMap{
        {QStringLiteral("client_id"), clientId.value_or(QString())},
        {QStringLiteral("client_secret"), clientSecret.value_or(QString())},
        {QStringLiteral("account_id"), accountId.value_or(QString())},
    };
}

QCoro::Task<bool> SecureCredentialManager::hasConfiguredDownloadDirectory() {
    const auto stored = co_await _store->read(kDownloadDirectory);
    // A path of blanks counts as not configured, the same rule by which getDownloadDirectory falls
    // back to the default.
    co_return stored && !stored->trimmed().isEmpty();
}

QCoro::Task<QString> SecureCredentialManager::getDownloadDirectory() {
    const auto stored = co_await _store->read(kDownloadDirectory);
    if (stored && !stored->trimmed().isEmpty()) {
        co_return stored->trimmed();
    }
    co_return getDefaultDownloadDirectory();
}

QString SecureCredentialManager::getDefaultDownloadDirectory() const {
    return _folders.defaultArchiveFolder();
}

QCoro::Task<void> SecureCredentialManager::saveDownloadDirectory(QString path) {
    co_await _store->write(kDownloadDirectory, path);
}

QCoro::Task<void> SecureCredentialManager::saveCredentials(QString id, QString user,
                                                           QString password) {
    // The id is the prefix of both keys: "nas" is stored under "nas_user" and "nas_pass". A reader
    // must use the same id.
    co_await _writeProtected(id + QStringLiteral("_user"), user);
    co_await _writeProtected(id + QStringLiteral("_pass"), password);
}

QCoro::Task<std::optional<StringMap>> SecureCredentialManager::getCredentials(QString id) {
    const auto user = co_await _readProtected(id + QStringLiteral("_user"));
    const auto pass = co_await _readProtected(id + QStringLiteral("_pass"));
    // Half a pair is treated as none, for instance when only the user name was written.
    if (!user || !pass) {
        co_return std::nullopt;
    }
    co_return StringMap{{QStringLiteral("user"), *user}, {QStringLiteral("pass"), *pass}};
}

// Skips _decrypt, so it suits keys written with writePlain; for a protected key it would return
// the base64 text.
QCoro::Task<std::optional<QString>> SecureCredentialManager::readPlain(QString key) {
    co_return co_await _store->read(key);
}

QCoro::Task<void> SecureCredentialManager::writePlain(QString key, QString value) {
    co_await _store->write(key, value);
}

} // namespace stowline
