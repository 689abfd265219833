/*
 * Builds the Linux data protection and the secure store that uses it. The data folder becomes key
 * options, and the options become two callbacks through which the protection loads its master key
 * or replaces a missing one. The store then receives that protection as a shared object.
 */
#include "platform/protection_factory.h"

#include "platform/aes_gcm_protection.h"
#include "platform/file_secure_store.h"
#include "platform/master_key.h"

namespace stowline::platform {

std::shared_ptr<DataProtection> makeUserDataProtection(const QString& dataFolder, bool useKeyring,
                                                       KeyringWait keyringWait) {
    MasterKeyOptions options;
    options.keyFilePath = dataFolder + QStringLiteral("/master.key");
    // Must stay the path that makeSecureStore opens: the key loader checks this file to know
    // whether a new key would strand sealed values.
    options.storeFilePath = dataFolder + QStringLiteral("/secure_store.json");
    options.useKeyring = useKeyring;
    options.keyringWait = std::move(keyringWait);
    return makeMasterKeyProtection(std::move(options));
}

std::shared_ptr<DataProtection> makeMasterKeyProtection(MasterKeyOptions options) {
    // Each callback owns a copy of the options, so the protection can outlive this call.
    return std::make_shared<AesGcmProtection>(
        [options]() { return loadOrCreateMasterKey(options); },
        [options]() { return replaceMissingMasterKey(options); });
}

std::shared_ptr<SecureKeyValueStore> makeSecureStore(const QString& dataFolder,
                                                     std::shared_ptr<DataProtection> protection) {
    return std::make_shared<FileSecureStore>(dataFolder + QStringLiteral("/secure_store.json"),
                                             std::move(protection));
}

} // namespace stowline::platform
