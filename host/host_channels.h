#pragma once

#include <QString>
#include <QStringList>

namespace stowline::engine {
class MethodChannel;
}

namespace stowline::host {

// What the tray channel does to the main window; the real window implements
// it, tests use a fake.
class HostWindow {
public:
    virtual ~HostWindow() = default;
    virtual void showWindow() = 0; // shown, restored, in front
    virtual void hideToTray() = 0; // hidden; the tray icon stays
    // Removes the tray icon, destroys the window and ends the process with 0.
    virtual void forceQuit() = 0;
    // The tray icon's tooltip (live progress while transfers run).
    virtual void setTrayToolTip(const QString& text) = 0;
    // A desktop notification from the tray icon, shown only while the window
    // is hidden (the window itself shows what happened otherwise).
    virtual void notify(const QString& title, const QString& body) = 0;
};

// The host side of "stowline/deeplink": the pending URI that forwarded
// callbacks fill, and "getInitialUri", which answers the pending URI (and
// empties it) or else the process's first argument when it begins with
// "stowline:" (that one is answered every time), or null.
class DeepLinkHost {
public:
    DeepLinkHost(engine::MethodChannel& channel, QStringList arguments);

    // A callback URI forwarded by a second start: kept as pending (the last
    // one wins) and sent to the app as "onUriReceived".
    void onForwardedUri(const QString& uri);
    const QString& pendingUri() const { return _pending; }

private:
    engine::MethodChannel& _channel;
    QStringList _arguments;
    QString _pending;
};

// The host side of "stowline/tray": "showWindow", "hideToTray", "forceQuit",
// "setToolTip" (a string) and "notify" (a map with "title" and "body").
void registerTrayHandler(engine::MethodChannel& channel, HostWindow& window);
// Tells the app that the user picked "Close / Exit" in the tray menu.
void sendTrayQuitRequested(engine::MethodChannel& channel);
// Tells the app that the user picked "Pause All Transfers" or "Resume All
// Transfers" in the tray menu.
void sendTrayPauseAllRequested(engine::MethodChannel& channel);
void sendTrayResumeAllRequested(engine::MethodChannel& channel);

} // namespace stowline::host
