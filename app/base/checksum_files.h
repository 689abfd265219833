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
// digest and a name are skipped; "\"-escaped names are read back).
QHash<QString, QString> parse(const QByteArray& text);
// The digests listed in folder/fileName; empty when there is none.
QHash<QString, QString> read(const QString& folder, const QString& fileName);

// Sets the line of `name` in folder/MD5SUMS and folder/SHA256SUMS (replacing
// an earlier line of that name), each file replaced whole at once. Blocking:
// run it on the I/O pool. Safe against concurrent calls of this process.
// Throws AppError when a file cannot be written.
void record(const QString& folder, const QString& name, const QString& md5, const QString& sha256);

} // namespace ChecksumFiles

} // namespace stowline
