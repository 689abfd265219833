/*
 * Answers two method calls by running the given bytes through the data protection service. The
 * handler checks the method name and the argument, then starts a coroutine that awaits the service
 * and replies when it is done, so the handler itself returns without waiting.
 */
#include "dpapi_channel_handler.h"

#include "engine/method_channel.h"
#include "platform/data_protection.h"

namespace stowline::host {

namespace {
// Everything is taken by value because the coroutine outlives the handler call: the parameters
// live in its frame, and the shared pointer keeps the service alive across the await.
QCoro::Task<void> answer(std::shared_ptr<platform::DataProtection> protection, bool protect,
                         QByteArray input, engine::MethodResult result) {
    QByteArray output;
    bool ok = true;
    try {
        output =
            protect ? co_await protection->protect(input) : co_await protection->unprotect(input);
    } catch (...) {
        ok = false;
    }
    if (ok) {
        result.success(engine::EncodableValue(output));
    } else {
        // The cause is not passed on.
        result.error(QStringLiteral("DPAPI_ERROR"), QStringLiteral("Crypt operation failed"));
    }
}
} // namespace

void registerDpapiHandler(engine::MethodChannel& channel,
                          std::shared_ptr<platform::DataProtection> protection) {
    channel.setMethodCallHandler(
        [protection](const engine::MethodCall& call, engine::MethodResult result) {
            const bool protect = call.method == QLatin1String("protectData");
            if (!protect && call.method != QLatin1String("unprotectData")) {
                result.notImplemented();
                return;
            }
            const auto* bytes = call.arguments.getIf<QByteArray>();
            if (!bytes) {
                result.error(QStringLiteral("BAD_ARGS"), QStringLiteral("Expected byte array"));
                return;
            }
            // The task is not awaited; QCoro lets it run on after the returned object is gone. The
            // bytes are copied here, since the pointer refers into the call.
            answer(protection, protect, *bytes, result);
        });
}

} // namespace stowline::host
