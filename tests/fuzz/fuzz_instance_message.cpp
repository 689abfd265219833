// libFuzzer target: the running instance reads whatever a local connection
// sends. Every prefix of a message reads without crashing; a forwarded URI is
// the bytes before the first NUL; a message that is complete stays complete
// when more bytes follow.
#include "host/single_instance.h"

#include <cstdlib>

using stowline::host::SingleInstance;
using Kind = stowline::host::SingleInstanceMessage::Kind;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const auto whole = SingleInstance::parseMessage(bytes);
    if (whole.kind == Kind::ForwardedUri) {
        const qsizetype nul = bytes.sliced(4).indexOf('\0');
        if (nul < 0 || whole.uri != QString::fromUtf8(bytes.sliced(4, nul))) {
            std::abort();
        }
    }
    // A prefix is never "more complete" than the whole.
    const auto prefix = SingleInstance::parseMessage(bytes.first(bytes.size() / 2));
    if (prefix.kind != Kind::Incomplete && prefix.kind != whole.kind) {
        std::abort();
    }
    return 0;
}
