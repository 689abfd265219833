#include "stowline_app.h"

#include "account/auth_service.h"
#include "account/secure_credential_manager.h"
#include "backup/archive_lock.h"
#include "backup/download_manager.h"
#include "backup/mirror_service.h"
#include "base/app_error.h"
#include "base/clock.h"
#include "database/database.h"
#include "engine/engine_context.h"
#include "engine/method_channel.h"
#include "platform/platform_error.h"
#include "platform/platform_folders.h"
#include "platform/secure_store.h"
#include "platform/url_launcher.h"
#include "shell/backup_services.h"
#include "shell/transfer_activity.h"
#include "shell/tray_service.h"

#include <QDebug>
#include <QMetaEnum>
#include <QPointer>

namespace stowline {

QString toString(AppFlowState state) {
    const QMetaEnum meta = QMetaEnum::fromType<AppFlowState>();
    return QStringLiteral("AppFlowState.") + QString::fromLatin1(meta.valueToKey(int(state)));
}

namespace {
// Stands in when the host handed over no secure store: every call fails with
// a readable message instead of crashing.
class MissingStore final : public platform::SecureKeyValueStore {
public:
    QCoro::Task<std::optional<QString>> read(QString) override {
        fail();
        co_return std::nullopt;
    }
    QCoro::Task<void> write(QString, QString) override {
        fail();
        co_return;
    }
    QCoro::Task<void> remove(QString) override {
        fail();
        co_return;
    }

private:
    [[noreturn]] static void fail() {
        throw platform::PlatformError(QStringLiteral("The secure store is not available"));
    }
};
} // namespace

StowlineAppCoordinator::StowlineAppCoordinator(AppDatabase& database,
                                               const engine::EngineContext& context, Clock& clock,
                                               QObject* parent, Clock* waitClock)
    : QObject(parent)
    , _database(database)
    , _context(context)
    , _clock(clock)
    , _waitClock(waitClock)
    , _activity(std::make_unique<TransferActivity>(database)) {}

StowlineAppCoordinator::~StowlineAppCoordinator() {
    TrayService::release(_trayService);
}

void StowlineAppCoordinator::start() {
    _initBackendServices();
    _initTrayService();
    _checkInitialState();
}

void StowlineAppCoordinator::_initBackendServices() {
    std::shared_ptr<platform::SecureKeyValueStore> store;
    const platform::PlatformFolders* folders = &platform::systemFolders();
    if (_context.modules) {
        store =
            _context.modules->get<platform::SecureKeyValueStore>(QStringLiteral("secure_storage"));
        if (auto f = _context.modules->get<platform::PlatformFolders>(
                QStringLiteral("platform_folders"))) {
            folders = f.get();
        }
    }
    if (!store) {
        qWarning() << "Start-up: no secure store was registered";
        store = std::make_shared<MissingStore>();
    }
    if (_context.messenger) {
        _dpapiChannel = std::make_unique<engine::MethodChannel>(*_context.messenger,
                                                                QStringLiteral("stowline/dpapi"));
    }
    _credentialManager =
        std::make_unique<SecureCredentialManager>(store, _dpapiChannel.get(), *folders, _clock);

    std::shared_ptr<platform::UrlLauncher> launcher;
    if (_context.modules) {
        launcher = _context.modules->get<platform::UrlLauncher>(QStringLiteral("url_launcher"));
    }
    if (!launcher) {
        launcher = std::shared_ptr<platform::UrlLauncher>(&platform::systemUrlLauncher(),
                                                          [](platform::UrlLauncher*) {});
    }
    _authService = std::make_unique<AuthService>(*_credentialManager, _context.messenger, launcher,
                                                 _clock, &platform::systemUrlLauncher());
    // How a command line refused by this app's backups names it.
    ArchiveLock::setProcessDescription(QStringLiteral("the Stowline desktop app"));
    _backup = std::make_unique<BackupServices>(*_credentialManager, *_authService, _database,
                                               _clock, _waitClock);
    _backup->downloads->setOnArchiveBusy([this](const QString& message) {
        if (_onArchiveBusy) {
            _onArchiveBusy(message);
        }
    });
}

namespace {
// The tray menu's "Pause All Transfers" / "Resume All Transfers": the
// Downloads tab shows the outcome; a failure is only logged.
QCoro::Task<void> pauseOrResumeAll(QPointer<DownloadManager> downloads, bool pause) {
    try {
        if (downloads && pause) {
            co_await downloads->pauseAll();
        } else if (downloads) {
            co_await downloads->resumeAll();
        }
    } catch (const std::exception& e) {
        qWarning().noquote() << "Tray: transfers cannot be" << (pause ? "paused:" : "resumed:")
                             << e.what();
    }
}
} // namespace

void StowlineAppCoordinator::_initTrayService() {
    if (!_context.messenger) {
        return;
    }
    _trayService = &TrayService::instance(*_context.messenger);
    _trayService->setOnQuitRequested([this]() { return _quitHandler(); });
    _trayService->setOnPauseAllRequested([this]() {
        if (_backup) {
            pauseOrResumeAll(_backup->downloads.get(), true);
        }
    });
    _trayService->setOnResumeAllRequested([this]() {
        if (_backup) {
            pauseOrResumeAll(_backup->downloads.get(), false);
        }
    });
    // Live progress in the tooltip; the end of a batch as a notification
    // (the host shows it only while the window is hidden).
    TrayService* tray = _trayService;
    connect(_activity.get(), &TransferActivity::progressChanged, this,
            [this, tray]() { tray->setToolTip(TransferActivity::toolTip(_activity->progress())); });
    connect(_activity.get(), &TransferActivity::batchEnded, this,
            [tray](const TransferActivity::Batch& batch) {
                if (batch.completed + batch.failed > 0) {
                    tray->notify(QStringLiteral("Stowline"), TransferActivity::finishedText(batch));
                }
            });
}

QCoro::Task<void> StowlineAppCoordinator::_quitHandler() {
    QPointer<StowlineAppCoordinator> self(this);
    TrayService* tray = _trayService;
    if (!tray) {
        co_return;
    }
    int running = 0;
    try {
        running = static_cast<int>((co_await _database.runningTransfers()).size());
    } catch (const std::exception& e) {
        // Without the count the app can neither quit safely nor ask: it stays
        // as it is.
        qWarning().noquote() << "Tray: running backups cannot be counted:" << e.what();
        co_return;
    }
    if (running == 0) {
        co_await tray->forceQuit();
        co_return;
    }
    co_await tray->showWindow();
    if (!self || !_confirmQuit) {
        co_return;
    }
    const QuitConfirmation confirm = _confirmQuit;
    const std::optional<bool> answer = co_await confirm(running);
    if (answer.value_or(false)) {
        co_await tray->forceQuit();
    } else {
        co_await tray->hideToTray();
    }
}

void StowlineAppCoordinator::setFlowState(AppFlowState state) {
    if (_flowState != state) {
        _flowState = state;
        Q_EMIT flowStateChanged();
    }
    if (state == AppFlowState::authenticated && !_leftTransfersResumed && _backup) {
        // Transfers an earlier run left under way go on once Zoom can be asked.
        _leftTransfersResumed = true;
        _resumeLeftTransfers();
    }
}

QCoro::Task<void> StowlineAppCoordinator::_resumeLeftTransfers() {
    QPointer<StowlineAppCoordinator> self(this);
    try {
        const int started = co_await _backup->downloads->resumeLeftTransfers();
        if (self && started > 0) {
            qDebug().noquote()
                << QStringLiteral("Resuming %1 backups of an earlier run").arg(started);
        }
        // Off-site copies an earlier run left queued or under way.
        if (self) {
            co_await _backup->mirror->resumeLeft();
        }
    } catch (const std::exception& e) {
        qWarning().noquote() << "Backups of an earlier run cannot be resumed:" << errorText(e);
    }
}

void StowlineAppCoordinator::setSelectedTabIndex(int index) {
    index = std::clamp(index, 0, 3);
    if (_selectedTabIndex != index) {
        _selectedTabIndex = index;
        Q_EMIT selectedTabIndexChanged();
    }
}

QCoro::Task<void> StowlineAppCoordinator::_checkInitialState() {
    QPointer<StowlineAppCoordinator> self(this);
    auto* manager = _credentialManager.get();
    AppFlowState next = AppFlowState::unauthenticated;
    QString error;
    bool keyUnavailable = false;
    try {
        const auto tokens = co_await manager->getZoomTokens();
        if (tokens && !tokens->value(QStringLiteral("access_token")).isEmpty()) {
            next = co_await manager->hasConfiguredDownloadDirectory()
                       ? AppFlowState::authenticated
                       : AppFlowState::needsDownloadLocation;
        }
    } catch (const platform::KeyUnavailableError& e) {
        // The keyring did not answer: the store is intact, so look again
        // in a while (the user may unlock the keyring meanwhile).
        error = e.message();
        keyUnavailable = true;
        qWarning() << "Start-up: the stored sign-in cannot be read yet:" << error;
    } catch (const std::exception& e) {
        // The store itself failed: sign in again, and say why.
        error = QString::fromUtf8(e.what());
        qWarning() << "Start-up: the stored sign-in cannot be read:" << error;
        next = AppFlowState::unauthenticated;
    }
    if (!self) {
        co_return;
    }
    if (_startupError != error) {
        _startupError = error;
        Q_EMIT startupErrorChanged();
    }
    setFlowState(next);
    if (keyUnavailable && _keyRetries < kMaxKeyRetries) {
        ++_keyRetries;
        _checkAgainLater(error); // not awaited: the first check ends here
    }
}

QCoro::Task<void> StowlineAppCoordinator::_checkAgainLater(QString error) {
    QPointer<StowlineAppCoordinator> self(this);
    co_await _clock.sleep(kKeyRetryInterval);
    // Only while nothing else moved the app on (a sign-in, a sign-out).
    if (self && _flowState == AppFlowState::unauthenticated && _startupError == error) {
        co_await _checkInitialState();
    }
}

QCoro::Task<void> StowlineAppCoordinator::_onAuthenticated() {
    QPointer<StowlineAppCoordinator> self(this);
    // A sign-in may be to another account: a listing kept before it is not
    // brought up to date (the next one is a full listing).
    try {
        co_await _database.forgetListing();
    } catch (const std::exception& e) {
        qWarning().noquote() << "Sign-in: the kept listing cannot be removed:" << e.what();
    }
    if (!self) {
        co_return;
    }
    const bool configured = co_await _credentialManager->hasConfiguredDownloadDirectory();
    if (!self) {
        co_return;
    }
    if (!_startupError.isEmpty()) {
        _startupError.clear();
        Q_EMIT startupErrorChanged();
    }
    _keyRetries = kMaxKeyRetries;
    setFlowState(configured ? AppFlowState::authenticated : AppFlowState::needsDownloadLocation);
}

void StowlineAppCoordinator::_onLocationConfirmed(const QString&) {
    setFlowState(AppFlowState::authenticated);
}

QCoro::Task<void> StowlineAppCoordinator::_onSignOut() {
    QPointer<StowlineAppCoordinator> self(this);
    // Transfers stop before the sign-in goes: their rows are paused (bytes
    // kept), to be resumed after the next sign-in, and no file grows with
    // nothing on screen saying so.
    if (_backup && _backup->downloads->hasTransfers()) {
        try {
            co_await _backup->downloads->pauseAll();
        } catch (const std::exception& e) {
            qWarning().noquote() << "Sign-out: transfers cannot be paused:" << e.what();
        }
        if (!self) {
            co_return;
        }
    }
    co_await _credentialManager->clearZoomTokens();
    if (!self) {
        co_return;
    }
    // No request after this carries the removed token.
    _authService->tokensCleared();
    setFlowState(AppFlowState::unauthenticated);
    setSelectedTabIndex(0);
    // The kept listing and audit are the account's: the next sign-in may be
    // another's.
    try {
        co_await _database.forgetListing();
        co_await _database.forgetAudit();
    } catch (const std::exception& e) {
        qWarning().noquote() << "Sign-out: the kept listing cannot be removed:" << e.what();
    }
}

} // namespace stowline
