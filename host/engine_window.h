#pragma once

#include "host_channels.h"

#include <QQuickView>

#include <memory>

class QMenu;
class QSystemTrayIcon;

namespace stowline::engine {
class MethodChannel;
}

namespace stowline::host {

// Picks the renderer of every window made after it (platform::chooseSceneRenderer
// for this process and machine) and says on standard error when it is the
// software one. Called before the first window.
void applySceneRenderer();

// The one top-level window: "Stowline", 1280 x 720 logical pixels, hidden
// until the app's content is there. When it first shows, the tray icon
// appears with its menu ("Open Stowline", a separator, "Pause All Transfers",
// "Resume All Transfers", a separator, "Close / Exit").
// Closing the window only hides it; the process ends through the tray.
class EngineWindow : public QQuickView, public HostWindow {
    Q_OBJECT
public:
    static constexpr int kWidth = 1280;
    static constexpr int kHeight = 720;

    EngineWindow();
    ~EngineWindow() override;

    // The channel "onTrayQuitRequested" goes to; without one, "Close / Exit"
    // quits at once.
    void setTrayChannel(engine::MethodChannel* channel) { _trayChannel = channel; }
    // Shows the window once the app has set its content, then adds the tray
    // icon at the first frame.
    void showWhenReady();

    void showWindow() override;
    void hideToTray() override;
    void forceQuit() override;
    void setTrayToolTip(const QString& text) override;
    void notify(const QString& title, const QString& body) override;

    bool trayIconPresent() const { return _trayIcon != nullptr; }
    QMenu* trayMenu() const { return _menu.get(); }
    QSystemTrayIcon* trayIcon() const { return _trayIcon.get(); }
    // The menu's actions, as the tray would trigger them.
    void openFromTray() { showWindow(); }
    void exitFromTray();

Q_SIGNALS:
    void firstFrameShown();
    // forceQuit() ran: the tray icon is gone and the event loop is told to end.
    void quitting();

protected:
    bool event(QEvent* event) override;

private:
    void addTrayIcon();
    void removeTrayIcon();

    engine::MethodChannel* _trayChannel = nullptr;
    std::unique_ptr<QMenu> _menu;
    std::unique_ptr<QSystemTrayIcon> _trayIcon;
    QString _toolTip = QStringLiteral("Stowline");
    bool _firstFrameSeen = false;
};

// The app's icon (the logo) at the sizes a tray and a title bar use.
QIcon applicationIcon();

} // namespace stowline::host
