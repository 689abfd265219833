#pragma once

#include "net/http_client.h"

#include <QByteArray>
#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QUrl>

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

namespace stowline::engine {
class BinaryMessenger;
class MethodChannel;
} // namespace stowline::engine
namespace stowline::platform {
class UrlLauncher;
}

namespace stowline {

class Clock;
class SecureCredentialManager;

// The outcome of a sign-in operation.
struct AuthResult {
    bool isSuccess = false;
    std::optional<QString> errorMessage; // for the user; absent on success

    static AuthResult success() { return AuthResult{true, std::nullopt}; }
    static AuthResult failure(QString message) { return AuthResult{false, std::move(message)}; }
};

namespace detail {
// A result that any number of coroutines may wait for; set once.
template <typename T> class SharedOutcome {
public:
    void set(T value) { finish(std::move(value), nullptr); }
    void fail(std::exception_ptr error) { finish(std::nullopt, std::move(error)); }
    bool isSet() const { return _done; }

    bool await_ready() const noexcept { return _done; }
    void await_suspend(std::coroutine_handle<> handle) { _waiters.push_back(handle); }
    T await_resume() const {
        if (_error) {
            std::rethrow_exception(_error);
        }
        return *_value;
    }

private:
    void finish(std::optional<T> value, std::exception_ptr error) {
        if (_done) {
            return;
        }
        _done = true;
        _value = std::move(value);
        _error = std::move(error);
        for (auto waiter : std::exchange(_waiters, {})) {
            waiter.resume();
        }
    }

    bool _done = false;
    std::optional<T> _value;
    std::exception_ptr _error;
    std::vector<std::coroutine_handle<>> _waiters;
};
} // namespace detail

// Obtains and renews the Zoom access token: the browser sign-in of a Zoom user
// (OAuth authorisation code with PKCE; the callback comes back as a
// "stowline:" URI over the "stowline/deeplink" channel, or is pasted), the
// exchange of a pasted code or callback URL, and Server-to-Server OAuth. What
// it obtains goes to the SecureCredentialManager. Sign-in operations never
// throw: they report an AuthResult.
//
// Nothing it logs or reports holds a token, a code, a secret or an
// Authorization header.
class AuthService : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kPollInterval{500};
    static constexpr std::chrono::milliseconds kCallbackWait{300'000};
    static constexpr qint64 kDefaultLifetimeSeconds = 3600;
    static constexpr std::chrono::milliseconds kServerToServerTimeout{15'000};

    static inline const QString kScopes = QStringLiteral(
        "recording:read:admin recording:read cloud_recording:read:list_user_recordings:admin "
        "cloud_recording:read:list_user_recordings user:read:admin");
    static inline const QString kCallbackPrefix = QStringLiteral("stowline:");
    static inline const QString kPastedCodeCallback = QStringLiteral("stowline://callback?code=");
    static inline const QString kTimeoutMessage =
        QStringLiteral("TimeoutException: Sign-in timed out. Please try again.");

    struct Settings {
        QUrl oauthBase;      // Zoom's OAuth host
        QString redirectUri; // the product web site's redirect page
        // The build's settings, with the environment's override of the host.
        static Settings fromBuild();
    };

    // `messenger` carries "stowline/deeplink" (none when headless). `launcher`
    // opens the sign-in page; when it fails, `fallbackLauncher` (the operating
    // system's own) gets the address. `clock` drives the poll, the 300-second
    // wait and the time-outs.
    AuthService(SecureCredentialManager& credentialManager, engine::BinaryMessenger* messenger,
                std::shared_ptr<platform::UrlLauncher> launcher, Clock& clock,
                platform::UrlLauncher* fallbackLauncher = nullptr,
                Settings settings = Settings::fromBuild(), QObject* parent = nullptr);
    ~AuthService() override;

    QCoro::Task<AuthResult> authenticateStandardUser(QString clientId, QString clientSecret);
    QCoro::Task<AuthResult> exchangeManualCode(QString input, QString clientId,
                                               QString clientSecret);
    QCoro::Task<AuthResult> authenticateServerToServer(QString accountId, QString clientId,
                                                       QString clientSecret);
    // True when a new access token was stored. Concurrent calls share one
    // renewal. Never fails of its own; an error of the store while reading
    // reaches the caller.
    QCoro::Task<bool> refreshTokens();
    // Hands a callback URI to the pending browser sign-in when its "state" is
    // that sign-in's.
    void handleIncomingDeepLink(const QString& uri);

    // Counts the token sets this service stored. A request that was refused
    // with 401 after this count moved was sent before a renewal and only
    // needs the new token.
    quint64 tokenGeneration() const { return _tokenGeneration; }
    // The stored tokens were removed (sign-out): what was read of them before
    // is stale.
    void tokensCleared() { ++_tokenGeneration; }
    // Where Zoom sends the browser back to (the app's registered redirect).
    const QString& redirectUri() const { return _settings.redirectUri; }

    // The readers and rules below are public for their tests.

    // The code in a pasted code or callback URL; empty when there is none.
    static QString codeFromPastedInput(const QString& input);
    struct TokenAnswer {
        QString accessToken;
        std::optional<QString> refreshToken;
        qint64 expiresIn = kDefaultLifetimeSeconds;
    };
    // Reads a token answer; throws AppError when it is not one.
    static TokenAnswer readTokenAnswer(const QByteArray& body);
    // The text shown for a failed operation.
    static QString _extractErrorMessage(const std::exception& error);
    // base64url without padding of SHA-256 of the verifier.
    static QString pkceChallenge(const QString& verifier);
    QUrl authorizationUrl(const QString& clientId, const QString& state,
                          const QString& codeChallenge) const;

Q_SIGNALS:
    // Neither launcher could open the sign-in page: the user opens
    // `address` in a browser by hand (it holds no secret: the client id, the
    // sign-in's state and its PKCE challenge, as any browser would see).
    void browserNotOpened(const QUrl& address);

private:
    struct PendingSignIn;

    QCoro::Task<HttpResponse> _tokenRequest(QueryItems fields, QString clientId,
                                            QString clientSecret, bool serverToServer);
    QCoro::Task<AuthResult> _exchangeCodeForToken(QString code, QString clientId,
                                                  QString clientSecret, QString verifier);
    QCoro::Task<bool> _renewTokens();
    QCoro::Task<void> _pollForCallback(std::shared_ptr<PendingSignIn> pending);
    static QCoro::Task<void> _expireSignIn(std::shared_ptr<PendingSignIn> pending, Clock& clock);
    // Whether a launcher took the address.
    bool _openInBrowser(const QUrl& url);
    bool _deliverCallback(PendingSignIn& pending, const QString& uri);

    SecureCredentialManager& _credentialManager;
    Clock& _clock;
    Settings _settings;
    HttpClient _http; // private: no hooks, never a bearer token
    std::unique_ptr<engine::MethodChannel> _deepLink;
    std::shared_ptr<platform::UrlLauncher> _launcher;
    platform::UrlLauncher* _fallbackLauncher;
    std::shared_ptr<PendingSignIn> _authCompleter;
    QString _lastVerifier; // of the latest browser sign-in, for a code pasted after it ended
    std::shared_ptr<detail::SharedOutcome<bool>> _renewal;
    quint64 _tokenGeneration = 0;
};

} // namespace stowline
