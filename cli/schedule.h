#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace stowline::cli {

// The nightly backup as a systemd user service and timer in the user's
// systemd folder ($XDG_CONFIG_HOME/systemd/user, else ~/.config/systemd/user).
// Nothing is written anywhere else.
namespace Schedule {

inline const QString kServiceName = QStringLiteral("stowline-backup.service");
inline const QString kTimerName = QStringLiteral("stowline-backup.timer");

QString unitFolder();
// "HH:MM" read as a time of day; false when it is not one.
bool parseTime(const QString& text, int& hour, int& minute);
// The unit files' text. `executable` and each of `backupOptions` (after
// "backup --all") are quoted for systemd's command line.
QString serviceUnit(const QString& executable, const QStringList& backupOptions = {});
QString timerUnit(int hour, int minute);

// Why the program at `executable` should not be what a timer runs: it lies
// in a build folder (a folder above it holds CMakeCache.txt) or a temporary
// one, which a rebuild, a clean or a restart removes. Nothing when it is fine.
std::optional<QString> transientLocation(const QString& executable);

// Writes the new units beside the old ones, checks them (systemd-analyze
// verify, where it exists), puts them in place of the old ones only when they
// pass (by rename: a link at a unit's name is replaced, not written through)
// and enables the timer when a user manager runs. An executable path with a
// control character is refused, and one in a build or temporary folder
// unless `force`. Prints what it did; returns the exit status.
int enableDaily(const QString& executable, int hour, int minute,
                const QStringList& backupOptions = {}, bool force = false);
// Prints the schedule in place: when the timer runs and what the service runs.
int show();
// Disables the timer (when a user manager runs) and removes both units.
int disable();

} // namespace Schedule
} // namespace stowline::cli
