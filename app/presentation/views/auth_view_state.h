#pragma once

#include "presentation/views/ui_services.h"

#include "presentation/views/screen_state.h"
#include <QCoroTask>

#include <QObject>
#include <QString>

#include <functional>

namespace stowline {

class AuthService;
class SecureCredentialManager;

// The sign-in screen: the Client ID and Client Secret of the user's own Zoom
// app, the browser sign-in with its waiting panel and pasted-code fallback,
// and the Server-to-Server sign-in.
class AuthViewState : public stowline::ScreenState {
    Q_OBJECT
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(bool waitingForBrowser READ waitingForBrowser NOTIFY changed)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY changed)
    Q_PROPERTY(
        bool serverToServerOpen READ serverToServerOpen WRITE setServerToServerOpen NOTIFY changed)
    Q_PROPERTY(bool clientIdHidden READ clientIdHidden WRITE setClientIdHidden NOTIFY changed)
    Q_PROPERTY(
        bool clientSecretHidden READ clientSecretHidden WRITE setClientSecretHidden NOTIFY changed)
    Q_PROPERTY(QString clientId READ clientId WRITE setClientId NOTIFY changed)
    Q_PROPERTY(QString clientSecret READ clientSecret WRITE setClientSecret NOTIFY changed)
    Q_PROPERTY(QString accountId READ accountId WRITE setAccountId NOTIFY changed)
    Q_PROPERTY(QString code READ code WRITE setCode NOTIFY changed)
    Q_PROPERTY(bool canSubmitCode READ canSubmitCode NOTIFY changed)
    Q_PROPERTY(QString redirectUri READ redirectUri CONSTANT)
    Q_PROPERTY(QString mainButtonText READ mainButtonText NOTIFY changed)
    Q_PROPERTY(QString manualAddress READ manualAddress NOTIFY changed)
public:
    AuthViewState(AuthService& auth, SecureCredentialManager& credentials,
                  std::function<void()> onAuthenticated, UiServices ui, QObject* parent = nullptr);
    // The Client ID offered at first (STOWLINE_DEFAULT_CLIENT_ID, else the build's).
    static QString defaultClientId();

    static inline const QString kMissingCredentials = QStringLiteral(
        "Please enter both your Client ID and Client Secret from Zoom App Marketplace.");
    static inline const QString kMissingCode =
        QStringLiteral("Please enter an authorization code or callback URL.");
    static inline const QString kMissingServerToServer = QStringLiteral(
        "Please fill in Account ID, Client ID, and Client Secret for Server-to-Server login.");
    static inline const QString kMarketplaceCreatePage =
        QStringLiteral("https://marketplace.zoom.us/develop/create");

    bool busy() const { return _busy; }
    bool waitingForBrowser() const { return _waitingForBrowser; }
    // While a browser sign-in waits and no browser could be opened: the
    // sign-in page's address, for the user to open by hand; else empty.
    QString manualAddress() const { return _waitingForBrowser ? _manualAddress : QString(); }
    QString errorMessage() const { return _errorMessage; }
    bool serverToServerOpen() const { return _serverToServerOpen; }
    void setServerToServerOpen(bool open);
    bool clientIdHidden() const { return _clientIdHidden; }
    void setClientIdHidden(bool hidden);
    bool clientSecretHidden() const { return _clientSecretHidden; }
    void setClientSecretHidden(bool hidden);
    QString clientId() const { return _clientId; }
    void setClientId(const QString& value);
    QString clientSecret() const { return _clientSecret; }
    void setClientSecret(const QString& value);
    QString accountId() const { return _accountId; }
    void setAccountId(const QString& value);
    QString code() const { return _code; }
    void setCode(const QString& value);
    // "Complete Sign-In with Code": whenever a code is entered and none is
    // being exchanged, also while the browser sign-in waits (its answer may
    // never reach the app).
    bool canSubmitCode() const { return !_code.trimmed().isEmpty() && !_exchangingCode; }
    QString redirectUri() const;
    QString mainButtonText() const;

    // Each runs until its request ended; QML starts them without waiting.
    Q_INVOKABLE void loginWithBrowser() { _loginWithBrowser(); }
    Q_INVOKABLE void submitManualCode() { _exchangeManualCode(); }
    Q_INVOKABLE void loginServerToServer() { _loginS2S(); }
    Q_INVOKABLE void copyRedirectUrl();
    Q_INVOKABLE void copyManualAddress();
    Q_INVOKABLE void openMarketplace();
    // "Cancel / Edit Credentials": back to the form; the started browser
    // sign-in keeps waiting in the sign-in service.
    Q_INVOKABLE void cancelWaiting();
    Q_INVOKABLE void openLegal(stowline::ui::LegalTab tab) {
        Q_EMIT legalDialogRequested(int(tab));
    }
    // Shows a message in the error box (e.g. why the stored sign-in could not
    // be read at start).
    void showError(const QString& message);

    // For tests: the same actions, awaitable.
    QCoro::Task<void> loadSavedCredentials() { return _loadSavedCredentials(); }
    QCoro::Task<void> runLoginWithBrowser() { return _loginWithBrowser(); }
    QCoro::Task<void> runExchangeManualCode() { return _exchangeManualCode(); }
    QCoro::Task<void> runLoginS2S() { return _loginS2S(); }

Q_SIGNALS:
    void changed();

private:
    QCoro::Task<void> _loadSavedCredentials();
    QCoro::Task<void> _loginWithBrowser();
    QCoro::Task<void> _exchangeManualCode();
    QCoro::Task<void> _loginS2S();
    // Stores the form's credentials; false (the reason shown) when that fails.
    QCoro::Task<bool> _store(QString clientId, QString clientSecret,
                             std::optional<QString> accountId);
    void _fail(const std::optional<QString>& message, const QString& fallback);
    template <typename T> void _set(T& field, const T& value);

    AuthService& _auth;
    SecureCredentialManager& _credentials;
    std::function<void()> _onAuthenticated;
    UiServices _ui;
    bool _busy = false;
    bool _waitingForBrowser = false;
    QString _manualAddress;
    bool _exchangingCode = false;
    QString _errorMessage;
    bool _serverToServerOpen = false;
    bool _clientIdHidden = false;
    bool _clientSecretHidden = true;
    QString _clientId;
    QString _clientSecret;
    QString _accountId;
    QString _code;
};

} // namespace stowline
