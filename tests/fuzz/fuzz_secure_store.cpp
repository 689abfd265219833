// libFuzzer target: the secure store's file reader and the unsealing of its
// entries take any file content. Nothing crashes, and no entry opens under a
// key that did not seal it (the input cannot hold a valid tag for this key).
#include "platform/aes_gcm_protection.h"
#include "platform/file_secure_store.h"

#include <QJsonObject>

#include <cstdlib>

using namespace stowline::platform;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray raw(reinterpret_cast<const char*>(data), qsizetype(size));
    static const QByteArray key(32, 'k');
    // The file as a whole, and the input taken as one sealed entry.
    if (AesGcmProtection::open(key, raw)) {
        std::abort();
    }
    AesGcmProtection::sealedKeyId(raw);
    const auto entries = FileSecureStore::parseEntries(raw);
    if (!entries) {
        return 0;
    }
    for (auto it = entries->begin(); it != entries->end(); ++it) {
        const auto blob = QByteArray::fromBase64Encoding(it.value().toString().toLatin1(),
                                                         QByteArray::AbortOnBase64DecodingErrors);
        if (blob && AesGcmProtection::open(key, blob.decoded)) {
            std::abort();
        }
    }
    return 0;
}
