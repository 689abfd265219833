// libFuzzer target: the readers of Content-Range and Retry-After take any
// bytes a server sends. A range they accept is ordered and within its total;
// a delay is never negative and never more than a day.
#include "net/http_header_values.h"

#include <cstdlib>

using namespace stowline;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArrayView value(reinterpret_cast<const char*>(data), qsizetype(size));
    if (const auto range = parseContentRange(value)) {
        if (range->first < 0 || range->last < range->first ||
            (range->total >= 0 && range->total <= range->last)) {
            std::abort();
        }
    }
    if (const auto total = parseUnsatisfiedRange(value); total && *total < 0) {
        std::abort();
    }
    for (const qint64 now : {qint64(0), qint64(1'700'000'000'000)}) {
        if (const auto delay = parseRetryAfter(value, now)) {
            if (delay->count() < 0 || delay->count() > 24 * 3600 * 1000) {
                std::abort();
            }
        }
    }
    return 0;
}
