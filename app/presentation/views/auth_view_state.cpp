/*
 * Holds what the sign-in screen shows and runs its three ways in: through the browser, with a code
 * entered by hand, and server to server. The browser and server ways check the trimmed fields,
 * save the credentials and only then ask the auth service; the code way goes to the service
 * without a save. Success calls `_onAuthenticated`, failure puts a message on the screen through
 * _fail(). The work is done in coroutines that may outlive the screen, so after a wait they test a
 * QPointer before using a member.
 */
#include "presentation/views/auth_view_state.h"

#include "account/auth_service.h"
#include "account/secure_credential_manager.h"
#include "stowline/build_config.h"

#include <QPointer>

namespace stowline {

// The Client ID offered at first: the build's, unless the environment names
// another (the demo offers the local stand-in's).
QString AuthViewState::defaultClientId() {
    const QString offered = qEnvironmentVariable("STOWLINE_DEFAULT_CLIENT_ID").trimmed();
    return offered.isEmpty() ? QString::fromUtf8(build::defaultClientId) : offered;
}

AuthViewState::AuthViewState(AuthService& auth, SecureCredentialManager& credentials,
                             std::function<void()> onAuthenticated, UiServices ui, QObject* parent)
    : ScreenState(parent)
    , _auth(auth)
    , _credentials(credentials)
    , _onAuthenticated(std::move(onAuthenticated))
    , _ui(std::move(ui))
    , _clientId(defaultClientId()) {
    // `this` is the context object, so the connection ends with the screen even if the auth
    // service lives on.
    connect(&_auth, &AuthService::browserNotOpened, this, [this](const QUrl& address) {
        _manualAddress = address.toString(QUrl::FullyEncoded);
        Q_EMIT changed();
    });
}

void AuthViewState::copyManualAddress() {
    if (!_manualAddress.isEmpty() && _ui.copyToClipboard) {
        _ui.copyToClipboard(_manualAddress);
        Q_EMIT snackBarRequested(QStringLiteral("Sign-in address copied"), 3000,
                                 int(SnackKind::Plain));
    }
}

// Writing the value a field already has emits nothing, so a QML binding that writes back on
// changed() comes to rest instead of looping.
template <typename T> void AuthViewState::_set(T& field, const T& value) {
    if (field != value) {
        field = value;
        Q_EMIT changed();
    }
}

void AuthViewState::setServerToServerOpen(bool open) {
    _set(_serverToServerOpen, open);
}
void AuthViewState::setClientIdHidden(bool hidden) {
    _set(_clientIdHidden, hidden);
}
void AuthViewState::setClientSecretHidden(bool hidden) {
    _set(_clientSecretHidden, hidden);
}
void AuthViewState::setClientId(const QString& value) {
    _set(_clientId, value);
}
void AuthViewState::setClientSecret(const QString& value) {
    _set(_clientSecret, value);
}
void AuthViewState::setAccountId(const QString& value) {
    _set(_accountId, value);
}
void AuthViewState::setCode(const QString& value) {
    _set(_code, value);
}

QString AuthViewState::redirectUri() const {
    return _auth.redirectUri();
}

QString AuthViewState::mainButtonText() const {
    return _busy ? QStringLiteral("Opening Browser…")
                 : QStringLiteral("Sign In with Zoom (Browser)");
}

QCoro::Task<void> AuthViewState::_loadSavedCredentials() {
    QPointer<AuthViewState> self(this);
    StringMap saved;
    try {
        saved = co_await _credentials.getSavedClientCredentials();
    } catch (const std::exception& e) {
        // A failed read is only logged: the fields keep their values and the user can still type
        // the credentials.
        qWarning().noquote() << "Sign-in: saved credentials cannot be read:" << e.what();
        co_return;
    }
    if (!self) {
        co_return;
    }
    const QString legacyPrefix = QString::fromUtf8(build::legacyClientIdPrefix);
    const QString savedId = saved.value(QStringLiteral("client_id"));
    // startsWith() is true for an empty prefix, so without the first test a build with no legacy
    // prefix would turn down every saved id. With a prefix "old-", a saved "old-7" is passed over
    // and "new-7" is taken.
    if (!savedId.isEmpty() && !(!legacyPrefix.isEmpty() && savedId.startsWith(legacyPrefix))) {
        _clientId = savedId;
    } else if (_clientId.isEmpty()) {
        _clientId = defaultClientId();
    }
    const QString savedSecret = saved.value(QStringLiteral("client_secret"));
    if (!savedSecret.isEmpty() && !_clientId.isEmpty()) {
        _clientSecret = savedSecret;
    }
    const QString savedAccount = saved.value(QStringLiteral("account_id"));
    if (!savedAccount.isEmpty()) {
        _accountId = savedAccount;
    }
    // The fields are set directly, not through _set(), so one signal covers all three.
    Q_EMIT changed();
}

void AuthViewState::_fail(const std::optional<QString>& message, const QString& fallback) {
    // `_waitingForBrowser` is left alone, as a failed code exchange may come while a browser
    // sign-in still waits; _loginWithBrowser() clears it itself.
    _busy = false;
    _errorMessage = message && !message->isEmpty() ? *message : fallback;
    Q_EMIT changed();
}

QCoro::Task<bool> AuthViewState::_store(QString clientId, QString clientSecret,
                                        std::optional<QString> accountId) {
    QPointer<AuthViewState> self(this);
    QString failure;
    try {
        co_await _credentials.saveClientCredentials(clientId, clientSecret, accountId);
    } catch (const std::exception& e) {
        // Kept for later rather than shown here, because _fail() uses members and the screen may
        // be gone by now.
        failure = QString::fromUtf8(e.what());
    }
    if (!self) {
        co_return false;
    }
    if (!failure.isEmpty()) {
        _fail(failure, QString());
        co_return false;
    }
    co_return true;
}

QCoro::Task<void> AuthViewState::_loginWithBrowser() {
    QPointer<AuthViewState> self(this);
    const QString clientId = _clientId.trimmed();
    const QString clientSecret = _clientSecret.trimmed();
    if (clientId.isEmpty() || clientSecret.isEmpty()) {
        _errorMessage = kMissingCredentials;
        Q_EMIT changed();
        co_return;
    }
    AuthResult result;
    const bool stored = co_await _store(clientId, clientSecret, std::nullopt);
    if (!self || !stored) {
        co_return;
    }
    // Raised only after the save, so a failed save leaves no waiting state behind. The address of
    // an earlier try is cleared as well, since it belongs to that try.
    _busy = true;
    _waitingForBrowser = true;
    _manualAddress.clear();
    _errorMessage.clear();
    Q_EMIT changed();
    result = co_await _auth.authenticateStandardUser(clientId, clientSecret);
    if (!self) {
        co_return;
    }
    if (result.isSuccess) {
        // Success may lead the shell to replace this screen, so no member is used after the call;
        // the busy flag stays up.
        _onAuthenticated();
        co_return;
    }
    // Comes before _fail(), whose changed() then shows both flags down at once.
    _waitingForBrowser = false;
    _fail(result.errorMessage,
          QStringLiteral("Authentication failed. Please check your credentials and try again."));
}

QCoro::Task<void> AuthViewState::_exchangeManualCode() {
    QPointer<AuthViewState> self(this);
    const QString code = _code.trimmed();
    if (code.isEmpty()) {
        _errorMessage = kMissingCode;
        Q_EMIT changed();
        co_return;
    }
    // `_busy` cannot serve as this guard: it is already up while a browser sign-in waits, and a
    // code may be entered by hand during that wait.
    if (_exchangingCode) {
        co_return;
    }
    _busy = true;
    _exchangingCode = true;
    _errorMessage.clear();
    Q_EMIT changed();
    const AuthResult result =
        co_await _auth.exchangeManualCode(code, _clientId.trimmed(), _clientSecret.trimmed());
    if (!self) {
        co_return;
    }
    _exchangingCode = false;
    if (result.isSuccess) {
        _onAuthenticated();
        co_return;
    }
    _fail(result.errorMessage, QStringLiteral("Code exchange failed."));
    // A browser sign-in that still waits goes on waiting.
    if (_waitingForBrowser) {
        // _fail() has lowered the flag that both ways in share; without this, mainButtonText()
        // would offer the browser sign-in again during the wait.
        _busy = true;
        Q_EMIT changed();
    }
}

QCoro::Task<void> AuthViewState::_loginS2S() {
    QPointer<AuthViewState> self(this);
    const QString accountId = _accountId.trimmed();
    const QString clientId = _clientId.trimmed();
    const QString clientSecret = _clientSecret.trimmed();
    if (accountId.isEmpty() || clientId.isEmpty() || clientSecret.isEmpty()) {
        _errorMessage = kMissingServerToServer;
        Q_EMIT changed();
        co_return;
    }
    const bool stored = co_await _store(clientId, clientSecret, accountId);
    if (!self || !stored) {
        co_return;
    }
    _busy = true;
    _errorMessage.clear();
    Q_EMIT changed();
    const AuthResult result =
        co_await _auth.authenticateServerToServer(accountId, clientId, clientSecret);
    if (!self) {
        co_return;
    }
    if (result.isSuccess) {
        _onAuthenticated();
        co_return;
    }
    _fail(result.errorMessage, QStringLiteral("Server-to-Server authentication failed."));
}

void AuthViewState::copyRedirectUrl() {
    const QString uri = redirectUri();
    if (_ui.copyToClipboard) {
        _ui.copyToClipboard(uri);
    }
    Q_EMIT snackBarRequested(QStringLiteral("Redirect URL copied to clipboard: ") + uri, 3000,
                             int(SnackKind::Plain));
}

void AuthViewState::openMarketplace() {
    if (_ui.openUrl) {
        _ui.openUrl(QUrl(kMarketplaceCreatePage));
    }
}

void AuthViewState::showError(const QString& message) {
    _errorMessage = message;
    Q_EMIT changed();
}

void AuthViewState::cancelWaiting() {
    // Only the flags change; the service is not called here, so a sign-in still awaited ends later
    // in _loginWithBrowser().
    _waitingForBrowser = false;
    _busy = false;
    Q_EMIT changed();
}

} // namespace stowline
