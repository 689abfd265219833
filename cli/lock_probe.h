#pragma once

#include <QString>

namespace stowline::cli {

// Whether a process holds the lock of the lock file at `path`
// (platform::FileLock, as the one-backup-per-archive lock and a transfer's
// file lock take it), found without taking it: the kernel's table of locks
// names the file's device and inode, so a backup that starts meanwhile is
// never refused because of the look. No file, or a file nobody locks (left by
// a process that was killed): false. A link at the name is not followed.
bool lockIsHeld(const QString& path);

} // namespace stowline::cli
