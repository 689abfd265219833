#pragma once

#include <QByteArrayView>
#include <QDateTime>
#include <QHashFunctions>
#include <QJsonObject>
#include <QList>
#include <QSharedData>
#include <QString>
#include <QtGlobal>

#include <iterator>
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

    // By value, as a meeting's files are made from its compact form when
    // asked for (ZoomRecordingFiles): a copy of a text costs a count.
    QString id() const { return _f.id; }
    QString recordingType() const { return _f.recordingType; }
    QString fileExtension() const { return _f.fileExtension; }
    qint64 fileSize() const { return _f.fileSize; }
    QString status() const { return _f.status; }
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

class ZoomRecordingFiles;

// One recorded meeting with its files, as Zoom's recordings listing describes
// it. Immutable once built; the files are always held in the archive order
// (RecordingFileTypeHelper::sortRank, ties in the order given).
//
// A large account lists hundreds of thousands of meetings, so a record is
// compact: one pointer to one block that holds the times and sizes, the
// files' kinds (recording type, extension and status, shared by every file
// of that kind in the process) and every text of the meeting (its ID, UUID,
// topic and its files' IDs, each in one byte a character where it can be,
// else in UTF-16: exactly as read). The host's ID and address are shared
// per host. Copies cost a count. Texts and files are made when asked for,
// so the accessors return values.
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

    ZoomMeetingRecord();
    explicit ZoomMeetingRecord(Fields fields);
    ZoomMeetingRecord(const ZoomMeetingRecord& other) noexcept;
    ZoomMeetingRecord& operator=(const ZoomMeetingRecord& other) noexcept;
    // A record moved from stays a valid (empty or other) record.
    ZoomMeetingRecord(ZoomMeetingRecord&& other) noexcept;
    ZoomMeetingRecord& operator=(ZoomMeetingRecord&& other) noexcept;
    ~ZoomMeetingRecord();

    // Reads one element of the listing's "meetings" by the reading rules of
    // zoom_values.h (an unreadable start time is invalid: unknown); a
    // "recording_files" that is not a list, or an element of it that is not an
    // object, throws AppError.
    static ZoomMeetingRecord fromJson(const QJsonObject& json);

    QString id() const;
    QString uuid() const;
    QString topic() const;
    QDateTime startTime() const;
    qint64 totalSize() const;
    ZoomRecordingFiles recordingFiles() const;
    qsizetype fileCount() const;
    ZoomRecordingFile file(qsizetype index) const; // 0 <= index < fileCount()
    QString hostId() const;
    QString hostEmail() const;

    // Every value, as the record was built from.
    Fields fields() const;

    // A text of the record as it is held: equal keys are equal texts. It
    // points into the record's block, so it stays valid while any copy of
    // the record lives (moving the record in a list does not move it).
    struct TextKey {
        QByteArrayView bytes;
        bool wide = false;
        bool isEmpty() const { return bytes.isEmpty(); }
        friend bool operator==(const TextKey& a, const TextKey& b) {
            return a.wide == b.wide && a.bytes == b.bytes;
        }
        friend size_t qHash(const TextKey& key, size_t seed = 0) {
            return qHash(key.bytes, seed ^ size_t(key.wide));
        }
    };
    TextKey idKey() const;
    TextKey uuidKey() const;

    // The same meeting, hosted by `hostId` (`hostEmail`): for a listing that
    // knows the host when Zoom's answer does not name it.
    ZoomMeetingRecord withHost(QString hostId, QString hostEmail) &&;

    // The bytes the record's block takes (for the benchmarks' accounting).
    qsizetype compactBytes() const;

private:
    struct Data;
    struct Sorted {};
    ZoomMeetingRecord(Fields fields, Sorted);
    static Data* empty();
    QString text(int which) const;

    Data* _d; // never null
};

// A meeting's files, made one by one from the record's compact form when
// asked for. Holds the record (a count), so it may outlive the expression
// that asked for it; each file is a value.
class ZoomRecordingFiles {
public:
    explicit ZoomRecordingFiles(ZoomMeetingRecord meeting)
        : _meeting(std::move(meeting)) {}

    qsizetype size() const { return _meeting.fileCount(); }
    qsizetype count() const { return size(); }
    bool isEmpty() const { return size() == 0; }
    ZoomRecordingFile at(qsizetype i) const { return _meeting.file(i); }
    ZoomRecordingFile operator[](qsizetype i) const { return at(i); }
    ZoomRecordingFile first() const { return at(0); }
    ZoomRecordingFile constFirst() const { return at(0); }
    ZoomRecordingFile last() const { return at(size() - 1); }
    // The file at `i`, or an empty file out of range.
    ZoomRecordingFile value(qsizetype i) const {
        return i >= 0 && i < size() ? at(i) : ZoomRecordingFile();
    }
    QList<ZoomRecordingFile> toList() const;
    operator QList<ZoomRecordingFile>() const { return toList(); }

    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = ZoomRecordingFile;
        using difference_type = qsizetype;
        using pointer = void;
        using reference = ZoomRecordingFile;

        const_iterator() = default;
        const_iterator(const ZoomMeetingRecord* meeting, qsizetype index)
            : _meeting(meeting)
            , _index(index) {}
        ZoomRecordingFile operator*() const { return _meeting->file(_index); }
        const_iterator& operator++() {
            ++_index;
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator before = *this;
            ++_index;
            return before;
        }
        friend bool operator==(const const_iterator& a, const const_iterator& b) {
            return a._index == b._index;
        }

    private:
        const ZoomMeetingRecord* _meeting = nullptr;
        qsizetype _index = 0;
    };
    using iterator = const_iterator;
    const_iterator begin() const { return {&_meeting, 0}; }
    const_iterator end() const { return {&_meeting, size()}; }
    const_iterator cbegin() const { return begin(); }
    const_iterator cend() const { return end(); }

    friend bool operator==(const ZoomRecordingFiles& a, const ZoomRecordingFiles& b) {
        if (a.size() != b.size()) {
            return false;
        }
        for (qsizetype i = 0; i < a.size(); ++i) {
            if (!(a.at(i) == b.at(i))) {
                return false;
            }
        }
        return true;
    }

private:
    ZoomMeetingRecord _meeting;
};

inline ZoomRecordingFiles ZoomMeetingRecord::recordingFiles() const {
    return ZoomRecordingFiles(*this);
}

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
