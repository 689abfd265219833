/*
 * Signs a user in to Zoom with OAuth and renews the access token afterwards. A browser sign-in
 * puts a PendingSignIn in _authCompleter, opens the authorization page and waits on its callback,
 * which a deep link, the poll, a pasted code or the timeout sets, whichever comes first. The code
 * then goes through the token request and the answer reader to the credential store, a path that
 * server-to-server sign-in and renewal share from the request onward. A stored set raises
 * _tokenGeneration if the service still exists. Several coroutines hold a QPointer to the service,
 * because it can be destroyed while they are suspended.
 */
#include "auth_service.h"

#include "account/secure_credential_manager.h"
#include "account/zoom_endpoints.h"
#include "base/app_error.h"
#include "base/clock.h"
#include "engine/deferred.h"
#include "engine/method_channel.h"
#include "platform/url_launcher.h"
#include "stowline/build_config.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QUrlQuery>

#include <cmath>

namespace stowline {

namespace {

const QString kDeepLinkChannel = QStringLiteral("stowline/deeplink");

// The URL alphabet without padding can stand in a query as it is, and PKCE requires this form for
// the challenge.
QString base64Url(const QByteArray& bytes) {
    return QString::fromLatin1(
        bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// `bytes` random bytes from the system's cryptographic source, base64url.
QString randomToken(int bytes) {
    // The generator fills whole 32-bit words, so `bytes` must be a multiple of four. 24 bytes are
    // 6 words and give 32 characters; 48 bytes are 12 words and give 64. The buffer can start
    // uninitialized because every byte is overwritten.
    QByteArray buffer(bytes, Qt::Uninitialized);
    QRandomGenerator::system()->generate(reinterpret_cast<quint32*>(buffer.data()),
                                         reinterpret_cast<quint32*>(buffer.data() + bytes));
    return base64Url(buffer);
}

// Returns the decoded value, so "a%2Fb" comes back as "a/b". An invalid URI, a missing query and a
// missing name all give an empty string, which callers cannot tell from an empty value.
QString queryValue(const QString& uri, const QString& name) {
    const QUrl url(uri);
    if (!url.isValid() || !url.hasQuery()) {
        return {};
    }
    return QUrlQuery(url).queryItemValue(name, QUrl::FullyDecoded);
}

// Gives display text for a field of whatever JSON type the server chose: a number 400 becomes
// "400", and arrays and objects become compact JSON. Null and undefined become empty text.
QString jsonText(const QJsonValue& value) {
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double:
        return value.toVariant().toString();
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    default:
        return {};
    }
}

// An error body shown to the user is cut to this many characters.
constexpr qsizetype kMaxBodyText = 500;

} // namespace

// One browser sign-in, held by shared pointer because the sign-in itself, the poll, the expiry
// timer and a pasted code all work on it and may end in different orders. `callback` ends the
// wait; `outcome` follows once the exchange is over.
struct AuthService::PendingSignIn {
    // A URI that arrives by deep link or poll must carry this value to be accepted.
    QString state;
    // The browser only gets the SHA-256 of this; the verifier itself goes out with the code
    // exchange.
    QString verifier;
    QString clientId;
    QString clientSecret;
    // The callback URI, or nothing when the wait ran out.
    engine::Deferred<std::optional<QString>> callback;
    // The code this sign-in exchanges, once it has one.
    QString code;
    // Set on failure as well as success, so a caller of exchangeManualCode that waits on it gets
    // the same result as the sign-in.
    detail::SharedOutcome<AuthResult> outcome;
};

AuthService::Settings AuthService::Settings::fromBuild() {
    const ZoomEndpoints endpoints = ZoomEndpoints::current();
    return {endpoints.oauthBase, endpoints.redirectUri.toString()};
}

AuthService::AuthService(SecureCredentialManager& credentialManager,
                         engine::BinaryMessenger* messenger,
                         std::shared_ptr<platform::UrlLauncher> launcher, Clock& clock,
                         platform::UrlLauncher* fallbackLauncher, Settings settings,
                         QObject* parent)
    : QObject(parent)
    , _credentialManager(credentialManager)
    , _clock(clock)
    , _settings(std::move(settings))
    , _http(clock)
    , _launcher(std::move(launcher))
    , _fallbackLauncher(fallbackLauncher ? fallbackLauncher : &platform::systemUrlLauncher()) {
    // Without a messenger _deepLink stays null. The poll then has nobody to ask, and a sign-in
    // ends by a pasted code, a direct handleIncomingDeepLink call or the timeout.
    if (messenger) {
        _deepLink = std::make_unique<engine::MethodChannel>(*messenger, kDeepLinkChannel);
        // The handler captures a QPointer and not a bare `this`, so a call that comes after the
        // service is destroyed is dropped.
        _deepLink->setMethodCallHandler([self = QPointer<AuthService>(this)](
                                            const engine::MethodCall& call, engine::MethodResult) {
            // Answers nothing: the host does not wait for a reply.
            if (!self || call.method != u"onUriReceived") {
                return;
            }
            // An argument that is not text, or that has another scheme, is ignored here; whether
            // the URI belongs to the current sign-in is decided later by its state.
            const auto* uri = call.arguments.getIf<QString>();
            if (uri && uri->startsWith(kCallbackPrefix)) {
                self->handleIncomingDeepLink(*uri);
            }
        });
    }
}

AuthService::~AuthService() {
    // Members are destroyed only after this body, so the channel still exists while its handler is
    // replaced by an empty one.
    if (_deepLink) {
        _deepLink->setMethodCallHandler({});
    }
}

// ---------------------------------------------------------------------------
// Readers and rules

QString AuthService::pkceChallenge(const QString& verifier) {
    // toLatin1 loses nothing because randomToken yields only ASCII. A verifier with characters
    // outside Latin-1 would be hashed differently from the UTF-8 text that the exchange sends.
    return base64Url(QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256));
}

QUrl AuthService::authorizationUrl(const QString& clientId, const QString& state,
                                   const QString& codeChallenge) const {
    // Each value is encoded before the query is joined, so the separators inside it cannot be
    // mistaken for those of the query. The scopes, for example, begin
    // "recording%3Aread%3Aadmin%20recording%3Aread".
    const auto enc = [](const QString& text) {
        return QString::fromLatin1(QUrl::toPercentEncoding(text));
    };
    QUrl url = zoomUrl(_settings.oauthBase, QStringLiteral("/oauth/authorize"));
    url.setQuery(QStringLiteral("response_type=code&client_id=") + enc(clientId) +
                     QStringLiteral("&redirect_uri=") + enc(_settings.redirectUri) +
                     QStringLiteral("&scope=") + enc(kScopes) + QStringLiteral("&state=") +
                     enc(state) + QStringLiteral("&code_challenge=") + enc(codeChallenge) +
                     QStringLiteral("&code_challenge_method=S256"),
                 QUrl::StrictMode);
    return url;
}

// Tries three readings in turn: text without "code=" is taken as the code itself, a URL is parsed
// for its query item, and other text is searched by pattern. So "abc123" gives "abc123".
QString AuthService::codeFromPastedInput(const QString& pasted) {
    const QString input = pasted.trimmed();
    if (!input.contains(u"code=")) {
        return input;
    }
    const QUrl url(input, QUrl::StrictMode);
    if (url.isValid() && url.hasQuery()) {
        const QUrlQuery query(url);
        if (query.hasQueryItem(QStringLiteral("code"))) {
            return query.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);
        }
    }
    // Catches fragments that have no query of their own: "code=abc&state=x" parses as a bare path,
    // and the pattern takes "abc" from it, as written.
    static const QRegularExpression pattern(QStringLiteral("code=([^&]+)"));
    const QRegularExpressionMatch match = pattern.match(input);
    return match.hasMatch() ? match.captured(1) : input;
}

// Only the access token is required. A missing or null refresh token stays nullopt and a missing
// or null lifetime keeps the default of 3600 seconds, while a wrong type throws, so callers store
// nothing from such an answer.
AuthService::TokenAnswer AuthService::readTokenAnswer(const QByteArray& body) {
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        throw AppError(QStringLiteral("Zoom's token answer is not a JSON object"));
    }
    const QJsonObject json = document.object();
    TokenAnswer answer;
    const QJsonValue access = json.value(QLatin1String("access_token"));
    if (!access.isString()) {
        throw AppError(QStringLiteral("Zoom's token answer has no access token"));
    }
    answer.accessToken = access.toString();
    const QJsonValue refresh = json.value(QLatin1String("refresh_token"));
    if (refresh.isString()) {
        answer.refreshToken = refresh.toString();
    } else if (!refresh.isUndefined() && !refresh.isNull()) {
        throw AppError(QStringLiteral("Zoom's token answer has a refresh token that is not text"));
    }
    const QJsonValue expires = json.value(QLatin1String("expires_in"));
    if (expires.isDouble()) {
        const double seconds = expires.toDouble();
        // Checked before the cast, since converting a double outside the range of qint64 is
        // undefined. 0 passes; -1 and 3599.5 do not. The upper limit also leaves room for the
        // credential store's multiplication by 1000: 1e12 seconds become 1e15 milliseconds, which
        // still fits.
        if (seconds != std::floor(seconds) || seconds < 0 || seconds > 1e12) {
            throw AppError(QStringLiteral("Zoom's token answer has a lifetime that is not a "
                                          "whole number of seconds"));
        }
        answer.expiresIn = qint64(seconds);
    } else if (!expires.isUndefined() && !expires.isNull()) {
        throw AppError(QStringLiteral("Zoom's token answer has a lifetime that is not a number"));
    }
    return answer;
}

// Picks the most specific text there is: a field of the server's JSON, then a plain body, then a
// sentence for the kind of network failure, then the status with its message. Errors that are not
// HttpError go straight to errorText.
QString AuthService::_extractErrorMessage(const std::exception& error) {
    const auto* http = dynamic_cast<const HttpError*>(&error);
    if (!http) {
        return errorText(error);
    }
    const QByteArray& body = http->body();
    if (!body.isEmpty()) {
        const QJsonDocument document = QJsonDocument::fromJson(body);
        if (document.isObject()) {
            const QJsonObject json = document.object();
            // The order is the priority, and the first field that is present and not null wins.
            // {"error":"invalid_grant","reason":"Invalid code"} shows "Invalid code".
            for (const char* field : {"reason", "message", "error_description", "error"}) {
                const QJsonValue value = json.value(QLatin1String(field));
                if (!value.isUndefined() && !value.isNull()) {
                    return jsonText(value).left(kMaxBodyText);
                }
            }
        } else {
            // Reached for bodies that are not a JSON object, such as an HTML page. An object with
            // none of the four fields skips this and falls through to the kind of error.
            const QString text = QString::fromUtf8(body).trimmed();
            if (!text.isEmpty()) {
                return text.left(kMaxBodyText);
            }
        }
    }
    switch (http->kind()) {
    case HttpErrorKind::ConnectionTimeout:
    case HttpErrorKind::ReceiveTimeout:
        return QStringLiteral("Connection timed out. Please check your network connection.");
    case HttpErrorKind::ConnectionError:
        return QStringLiteral("Network connection error. Please verify your internet connection.");
    default:
        break;
    }
    // A positive status means that a reply came but its body gave no text: 401 with the message
    // "Unauthorized" becomes "Zoom returned HTTP 401: Unauthorized".
    if (http->status() > 0) {
        return QStringLiteral("Zoom returned HTTP ") + QString::number(http->status()) +
               QStringLiteral(": ") + http->message();
    }
    return http->message().isEmpty() ? QStringLiteral("Unknown network error") : http->message();
}

// ---------------------------------------------------------------------------
// Token requests

QCoro::Task<HttpResponse> AuthService::_tokenRequest(QueryItems fields, QString clientId,
                                                     QString clientSecret, bool serverToServer) {
    // All three grants use this one POST and differ only in `fields`. The arguments are taken by
    // value because the coroutine's frame must own them while it is suspended.
    HttpRequest request(zoomUrl(_settings.oauthBase, QStringLiteral("/oauth/token")),
                        QByteArrayLiteral("POST"));
    // Codes, verifiers and refresh tokens travel in the form body, never in
    // the address, which proxies and servers write to their logs.
    QByteArray form;
    for (const auto& [key, value] : fields) {
        if (!form.isEmpty()) {
            form += '&';
        }
        // Key and value are encoded apart, so a '&', '=' or '+' inside a value does not change the
        // form: "a+b" is sent as "a%2Bb".
        form += QUrl::toPercentEncoding(key) + '=' + QUrl::toPercentEncoding(value);
    }
    request.body = std::move(form);
    request.setHeader("Content-Type", "application/x-www-form-urlencoded");
    request.setHeader("Authorization",
                      "Basic " + (clientId + u':' + clientSecret).toUtf8().toBase64());
    // Server-to-server requests get their own 15-second limits; the other grants keep what
    // HttpRequest sets by default.
    if (serverToServer) {
        request.sendTimeout = kServerToServerTimeout;
        request.receiveTimeout = kServerToServerTimeout;
    }
    co_return co_await _http.send(std::move(request));
}

QCoro::Task<AuthResult> AuthService::_exchangeCodeForToken(QString code, QString clientId,
                                                           QString clientSecret, QString verifier) {
    QPointer<AuthService> self(this);
    // Taken before the first suspension, so the save after the request does not go through `this`,
    // which may be gone by then. The credential manager itself must outlive the coroutine.
    SecureCredentialManager& store = _credentialManager;
    try {
        // OAuth requires the redirect URI here to equal the one in the authorization request, so
        // both come from _settings.
        QueryItems fields{{QStringLiteral("grant_type"), QStringLiteral("authorization_code")},
                          {QStringLiteral("code"), code},
                          {QStringLiteral("redirect_uri"), _settings.redirectUri}};
        // The verifier is empty when a code is pasted and this service has started no browser
        // sign-in; the field is then left out.
        if (!verifier.isEmpty()) {
            fields.append({QStringLiteral("code_verifier"), verifier});
        }
        const HttpResponse response =
            co_await _tokenRequest(std::move(fields), clientId, clientSecret, false);
        if (response.status != 200) {
            co_return AuthResult::failure(QStringLiteral("Token exchange failed with status: ") +
                                          QString::number(response.status));
        }
        const TokenAnswer answer = readTokenAnswer(response.body);
        // `false` marks the set as a user's, which makes _renewTokens take the refresh token path
        // later.
        co_await store.saveZoomTokens(answer.accessToken, clientId, clientSecret, answer.expiresIn,
                                      false, answer.refreshToken);
        // Counted only after the save has finished, so whoever sees the new count can already read
        // the new tokens.
        if (self) {
            ++_tokenGeneration;
        }
        co_return AuthResult::success();
    } catch (const std::exception& error) {
        const QString message = _extractErrorMessage(error);
        qDebug().noquote() << QStringLiteral("Exchange Code Error: ") + message;
        co_return AuthResult::failure(message);
    }
}

// ---------------------------------------------------------------------------
// Browser sign-in

bool AuthService::_openInBrowser(const QUrl& url) {
    // A launcher that refuses, one that throws and one that is not there count the same: the
    // fallback is tried next. The caller learns only whether either of them took the address.
    bool opened = false;
    try {
        opened = _launcher && _launcher->openUrl(url);
    } catch (const std::exception&) {
        opened = false;
    }
    if (!opened && _fallbackLauncher) {
        try {
            opened = _fallbackLauncher->openUrl(url); // not waited for
        } catch (const std::exception&) {
            opened = false;
        }
    }
    return opened;
}

// Returns true only when this URI ended the wait. The channel handler and the poll can both bring
// the same URI, and the second one stops at the isSet test.
bool AuthService::_deliverCallback(PendingSignIn& pending, const QString& uri) {
    if (pending.callback.isSet()) {
        return false;
    }
    // The empty state is refused first because queryValue returns an empty string for a URI
    // without a state, and the two would otherwise compare equal.
    if (pending.state.isEmpty() || queryValue(uri, QStringLiteral("state")) != pending.state) {
        qDebug() << "Sign-in: ignoring a callback that belongs to no pending sign-in";
        return false;
    }
    pending.callback.set(uri);
    return true;
}

void AuthService::handleIncomingDeepLink(const QString& uri) {
    // The local copy keeps the sign-in alive during delivery even if _authCompleter is reset or
    // replaced meanwhile.
    if (auto pending = _authCompleter) {
        _deliverCallback(*pending, uri);
    }
}

// Asks the host for the URI every 500 ms, beside the handler that is told of it. It ends when the
// service is gone, a newer sign-in has taken _authCompleter, or the callback is set.
QCoro::Task<void> AuthService::_pollForCallback(std::shared_ptr<PendingSignIn> pending) {
    QPointer<AuthService> self(this);
    // A local reference, so that waking from the sleep does not depend on a member of a service
    // that may be destroyed.
    Clock& clock = _clock;
    while (true) {
        co_await clock.sleep(kPollInterval);
        if (!self || _authCompleter != pending || pending->callback.isSet()) {
            co_return;
        }
        if (!_deepLink) {
            continue;
        }
        std::optional<QString> uri;
        try {
            const engine::EncodableValue answer =
                co_await _deepLink->invokeMethod(QStringLiteral("getInitialUri"));
            if (const auto* text = answer.getIf<QString>()) {
                uri = *text;
            }
        } catch (const std::exception&) {
            // Asked again at the next tick.
        }
        // Tested again because the channel call suspended too. Whether the callback was set
        // meanwhile is left to _deliverCallback.
        if (!self || _authCompleter != pending) {
            co_return;
        }
        // A refused URI, for instance one with the state of an earlier sign-in, does not end the
        // loop; the host is asked again at the next tick.
        if (uri && uri->startsWith(kCallbackPrefix) && _deliverCallback(*pending, *uri)) {
            co_return;
        }
    }
}

// Static and given the clock, so it needs no living service: the wait ends after 300 seconds even
// if the service was destroyed, and the shared pointer keeps `pending` valid. After an earlier
// callback it still sleeps to the end and then does nothing.
QCoro::Task<void> AuthService::_expireSignIn(std::shared_ptr<PendingSignIn> pending, Clock& clock) {
    co_await clock.sleep(kCallbackWait);
    if (!pending->callback.isSet()) {
        pending->callback.set(std::nullopt);
    }
}

// Runs one browser sign-in from the address to the stored tokens. Starting another replaces
// _authCompleter: deep links and pasted codes then go to the newer one, and an earlier one still
// waiting ends by its timeout.
QCoro::Task<AuthResult> AuthService::authenticateStandardUser(QString clientId,
                                                              QString clientSecret) {
    clientId = clientId.trimmed();
    clientSecret = clientSecret.trimmed();
    if (clientId.isEmpty() || clientSecret.isEmpty()) {
        co_return AuthResult::failure(QStringLiteral("Client ID and Client Secret are required."));
    }

    auto pending = std::make_shared<PendingSignIn>();
    pending->state = randomToken(24);
    pending->verifier = randomToken(48);
    pending->clientId = clientId;
    pending->clientSecret = clientSecret;
    // Set before the browser opens, so that a callback arriving at once finds its sign-in.
    _authCompleter = pending;
    _lastVerifier = pending->verifier;
    QPointer<AuthService> self(this);

    AuthResult result;
    try {
        const QUrl address =
            authorizationUrl(clientId, pending->state, pkceChallenge(pending->verifier));
        // Not the end of the sign-in: the wait goes on, and the user can still finish it with the
        // emitted address or a pasted code.
        if (!_openInBrowser(address)) {
            Q_EMIT browserNotOpened(address);
        }
        // Neither task is awaited, so both run beside the wait below. A QCoro task starts at once
        // and goes on after its Task object is dropped.
        _pollForCallback(pending);
        _expireSignIn(pending, _clock);

        const std::optional<QString> uri = co_await pending->callback;
        // Nothing in the callback means that the timer ran out. Throwing takes it through the
        // common failure path, so the cleanup and the outcome below still happen.
        if (!uri) {
            throw AppError(kTimeoutMessage);
        }
        // The exchange is a member call, so it must not start once the service is gone.
        if (!self) {
            throw AppError(QStringLiteral("The sign-in was stopped"));
        }
        const QString code = queryValue(*uri, QStringLiteral("code"));
        if (!code.isEmpty()) {
            // Recorded before the exchange suspends, so that exchangeManualCode can recognise the
            // same code pasted meanwhile.
            pending->code = code;
            result =
                co_await _exchangeCodeForToken(code, clientId, clientSecret, pending->verifier);
        } else {
            result =
                AuthResult::failure(QStringLiteral("Authorization code was not returned by Zoom."));
        }
    } catch (const std::exception& error) {
        const QString message = _extractErrorMessage(error);
        qDebug().noquote() << QStringLiteral("Standard Auth Error: ") + message;
        result = AuthResult::failure(message);
    }
    // Clears only its own entry; a newer sign-in may have taken the place during the waits.
    if (self && _authCompleter == pending) {
        _authCompleter.reset();
    }
    // Comes after the reset because set() resumes its waiters at once, and they should find this
    // sign-in already over.
    pending->outcome.set(result);
    co_return result;
}

QCoro::Task<AuthResult> AuthService::exchangeManualCode(QString input, QString clientId,
                                                        QString clientSecret) {
    clientId = clientId.trimmed();
    clientSecret = clientSecret.trimmed();
    const QString code = codeFromPastedInput(input);
    if (code.isEmpty()) {
        co_return AuthResult::failure(
            QStringLiteral("Please enter a valid authorization code or callback URL."));
    }
    // While a browser sign-in waits, the pasted code is handed to it. Once its callback is set,
    // the same code shares its outcome and a different one gets its own exchange with that
    // sign-in's verifier.
    if (auto pending = _authCompleter) {
        // The waiting browser sign-in exchanges the code; a code works once.
        if (!pending->callback.isSet()) {
            pending->code = code;
            pending->callback.set(kPastedCodeCallback +
                                  QString::fromLatin1(QUrl::toPercentEncoding(code)));
            co_return co_await pending->outcome;
        }
        if (pending->code == code) {
            co_return co_await pending->outcome;
        }
        co_return co_await _exchangeCodeForToken(code, clientId, clientSecret, pending->verifier);
    }
    // No browser sign-in is pending, so the verifier of the latest one is used, or none if there
    // was none.
    co_return co_await _exchangeCodeForToken(code, clientId, clientSecret, _lastVerifier);
}

// ---------------------------------------------------------------------------
// Server-to-Server and renewal

QCoro::Task<AuthResult> AuthService::authenticateServerToServer(QString accountId, QString clientId,
                                                                QString clientSecret) {
    accountId = accountId.trimmed();
    clientId = clientId.trimmed();
    clientSecret = clientSecret.trimmed();
    if (accountId.isEmpty() || clientId.isEmpty() || clientSecret.isEmpty()) {
        co_return AuthResult::failure(
            QStringLiteral("Account ID, Client ID, and Client Secret are all required."));
    }
    QPointer<AuthService> self(this);
    SecureCredentialManager& store = _credentialManager;
    try {
        // This grant needs no browser and no code. _renewTokens renews by calling this method
        // again with the stored account id and credentials.
        const HttpResponse response = co_await _tokenRequest(
            {{QStringLiteral("grant_type"), QStringLiteral("account_credentials")},
             {QStringLiteral("account_id"), accountId}},
            clientId, clientSecret, true);
        if (response.status != 200) {
            co_return AuthResult::failure(QStringLiteral("Failed with status code: ") +
                                          QString::number(response.status));
        }
        const TokenAnswer answer = readTokenAnswer(response.body);
        // `true` sends later renewals down the server-to-server path. With nullopt for the refresh
        // token, saveZoomTokens leaves any stored one untouched, and that path does not read it.
        co_await store.saveZoomTokens(answer.accessToken, clientId, clientSecret, answer.expiresIn,
                                      true, std::nullopt, accountId);
        if (self) {
            ++_tokenGeneration;
        }
        co_return AuthResult::success();
    } catch (const std::exception& error) {
        const QString message = _extractErrorMessage(error);
        qDebug().noquote() << QStringLiteral("S2S Auth Error: ") + message;
        co_return AuthResult::failure(message);
    }
}

// The first caller runs the renewal and publishes it in _renewal; callers that come meanwhile wait
// for its result. Five overlapping calls make one run of _renewTokens.
QCoro::Task<bool> AuthService::refreshTokens() {
    if (auto running = _renewal) {
        co_return co_await *running;
    }
    auto renewal = std::make_shared<detail::SharedOutcome<bool>>();
    // Published before the first suspension, so no other call can slip in between the test and the
    // start.
    _renewal = renewal;
    QPointer<AuthService> self(this);
    bool renewed = false;
    std::exception_ptr failure;
    try {
        renewed = co_await _renewTokens();
    } catch (...) {
        // Held back until _renewal is cleared and the waiters are told; letting it escape here
        // would leave them suspended.
        failure = std::current_exception();
    }
    // Cleared before the outcome is set, because set() and fail() resume waiters at once, and one
    // that asks again must start a new renewal and not join the finished one.
    if (self && _renewal == renewal) {
        _renewal.reset();
    }
    if (failure) {
        renewal->fail(failure);
        std::rethrow_exception(failure);
    }
    renewal->set(renewed);
    co_return renewed;
}

QCoro::Task<bool> AuthService::_renewTokens() {
    QPointer<AuthService> self(this);
    SecureCredentialManager& store = _credentialManager;
    // Outside the try below, so a read error of the store reaches the caller of refreshTokens.
    const std::optional<StringMap> tokens = co_await store.getZoomTokens();
    // `self` is tested because both branches below call members.
    if (!tokens || !self) {
        co_return false;
    }
    if (tokens->value(QStringLiteral("is_s2s")) == u"true") {
        const AuthResult result = co_await authenticateServerToServer(
            tokens->value(QStringLiteral("account_id")), tokens->value(QStringLiteral("client_id")),
            tokens->value(QStringLiteral("client_secret")));
        co_return result.isSuccess;
    }
    const QString refreshToken = tokens->value(QStringLiteral("refresh_token"));
    if (refreshToken.isEmpty()) {
        co_return false;
    }
    const QString clientId = tokens->value(QStringLiteral("client_id"));
    const QString clientSecret = tokens->value(QStringLiteral("client_secret"));
    try {
        const HttpResponse response =
            co_await _tokenRequest({{QStringLiteral("grant_type"), QStringLiteral("refresh_token")},
                                    {QStringLiteral("refresh_token"), refreshToken}},
                                   clientId, clientSecret, false);
        if (response.status != 200) {
            co_return false;
        }
        const TokenAnswer answer = readTokenAnswer(response.body);
        // An answer may leave out the refresh token, and then the old one stays in use: with "r1"
        // stored, no token in the answer writes "r1" again, while "r2" replaces it.
        co_await store.saveZoomTokens(answer.accessToken, clientId, clientSecret, answer.expiresIn,
                                      false, answer.refreshToken.value_or(refreshToken));
        if (self) {
            ++_tokenGeneration;
        }
        co_return true;
    } catch (const std::exception& error) {
        // Covers the request, the answer and the save, so a failed write also gives false, unlike
        // a failed read above.
        qDebug().noquote() << QStringLiteral("Refresh Token Error: ") + errorText(error);
        co_return false;
    }
}

} // namespace stowline
