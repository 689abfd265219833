#pragma once

// Zoom's OAuth host: the authorisation page (which answers at once with a
// redirect carrying a code) and the token endpoint with its three grants.
// Codes are single use; refresh tokens rotate (each works exactly once).

#include "http_server.h"

#include <QElapsedTimer>
#include <QHash>
#include <QString>

namespace stowline::sandbox {

struct OAuthConfig {
    QString clientId = QStringLiteral("sandbox-client");
    QString clientSecret = QStringLiteral("sandbox-secret");
    QString accountId = QStringLiteral("sandbox-account");
    int tokenLifetimeSecs = 3600;
    QString apiBase; // "api_url" of the token answer
};

class OAuthHost {
public:
    explicit OAuthHost(OAuthConfig config);

    const OAuthConfig& config() const { return _config; }

    void authorize(const HttpRequest& request, HttpResponse& response);
    void token(const HttpRequest& request, HttpResponse& response);

    // The bearer token of a request ("Authorization: Bearer ..."), or its access_token parameter
    // when `allowQuery` is set.
    static QByteArray accessTokenOf(const HttpRequest& request, bool allowQuery);
    bool isValidAccessToken(const QByteArray& token) const;
    void expireAllTokens();

private:
    struct PendingCode {
        QString redirectUri;
        QString codeChallenge;
        QString challengeMethod;
        QString scope;
        qint64 expiresAtMs = 0;
    };
    struct RefreshGrant {
        QString scope;
    };

    void issueTokens(HttpResponse& response, const QString& scope, bool withRefreshToken);
    qint64 nowMs() const { return _clock.elapsed(); }
    void purgeExpired();

    OAuthConfig _config;
    QElapsedTimer _clock;
    QHash<QByteArray, PendingCode> _codes;
    QHash<QByteArray, qint64> _accessTokens; // token → expiry in _clock milliseconds
    QHash<QByteArray, RefreshGrant> _refreshTokens;
};

} // namespace stowline::sandbox
