#pragma once

#include "data_protection.h"
#include "master_key.h"
#include "secure_store.h"

#include <memory>

namespace stowline::platform {

// The data protection of this OS for the current user (Linux: AES-256-GCM
// under a master key from the desktop keyring or, without one, a 0600 key file
// in dataFolder). `keyringWait` bounds each wait for the keyring.
std::shared_ptr<DataProtection> makeUserDataProtection(const QString& dataFolder,
                                                       bool useKeyring = true,
                                                       KeyringWait keyringWait = {});

#ifndef Q_OS_WIN
// AES-256-GCM under the master key the options describe (what
// makeUserDataProtection uses, with its keyring entry and files).
std::shared_ptr<DataProtection> makeMasterKeyProtection(MasterKeyOptions options);
#endif

// The secure key-value store of this OS, in dataFolder.
std::shared_ptr<SecureKeyValueStore> makeSecureStore(const QString& dataFolder,
                                                     std::shared_ptr<DataProtection> protection);

} // namespace stowline::platform
