/*
 * Links the app to the host's tray icon over one method channel, with a single service for the
 * process. Calls from the host are answered at once and passed to the handlers the app has set;
 * calls to the host go through _invokeQuietly, which logs a failed delivery and carries on.
 * forceQuit is the exception: if its call fails, it ends the process itself.
 */
#include "shell/tray_service.h"

#include "engine/method_channel.h"

#include <QDebug>

#include <cstdlib>

namespace stowline {

namespace {
std::unique_ptr<TrayService>& slot() {
    static std::unique_ptr<TrayService> instance;
    return instance;
}
} // namespace

// Messengers are compared by address. Asking with another one destroys the current service, so
// references and pointers obtained earlier no longer hold.
TrayService& TrayService::instance(engine::BinaryMessenger& messenger) {
    auto& current = slot();
    if (!current || &current->_messenger != &messenger) {
        current.reset(new TrayService(messenger));
    }
    return *current;
}

TrayService* TrayService::current() {
    return slot().get();
}

// Does nothing if the instance has been replaced since, so a late owner cannot destroy its
// successor's service. The pointer is only compared, not followed.
void TrayService::release(TrayService* instance) {
    if (instance && slot().get() == instance) {
        slot().reset();
    }
}

TrayService::TrayService(engine::BinaryMessenger& messenger)
    : _messenger(messenger)
    , _channel(std::make_unique<engine::MethodChannel>(messenger, QStringLiteral("stowline/tray")))
    , _exit([](int status) { std::exit(status); }) {
    _channel->setMethodCallHandler(
        [this](const engine::MethodCall& call, engine::MethodResult result) {
            // Answered at once: the host expects nothing back and must not
            // wait for the user's answer to a dialog.
            result.success();
            // A quit request is acted on even with no handler set, whereas pause and resume are
            // then ignored.
            if (call.method == QStringLiteral("onTrayQuitRequested")) {
                _handleQuitRequested();
            } else if (call.method == QStringLiteral("onTrayPauseAllRequested") && _onPauseAll) {
                _onPauseAll();
            } else if (call.method == QStringLiteral("onTrayResumeAllRequested") && _onResumeAll) {
                _onResumeAll();
            }
        });
}

TrayService::~TrayService() {
    // The channel's handler captures this, so it is removed before the members it uses go.
    _channel->setMethodCallHandler({});
}

QCoro::Task<void> TrayService::_handleQuitRequested() {
    if (_onQuitRequested) {
        // The copy keeps the callable and its captures alive while its coroutine is suspended,
        // even if another handler is set meanwhile.
        const QuitHandler handler = _onQuitRequested;
        co_await handler();
    } else {
        co_await forceQuit();
    }
}

// Takes its arguments by value, because the coroutine can outlast the caller's temporaries.
// Callers that do not await it miss nothing, as a standard exception from the call ends in the
// log.
QCoro::Task<void> TrayService::_invokeQuietly(QString method, engine::EncodableValue arguments) {
    try {
        co_await _channel->invokeMethod(method, std::move(arguments));
    } catch (const std::exception& e) {
        qDebug().noquote() << "Tray:" << method << "was not delivered:" << e.what();
    }
}

QCoro::Task<void> TrayService::showWindow() {
    return _invokeQuietly(QStringLiteral("showWindow"));
}

QCoro::Task<void> TrayService::hideToTray() {
    return _invokeQuietly(QStringLiteral("hideToTray"));
}

QCoro::Task<void> TrayService::setToolTip(QString text) {
    return _invokeQuietly(QStringLiteral("setToolTip"), engine::EncodableValue(std::move(text)));
}

QCoro::Task<void> TrayService::notify(QString title, QString body) {
    return _invokeQuietly(
        QStringLiteral("notify"),
        engine::EncodableValue(engine::EncodableMap{
            {engine::EncodableValue("title"), engine::EncodableValue(std::move(title))},
            {engine::EncodableValue("body"), engine::EncodableValue(std::move(body))}}));
}

// When the call succeeds this returns normally and leaves the closing to the host, so code after
// an awaited forceQuit may still run.
QCoro::Task<void> TrayService::forceQuit() {
    bool delivered = true;
    try {
        co_await _channel->invokeMethod(QStringLiteral("forceQuit"));
    } catch (const std::exception& e) {
        qDebug().noquote() << "Tray: forceQuit was not delivered:" << e.what();
        delivered = false;
    }
    if (!delivered) {
        // Never leave the app half-closed.
        _exit(0);
    }
}

} // namespace stowline
