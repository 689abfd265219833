#pragma once

#include <QCoroTask>
#include <QDate>
#include <QString>
#include <QStringList>

#include <optional>

namespace stowline::cli {

class Services;

// Exit statuses of every command.
namespace Exit {
constexpr int ok = 0;
constexpr int failed = 1;      // some files failed, changed or missing; a run refused
constexpr int badUse = 2;      // wrong options (CLI11 reports its own with this too)
constexpr int notSignedIn = 3; // or the sign-in was refused
constexpr int listing = 4;     // the recordings could not be listed
constexpr int interrupted = 130;
} // namespace Exit

struct SignInOptions {
    QString accountId;
    QString clientId;
    bool browser = false;
};

struct ListOptions {
    std::optional<QDate> from;
    std::optional<QDate> to;
    QString user;
    QString search;
    QString host; // the host's address or user ID
    bool json = false;
    bool wide = false;        // also the UUID and the host
    bool fullRefresh = false; // list everything again rather than bring the kept listing up to date
};

struct BackupOptions {
    bool all = false;
    QStringList meetings; // uuids or meeting ids
    std::optional<QDate> since;
    QStringList types; // families
    QString folder;
    std::optional<int> jobs;
    bool dryRun = false;
    bool json = false;
    // Paused rows are the user's choice: left as they are unless this is set.
    bool resumePaused = false;
    QString host; // only this host's meetings (address or user ID)
    bool fullRefresh = false;
};

struct AuditOptions {
    QString markdownFile;
    QString csvFile;
    bool json = false;
};

// `stowline config get [KEY]` / `set KEY VALUE`: the stored settings the
// desktop app reads.
struct ConfigOptions {
    bool set = false;
    QString key; // "archive-folder", "jobs"; empty: every one (get)
    QString value;
};

QCoro::Task<int> signIn(Services& services, SignInOptions options);
QCoro::Task<int> config(Services& services, ConfigOptions options);
QCoro::Task<int> signOut(Services& services);
QCoro::Task<int> status(Services& services, bool json);
QCoro::Task<int> list(Services& services, ListOptions options);
QCoro::Task<int> backup(Services& services, BackupOptions options);
QCoro::Task<int> audit(Services& services, AuditOptions options);
QCoro::Task<int> verify(Services& services, bool json);

// The recording types' families that --types takes.
QStringList typeFamilies();
// The family of a recording type ("speaker_view" is "video").
QString typeFamily(const QString& recordingType, const QString& extension);

// Set by the SIGINT handler: the backup stops at its next check.
void requestStop();

} // namespace stowline::cli
