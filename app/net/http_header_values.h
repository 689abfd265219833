#pragma once

#include <QByteArrayView>

#include <chrono>
#include <optional>

namespace stowline {

// Readers of header values that decide what a transfer does next. They take
// whatever a server sends and never throw.

// "Content-Range: bytes N-M/T" (T may be "*"): its first and last byte and
// its total (-1 for "*"). Nothing for anything else, including M < N and
// numbers that do not fit.
struct ContentRange {
    qint64 first = 0;
    qint64 last = 0;
    qint64 total = -1;
};
std::optional<ContentRange> parseContentRange(QByteArrayView value);

// "Content-Range: bytes */T", the answer to a range that cannot be served:
// its total.
std::optional<qint64> parseUnsatisfiedRange(QByteArrayView value);

// "Retry-After": delay-seconds, or an HTTP date (IMF-fixdate, RFC 850 or
// asctime form) compared with `nowMs` (milliseconds since the epoch). A date
// in the past gives zero. Nothing when the value cannot be read.
std::optional<std::chrono::milliseconds> parseRetryAfter(QByteArrayView value, qint64 nowMs);

} // namespace stowline
