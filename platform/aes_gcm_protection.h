#pragma once

#include "data_protection.h"

#include <QByteArray>
#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace stowline::platform {

// Seals data with AES-256-GCM under a 256-bit master key.
//
// Blob format, version 2 (written):
//   "SL" 0x02 | key id (8 bytes) | nonce (12 bytes) | ciphertext | tag (16 bytes)
// Version 1 (still read): "SL" 0x01 | nonce | ciphertext | tag.
// The header is authenticated as associated data, so a blob of another
// version or kind fails to open instead of decrypting to garbage. The key id
// (the start of a SHA-256 of the key) tells which key sealed a blob.
//
// A key that cannot be loaded makes protect/unprotect throw
// KeyUnavailableError, and the next call tries to load it again.
class AesGcmProtection final : public DataProtection {
public:
    // Loads (or creates) the master key; called once, at the first use.
    using KeyLoader = std::function<QCoro::Task<QByteArray>()>;
    // Makes and keeps a new key in place of a missing one: the new key, or
    // nothing when the key is there after all.
    using KeyReplacer = std::function<QCoro::Task<std::optional<QByteArray>>()>;
    explicit AesGcmProtection(KeyLoader loader, KeyReplacer replacer = {});
    ~AesGcmProtection() override;

    QCoro::Task<QByteArray> protect(QByteArray plain) override;
    QCoro::Task<QByteArray> unprotect(QByteArray blob) override;
    // Asks the replacer (none: false) unless the key is loaded already.
    QCoro::Task<bool> replaceMissingKey() override;

    static QByteArray seal(const QByteArray& key, const QByteArray& plain);
    // The id a key writes into the blobs it seals, and the id a blob carries
    // (nothing for version 1 blobs and for what is not a blob).
    static QByteArray keyId(const QByteArray& key);
    static std::optional<QByteArray> sealedKeyId(const QByteArray& blob);
    // nullopt when the blob is not one of ours or fails authentication.
    static std::optional<QByteArray> open(const QByteArray& key, const QByteArray& blob);

private:
    QCoro::Task<QByteArray> key();

    struct State;
    std::shared_ptr<State> _state;
};

} // namespace stowline::platform
