/*
 * Chains the OpenSSL calls behind one flag: after a first failure later blocks are skipped and the
 * result is empty.
 */
#include "running_digest.h"

#include <QByteArray>

#include <openssl/evp.h>

namespace stowline {

RunningDigest::RunningDigest(Kind kind)
    : _ctx(EVP_MD_CTX_new()) {
    _ok = _ctx && EVP_DigestInit_ex(_ctx, kind == Md5 ? EVP_md5() : EVP_sha256(), nullptr) == 1;
}

RunningDigest::~RunningDigest() {
    EVP_MD_CTX_free(_ctx);
}

void RunningDigest::update(const char* data, qint64 length) {
    if (_ok && length > 0) {
        _ok = EVP_DigestUpdate(_ctx, data, size_t(length)) == 1;
    }
}

QString RunningDigest::finish() {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // EVP_DigestFinal_ex ends the computation, so call finish() once, after the last update().
    if (!_ok || EVP_DigestFinal_ex(_ctx, out, &length) != 1) {
        return {};
    }
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(out), int(length)).toHex());
}

} // namespace stowline
