#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QSharedData>
#include <QString>
#include <QtGlobal>

#include <utility>

namespace stowline {

// One file of a recorded meeting, as Zoom's recordings listing describes it.
// Immutable once built.
class ZoomRecordingFile {
public:
    struct Fields {
        QString id;
        // As received; compare it lower-cased.
        QString recordingType;
        QString fileExtension;
        qint64 fileSize = 0;
        // As received ("completed", "processing"); empty when not given.
        QString status;
    };

    ZoomRecordingFile() = default;
    explicit ZoomRecordingFile(Fields fields)
        : _f(std::move(fields)) {}

    // Reads one element of a meeting's "recording_files" by the reading rules
    // of zoom_values.h (values of the wrong JSON type read as absent or as
    // text); never throws.
    static ZoomRecordingFile fromJson(const QJsonObject& json);

    // Recording type for a file type ("M4A", "VTT", ...) when Zoom gives none.
    static QString _fileTypeToRecordingType(const QString& fileType);

    const QString& id() const { return _f.id; }
    const QString& recordingType() const { return _f.recordingType; }
    const QString& fileExtension() const { return _f.fileExtension; }
    qint64 fileSize() const { return _f.fileSize; }
    const QString& status() const { return _f.status; }
    // Zoom is still making the file: it cannot be fetched yet.
    bool isProcessing() const { return _f.status.compare(u"processing", Qt::CaseInsensitive) == 0; }

    friend bool operator==(const ZoomRecordingFile& a, const ZoomRecordingFile& b) {
        return a._f.id == b._f.id && a._f.recordingType == b._f.recordingType &&
               a._f.fileExtension == b._f.fileExtension && a._f.fileSize == b._f.fileSize &&
               a._f.status == b._f.status;
    }

private:
    Fields _f;
};

} // namespace stowline

// Records hold only implicitly shared Qt values: lists of them grow by moving memory.
Q_DECLARE_TYPEINFO(stowline::ZoomRecordingFile, Q_RELOCATABLE_TYPE);

namespace stowline {

// One recorded meeting with its files, as Zoom's recordings listing describes
// it. Immutable once built; the files are always held in the archive order
// (RecordingFileTypeHelper::sortRank, ties in the order given). A record is
// one pointer to its shared values: lists of a large account's meetings hold
// 8 bytes a meeting, and a copy costs no more than a count.
class ZoomMeetingRecord {
public:
    struct Fields {
        QString id;
        QString uuid;
        QString topic;
        QDateTime startTime; // invalid: unknown
        qint64 totalSize = 0;
        QList<ZoomRecordingFile> recordingFiles;
        // The meeting's host ("" when Zoom gives none).
        QString hostId;
        QString hostEmail;
    };

    ZoomMeetingRecord()
        : _d(empty()) {}
    explicit ZoomMeetingRecord(Fields fields);
    ZoomMeetingRecord(const ZoomMeetingRecord&) = default;
    ZoomMeetingRecord& operator=(const ZoomMeetingRecord&) = default;
    // A record moved from stays a valid (empty or other) record.
    ZoomMeetingRecord(ZoomMeetingRecord&& other) noexcept
        : _d(std::exchange(other._d, empty())) {}
    ZoomMeetingRecord& operator=(ZoomMeetingRecord&& other) noexcept {
        _d.swap(other._d);
        return *this;
    }
    ~ZoomMeetingRecord() = default;

    // Reads one element of the listing's "meetings" by the reading rules of
    // zoom_values.h (an unreadable start time is invalid: unknown); a
    // "recording_files" that is not a list, or an element of it that is not an
    // object, throws AppError.
    static ZoomMeetingRecord fromJson(const QJsonObject& json);

    const QString& id() const { return _d->f.id; }
    const QString& uuid() const { return _d->f.uuid; }
    const QString& topic() const { return _d->f.topic; }
    const QDateTime& startTime() const { return _d->f.startTime; }
    qint64 totalSize() const { return _d->f.totalSize; }
    const QList<ZoomRecordingFile>& recordingFiles() const { return _d->f.recordingFiles; }
    const QString& hostId() const { return _d->f.hostId; }
    const QString& hostEmail() const { return _d->f.hostEmail; }

    // The same meeting, hosted by `hostId` (`hostEmail`): for a listing that
    // knows the host when Zoom's answer does not name it.
    ZoomMeetingRecord withHost(QString hostId, QString hostEmail) &&;

private:
    struct Data : QSharedData {
        explicit Data(Fields fields)
            : f(std::move(fields)) {}
        Fields f;
    };
    struct Sorted {};
    ZoomMeetingRecord(Fields fields, Sorted);
    static QExplicitlySharedDataPointer<const Data> empty();

    QExplicitlySharedDataPointer<const Data> _d; // never null
};

} // namespace stowline

Q_DECLARE_TYPEINFO(stowline::ZoomMeetingRecord, Q_RELOCATABLE_TYPE);

namespace stowline {

// Meetings written back as one page of Zoom's recordings listing (no next
// page), so the page reader reads them back as they are: ids and texts as JSON
// strings, sizes as integers, start times in ISO 8601 (UTC with "Z", local
// times without a zone, milliseconds only when there are some). See
// zoom_page_writer.cpp.
QByteArray zoomRecordingsPageJson(const QList<ZoomMeetingRecord>& meetings);

} // namespace stowline
