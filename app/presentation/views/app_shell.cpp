/*
 * Makes and replaces the state objects behind the window: one for the top-level screen and, on the
 * main screen, one for the selected tab. The coordinator holds the flow state and the tab index;
 * its change signals lead to a rebuild, which retires the old object, builds and connects the new
 * one and then tells QML. With a window attached, retired objects wait until it calls
 * screenShown() or tabShown(). Action snack bars and quit questions carry numbered ids, so that a
 * later call from QML finds its stored action or its waiting coroutine.
 */
#include "presentation/views/app_shell.h"

#include "account/secure_credential_manager.h"
#include "backup/download_manager.h"
#include "backup/remote_tier.h"
#include "backup/remote_tier_settings.h"
#include "backup/s3_client.h"
#include "base/app_error.h"
#include "base/clock.h"
#include "catalogue/zoom_api_layer.h"
#include "database/database.h"
#include "presentation/views/auth_view_state.h"
#include "presentation/views/cleanup_report_view_state.h"
#include "presentation/views/download_location_view_state.h"
#include "presentation/views/downloads_view_state.h"
#include "presentation/views/legal_and_help_state.h"
#include "presentation/views/recording_browser_view_state.h"
#include "presentation/views/screen_state.h"
#include "presentation/views/settings_view_state.h"
#include "shell/backup_services.h"
#include "shell/stowline_app.h"
#include "shell/transfer_activity.h"
#include "shell/tray_service.h"

#include <QCoroSignal>
#include <QPointer>

namespace stowline {

namespace {

// "Save and Test"'s check of an S3 destination: the bucket asked for with
// the keys given.
QCoro::Task<void> testS3Destination(RemoteTierSettings settings, QString keyId, QString secret) {
    // The settings and keys come by value and the client is a local, so they live in the
    // coroutine's frame for as long as the check is awaited.
    S3Client client(Clock::system(), s3DestinationOf(settings, S3Keys{keyId, secret}).location,
                    AwsCredentials{keyId, secret});
    co_await client.checkBucket();
}

} // namespace

AppShell::AppShell(StowlineAppCoordinator& coordinator, UiServices ui, QObject* parent)
    : QObject(parent)
    , _coordinator(coordinator)
    , _ui(std::move(ui)) {
    connect(&_coordinator, &StowlineAppCoordinator::flowStateChanged, this,
            &AppShell::_rebuildScreen);
    connect(&_coordinator, &StowlineAppCoordinator::selectedTabIndexChanged, this,
            &AppShell::_rebuildTabScreen);
    // This callback holds a bare `this`, so the destructor has to take it back from the
    // coordinator.
    _coordinator.setQuitConfirmation([this](int running) { return _confirmQuit(running); });
    connect(&_coordinator.transferActivity(), &TransferActivity::batchEnded, this,
            &AppShell::_transfersEnded);
    // Transfers refused because another process backs up the same archive:
    // said in the window, whichever screen shows.
    _coordinator.setOnArchiveBusy([self = QPointer<AppShell>(this)](const QString& message) {
        if (self) {
            Q_EMIT self->snackBar(message, 10'000, int(SnackKind::Error));
        }
    });
    _rebuildScreen();
}

static_assert(AppShell::Loading == int(AppFlowState::loading) &&
                  AppShell::SignIn == int(AppFlowState::unauthenticated) &&
                  AppShell::DownloadLocation == int(AppFlowState::needsDownloadLocation) &&
                  AppShell::Main == int(AppFlowState::authenticated),
              "the window's screens follow the flow's order");

AppShell::~AppShell() {
    _coordinator.setQuitConfirmation({});
    _coordinator.setOnArchiveBusy({});
    // The states are children of the shell and would go in ~QObject anyway, but by then the
    // shell's own members are gone. The tab's state is not a child of the screen's, so each needs
    // its own delete.
    delete _screen.data();
    delete _tabScreen.data();
}

AppShell::Flow AppShell::flowState() const {
    static_assert(int(AppFlowState::loading) == Loading &&
                  int(AppFlowState::unauthenticated) == SignIn &&
                  int(AppFlowState::needsDownloadLocation) == DownloadLocation &&
                  int(AppFlowState::authenticated) == Main);
    return Flow(_coordinator.flowState());
}
QString AppShell::startupError() const {
    return _coordinator.startupError();
}
AppShell::Tab AppShell::selectedTab() const {
    return Tab(_coordinator.selectedTabIndex());
}

void AppShell::selectTab(Tab tab) {
    if (tab == selectedTab()) {
        return;
    }
    _coordinator.setSelectedTabIndex(tab); // re-creates the tab's screen
}

void AppShell::setWindowWidth(int width) {
    if (width == _windowWidth) {
        return;
    }
    // Taken before the width changes, to compare with afterwards. From 1280 to 700 only the width
    // is announced; from 700 to 599 `wide` turns false and is announced too, as 600 itself still
    // counts as wide.
    const bool wasWide = wide();
    _windowWidth = width;
    Q_EMIT windowWidthChanged();
    // The layout follows `wide`; the tab's state (its listing, selection,
    // page, a finished audit) stays as it is.
    if (wasWide != wide()) {
        Q_EMIT wideChanged();
    }
}

QStringList AppShell::tabLabels() const {
    // The position is the Tab value: index 2 is both "Audit Report" and AuditReport. tabIcons()
    // follows the same order, so a new tab has to go into the enum and both lists at the same
    // place.
    return {QStringLiteral("Recordings"), QStringLiteral("Downloads"),
            QStringLiteral("Audit Report"), QStringLiteral("Settings")};
}

QStringList AppShell::tabIcons() const {
    return {QStringLiteral("video_collection"), QStringLiteral("download"),
            QStringLiteral("fact_check"), QStringLiteral("settings")};
}

void AppShell::_connectScreen(QObject* state) {
    if (auto* screen = qobject_cast<ScreenState*>(state)) {
        connect(screen, &ScreenState::snackBarRequested, this, &AppShell::snackBar);
        connect(screen, &ScreenState::legalDialogRequested, this, &AppShell::legalDialogRequested);
        connect(screen, &ScreenState::actionSnackBarRequested, this,
                [this](const QString& text, int durationMs, int kind, const QString& label,
                       int lasting, std::function<void()> action) {
                    const int id = _nextSnackActionId++;
                    // Stored before the signal goes out, because a directly connected window may
                    // answer with this id while the emit still runs.
                    _snackActions.insert(id, std::move(action));
                    if (lasting == ScreenState::WhileTransfersRun) {
                        _whileTransfersRun.insert(id);
                    }
                    Q_EMIT actionSnackBar(text, durationMs, kind, label,
                                          lasting != ScreenState::Timed, id);
                });
    }
}

void AppShell::_retire(QObject* state, QList<QPointer<QObject>>& until) {
    if (!state) {
        return;
    }
    if (_shownByWindow) {
        // Several rebuilds may pass before the window reports, so the old states collect in a
        // list; a QPointer in it turns null if its state is deleted in the meantime.
        until.append(state);
    } else {
        state->deleteLater();
    }
}

void AppShell::screenShown() {
    for (const auto& state : std::as_const(_retiredScreens)) {
        if (state) {
            state->deleteLater();
        }
    }
    _retiredScreens.clear();
}

void AppShell::tabShown() {
    for (const auto& state : std::as_const(_retiredTabs)) {
        if (state) {
            state->deleteLater();
        }
    }
    _retiredTabs.clear();
}

void AppShell::_rebuildScreen() {
    // Later, not now: the old screen may be the one whose action got us here.
    _retire(_screen, _retiredScreens);
    _retire(_tabScreen, _retiredScreens); // its item goes with the screen's
    // Cleared so that _rebuildTabScreen() below does not retire the same object again, into the
    // list that tabShown() empties.
    _tabScreen = nullptr;
    QObject* state = nullptr;
    StowlineAppCoordinator* coordinator = &_coordinator;
    switch (_coordinator.flowState()) {
    case AppFlowState::loading:
        break;
    case AppFlowState::unauthenticated: {
        auto* auth = new AuthViewState(
            _coordinator.authService(), _coordinator.credentialManager(),
            [coordinator]() { coordinator->onAuthenticated(); }, _ui, this);
        auth->loadSavedCredentials();
        // _loadSavedCredentials() does not touch the error message, so this text stays even if the
        // loading finishes later.
        if (!_coordinator.startupError().isEmpty()) {
            auth->showError(QStringLiteral("Your saved sign-in could not be read: ") +
                            _coordinator.startupError());
        }
        state = auth;
        break;
    }
    case AppFlowState::needsDownloadLocation: {
        auto* location = new DownloadLocationViewState(
            _coordinator.credentialManager(),
            [coordinator](const QString& path) { coordinator->onLocationConfirmed(path); }, this);
        location->loadInitialPath();
        state = location;
        break;
    }
    case AppFlowState::authenticated:
        state = new QObject(this); // the main screen itself keeps no state
        break;
    }
    _screen = state;
    if (state) {
        _connectScreen(state);
    }
    // The tab's state is built before screenChanged goes out, so that a main screen created on
    // that signal finds `tabScreen` in place.
    if (_coordinator.flowState() == AppFlowState::authenticated) {
        _rebuildTabScreen();
    }
    Q_EMIT screenChanged();
}

// A click in the window and a tab state's own callback take the same road: both set the
// coordinator's index, and its change signal calls this.
void AppShell::_rebuildTabScreen() {
    _retire(_tabScreen, _retiredTabs);
    QObject* state = nullptr;
    StowlineAppCoordinator* coordinator = &_coordinator;
    switch (selectedTab()) {
    case Recordings: {
        auto* recordings = new RecordingBrowserViewState(
            _coordinator.zoomApi(), _coordinator.downloadManager(),
            _coordinator.credentialManager(), &_coordinator.database(),
            [coordinator]() { coordinator->setSelectedTabIndex(Downloads); }, this);
        recordings->loadRecordings();
        state = recordings;
        break;
    }
    case Downloads:
        state = new DownloadsViewState(
            _coordinator.database(), &_coordinator.downloadManager(),
            [coordinator]() { coordinator->setSelectedTabIndex(Recordings); },
            [coordinator]() { coordinator->setSelectedTabIndex(AuditReport); }, _ui, this);
        break;
    case AuditReport: {
        // The audit gets functions, not a listing and a folder, so both are asked for when it
        // calls them and not when the tab is built.
        auto* audit = new CleanupReportViewState(
            [coordinator]() { return coordinator->zoomApi().listRecordings(); },
            [coordinator]() { return coordinator->credentialManager().getDownloadDirectory(); },
            _ui, this);
        // A meeting is eligible only when its off-site copies check too,
        // while a bucket keeps them.
        audit->setRemoteCheckSource(_coordinator.backupServices().remoteCheckSource());
        // The kept report at once; the first audit only when none is kept.
        audit->keepReportsIn(_coordinator.database());
        audit->start();
        state = audit;
        break;
    }
    case Settings: {
        auto* settings = new SettingsViewState(
            _coordinator.credentialManager(), _coordinator.webDavHttpClient(),
            [coordinator]() { return coordinator->onSignOut(); }, _coordinator.trayService(), _ui,
            this);
        DownloadManager* manager = &_coordinator.downloadManager();
        AppDatabase* database = &_coordinator.database();
        settings->setRunningTransfers([database]() -> QCoro::Task<int> {
            co_return int((co_await database->runningTransfers()).size());
        });
        settings->setOnParallelDownloadsChanged(
            [manager](int limit) { manager->setParallelLimit(limit); });
        settings->setS3Test(&testS3Destination);
        settings->loadSettings();
        state = settings;
        break;
    }
    }
    _tabScreen = state;
    _connectScreen(state);
    Q_EMIT tabScreenChanged();
}

LegalAndHelpState* AppShell::makeLegalState(int tab) {
    auto* state = new LegalAndHelpState(
        LegalTab(std::clamp(tab, int(LegalTab::Documentation), int(LegalTab::Support))), _ui);
    return state; // QML owns it (no parent)
}

void AppShell::answerQuit(int id, int answer) {
    Q_EMIT quitAnswered(id, answer);
}

void AppShell::showSnackBar(const QString& text, int durationMs, int kind) {
    Q_EMIT snackBar(text, durationMs, kind);
}

void AppShell::runSnackAction(int id) {
    // Out of the set first, so that transfers ending during the action do not withdraw a bar
    // already used.
    _whileTransfersRun.remove(id);
    // take() removes the action before it runs, so it runs at most once; for an unknown or used id
    // it gives an empty function and nothing happens.
    if (const std::function<void()> action = _snackActions.take(id)) {
        action();
    }
}

void AppShell::dropSnackAction(int id) {
    _snackActions.remove(id);
    _whileTransfersRun.remove(id);
}

void AppShell::_transfersEnded() {
    // The set is emptied before the loop, so a window that calls dropSnackAction() on the signal
    // does not change what is being iterated.
    for (const int id : std::exchange(_whileTransfersRun, {})) {
        _snackActions.remove(id);
        Q_EMIT snackWithdrawn(id);
    }
}

QCoro::Task<std::optional<bool>> AppShell::_confirmQuit(int running) {
    QPointer<AppShell> self(this);
    const int id = _nextQuitId++;
    Q_EMIT quitConfirmationRequested(id, running);
    // Each open question hears every answer. With questions 1 and 2 open, an answer to 2 ends the
    // second wait, while the first sees a foreign id and waits again. The QPointer is tested
    // before each new wait, since that uses `this`.
    while (self) {
        const auto answer = co_await qCoro(this, &AppShell::quitAnswered);
        if (std::get<0>(answer) != id) {
            continue;
        }
        switch (QuitAnswer(std::get<1>(answer))) {
        case QuitAnswer::Quit:
            co_return true;
        case QuitAnswer::KeepRunning:
            co_return false;
        // Dismissed leaves the switch and, like a number that is no QuitAnswer, ends in nullopt:
        // neither yes nor no.
        case QuitAnswer::Dismissed:
            break;
        }
        co_return std::nullopt;
    }
    co_return std::nullopt;
}

} // namespace stowline
