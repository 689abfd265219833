#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace stowline::platform {

// Files and folders that hold secrets or carry them (the secure store, the
// database, staging copies, the single-instance socket) are kept private to
// the user: folders 0700, files 0600, owner checked. On Windows the user's
// profile folders are private already and these checks pass.

// Whether `path` is a folder (not a link) owned by this user that no one
// else may enter or list (no group or other permission bits).
bool isPrivateDirectory(const QString& path);

// Makes `path` (and its missing parents) and leaves it private: a folder made
// here gets 0700; an existing one owned by this user is narrowed to 0700; one
// that belongs to someone else, or is a link, is refused. Returns an error
// text, or nothing on success.
std::optional<QString> ensurePrivateDirectory(const QString& path);

// Narrows an existing file of this user to 0600 (false when it cannot).
bool makeFilePrivate(const QString& path);

// Who may read a file that replaceFile() writes: the user alone (0600), or
// everyone (0644; the user alone writes).
enum class FileReaders { Owner, Everyone };

// Puts a file holding `bytes` at `path`, never writing through what is there
// now: a new file is made beside it (exclusively, under a temporary name),
// written, flushed to disk and renamed over `path`. A link at `path` is
// replaced, its target left as it was; the file at `path` is never seen half
// written. Returns an error text, or nothing on success.
std::optional<QString> replaceFile(const QString& path, const QByteArray& bytes,
                                   FileReaders readers);

// replaceFile() for the user's eyes only (0600): reports and exports that
// list the account's meetings.
inline std::optional<QString> writePrivateFile(const QString& path, const QByteArray& bytes) {
    return replaceFile(path, bytes, FileReaders::Owner);
}

// Who owns the local socket (or anything else) at `path`, not following links.
enum class PathOwner { Missing, Self, Other };
PathOwner ownerOf(const QString& path);

// The user id of the process at the other end of a connected local socket,
// if the system can tell it; on systems where local sockets are private by
// construction it is this process's own user.
std::optional<quint32> peerUserId(qintptr socketDescriptor);
// This process's user id.
quint32 currentUserId();

} // namespace stowline::platform
