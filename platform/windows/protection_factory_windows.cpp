/*
 * Makes the Windows choices for stored secrets: a DpapiProtection whatever the arguments, and a
 * FileSecureStore on one JSON file in the data folder, which takes over the protection pointer
 * passed in.
 */
#include "platform/protection_factory.h"

#include "dpapi_protection.h"
#include "platform/file_secure_store.h"

namespace stowline::platform {

std::shared_ptr<DataProtection> makeUserDataProtection(const QString&, bool, KeyringWait) {
    return std::make_shared<DpapiProtection>();
}

std::shared_ptr<SecureKeyValueStore> makeSecureStore(const QString& dataFolder,
                                                     std::shared_ptr<DataProtection> protection) {
    return std::make_shared<FileSecureStore>(
        dataFolder + QStringLiteral("\\stowline_secure_store.json"), std::move(protection));
}

} // namespace stowline::platform
