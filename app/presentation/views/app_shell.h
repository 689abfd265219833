#pragma once

#include "presentation/views/legal_and_help_state.h"
#include "presentation/views/ui_services.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>

#include <functional>
#include <optional>

namespace stowline {

class StowlineAppCoordinator;

// What the window shows: the coordinator's top-level screen with its state
// object, the main screen's tabs, snack bars, the legal dialog and the tray's
// quit question. Each screen's state object is made anew whenever the screen
// is shown, and dropped when it goes away.
class AppShell : public QObject {
    Q_OBJECT
    Q_PROPERTY(Flow flowState READ flowState NOTIFY screenChanged)
    Q_PROPERTY(QObject* screen READ screen NOTIFY screenChanged)
    Q_PROPERTY(QString startupError READ startupError NOTIFY screenChanged)
    Q_PROPERTY(Tab selectedTab READ selectedTab WRITE selectTab NOTIFY tabScreenChanged)
    Q_PROPERTY(QObject* tabScreen READ tabScreen NOTIFY tabScreenChanged)
    Q_PROPERTY(int windowWidth READ windowWidth WRITE setWindowWidth NOTIFY windowWidthChanged)
    Q_PROPERTY(bool wide READ wide NOTIFY wideChanged)
    Q_PROPERTY(QStringList tabLabels READ tabLabels CONSTANT)
    Q_PROPERTY(QStringList tabIcons READ tabIcons CONSTANT)
public:
    static constexpr int kRailThreshold = 600;

    // The top-level screens, in the coordinator's flow order (flowState).
    enum Flow { Loading = 0, SignIn = 1, DownloadLocation = 2, Main = 3 };
    Q_ENUM(Flow)
    // The main screen's tabs (selectedTab).
    enum Tab { Recordings = 0, Downloads = 1, AuditReport = 2, Settings = 3 };
    Q_ENUM(Tab)

    AppShell(StowlineAppCoordinator& coordinator, UiServices ui, QObject* parent = nullptr);
    ~AppShell() override;

    Flow flowState() const;
    QObject* screen() const { return _screen; }
    QString startupError() const;
    Tab selectedTab() const;
    void selectTab(Tab tab);
    QObject* tabScreen() const { return _tabScreen; }
    int windowWidth() const { return _windowWidth; }
    // The navigation rail from kRailThreshold logical pixels up, the bottom
    // bar below; crossing the threshold keeps the shown tab's screen.
    void setWindowWidth(int width);
    bool wide() const { return _windowWidth >= kRailThreshold; }
    QStringList tabLabels() const;
    QStringList tabIcons() const;

    // A new state object for the legal and help dialog, owned by the caller
    // (QML takes it).
    Q_INVOKABLE stowline::LegalAndHelpState* makeLegalState(int tab);
    // The user's answer (a QuitAnswer) to the quit question `id`.
    Q_INVOKABLE void answerQuit(int id, int answer);

    // A window shows the state objects: a screen's old state goes only when
    // the window reports the new screen shown (screenShown(), tabShown()),
    // so no binding ever sees its state object vanish. Without a window the
    // old state goes at once.
    void setShownByWindow(bool shown) { _shownByWindow = shown; }
    Q_INVOKABLE void screenShown();
    Q_INVOKABLE void tabShown();

    // Forwarded to the window.
    Q_INVOKABLE void showSnackBar(const QString& text, int durationMs, int kind);
    // The action of the action snack bar `id` was used, or the bar went away.
    Q_INVOKABLE void runSnackAction(int id);
    Q_INVOKABLE void dropSnackAction(int id);

Q_SIGNALS:
    void screenChanged();
    void tabScreenChanged();
    void windowWidthChanged();
    void wideChanged();
    // `kind`: a SnackKind.
    void snackBar(const QString& text, int durationMs, int kind);
    // A snack bar with an action; the window calls runSnackAction(id) when
    // it is used and dropSnackAction(id) when the bar goes without it.
    void actionSnackBar(const QString& text, int durationMs, int kind, const QString& actionLabel,
                        bool persistent, int id);
    // The action snack bar `id` is no longer true (the transfers it announced
    // ended): the window takes it away, shown or waiting.
    void snackWithdrawn(int id);
    void legalDialogRequested(int tab); // a LegalTab
    // Shows the quit question; answered through answerQuit(id, ...).
    void quitConfirmationRequested(int id, int running);
    void quitAnswered(int id, int answer);

private:
    void _rebuildScreen();
    void _rebuildTabScreen();
    void _connectScreen(QObject* state);
    void _transfersEnded();
    void _retire(QObject* state, QList<QPointer<QObject>>& until);
    QCoro::Task<std::optional<bool>> _confirmQuit(int running);

    StowlineAppCoordinator& _coordinator;
    UiServices _ui;
    QPointer<QObject> _screen;
    QPointer<QObject> _tabScreen;
    int _windowWidth = 1280;
    bool _shownByWindow = false;
    QList<QPointer<QObject>> _retiredScreens; // go with screenShown()
    QList<QPointer<QObject>> _retiredTabs;    // go with tabShown()
    int _nextQuitId = 1;
    QHash<int, std::function<void()>> _snackActions;
    QSet<int> _whileTransfersRun; // action snack bars to withdraw when transfers end
    int _nextSnackActionId = 1;
};

} // namespace stowline
