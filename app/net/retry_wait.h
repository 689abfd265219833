#pragma once

#include <QtGlobal>

#include <chrono>
#include <optional>

namespace stowline {

class HttpError;

// How long to wait before asking again after a refusal or a failure that may
// pass (429, 5xx, a cut connection): what "Retry-After" says (capped at
// kMaxRetryAfter) when it says anything readable, else 2^failures seconds
// plus `jitterMs` (0..999), so clients that failed together do not come back
// together (also at most kMaxRetryAfter).
struct RetryWait {
    static constexpr std::chrono::milliseconds kMaxRetryAfter{120'000};
    static std::chrono::milliseconds
    after(int failures, std::optional<std::chrono::milliseconds> retryAfter, int jitterMs);
    // The same for a failed exchange: its Retry-After read against `nowMs`,
    // a random jitter.
    static std::chrono::milliseconds after(int failures, const HttpError& error, qint64 nowMs);
    // A refusal that says the service is busy (429, 503): the one kind of
    // answer whose Retry-After is read.
    static bool isRefusal(int status) { return status == 429 || status == 503; }
    // Whether asking again may help: 429, any 5xx, a connection that failed,
    // timed out or was cut; not a refusal (4xx) or a cancelled request.
    static bool mayPass(const HttpError& error);
};

} // namespace stowline
