/*
 * Connects the app's deep link and tray channels to the host. Incoming calls are matched by method
 * name and turned into an answer or a call on HostWindow, with not-implemented for the rest. In
 * the other direction, forwarded links and tray menu choices are sent as calls whose replies are
 * ignored. DeepLinkHost also remembers the last forwarded link until the app asks for it.
 */
#include "host_channels.h"

#include "engine/method_channel.h"

namespace stowline::host {

namespace {
const QByteArray kScheme = QByteArrayLiteral("stowline:");
}

DeepLinkHost::DeepLinkHost(engine::MethodChannel& channel, QStringList arguments)
    : _channel(channel)
    , _arguments(std::move(arguments)) {
    // The handler captures this, so the object must stay alive and in place for as long as the
    // channel can deliver calls.
    _channel.setMethodCallHandler(
        [this](const engine::MethodCall& call, engine::MethodResult result) {
            if (call.method != QLatin1String("getInitialUri")) {
                result.notImplemented();
                return;
            }
            if (!_pending.isEmpty()) {
                // exchange() empties _pending, so a forwarded link is handed out once; the next
                // call falls through to the start argument.
                result.success(engine::EncodableValue(std::exchange(_pending, QString())));
                return;
            }
            // Only the first argument counts, and it is not consumed.
            if (!_arguments.isEmpty() && _arguments.first().toUtf8().startsWith(kScheme)) {
                result.success(engine::EncodableValue(_arguments.first()));
                return;
            }
            // No link is a success with a null value, not an error.
            result.success();
        });
}

void DeepLinkHost::onForwardedUri(const QString& uri) {
    // Stored as well as sent, so a link that arrives before the app listens can still be fetched
    // with getInitialUri. A newer link replaces an unread one.
    _pending = uri;
    _channel.invokeMethodNoReply(QStringLiteral("onUriReceived"), engine::EncodableValue(uri));
}

namespace {
// Tooltips and notifications are a line or two; longer text is cut.
constexpr int kTrayTextLimit = 256;
} // namespace

// The window is captured by reference and must outlive the handler.
void registerTrayHandler(engine::MethodChannel& channel, HostWindow& window) {
    channel.setMethodCallHandler([&window](const engine::MethodCall& call,
                                           engine::MethodResult result) {
        if (call.method == QLatin1String("showWindow")) {
            window.showWindow();
            result.success();
        } else if (call.method == QLatin1String("hideToTray")) {
            window.hideToTray();
            result.success();
        } else if (call.method == QLatin1String("forceQuit")) {
            result.success(); // answered before the process ends
            window.forceQuit();
        } else if (call.method == QLatin1String("setToolTip") && call.arguments.is<QString>()) {
            window.setTrayToolTip(call.arguments.get<QString>().left(kTrayTextLimit));
            result.success();
        } else if (call.method == QLatin1String("notify")) {
            // A missing key, a value that is not a string or arguments that are not a map all give
            // an empty text, so notify still succeeds.
            const auto text = [&call](const char* key) {
                const engine::EncodableValue* value = call.arguments.find(QLatin1String(key));
                return value && value->is<QString>() ? value->get<QString>().left(kTrayTextLimit)
                                                     : QString();
            };
            window.notify(text("title"), text("body"));
            result.success();
        } else {
            result.notImplemented();
        }
    });
}

void sendTrayQuitRequested(engine::MethodChannel& channel) {
    channel.invokeMethodNoReply(QStringLiteral("onTrayQuitRequested"));
}

void sendTrayPauseAllRequested(engine::MethodChannel& channel) {
    channel.invokeMethodNoReply(QStringLiteral("onTrayPauseAllRequested"));
}

void sendTrayResumeAllRequested(engine::MethodChannel& channel) {
    channel.invokeMethodNoReply(QStringLiteral("onTrayResumeAllRequested"));
}

} // namespace stowline::host
