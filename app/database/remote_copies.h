#pragma once

#include <QDateTime>
#include <QString>

namespace stowline {

// The off-site copy of a completed file, in object storage: what is known of
// its upload. Rows live in the table "remote_copies", one per local path.
namespace RemoteCopyStatus {
inline const QString queued = QStringLiteral("queued");
inline const QString uploading = QStringLiteral("uploading");
// Uploaded whole, the object's size and digests checked against the file's.
inline const QString mirrored = QStringLiteral("mirrored");
inline const QString failed = QStringLiteral("failed");
} // namespace RemoteCopyStatus

struct RemoteCopy {
    QString path;        // the local file (the downloads row's path)
    QString destination; // where the copy goes, e.g. "s3://bucket/prefix" (no keys)
    QString objectKey;
    QString status; // RemoteCopyStatus
    qint64 progress = 0;
    qint64 totalSize = 0;
    QString failureReason; // why the last upload failed; never a key or signature
    QDateTime updatedAt;
    friend bool operator==(const RemoteCopy&, const RemoteCopy&) = default;
};

namespace RemoteCopiesTable {
inline constexpr char createStatement[] =
    "CREATE TABLE remote_copies (path TEXT NOT NULL PRIMARY KEY, destination TEXT NOT NULL, "
    "object_key TEXT NOT NULL, status TEXT NOT NULL, progress INTEGER NOT NULL DEFAULT 0, "
    "total_size INTEGER NOT NULL, failure_reason TEXT, updated_at INTEGER NOT NULL)";
} // namespace RemoteCopiesTable

} // namespace stowline
