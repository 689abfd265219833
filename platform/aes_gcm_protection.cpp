#include "aes_gcm_protection.h"

#include "engine/deferred.h"
#include "platform_error.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <QList>

namespace stowline::platform {

namespace {
constexpr char kMagic0 = 'S';
constexpr char kMagic1 = 'L';
constexpr char kVersion = 0x01;
constexpr int kHeader = 3;
constexpr int kNonce = 12;
constexpr int kTag = 16;
constexpr int kKey = 32;

struct CipherCtx {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    ~CipherCtx() { EVP_CIPHER_CTX_free(ctx); }
};
} // namespace

struct AesGcmProtection::State {
    KeyLoader loader;
    QByteArray key;
    bool loading = false;
    QList<engine::Deferred<bool>> waiters;
};

AesGcmProtection::AesGcmProtection(KeyLoader loader)
    : _state(std::make_shared<State>()) {
    _state->loader = std::move(loader);
}

AesGcmProtection::~AesGcmProtection() = default;

QByteArray AesGcmProtection::seal(const QByteArray& key, const QByteArray& plain) {
    if (key.size() != kKey) {
        throw PlatformError(QStringLiteral("The protection key has the wrong length"));
    }
    QByteArray out(kHeader + kNonce + plain.size() + kTag, Qt::Uninitialized);
    auto* p = reinterpret_cast<unsigned char*>(out.data());
    p[0] = kMagic0;
    p[1] = kMagic1;
    p[2] = kVersion;
    if (RAND_bytes(p + kHeader, kNonce) != 1) {
        throw PlatformError(QStringLiteral("No random bytes for the protection nonce"));
    }
    CipherCtx c;
    int len = 0;
    const auto* k = reinterpret_cast<const unsigned char*>(key.constData());
    unsigned char* ct = p + kHeader + kNonce;
    bool ok = c.ctx &&
              EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, kNonce, nullptr) == 1 &&
              EVP_EncryptInit_ex(c.ctx, nullptr, nullptr, k, p + kHeader) == 1 &&
              EVP_EncryptUpdate(c.ctx, nullptr, &len, p, kHeader) == 1;
    if (ok && !plain.isEmpty()) {
        ok = EVP_EncryptUpdate(c.ctx, ct, &len,
                               reinterpret_cast<const unsigned char*>(plain.constData()),
                               int(plain.size())) == 1;
    }
    ok = ok && EVP_EncryptFinal_ex(c.ctx, ct + plain.size(), &len) == 1 &&
         EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, kTag, ct + plain.size()) == 1;
    if (!ok) {
        throw PlatformError(QStringLiteral("Encryption failed"));
    }
    return out;
}

std::optional<QByteArray> AesGcmProtection::open(const QByteArray& key, const QByteArray& blob) {
    if (key.size() != kKey || blob.size() < kHeader + kNonce + kTag || blob[0] != kMagic0 ||
        blob[1] != kMagic1 || blob[2] != kVersion) {
        return std::nullopt;
    }
    const auto* p = reinterpret_cast<const unsigned char*>(blob.constData());
    const qsizetype ctLen = blob.size() - kHeader - kNonce - kTag;
    QByteArray plain(ctLen, Qt::Uninitialized);
    auto* out = reinterpret_cast<unsigned char*>(plain.data());
    CipherCtx c;
    int len = 0;
    QByteArray tag = blob.right(kTag);
    bool ok = c.ctx &&
              EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, kNonce, nullptr) == 1 &&
              EVP_DecryptInit_ex(c.ctx, nullptr, nullptr,
                                 reinterpret_cast<const unsigned char*>(key.constData()),
                                 p + kHeader) == 1 &&
              EVP_DecryptUpdate(c.ctx, nullptr, &len, p, kHeader) == 1;
    if (ok && ctLen > 0) {
        ok = EVP_DecryptUpdate(c.ctx, out, &len, p + kHeader + kNonce, int(ctLen)) == 1;
    }
    ok = ok && EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, kTag, tag.data()) == 1 &&
         EVP_DecryptFinal_ex(c.ctx, out + ctLen, &len) == 1;
    if (!ok) {
        return std::nullopt;
    }
    return plain;
}

QCoro::Task<QByteArray> AesGcmProtection::key() {
    auto state = _state;
    if (!state->key.isEmpty()) {
        co_return QByteArray(state->key);
    }
    if (state->loading) {
        // Someone is already loading the key: wait for that one load.
        engine::Deferred<bool> done;
        state->waiters.append(done);
        if (!co_await done) {
            throw PlatformError(QStringLiteral("The protection key could not be loaded"));
        }
        co_return QByteArray(state->key);
    }
    state->loading = true;
    QByteArray loaded;
    std::exception_ptr failure;
    try {
        loaded = co_await state->loader();
        if (loaded.size() != kKey) {
            throw PlatformError(QStringLiteral("The protection key has the wrong length"));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    state->loading = false;
    if (!failure) {
        state->key = loaded;
    }
    const auto waiters = std::exchange(state->waiters, {});
    for (const auto& w : waiters) {
        w.set(!failure);
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    co_return QByteArray(state->key);
}

QCoro::Task<QByteArray> AesGcmProtection::protect(QByteArray plain) {
    const QByteArray k = co_await key();
    co_return seal(k, plain);
}

QCoro::Task<QByteArray> AesGcmProtection::unprotect(QByteArray blob) {
    const QByteArray k = co_await key();
    auto plain = open(k, blob);
    if (!plain) {
        throw PlatformError(
            QStringLiteral("The protected data is damaged or belongs to someone else"));
    }
    co_return *plain;
}

} // namespace stowline::platform
