/*
 * Seals and opens byte strings with AES-256-GCM through OpenSSL and keeps the master key in memory
 * once it has been loaded. The instance methods first await key(), which runs the loader or joins
 * a load in progress, and then hand the key to the static seal() or open(), which need no
 * instance. Both of these go through one cipher routine and share the offsets below. The key, the
 * loading flag and the waiting callers live in a shared state that coroutines hold on to; nothing
 * in it is locked, so calls on one object belong on one thread.
 */
#include "aes_gcm_protection.h"

#include "engine/deferred.h"
#include "platform_error.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <QList>

#include <cstring>

namespace stowline::platform {

namespace {
constexpr char kMagic0 = 'S';
constexpr char kMagic1 = 'L';
constexpr char kVersion1 = 0x01;
constexpr char kVersion2 = 0x02;
constexpr int kHeader1 = 3;
constexpr int kKeyId = 8;
// Magic, version and key id: 11 bytes. The sealed key id is read and written at offset 3, right
// after the version byte.
constexpr int kHeader2 = 3 + kKeyId;
constexpr int kNonce = 12;
constexpr int kTag = 16;
constexpr int kKey = 32;

// Frees the context on every way out of gcm(). Freeing a null context does nothing. It must not be
// copied, or the context would be freed twice.
struct CipherCtx {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    ~CipherCtx() { EVP_CIPHER_CTX_free(ctx); }
};
// A blob's header is authenticated data: version and key id cannot be
// changed without the blob failing to open.
bool gcm(bool encrypt, const QByteArray& key, const unsigned char* header, int headerLength,
         const unsigned char* nonce, const unsigned char* in, qsizetype length, unsigned char* out,
         unsigned char* tag) {
    // Runs one whole encryption or decryption. Each step is joined with &&, so after a failure no
    // further OpenSSL call is made and the result is false.
    CipherCtx c;
    int len = 0;
    const auto* k = reinterpret_cast<const unsigned char*>(key.constData());
    const EVP_CIPHER* cipher = EVP_aes_256_gcm();
    bool ok = c.ctx != nullptr;
    if (encrypt) {
        // The order matters: the cipher is chosen first, then the nonce length, and only then are
        // key and nonce set. The update with a null output feeds the header in as authenticated
        // data and produces no ciphertext.
        ok = ok && EVP_EncryptInit_ex(c.ctx, cipher, nullptr, nullptr, nullptr) == 1 &&
             EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, kNonce, nullptr) == 1 &&
             EVP_EncryptInit_ex(c.ctx, nullptr, nullptr, k, nonce) == 1 &&
             EVP_EncryptUpdate(c.ctx, nullptr, &len, header, headerLength) == 1;
        // Empty data skips the update; the tag then covers the header alone.
        if (ok && length > 0) {
            ok = EVP_EncryptUpdate(c.ctx, out, &len, in, int(length)) == 1;
        }
        return ok && EVP_EncryptFinal_ex(c.ctx, out + length, &len) == 1 &&
               EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, kTag, tag) == 1;
    }
    ok = ok && EVP_DecryptInit_ex(c.ctx, cipher, nullptr, nullptr, nullptr) == 1 &&
         EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, kNonce, nullptr) == 1 &&
         EVP_DecryptInit_ex(c.ctx, nullptr, nullptr, k, nonce) == 1 &&
         EVP_DecryptUpdate(c.ctx, nullptr, &len, header, headerLength) == 1;
    if (ok && length > 0) {
        ok = EVP_DecryptUpdate(c.ctx, out, &len, in, int(length)) == 1;
    }
    // The expected tag must be set before the final call, which is where it is compared. Until
    // that call succeeds, the bytes in out are unverified and must not be used.
    return ok && EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, kTag, tag) == 1 &&
           EVP_DecryptFinal_ex(c.ctx, out + length, &len) == 1;
}

} // namespace

QByteArray AesGcmProtection::keyId(const QByteArray& key) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // The literal's closing NUL is part of the hashed input and separates the label from the key.
    // Changing the label would change every id, and version 2 blobs sealed before would no longer
    // match their key.
    const QByteArray input = QByteArrayLiteral("stowline key id\0") + key;
    if (EVP_Digest(input.constData(), size_t(input.size()), digest, &length, EVP_sha256(),
                   nullptr) != 1) {
        throw PlatformError(QStringLiteral("The key id cannot be computed"));
    }
    return QByteArray(reinterpret_cast<const char*>(digest), kKeyId);
}

std::optional<QByteArray> AesGcmProtection::sealedKeyId(const QByteArray& blob) {
    // The shortest version 2 blob, one of empty data, has 11 + 12 + 16 = 39 bytes. The size is
    // tested first so that the index accesses stay inside the blob.
    if (blob.size() < kHeader2 + kNonce + kTag || blob[0] != kMagic0 || blob[1] != kMagic1 ||
        blob[2] != kVersion2) {
        return std::nullopt;
    }
    return blob.mid(3, kKeyId);
}

// Kept apart from the object so that a running coroutine can keep it alive. An empty key means
// that none has been loaded yet.
struct AesGcmProtection::State {
    KeyLoader loader;
    KeyReplacer replacer;
    QByteArray key;
    bool loading = false;
    QList<engine::Deferred<bool>> waiters;
};

AesGcmProtection::AesGcmProtection(KeyLoader loader, KeyReplacer replacer)
    : _state(std::make_shared<State>()) {
    _state->loader = std::move(loader);
    _state->replacer = std::move(replacer);
}

AesGcmProtection::~AesGcmProtection() = default;

QByteArray AesGcmProtection::seal(const QByteArray& key, const QByteArray& plain) {
    if (key.size() != kKey) {
        throw PlatformError(QStringLiteral("The protection key has the wrong length"));
    }
    // One buffer for the whole blob, filled in place. For 5 bytes of data it has 44 bytes: the
    // nonce starts at 11, the ciphertext at 23 and the tag at 28.
    QByteArray out(kHeader2 + kNonce + plain.size() + kTag, Qt::Uninitialized);
    auto* p = reinterpret_cast<unsigned char*>(out.data());
    p[0] = kMagic0;
    p[1] = kMagic1;
    p[2] = kVersion2;
    const QByteArray id = keyId(key);
    std::memcpy(p + 3, id.constData(), kKeyId);
    unsigned char* nonce = p + kHeader2;
    // A fresh nonce for each blob: GCM loses its protection when a nonce is used twice under the
    // same key.
    if (RAND_bytes(nonce, kNonce) != 1) {
        throw PlatformError(QStringLiteral("No random bytes for the protection nonce"));
    }
    unsigned char* ct = nonce + kNonce;
    // The header must be complete by now, since it is authenticated along with the data.
    if (!gcm(true, key, p, kHeader2, nonce,
             reinterpret_cast<const unsigned char*>(plain.constData()), plain.size(), ct,
             ct + plain.size())) {
        throw PlatformError(QStringLiteral("Encryption failed"));
    }
    return out;
}

std::optional<QByteArray> AesGcmProtection::open(const QByteArray& key, const QByteArray& blob) {
    if (key.size() != kKey || blob.size() < kHeader1 || blob[0] != kMagic0 || blob[1] != kMagic1) {
        return std::nullopt;
    }
    int header = 0;
    if (blob[2] == kVersion1) {
        header = kHeader1;
    } else if (blob[2] == kVersion2) {
        header = kHeader2;
    } else {
        return std::nullopt;
    }
    // The header length is known only after the version byte, so the full size is checked here. It
    // keeps ctLen below from going negative: at least 31 bytes for version 1, 39 for version 2.
    if (blob.size() < header + kNonce + kTag) {
        return std::nullopt;
    }
    if (header == kHeader2 && blob.mid(3, kKeyId) != keyId(key)) {
        return std::nullopt; // sealed under another key
    }
    const auto* p = reinterpret_cast<const unsigned char*>(blob.constData());
    const qsizetype ctLen = blob.size() - header - kNonce - kTag;
    QByteArray plain(ctLen, Qt::Uninitialized);
    // A copy, because gcm() takes the tag through a pointer that is not const.
    QByteArray tag = blob.right(kTag);
    if (!gcm(false, key, p, header, p + header, p + header + kNonce, ctLen,
             reinterpret_cast<unsigned char*>(plain.data()),
             reinterpret_cast<unsigned char*>(tag.data()))) {
        return std::nullopt;
    }
    return plain;
}

QCoro::Task<QByteArray> AesGcmProtection::key() {
    // The coroutine holds its own reference, so the state outlives an object destroyed while the
    // load is running.
    auto state = _state;
    if (!state->key.isEmpty()) {
        co_return QByteArray(state->key);
    }
    if (state->loading) {
        // Someone is already loading the key: wait for that one load.
        engine::Deferred<bool> done;
        state->waiters.append(done);
        if (!co_await done) {
            throw KeyUnavailableError(QStringLiteral("The protection key could not be loaded"));
        }
        co_return QByteArray(state->key);
    }
    state->loading = true;
    QByteArray loaded;
    std::exception_ptr failure;
    // The failure is kept rather than thrown at once, because the flag must be reset and the
    // waiters answered first; otherwise they would wait forever.
    try {
        loaded = co_await state->loader();
        if (loaded.size() != kKey) {
            throw PlatformError(QStringLiteral("The protection key has the wrong length"));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    state->loading = false;
    // Stored before the waiters are answered, since they read the key from the state when they go
    // on. After a failure it stays empty, and the next call loads again.
    if (!failure) {
        state->key = loaded;
    }
    // The list is emptied before anyone is answered, so a caller that starts waiting meanwhile
    // joins a new list and not the one being walked.
    const auto waiters = std::exchange(state->waiters, {});
    for (const auto& w : waiters) {
        w.set(!failure);
    }
    if (failure) {
        // Whatever kept the key away, what it sealed is not at fault: say so,
        // and try again at the next use.
        try {
            // KeyUnavailableError passes with its own type; any other PlatformError, such as the
            // one for a wrong length, is turned into it. Other exceptions pass unchanged.
            std::rethrow_exception(failure);
        } catch (const KeyUnavailableError&) {
            throw;
        } catch (const PlatformError& e) {
            throw KeyUnavailableError(e.message());
        }
    }
    co_return QByteArray(state->key);
}

QCoro::Task<bool> AesGcmProtection::replaceMissingKey() {
    auto state = _state;
    // A loaded key is proof enough that none is missing, so the replacer is not asked.
    if (!state->key.isEmpty() || !state->replacer) {
        co_return false;
    }
    const std::optional<QByteArray> fresh = co_await state->replacer();
    if (!fresh) {
        co_return false;
    }
    if (fresh->size() != kKey) {
        throw PlatformError(QStringLiteral("The protection key has the wrong length"));
    }
    // Kept at once, so the next protect() seals under the new key without running the loader.
    state->key = *fresh;
    co_return true;
}

QCoro::Task<QByteArray> AesGcmProtection::protect(QByteArray plain) {
    const QByteArray k = co_await key();
    co_return seal(k, plain);
}

QCoro::Task<QByteArray> AesGcmProtection::unprotect(QByteArray blob) {
    const QByteArray k = co_await key();
    auto plain = open(k, blob);
    if (!plain) {
        // A plain PlatformError blames the blob, while a KeyUnavailableError from key() blames the
        // key. Callers tell the two apart by type.
        throw PlatformError(
            QStringLiteral("The protected data is damaged or belongs to someone else"));
    }
    co_return *plain;
}

} // namespace stowline::platform
