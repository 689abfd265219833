/*
 * Works out how long to pause before a retry and whether one is worthwhile, without keeping state
 * or sleeping: the caller supplies the failure count.
 */
#include "retry_wait.h"

#include "net/http_client.h"
#include "net/http_header_values.h"

#include <QRandomGenerator>

#include <algorithm>

namespace stowline {

std::chrono::milliseconds
RetryWait::after(int failures, std::optional<std::chrono::milliseconds> retryAfter, int jitterMs) {
    if (retryAfter) {
        // A negative wait becomes 0, and no jitter is added on this path.
        return std::clamp(*retryAfter, std::chrono::milliseconds(0), kMaxRetryAfter);
    }
    // Keeps the shift in range for every count; 0 or less is treated as 1, giving at least 2 s.
    const int exponent = std::clamp(failures, 1, 16);
    const std::chrono::milliseconds backOff((qint64(1) << exponent) * 1000 +
                                            std::clamp(jitterMs, 0, 999));
    // Six failures give 64 s plus jitter; seven give 128 s, cut to 120 s, which also drops the
    // jitter.
    return std::min(backOff, kMaxRetryAfter);
}

std::chrono::milliseconds RetryWait::after(int failures, const HttpError& error, qint64 nowMs) {
    std::optional<std::chrono::milliseconds> retryAfter;
    if (isRefusal(error.status())) {
        const QByteArray value = error.header("Retry-After");
        if (!value.isEmpty()) {
            retryAfter = parseRetryAfter(value, nowMs);
        }
    }
    return after(failures, retryAfter, int(QRandomGenerator::global()->bounded(1000)));
}

bool RetryWait::mayPass(const HttpError& error) {
    // A refusal is judged by its status; an answer that was cut (whatever
    // its status said) by how it failed.
    const int status = error.status();
    if (status >= 400) {
        return status == 429 || (status >= 500 && status <= 599);
    }
    // Reached only with a status below 400, so the kind decides.
    switch (error.kind()) {
    case HttpErrorKind::ConnectionTimeout:
    case HttpErrorKind::SendTimeout:
    case HttpErrorKind::ReceiveTimeout:
    case HttpErrorKind::ConnectionError:
    case HttpErrorKind::BadResponse:
        return true;
    case HttpErrorKind::Cancelled:
    case HttpErrorKind::Unknown:
        return false;
    }
    return false;
}

} // namespace stowline
