// libFuzzer target: the parser of a pasted code or callback URL must never
// crash, and what it returns is trimmed text taken from the input (or decoded
// from it), never longer than the input.
#include "account/auth_service.h"

#include <cstdlib>

using namespace stowline;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString input = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString code = AuthService::codeFromPastedInput(input);
    if (code.size() > input.size()) {
        std::abort();
    }
    if (!input.contains(QStringLiteral("code=")) && code != input.trimmed()) {
        std::abort();
    }
    return 0;
}
