// libFuzzer target: the channel decoder must never crash, leak or read out of
// bounds, whatever bytes arrive; whatever it accepts must encode back to the
// same bytes.
#include "engine/standard_method_codec.h"

#include <cstdlib>

using namespace stowline::engine;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    if (auto value = StandardMethodCodec::decodeValue(bytes)) {
        if (StandardMethodCodec::encodeValue(*value) != bytes) {
            // Two encodings of one value would let a peer smuggle data past checks.
            std::abort();
        }
    }
    if (auto call = StandardMethodCodec::decodeMethodCall(bytes)) {
        (void)StandardMethodCodec::encodeMethodCall(*call);
    }
    (void)StandardMethodCodec::decodeEnvelope(bytes);
    return 0;
}
