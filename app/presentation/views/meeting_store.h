#pragma once

#include "catalogue/zoom_records.h"

#include <QDate>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <array>
#include <vector>

namespace stowline {

// What the Recordings tab keeps beside one listed meeting: small and in one
// array, so passes over every meeting stay in the cache.
struct MeetingEntry {
    qsizetype firstBit = 0; // its files' selection bits and sizes start here
    int fileCount = 0;
    int selectedCount = 0;
    qint64 selectedBytes = 0;
    qint64 fileBytes = 0;  // all its files
    int archivedCount = 0; // files that count as archived (ArchivedFile)

    bool fullySelected() const { return selectedCount > 0 && selectedCount == fileCount; }
    bool partiallySelected() const { return selectedCount > 0 && selectedCount < fileCount; }
};

// The kinds of files a meeting holds, for the file filter (bits).
enum FileFamily : quint8 {
    videoFiles = 1,
    audioFiles = 2,
    transcriptFiles = 4, // transcripts and closed captions
    chatFiles = 8,
    otherFiles = 16, // timelines, summaries, anything else
};

// The orders the Recordings tab offers. Ties keep the listing's order.
enum class MeetingOrder { newest, oldest, largest, topic };

// What the Recordings tab shows of the listing. Every part left empty shows
// every meeting.
struct MeetingFilter {
    QString lowered;              // the search, lower-cased
    int host = -1;                // an index into MeetingStore::hosts(); -1: every host
    QDate from;                   // a local start date on or after it (a meeting of
    QDate to;                     // unknown start is then left out), on or before `to`
    quint8 families = 0;          // a file of any of these FileFamily bits
    bool notArchivedOnly = false; // a file that does not count as archived
};

// A host of the listing (the e-mail Zoom gives, else its user id; empty when
// Zoom names none) and the number of its meetings listed.
struct HostCount {
    QString name;
    int meetings = 0;
};

// The listed meetings and the selection of their files. The selection belongs
// to a meeting instance (its uuid), never to the meeting id that the
// instances of a recurring meeting share. It is held as one bit per listed
// file with running sums, so toggling a meeting or selecting every shown
// meeting costs one step per meeting, whatever its files. A search runs over
// one text of all the searched fields, not over scattered strings.
class MeetingStore {
public:
    // A listing made ready to take: its index and search text. Building it
    // touches nothing of a store, so it may run on a worker thread.
    struct Prepared {
        std::vector<MeetingEntry> entries;
        std::vector<ZoomMeetingRecord> meetings;
        QHash<QString, int> byUuid;
        std::vector<qint64> sizes;
        QString searchText;
        std::vector<qsizetype> searchStart;
        std::vector<HostCount> hosts;
        std::vector<int> hostOf;
        std::vector<qint64> startMs;
        std::vector<quint8> families;
        std::array<std::vector<int>, 4> orders; // by MeetingOrder
    };
    // Meetings repeated by uuid are kept once (the first).
    static Prepared prepare(QList<ZoomMeetingRecord> meetings);

    // Replaces the listing. The selection is carried over to the files still
    // listed.
    void setListing(QList<ZoomMeetingRecord> meetings) { take(prepare(std::move(meetings))); }
    void take(Prepared listing);

    int size() const { return int(_entries.size()); }
    const MeetingEntry& at(int index) const { return _entries[size_t(index)]; }
    const ZoomMeetingRecord& meeting(int index) const { return _meetings[size_t(index)]; }
    // -1 when no listed meeting has this uuid.
    int indexOf(const QString& uuid) const { return _byUuid.value(uuid, -1); }

    bool isFileSelected(int index, int file) const {
        return _bits[size_t(at(index).firstBit + file)] != 0;
    }
    QStringList selectedFileIds(int index) const;

    // Fully selected: cleared; otherwise every file selected.
    void toggleMeeting(int index);
    // Selects or clears one file; false when the meeting has no such file.
    bool toggleFile(int index, const QString& fileId);
    // Every file of the meeting, or none.
    void setMeetingSelected(int index, bool selected);
    void clearSelection();

    qint64 totalSelectedFiles() const { return _files; }
    int totalSelectedMeetings() const { return _selectedMeetings; }
    qint64 totalSelectedBytes() const { return _bytes; }

    // The meetings, in list order, whose lower-cased topic, id or uuid (these
    // two as they are) contains `lowered`.
    std::vector<int> search(const QString& lowered) const;
    // The meetings the filter lets through, in the order asked for. One pass
    // over the meetings whatever the filter (the orders are made once, with
    // the listing).
    std::vector<int> filtered(const MeetingFilter& filter, MeetingOrder order) const;
    // The listing's hosts, by name (case aside), with their meetings' count.
    const std::vector<HostCount>& hosts() const { return _hosts; }
    static quint8 fileFamily(const ZoomRecordingFile& file);

    // Which files count as archived: one flag per listed file, meetings in
    // list order and each meeting's files in order (as archivedFlags() of
    // the listing gives them). A list of another length clears every mark.
    void setArchived(const std::vector<quint8>& flags);
    bool isFileArchived(int index, int file) const {
        const size_t at = size_t(this->at(index).firstBit + file);
        return at < _archived.size() && _archived[at] != 0;
    }
    // Every listed file's flag of the archive's rule, found in `archiveFolder`
    // without reading any file's content. Blocking: run it on a worker.
    static std::vector<quint8> archivedFlags(const QString& archiveFolder,
                                             const std::vector<ZoomMeetingRecord>& meetings);
    const std::vector<ZoomMeetingRecord>& meetings() const { return _meetings; }

private:
    void _setBit(MeetingEntry& entry, int file, bool selected);
    bool _matchesSlowly(int index, const QString& lowered) const;

    std::vector<MeetingEntry> _entries;
    std::vector<ZoomMeetingRecord> _meetings;
    QHash<QString, int> _byUuid;
    std::vector<quint8> _bits;
    std::vector<qint64> _sizes;    // per file, beside its bit
    std::vector<quint8> _archived; // per file, beside its bit
    qint64 _files = 0;
    int _selectedMeetings = 0;
    qint64 _bytes = 0;
    // Per meeting: lower-cased topic, id, uuid, each followed by kSeparator.
    QString _searchText;
    std::vector<qsizetype> _searchStart; // size() + 1 offsets into _searchText
    std::vector<HostCount> _hosts;
    std::vector<int> _hostOf;      // per meeting, into _hosts
    std::vector<qint64> _startMs;  // per meeting; kUnknownStart when unknown
    std::vector<quint8> _families; // per meeting, FileFamily bits of its files
    std::array<std::vector<int>, 4> _orders;
};

} // namespace stowline
