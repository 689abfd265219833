/*
 * Builds, compares and prints the in-memory forms of a downloads row: the full row as read, and
 * the partial one that carries only the columns to write. Values are moved into the members on
 * construction and no SQL runs here. Equality weighs each member of a row while the hash takes a
 * subset, so the two must be changed together. The text forms share the date and optional helpers
 * of the unnamed namespace.
 */
#include "downloads_table.h"

#include <QHashFunctions>

namespace stowline {

namespace {
// An invalid date is spelled out as "null", because QDateTime::toString would give an empty text
// for it.
QString dateText(const QDateTime& t) {
    return t.isValid() ? t.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"))
                       : QStringLiteral("null");
}
// Keeps a column that is left out apart from one set to nothing: no value gives "Value.absent()",
// an invalid date gives "Value(null)", and a progress of 0 gives "Value(0)".
template <typename T> QString optText(const std::optional<T>& v) {
    if (!v) {
        return QStringLiteral("Value.absent()");
    }
    if constexpr (std::is_same_v<T, QString>) {
        return QStringLiteral("Value(%1)").arg(*v);
    } else if constexpr (std::is_same_v<T, QDateTime>) {
        // QString::arg has no overload for QDateTime, so the date becomes text first; the
        // compile-time branch keeps the other types out of this call.
        return QStringLiteral("Value(%1)").arg(dateText(*v));
    } else {
        return QStringLiteral("Value(%1)").arg(*v);
    }
}
} // namespace

Download::Download(QString id, QString meetingId, QString fileId, QString path, QString status,
                   qint64 progress, qint64 totalSize, QDateTime createdAt, QString meetingUuid)
    : _id(std::move(id))
    , _meetingId(std::move(meetingId))
    , _fileId(std::move(fileId))
    , _path(std::move(path))
    , _status(std::move(status))
    , _progress(progress)
    , _totalSize(totalSize)
    , _createdAt(std::move(createdAt))
    , _meetingUuid(std::move(meetingUuid)) {}

Download::Download(QString id, QString meetingId, QString fileId, QString path, QString status,
                   qint64 progress, qint64 totalSize, QDateTime createdAt, QString meetingUuid,
                   Extra extra)
    : Download(std::move(id), std::move(meetingId), std::move(fileId), std::move(path),
               std::move(status), progress, totalSize, std::move(createdAt),
               std::move(meetingUuid)) {
    // Assigned in the body because a constructor that delegates to another cannot also initialise
    // members.
    _extra = std::move(extra);
}

QString Download::toString() const {
    return QStringLiteral("Download(id: %1, meetingId: %2, fileId: %3, path: %4, status: %5, "
                          "progress: %6, totalSize: %7, createdAt: %8)")
        .arg(_id, _meetingId, _fileId, _path, _status, QString::number(_progress),
             QString::number(_totalSize), dateText(_createdAt));
}

QVariantMap Download::toMap() const {
    return {{QStringLiteral("id"), _id},
            {QStringLiteral("meetingId"), _meetingId},
            {QStringLiteral("fileId"), _fileId},
            {QStringLiteral("path"), _path},
            {QStringLiteral("status"), _status},
            {QStringLiteral("progress"), _progress},
            {QStringLiteral("totalSize"), _totalSize},
            {QStringLiteral("createdAt"), _createdAt.toMSecsSinceEpoch()},
            {QStringLiteral("meetingUuid"),
             _meetingUuid.isNull() ? QVariant() : QVariant(_meetingUuid)}};
}

bool operator==(const Download& a, const Download& b) {
    return a._id == b._id && a._meetingId == b._meetingId && a._fileId == b._fileId &&
           a._path == b._path && a._status == b._status && a._progress == b._progress &&
           a._totalSize == b._totalSize && a._createdAt == b._createdAt &&
           a._meetingUuid == b._meetingUuid && a._extra == b._extra;
}

// Leaves out the meeting uuid and the extra columns. Rows that are equal still hash equal, as
// equality compares these fields too; rows differing only in what is left out merely collide. The
// date goes in as milliseconds, matching the instant that QDateTime's equality compares.
size_t qHash(const Download& row, size_t seed) {
    return qHashMulti(seed, row._id, row._meetingId, row._fileId, row._path, row._status,
                      row._progress, row._totalSize, row._createdAt.toMSecsSinceEpoch());
}

DownloadsCompanion DownloadsCompanion::insert(QString id, QString meetingId, QString fileId,
                                              QString path, qint64 totalSize,
                                              std::optional<qint64> progress,
                                              std::optional<QString> meetingUuid) {
    DownloadsCompanion c;
    c.id = std::move(id);
    c.meetingId = std::move(meetingId);
    c.fileId = std::move(fileId);
    c.path = std::move(path);
    // The status is fixed here, so a caller that wants a waiting row has to overwrite it on the
    // result.
    c.status = DownloadStatus::downloading;
    c.totalSize = totalSize;
    // Without a progress the column stays absent, which leaves a new row to the table's default of
    // 0.
    c.progress = progress;
    c.meetingUuid = std::move(meetingUuid);
    return c;
}

QString DownloadsCompanion::toString() const {
    return QStringLiteral("DownloadsCompanion(id: %1, meetingId: %2, fileId: %3, path: %4, "
                          "status: %5, progress: %6, totalSize: %7, createdAt: %8, rowid: %9, "
                          "meetingUuid: %10)")
        .arg(optText(id), optText(meetingId), optText(fileId), optText(path), optText(status),
             optText(progress), optText(totalSize), optText(createdAt), optText(rowid))
        .arg(optText(meetingUuid));
}

} // namespace stowline
