/*
 * Seals and opens byte arrays with the Windows data protection calls. Both coroutines go through
 * one helper and never suspend, so a failure reaches the awaiting caller as PlatformError.
 */
#include "dpapi_protection.h"

#include "platform/platform_error.h"

// windows.h must come first.
#include <windows.h>

#include <dpapi.h>

namespace stowline::platform {

namespace {
QByteArray run(const QByteArray& in, bool protect) {
    // The API's blob type wants a non-const pointer, though the input is only read.
    DATA_BLOB input{DWORD(in.size()), reinterpret_cast<BYTE*>(const_cast<char*>(in.constData()))};
    DATA_BLOB output{};
    const BOOL ok =
        protect ? CryptProtectData(&input, L"Stowline", nullptr, nullptr, nullptr, 0, &output)
                : CryptUnprotectData(&input, nullptr, nullptr, nullptr, nullptr, 0, &output);
    if (!ok) {
        throw PlatformError(QStringLiteral("Crypt operation failed"));
    }
    // The system allocated the output, so it is copied first and then released with LocalFree.
    QByteArray result(reinterpret_cast<const char*>(output.pbData), int(output.cbData));
    LocalFree(output.pbData);
    return result;
}
} // namespace

QCoro::Task<QByteArray> DpapiProtection::protect(QByteArray plain) {
    co_return run(plain, true);
}
QCoro::Task<QByteArray> DpapiProtection::unprotect(QByteArray blob) {
    co_return run(blob, false);
}

} // namespace stowline::platform
