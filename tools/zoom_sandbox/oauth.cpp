/*
 * Plays the authorization server: authorize() hands out a one-time code by redirect, token()
 * trades a code, a refresh token or account credentials for tokens, and accessTokenOf() with
 * isValidAccessToken() serve to check the bearer token of a request. Codes, access tokens and
 * refresh tokens live in three in-memory tables keyed by the random token itself, so they are gone
 * when the object is. A code carries its redirect URI, challenge and scope from authorize() to
 * token(), where they are checked or passed on.
 */
#include "oauth.h"

#include "form_fields.h"

#include <QCryptographicHash>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QUrl>

namespace stowline::sandbox {

namespace {

// Ten minutes, or 600,000 ms.
constexpr qint64 kCodeLifetimeMs = 10 * 60 * 1000;
// Size above which a table is swept. Expired entries may stay below it, because expiry is checked
// again on use.
constexpr qsizetype kPurgeThreshold = 10000;

// The default scope in authorize() and the fixed scope of the account_credentials grant.
const QString kUserScope = QStringLiteral(
    "recording:read:admin recording:read cloud_recording:read:list_user_recordings:admin "
    "cloud_recording:read:list_user_recordings user:read:admin");

// The count must be a multiple of 4, as the buffer is filled in 32-bit words and a remainder would
// stay uninitialized. 24 bytes give 32 characters and 48 give 64, in an alphabet that needs no
// escaping in a URL.
QByteArray randomToken(int bytes) {
    QByteArray raw(bytes, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(raw.data()), bytes / 4);
    return raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

void refuse(HttpResponse& response, int status, const char* reason, const char* error) {
    response.setJson(status, QJsonObject{{QStringLiteral("reason"), QString::fromLatin1(reason)},
                                         {QStringLiteral("error"), QString::fromLatin1(error)}});
}

void htmlPage(HttpResponse& response, int status, const QString& title, const QString& text) {
    // Both texts go into one arg() call, which replaces in a single pass, so a %1 or %2 inside the
    // title or text stays as it is.
    const QString page = QStringLiteral("<!DOCTYPE html><html><head><title>%1</title></head>"
                                        "<body><h1>%1</h1><p>%2</p></body></html>\n")
                             .arg(title.toHtmlEscaped(), text.toHtmlEscaped());
    response.setBody(status, "text/html;charset=UTF-8", page.toUtf8());
}

// Goes through all bytes even after a difference, so the time taken doesn't tell where the first
// one is. Different lengths return at once.
bool sameText(const QByteArray& a, const QByteArray& b) {
    if (a.size() != b.size()) {
        return false;
    }
    unsigned char diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i) {
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    }
    return diff == 0;
}

} // namespace

OAuthHost::OAuthHost(OAuthConfig config)
    : _config(std::move(config)) {
    _clock.start();
}

// There is no sign-in or consent page: a valid request is answered with the redirect straight
// away. Refusals are shown as HTML pages with status 400 and aren't sent to the redirect URI.
void OAuthHost::authorize(const HttpRequest& request, HttpResponse& response) {
    const FormFields fields = FormFields::fromQuery(request.rawQuery);
    if (fields.value(u"client_id") != _config.clientId) {
        htmlPage(response, 400, QStringLiteral("Invalid client_id"),
                 QStringLiteral("The app you are signing in to is not known (invalid client_id)."));
        return;
    }
    if (fields.value(u"response_type") != u"code") {
        htmlPage(response, 400, QStringLiteral("Unsupported response_type"),
                 QStringLiteral("Only response_type=code is supported."));
        return;
    }
    const QString redirectUri = fields.value(u"redirect_uri");
    QUrl target(redirectUri, QUrl::StrictMode);
    // A scheme is required because the redirect must be absolute; a bare "callback" is refused.
    if (redirectUri.isEmpty() || !target.isValid() || target.scheme().isEmpty()) {
        htmlPage(response, 400, QStringLiteral("Invalid redirect_uri"),
                 QStringLiteral("The redirect URL is missing or malformed."));
        return;
    }
    PendingCode pending;
    // Stored as received, because token() compares the text and not the parsed URL.
    pending.redirectUri = redirectUri;
    pending.codeChallenge = fields.value(u"code_challenge");
    pending.challengeMethod = fields.value(u"code_challenge_method", QStringLiteral("plain"));
    // The method matters only when a challenge was sent; without one token() asks for no verifier.
    if (!pending.codeChallenge.isEmpty() && pending.challengeMethod != u"S256" &&
        pending.challengeMethod != u"plain") {
        htmlPage(response, 400, QStringLiteral("Invalid code_challenge_method"),
                 QStringLiteral("code_challenge_method must be S256 or plain."));
        return;
    }
    pending.scope = fields.value(u"scope", kUserScope);
    pending.expiresAtMs = nowMs() + kCodeLifetimeMs;
    purgeExpired();
    const QByteArray code = randomToken(24);
    _codes.insert(code, pending);

    // Starts from the query the redirect URI already has: app:/cb?x=1 becomes app:/cb?x=1&code=...
    // and keeps its own parameter.
    QUrlQuery query(target);
    query.addQueryItem(QStringLiteral("code"), QString::fromLatin1(code));
    if (fields.contains(u"state")) {
        // QUrlQuery reads percent sequences in a value as encoding and leaves a plus alone, so
        // state is encoded first. "a+b" travels as a%2Bb and comes back as sent, not as "a b".
        query.addQueryItem(QStringLiteral("state"),
                           QString::fromUtf8(QUrl::toPercentEncoding(fields.value(u"state"))));
    }
    target.setQuery(query);
    const QByteArray location = target.toEncoded();
    response.setBody(302, "text/html;charset=UTF-8",
                     "<html><body>Redirecting to <a href=\"" +
                         QString::fromLatin1(location).toHtmlEscaped().toLatin1() +
                         "\">the app</a>.</body></html>\n");
    response.setHeader("Location", location);
}

// Checks run in a fixed order: method, client credentials, then the grant. A request that fails on
// the credentials therefore never uses up a code or a refresh token.
void OAuthHost::token(const HttpRequest& request, HttpResponse& response) {
    if (request.method != "POST") {
        refuse(response, 405, "Only POST is allowed.", "invalid_request");
        return;
    }
    const QByteArray authorization = request.header("authorization");
    bool clientOk = false;
    if (authorization.size() > 6 &&
        authorization.left(6).compare("Basic ", Qt::CaseInsensitive) == 0) {
        const QByteArray decoded = QByteArray::fromBase64(authorization.mid(6).trimmed());
        // Id and secret are compared as one "id:secret" text, so the decoded header needs no
        // splitting at the colon.
        const QByteArray expected = (_config.clientId + u':' + _config.clientSecret).toUtf8();
        clientOk = sameText(decoded, expected);
    }
    if (!clientOk) {
        refuse(response, 401, "Invalid client_id or client_secret", "invalid_client");
        return;
    }

    FormFields fields = FormFields::fromQuery(request.rawQuery);
    // A prefix test, so a "; charset=UTF-8" after the type is accepted.
    if (request.header("content-type").toLower().startsWith("application/x-www-form-urlencoded")) {
        fields.addMissing(FormFields::fromQuery(request.body));
    }
    const QString grant = fields.value(u"grant_type");
    purgeExpired();

    if (grant == u"authorization_code") {
        const auto it = _codes.constFind(fields.value(u"code").toLatin1());
        if (fields.value(u"code").isEmpty() || it == _codes.cend()) {
            refuse(response, 400, "Invalid authorization code", "invalid_grant");
            return;
        }
        // Copied because the erase below invalidates the iterator.
        const PendingCode pending = *it;
        _codes.erase(it); // a code is good for one try, successful or not
        if (pending.expiresAtMs <= nowMs()) {
            refuse(response, 400, "Authorization code expired", "invalid_grant");
            return;
        }
        // An exact text match: app:/cb and app:/cb/ count as different.
        if (fields.value(u"redirect_uri") != pending.redirectUri) {
            refuse(response, 400, "Redirect URI mismatch.", "invalid_grant");
            return;
        }
        if (!pending.codeChallenge.isEmpty()) {
            const QByteArray verifier = fields.value(u"code_verifier").toUtf8();
            // For S256 the SHA-256 of the verifier is 32 bytes, or 43 base64url characters without
            // padding, which is the form the challenge must have. For plain the verifier itself
            // has to equal the challenge.
            const QByteArray expected =
                pending.challengeMethod == u"S256"
                    ? QCryptographicHash::hash(verifier, QCryptographicHash::Sha256)
                          .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
                    : verifier;
            if (verifier.isEmpty() || !sameText(expected, pending.codeChallenge.toUtf8())) {
                refuse(response, 400, "Invalid code_verifier", "invalid_grant");
                return;
            }
        }
        issueTokens(response, pending.scope, true);
    } else if (grant == u"refresh_token") {
        const QByteArray token = fields.value(u"refresh_token").toLatin1();
        const auto it = _refreshTokens.constFind(token);
        if (token.isEmpty() || it == _refreshTokens.cend()) {
            refuse(response, 400, "Invalid Token!", "invalid_request");
            return;
        }
        // Taken out before the erase, since it points into the entry. The new pair of tokens keeps
        // this scope; access tokens issued earlier stay valid until they expire.
        const QString scope = it->scope;
        _refreshTokens.erase(it); // rotating: each refresh token works once
        issueTokens(response, scope, true);
    } else if (grant == u"account_credentials") {
        const QString account = fields.value(u"account_id");
        if (account.isEmpty()) {
            refuse(response, 400, "Missing account_id", "invalid_request");
            return;
        }
        if (account != _config.accountId) {
            refuse(response, 400, "Invalid account_id", "invalid_grant");
            return;
        }
        // No refresh token here: the client can repeat the request with the same credentials.
        issueTokens(response, kUserScope, false);
    } else {
        refuse(response, 400, "Unsupported grant type", "unsupported_grant_type");
    }
}

void OAuthHost::issueTokens(HttpResponse& response, const QString& scope, bool withRefreshToken) {
    const QByteArray access = randomToken(48);
    // Multiplied in 64 bits: a lifetime of 315,360,000 seconds is 315,360,000,000 ms, too much for
    // 32. The table holds milliseconds, while expires_in tells the client seconds.
    _accessTokens.insert(access, nowMs() + qint64(_config.tokenLifetimeSecs) * 1000);
    QJsonObject answer{
        {QStringLiteral("access_token"), QString::fromLatin1(access)},
        {QStringLiteral("token_type"), QStringLiteral("bearer")},
        {QStringLiteral("expires_in"), _config.tokenLifetimeSecs},
        {QStringLiteral("scope"), scope},
    };
    if (!_config.apiBase.isEmpty()) {
        answer.insert(QStringLiteral("api_url"), _config.apiBase);
    }
    if (withRefreshToken) {
        const QByteArray refresh = randomToken(48);
        _refreshTokens.insert(refresh, {scope});
        answer.insert(QStringLiteral("refresh_token"), QString::fromLatin1(refresh));
    }
    response.setJson(200, answer);
    response.setHeader("Cache-Control", "no-store");
}

// A Bearer header wins over the query, which is read only if allowQuery is set. An empty result
// means no token, and isValidAccessToken() refuses it.
QByteArray OAuthHost::accessTokenOf(const HttpRequest& request, bool allowQuery) {
    const QByteArray authorization = request.header("authorization");
    if (authorization.size() > 7 &&
        authorization.left(7).compare("Bearer ", Qt::CaseInsensitive) == 0) {
        return authorization.mid(7).trimmed();
    }
    if (allowQuery) {
        return FormFields::fromQuery(request.rawQuery).value(u"access_token").toLatin1();
    }
    return {};
}

bool OAuthHost::isValidAccessToken(const QByteArray& token) const {
    if (token.isEmpty()) {
        return false;
    }
    const auto it = _accessTokens.constFind(token);
    // Valid strictly before the expiry time, matching the <= in purgeExpired(), so a sweep can't
    // remove a token that would still pass here.
    return it != _accessTokens.cend() && *it > nowMs();
}

// Refresh tokens and codes are kept, so a client can recover through the refresh grant.
void OAuthHost::expireAllTokens() {
    _accessTokens.clear();
}

// Sweeps a table only once it has outgrown the threshold, which spares most requests a full scan.
// Refresh tokens are stored without an expiry time and leave only when used.
void OAuthHost::purgeExpired() {
    const qint64 now = nowMs();
    if (_codes.size() > kPurgeThreshold) {
        _codes.removeIf([now](const auto& it) { return it.value().expiresAtMs <= now; });
    }
    if (_accessTokens.size() > kPurgeThreshold) {
        _accessTokens.removeIf([now](const auto& it) { return it.value() <= now; });
    }
}

} // namespace stowline::sandbox
