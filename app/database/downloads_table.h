#pragma once

#include <QDateTime>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace stowline {

namespace DownloadStatus {
inline const QString downloading = QStringLiteral("downloading");
inline const QString completed = QStringLiteral("completed");
inline const QString failed = QStringLiteral("failed");
// Waiting for one of the limited transfer slots; active like "downloading".
inline const QString queued = QStringLiteral("queued");
// Stopped by the user with its bytes kept; started again only when asked
// (never by itself at the next start).
inline const QString paused = QStringLiteral("paused");
} // namespace DownloadStatus

// Whether a row's transfer is under way or waiting for its turn.
inline bool isActiveStatus(const QString& status) {
    return status == DownloadStatus::downloading || status == DownloadStatus::queued;
} // namespace DownloadStatus

// One row of the downloads table: one recording file sent to backup.
class Download {
public:
    Download() = default;
    Download(QString id, QString meetingId, QString fileId, QString path, QString status,
             qint64 progress, qint64 totalSize, QDateTime createdAt, QString meetingUuid = {});

    // The columns added with the digests taken while downloading (all
    // nullable: rows of earlier versions have none).
    struct Extra {
        QString md5;    // 32 lower-case hex digits of the finished file
        QString sha256; // 64 lower-case hex digits
        QDateTime digestedAt;
        QString failureReason; // why the last try failed; no URL, token or header
        // What the row is, in the user's words: the meeting's topic and the
        // file's type ("Shared screen with speaker view"). Empty on rows
        // made before they were kept.
        QString topic;
        QString fileType;
        friend bool operator==(const Extra&, const Extra&) = default;
    };
    Download(QString id, QString meetingId, QString fileId, QString path, QString status,
             qint64 progress, qint64 totalSize, QDateTime createdAt, QString meetingUuid,
             Extra extra);

    const QString& id() const { return _id; }
    const QString& meetingId() const { return _meetingId; }
    const QString& fileId() const { return _fileId; }
    const QString& path() const { return _path; }
    const QString& status() const { return _status; }
    qint64 progress() const { return _progress; }
    qint64 totalSize() const { return _totalSize; }
    const QDateTime& createdAt() const { return _createdAt; }
    // The meeting instance's uuid; null for rows written before it was kept.
    const QString& meetingUuid() const { return _meetingUuid; }
    const QString& md5() const { return _extra.md5; }
    const QString& sha256() const { return _extra.sha256; }
    const QDateTime& digestedAt() const { return _extra.digestedAt; }
    const QString& failureReason() const { return _extra.failureReason; }
    const QString& topic() const { return _extra.topic; }
    const QString& fileType() const { return _extra.fileType; }

    QString toString() const;
    // Keys id, meetingId, fileId, path, status, progress, totalSize, createdAt
    // (milliseconds since the epoch).
    QVariantMap toMap() const;

    friend bool operator==(const Download& a, const Download& b);
    friend size_t qHash(const Download& row, size_t seed);

private:
    QString _id;
    QString _meetingId;
    QString _fileId;
    QString _path;
    QString _status;
    qint64 _progress = 0;
    qint64 _totalSize = 0;
    QDateTime _createdAt;
    QString _meetingUuid;
    Extra _extra;
};

size_t qHash(const Download& row, size_t seed = 0);

// A partial row for inserts and updates: only the columns present are written.
struct DownloadsCompanion {
    std::optional<QString> id;
    std::optional<QString> meetingId;
    std::optional<QString> fileId;
    std::optional<QString> path;
    std::optional<QString> status;
    std::optional<qint64> progress;
    std::optional<qint64> totalSize;
    std::optional<QDateTime> createdAt;
    std::optional<qint64> rowid;
    std::optional<QString> meetingUuid;
    std::optional<QString> md5;
    std::optional<QString> sha256;
    std::optional<QDateTime> digestedAt;
    // An empty string is written as NULL (no reason).
    std::optional<QString> failureReason;
    std::optional<QString> topic;
    std::optional<QString> fileType;

    // A new transfer: status "downloading"; created_at is left to the column
    // default.
    static DownloadsCompanion insert(QString id, QString meetingId, QString fileId, QString path,
                                     qint64 totalSize,
                                     std::optional<qint64> progress = std::nullopt,
                                     std::optional<QString> meetingUuid = std::nullopt);

    QString toString() const;
    friend bool operator==(const DownloadsCompanion&, const DownloadsCompanion&) = default;
};

// The table's SQL, as the database creates it.
namespace DownloadsTable {
inline constexpr char createStatement[] =
    "CREATE TABLE IF NOT EXISTS downloads (id TEXT NOT NULL, meeting_id TEXT NOT NULL, "
    "file_id TEXT NOT NULL, path TEXT NOT NULL, status TEXT NOT NULL, "
    "progress INTEGER NOT NULL DEFAULT 0, total_size INTEGER NOT NULL, "
    "created_at INTEGER NOT NULL DEFAULT (CAST(strftime('%s', CURRENT_TIMESTAMP) AS INTEGER)), "
    "PRIMARY KEY (id))";
inline constexpr char selectColumns[] =
    "id, meeting_id, file_id, path, status, progress, total_size, created_at, meeting_uuid, "
    "md5, sha256, digested_at, failure_reason, topic, file_type";
// Upgrade to schema 2: the meeting instance's uuid travels with the transfer.
inline constexpr char addMeetingUuid[] = "ALTER TABLE downloads ADD COLUMN meeting_uuid TEXT";
// Upgrade to schema 3: the digests taken while downloading, when they were
// taken, and why the last try failed.
inline constexpr const char* digestsAndReason[] = {
    "ALTER TABLE downloads ADD COLUMN md5 TEXT",
    "ALTER TABLE downloads ADD COLUMN sha256 TEXT",
    "ALTER TABLE downloads ADD COLUMN digested_at INTEGER",
    "ALTER TABLE downloads ADD COLUMN failure_reason TEXT",
};
// Upgrade to schema 5: rows may be "paused" (a version that does not know it
// refuses the file instead of misreading those rows), and the table is
// looked up by status (what runs, what is paused, what failed).
inline constexpr char statusIndex[] =
    "CREATE INDEX IF NOT EXISTS downloads_by_status ON downloads (status)";
// Upgrade to schema 6: what a row is, for its title (the meeting's topic and
// the file's type).
inline constexpr const char* labels[] = {
    "ALTER TABLE downloads ADD COLUMN topic TEXT",
    "ALTER TABLE downloads ADD COLUMN file_type TEXT",
};
} // namespace DownloadsTable

// The words a transfer's row is shown with; both may be empty.
struct TransferLabel {
    QString topic;
    QString fileType;
};

} // namespace stowline
