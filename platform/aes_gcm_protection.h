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
// Blob format, version 1:
//   "SL" 0x01 | nonce (12 bytes) | ciphertext | tag (16 bytes)
// The three header bytes are authenticated as associated data, so a blob of
// another version or kind fails to open instead of decrypting to garbage.
class AesGcmProtection final : public DataProtection {
public:
    // Loads (or creates) the master key; called once, at the first use.
    using KeyLoader = std::function<QCoro::Task<QByteArray>()>;
    explicit AesGcmProtection(KeyLoader loader);
    ~AesGcmProtection() override;

    QCoro::Task<QByteArray> protect(QByteArray plain) override;
    QCoro::Task<QByteArray> unprotect(QByteArray blob) override;

    static QByteArray seal(const QByteArray& key, const QByteArray& plain);
    // nullopt when the blob is not one of ours or fails authentication.
    static std::optional<QByteArray> open(const QByteArray& key, const QByteArray& blob);

private:
    QCoro::Task<QByteArray> key();

    struct State;
    std::shared_ptr<State> _state;
};

} // namespace stowline::platform
