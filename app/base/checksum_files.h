#pragma once

#include <QHash>
#include <QString>

namespace stowline {

// The MD5SUMS and SHA256SUMS files of an archive folder, in the format of
// coreutils' md5sum and sha256sum ("<hex>  <name>", one line per file, names
// relative to the folder), so `sha256sum -c SHA256SUMS` checks a folder
// without Stowline.
namespace ChecksumFiles {

inline const QString kMd5Name = QStringLiteral("MD5SUMS");
inline const QString kSha256Name = QStringLiteral("SHA256SUMS");

// Name -> lower-case hex digest, as listed in `text` (lines that are not a
// digest and a name are skipped, and so are names that lead out of the
// folder, such as "../x" or "/x"; "\"-escaped names are read back).
QHash<QString, QString> parse(const QByteArray& text);
// The digests listed in folder/fileName (its first 4 MiB); empty when there
// is none, or when a link or anything but a regular file has that name.
QHash<QString, QString> read(const QString& folder, const QString& fileName);

// Sets the line of `name` in folder/MD5SUMS and folder/SHA256SUMS (replacing
// an earlier line of that name, keeping only the other checksum lines), each
// file replaced whole at once by a new file renamed over it. `folder` is
// opened as a guarded folder below its parent (platform::GuardedFolder): it
// must be this user's; nothing is read or written through a link. Blocking:
// run it on the I/O pool. Safe against concurrent calls of this process.
// Throws AppError when a file cannot be written.
void record(const QString& folder, const QString& name, const QString& md5, const QString& sha256);

} // namespace ChecksumFiles

} // namespace stowline
