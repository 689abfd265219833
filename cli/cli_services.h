#pragma once

#include "shell/backup_services.h"

#include <QString>

#include <memory>
#include <optional>

namespace stowline::engine {
class BinaryMessenger;
class MethodChannel;
} // namespace stowline::engine

namespace stowline::platform {
class SecureKeyValueStore;
class UrlLauncher;
} // namespace stowline::platform

namespace stowline {

class AppDatabase;
class AuthService;
class Clock;
class DownloadManager;
class SecureCredentialManager;
class ZoomApiLayer;

namespace cli {

// The desktop app's long-lived services, made the way its host and
// coordinator make them: the same secure store (and the same second
// protection of secrets), the same database file, the same archive folder.
// Only what differs for a terminal differs: the sign-in page is printed
// instead of opened, and the transfers' parallel limit may be set for one run
// without changing the stored setting.
class Services {
public:
    Services();
    ~Services();
    Services(const Services&) = delete;
    Services& operator=(const Services&) = delete;

    Clock& clock() const { return *_clock; }
    SecureCredentialManager& credentials() const { return *_credentials; }
    AuthService& auth() const { return *_auth; }
    ZoomApiLayer& zoom() const { return *_backup->zoom; }
    AppDatabase& database() const { return *_database; }
    DownloadManager& downloads() const { return *_backup->downloads; }
    BackupServices& backup() const { return *_backup; }

    // Transfers that move bytes at once for this run (the stored setting is
    // left as it is); nothing: the stored setting.
    void setParallelOverride(std::optional<int> jobs);

private:
    class RunStore;
    class PrintingLauncher;
    Clock* _clock;
    std::unique_ptr<engine::BinaryMessenger> _messenger;
    std::unique_ptr<engine::MethodChannel> _hostDpapi;
    std::unique_ptr<engine::MethodChannel> _appDpapi;
    std::shared_ptr<RunStore> _store;
    std::unique_ptr<SecureCredentialManager> _credentials;
    std::unique_ptr<AuthService> _auth;
    std::unique_ptr<AppDatabase> _database;
    std::unique_ptr<BackupServices> _backup; // after the database it writes to
};

} // namespace cli
} // namespace stowline
