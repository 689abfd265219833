#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

namespace stowline::platform {

// How long to wait for the desktop keyring. A keyring that has not answered
// when `limit` ends counts as one that does not answer (a secret service that
// is started on demand but never replies, a prompt nobody can see). `sleep`
// is the caller's clock. No limit (zero, or no sleep): wait for the answer.
struct KeyringWait {
    std::chrono::milliseconds limit{0};
    std::function<QCoro::Task<void>(std::chrono::milliseconds)> sleep;
    bool bounded() const { return limit.count() > 0 && sleep; }
};

// Where the per-user master key of the data protection comes from.
struct MasterKeyOptions {
    QString keyringService = QStringLiteral("Stowline");
    QString keyringKey = QStringLiteral("master-key");
    // Used when the desktop keyring does not answer (or already holds the key
    // of an earlier run without a keyring). Created with mode 0600.
    QString keyFilePath;
    // The secure store sealed with this key. While it exists, a keyring that
    // does not answer is reported (KeyUnavailableError) instead of a new key
    // file being made: a second key would strand everything sealed so far.
    QString storeFilePath;
    bool useKeyring = true;
    KeyringWait keyringWait;
};

// Loads the 256-bit master key, creating and storing a random one the first
// time. Throws KeyUnavailableError when the keyring does not answer while a
// store sealed under its key exists, KeyMissingError when it answers but does
// not hold the key while such a store exists (no key is made then), and
// PlatformError when neither the keyring nor the key file works.
QCoro::Task<QByteArray> loadOrCreateMasterKey(MasterKeyOptions options);

// For a new sign-in: when the keyring answers that it does not hold the key
// of the existing store, makes a new key, stores it in the keyring and
// returns it (the caller sets the old store aside). Nothing when there is no
// store or the key is there (it loads as usual). Throws KeyUnavailableError
// when the keyring does not answer, PlatformError when the new key cannot be
// stored.
QCoro::Task<std::optional<QByteArray>> replaceMissingMasterKey(MasterKeyOptions options);

// The key file on its own: read it, or create it with a fresh random key.
QByteArray loadOrCreateKeyFile(const QString& path);

} // namespace stowline::platform
