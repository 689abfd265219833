#pragma once

#include "shell/backup_services.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace stowline::engine {
struct EngineContext;
class MethodChannel;
} // namespace stowline::engine

namespace stowline {

class AppDatabase;
class AuthService;
class Clock;
class DownloadManager;
class HttpClient;
class LocalStorage;
class SecureCredentialManager;
class TrayService;
class TransferActivity;
class WebDavStorage;
class ZoomApiLayer;

// Which top-level screen is shown; compared by index.
namespace AppFlow {
Q_NAMESPACE
enum class AppFlowState { loading, unauthenticated, needsDownloadLocation, authenticated };
Q_ENUM_NS(AppFlowState)
} // namespace AppFlow
using AppFlow::AppFlowState;

// "AppFlowState." followed by the value's name.
QString toString(AppFlowState state);

// Decides which of the four top-level screens is shown and moves between them.
// It makes the long-lived services once and owns them for the process.
class StowlineAppCoordinator : public QObject {
    Q_OBJECT
    Q_PROPERTY(stowline::AppFlowState flowState READ flowState NOTIFY flowStateChanged)
    Q_PROPERTY(int selectedTabIndex READ selectedTabIndex WRITE setSelectedTabIndex NOTIFY
                   selectedTabIndexChanged)
    Q_PROPERTY(QString startupError READ startupError NOTIFY startupErrorChanged)
public:
    StowlineAppCoordinator(AppDatabase& database, const engine::EngineContext& context,
                           Clock& clock, QObject* parent = nullptr, Clock* waitClock = nullptr);
    ~StowlineAppCoordinator() override;

    // Makes the services, then starts the start-up check without waiting for it.
    void start();

    AppFlowState flowState() const { return _flowState; }
    int selectedTabIndex() const { return _selectedTabIndex; }
    void setSelectedTabIndex(int index);
    // Why the start-up check could not read the stored sign-in (empty if it could).
    QString startupError() const { return _startupError; }

    // The long-lived services, made once by start() and kept for the process.
    SecureCredentialManager& credentialManager() const { return *_credentialManager; }
    AuthService& authService() const { return *_authService; }
    // Zoom's client: the catalogue and the transfers.
    HttpClient& httpClient() const { return *_backup->http; }
    // The WebDAV server's own client: Zoom's token and renewal never act on it.
    HttpClient& webDavHttpClient() const { return *_backup->webDavHttp; }
    ZoomApiLayer& zoomApi() const { return *_backup->zoom; }
    LocalStorage& primaryStorage() const { return *_backup->local; }
    WebDavStorage& fallbackStorage() const { return *_backup->fallback; }
    DownloadManager& downloadManager() const { return *_backup->downloads; }
    BackupServices& backupServices() const { return *_backup; }
    AppDatabase& database() const { return _database; }
    // Null when the app runs without a host (no messenger).
    TrayService* trayService() const { return _trayService; }
    // How the transfers go: the tray's tooltip and the end-of-batch
    // notification follow it.
    TransferActivity& transferActivity() const { return *_activity; }

    // Asks the user whether to quit while N backups run: true quits, false (or
    // no answer) keeps running. Set by the user interface while it shows the
    // coordinator; without it a quit request with running backups only
    // brings the window back.
    using QuitConfirmation = std::function<QCoro::Task<std::optional<bool>>(int running)>;
    void setQuitConfirmation(QuitConfirmation confirm) { _confirmQuit = std::move(confirm); }
    // Told when transfers are refused because another process (the command
    // line) runs a backup on the same archive folder.
    void setOnArchiveBusy(std::function<void(const QString&)> onBusy) {
        _onArchiveBusy = std::move(onBusy);
    }
    // What the tray's "Close / Exit" runs; public for tests.
    QCoro::Task<void> handleQuitRequest() { return _quitHandler(); }

    // The three transitions the screens trigger.
    QCoro::Task<void> onAuthenticated() { return _onAuthenticated(); }
    void onLocationConfirmed(const QString& path) { _onLocationConfirmed(path); }
    // Throws when the tokens cannot be removed; the screen stays then.
    QCoro::Task<void> onSignOut() { return _onSignOut(); }

    // The start-up decision; start() runs it, tests may await it.
    QCoro::Task<void> checkInitialState() { return _checkInitialState(); }

Q_SIGNALS:
    void flowStateChanged();
    void selectedTabIndexChanged();
    void startupErrorChanged();

private:
    void _initBackendServices();
    void _initTrayService();
    QCoro::Task<void> _checkInitialState();
    QCoro::Task<void> _checkAgainLater(QString error);
    QCoro::Task<void> _onAuthenticated();
    void _onLocationConfirmed(const QString& path);
    QCoro::Task<void> _onSignOut();
    QCoro::Task<void> _quitHandler();
    QCoro::Task<void> _resumeLeftTransfers();
    void setFlowState(AppFlowState state);

    // A keyring that did not answer at start is asked again this often.
    static constexpr std::chrono::seconds kKeyRetryInterval{15};
    static constexpr int kMaxKeyRetries = 240;

    AppDatabase& _database;
    const engine::EngineContext& _context;
    int _keyRetries = 0;
    Clock& _clock;
    Clock* _waitClock; // the listing's back-off and pacing; null: _clock
    AppFlowState _flowState = AppFlowState::loading;
    int _selectedTabIndex = 0;
    QString _startupError;

    std::unique_ptr<engine::MethodChannel> _dpapiChannel;
    std::unique_ptr<SecureCredentialManager> _credentialManager;
    std::unique_ptr<AuthService> _authService;
    std::unique_ptr<BackupServices> _backup;
    std::function<void(const QString&)> _onArchiveBusy;
    TrayService* _trayService = nullptr;
    std::unique_ptr<TransferActivity> _activity;
    QuitConfirmation _confirmQuit;
    bool _leftTransfersResumed = false;
};

} // namespace stowline
