#pragma once

#include "engine/encodable_value.h"

#include <QCoroTask>

#include <functional>
#include <memory>

namespace stowline::engine {
class BinaryMessenger;
class MethodChannel;
} // namespace stowline::engine

namespace stowline {

// The app's side of the host's tray: shows or hides the window, ends the
// process, runs the quit handler when the user picks "Close / Exit" in the
// tray menu, and the transfer handlers for "Pause All Transfers" and "Resume
// All Transfers".
//
// There is one per process. The coordinator makes it with the app's end of the
// messenger; the settings screen reaches it through instance().
class TrayService {
public:
    using QuitHandler = std::function<QCoro::Task<void>()>;
    // How the process ends when the host cannot be asked to; tests replace it.
    using ExitFunction = std::function<void(int status)>;

    // The instance for this messenger, made on first use; installs the handler
    // of "stowline/tray". A later call with another messenger replaces it
    // (tests make several app instances in one process).
    static TrayService& instance(engine::BinaryMessenger& messenger);
    // The instance made last, or null before the coordinator made one.
    static TrayService* current();
    // Removes the instance (and its channel handler) while its messenger
    // still exists; the coordinator does this when it goes.
    static void release(TrayService* instance);

    ~TrayService();
    TrayService(const TrayService&) = delete;
    TrayService& operator=(const TrayService&) = delete;

    // Each failure of the call is swallowed (also a missing host).
    QCoro::Task<void> showWindow();
    QCoro::Task<void> hideToTray();
    // When the host cannot be told, the process ends at once with status 0.
    QCoro::Task<void> forceQuit();
    // The tray icon's tooltip; a notification the host shows only while the
    // window is hidden.
    QCoro::Task<void> setToolTip(QString text);
    QCoro::Task<void> notify(QString title, QString body);

    void setOnQuitRequested(QuitHandler handler) { _onQuitRequested = std::move(handler); }
    bool hasQuitHandler() const { return static_cast<bool>(_onQuitRequested); }
    void setExitFunction(ExitFunction exit) { _exit = std::move(exit); }
    // Run (not awaited) when the tray menu's "Pause All Transfers" or
    // "Resume All Transfers" is picked; without one nothing happens.
    using TransferHandler = std::function<void()>;
    void setOnPauseAllRequested(TransferHandler handler) { _onPauseAll = std::move(handler); }
    void setOnResumeAllRequested(TransferHandler handler) { _onResumeAll = std::move(handler); }

private:
    explicit TrayService(engine::BinaryMessenger& messenger);
    QCoro::Task<void> _handleQuitRequested();
    QCoro::Task<void> _invokeQuietly(QString method, engine::EncodableValue arguments = {});

    engine::BinaryMessenger& _messenger;
    std::unique_ptr<engine::MethodChannel> _channel;
    QuitHandler _onQuitRequested;
    TransferHandler _onPauseAll;
    TransferHandler _onResumeAll;
    ExitFunction _exit;
};

} // namespace stowline
