#include "cli_services.h"

#include "console.h"

#include "account/auth_service.h"
#include "account/secure_credential_manager.h"
#include "backup/download_manager.h"
#include "base/clock.h"
#include "database/connection.h"
#include "database/database.h"
#include "engine/binary_messenger.h"
#include "engine/method_channel.h"
#include "host/dpapi_channel_handler.h"
#include "platform/platform_folders.h"
#include "platform/private_files.h"
#include "platform/protection_factory.h"
#include "platform/url_launcher.h"
#include "shell/backup_services.h"

#include <algorithm>
#include <cstdio>

namespace stowline::cli {

// The desktop app's store, with the parallel limit of this run answered from
// memory when one was given.
class Services::RunStore : public platform::SecureKeyValueStore {
public:
    explicit RunStore(std::shared_ptr<platform::SecureKeyValueStore> inner)
        : _inner(std::move(inner)) {}
    QCoro::Task<std::optional<QString>> read(QString key) override {
        if (_parallel && key == DownloadManager::kParallelKey) {
            co_return QString::number(*_parallel);
        }
        co_return co_await _inner->read(key);
    }
    QCoro::Task<void> write(QString key, QString value) override {
        return _inner->write(std::move(key), std::move(value));
    }
    QCoro::Task<void> remove(QString key) override { return _inner->remove(std::move(key)); }
    QCoro::Task<std::optional<QString>> startOverIfKeyMissing() override {
        return _inner->startOverIfKeyMissing();
    }
    std::optional<int> _parallel;

private:
    std::shared_ptr<platform::SecureKeyValueStore> _inner;
};

// Prints the sign-in page's address on standard error instead of opening a
// browser: the terminal may be a server's.
class Services::PrintingLauncher : public platform::UrlLauncher {
public:
    bool openUrl(const QUrl& url) override {
        Console::error(QStringLiteral("Open this address in a browser, sign in, then paste the "
                                      "code:\n%1")
                           .arg(url.toString(QUrl::FullyEncoded)));
        return true;
    }
};

namespace {

// The longest wait for the desktop keyring: STOWLINE_KEYRING_WAIT seconds
// (fractions allowed), 30 s by default. A command never hangs on a keyring
// that does not answer (a secret service started on demand that never
// replies, an unlock prompt on a display nobody sees).
std::chrono::milliseconds keyringWaitLimit() {
    bool ok = false;
    const double seconds = qEnvironmentVariable("STOWLINE_KEYRING_WAIT").toDouble(&ok);
    if (ok && seconds > 0 && seconds <= 3600) {
        return std::chrono::milliseconds(std::max<qint64>(1, qint64(seconds * 1000)));
    }
    return std::chrono::seconds(30);
}

} // namespace

Services::Services()
    : _clock(&Clock::system()) {
    const auto& folders = platform::systemFolders();
    if (const auto failure = platform::ensurePrivateDirectory(folders.dataFolder())) {
        Console::error(*failure);
    }
    Clock* clock = _clock;
    auto protection = platform::makeUserDataProtection(
        folders.dataFolder(), true,
        platform::KeyringWait{keyringWaitLimit(),
                              [clock](std::chrono::milliseconds d) { return clock->sleep(d); }});
    _store =
        std::make_shared<RunStore>(platform::makeSecureStore(folders.dataFolder(), protection));
    // Both ends of the protection channel in this process: the host's handler
    // answers the credential manager as it does in the desktop app.
    _messenger = std::make_unique<engine::BinaryMessenger>();
    _hostDpapi =
        std::make_unique<engine::MethodChannel>(*_messenger, QStringLiteral("stowline/dpapi"));
    _appDpapi =
        std::make_unique<engine::MethodChannel>(*_messenger, QStringLiteral("stowline/dpapi"));
    host::registerDpapiHandler(*_hostDpapi, protection);
    _credentials =
        std::make_unique<SecureCredentialManager>(_store, _appDpapi.get(), folders, *_clock);
    _auth = std::make_unique<AuthService>(*_credentials, nullptr,
                                          std::make_shared<PrintingLauncher>(), *_clock);
    _database = std::make_unique<AppDatabase>(openConnection());
    _backup = std::make_unique<BackupServices>(*_credentials, *_auth, *_database, *_clock);
}

Services::~Services() = default;

void Services::setParallelOverride(std::optional<int> jobs) {
    _store->_parallel = jobs;
    if (jobs) {
        _backup->downloads->setParallelLimit(*jobs);
    }
}

} // namespace stowline::cli
