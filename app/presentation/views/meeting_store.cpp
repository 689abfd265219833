/*
 * Holds a listing of meetings with the selection, search text, filters and sort orders that a view
 * needs over it. prepare() builds the derived tables from a raw list, and take() swaps them in,
 * carrying the old selection over. Meetings are known by their index in the listing and files by a
 * position in one flat array, where each meeting owns a consecutive run. The selection totals are
 * kept up to date by difference with each change, so the flags and sums must change together.
 * filtered() walks a ready-made order and never sorts.
 */
#include "presentation/views/meeting_store.h"

#include "catalogue/archived_file.h"

#include <QCollator>
#include <QStringMatcher>

#include <algorithm>
#include <cstring>
#include <limits>
#include <numeric>

namespace stowline {

namespace {
// Ends each searched field in the search text. A query never matches across
// it unless it holds it itself, and such a query is searched field by field.
constexpr QChar kSeparator(u'\uFFFF');
// The smallest value there is, so a newest-first sort puts meetings without a valid start last by
// itself.
constexpr qint64 kUnknownStart = std::numeric_limits<qint64>::min();

// The listing's hosts by name (case aside), and each meeting's index into them.
void indexHosts(MeetingStore::Prepared& p) {
    // Hosts are first numbered as they appear, then sorted, then the meetings' numbers are
    // rewritten. For meetings of zoe, Amy, zoe the first numbers are 0, 1, 0; Amy sorts first, so
    // hostOf ends as 1, 0, 1. Only the sort ignores case: names that differ in case remain
    // separate hosts.
    QHash<QString, int> byName;
    std::vector<HostCount> found;
    p.hostOf.reserve(p.meetings.size());
    for (const ZoomMeetingRecord& m : p.meetings) {
        // Meetings without a host email are grouped by host id.
        const QString& name = m.hostEmail().isEmpty() ? m.hostId() : m.hostEmail();
        auto it = byName.find(name);
        if (it == byName.end()) {
            it = byName.insert(name, int(found.size()));
            found.push_back(HostCount{name, 0});
        }
        ++found[size_t(*it)].meetings;
        p.hostOf.push_back(*it);
    }
    std::vector<int> order(found.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&found](int a, int b) {
        return found[size_t(a)].name.compare(found[size_t(b)].name, Qt::CaseInsensitive) < 0;
    });
    // The inverse of order: order tells which old number stands at a place, place tells where an
    // old number went.
    std::vector<int> place(found.size());
    p.hosts.reserve(found.size());
    for (size_t i = 0; i < order.size(); ++i) {
        place[size_t(order[i])] = int(i);
        p.hosts.push_back(std::move(found[size_t(order[i])]));
    }
    for (int& host : p.hostOf) {
        host = place[size_t(host)];
    }
}

// The four orders, made once per listing; ties keep the listing's order.
void makeOrders(MeetingStore::Prepared& p) {
    // Each order is a permutation of the meeting indexes, so a view can walk it directly. Start
    // times and byte sums must be filled in before this runs.
    const int count = int(p.meetings.size());
    std::vector<int> listed(static_cast<size_t>(count));
    std::iota(listed.begin(), listed.end(), 0);
    const auto& start = p.startMs;
    auto& newest = p.orders[size_t(MeetingOrder::newest)];
    newest = listed;
    std::stable_sort(newest.begin(), newest.end(),
                     [&start](int a, int b) { return start[size_t(a)] > start[size_t(b)]; });
    auto& oldest = p.orders[size_t(MeetingOrder::oldest)];
    oldest = listed;
    // An unknown start goes last here too.
    const auto ascending = [](qint64 ms) {
        return ms == kUnknownStart ? std::numeric_limits<qint64>::max() : ms;
    };
    std::stable_sort(oldest.begin(), oldest.end(), [&](int a, int b) {
        return ascending(start[size_t(a)]) < ascending(start[size_t(b)]);
    });
    auto& largest = p.orders[size_t(MeetingOrder::largest)];
    largest = listed;
    std::stable_sort(largest.begin(), largest.end(), [&p](int a, int b) {
        return p.entries[size_t(a)].fileBytes > p.entries[size_t(b)].fileBytes;
    });
    // Topics as people sort them: case aside, numbers by value ("Week 2"
    // before "Week 10"); the same topic newest first.
    // (The C locale's collation knows neither: English stands in for it.)
    QCollator collator(QLocale().language() == QLocale::C ? QLocale(QLocale::English) : QLocale());
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    collator.setNumericMode(true);
    // One key per topic, computed up front, spares the sort a full collation at each comparison.
    std::vector<QCollatorSortKey> keys;
    keys.reserve(size_t(count));
    for (const ZoomMeetingRecord& m : p.meetings) {
        keys.push_back(collator.sortKey(m.topic()));
    }
    // Each meeting's position in the newest-first order. Ranks are distinct, so they settle equal
    // topics completely and the plain, unstable sort below still gives one definite result.
    std::vector<int> rank(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        rank[size_t(newest[size_t(i)])] = i;
    }
    auto& topic = p.orders[size_t(MeetingOrder::topic)];
    topic = listed;
    std::sort(topic.begin(), topic.end(), [&](int a, int b) {
        const int c = keys[size_t(a)].compare(keys[size_t(b)]);
        return c != 0 ? c < 0 : rank[size_t(a)] < rank[size_t(b)];
    });
}

} // namespace

quint8 MeetingStore::fileFamily(const ZoomRecordingFile& file) {
    const QString extension = file.fileExtension().toUpper();
    const QString type = file.recordingType().toLower();
    // The extension decides before the recording type does: an MP4 whose type mentions a chat
    // still counts as video. The result is a bit, which prepare() combines into one mask per
    // meeting.
    if (extension == u"MP4") {
        return videoFiles;
    }
    if (extension == u"M4A") {
        return audioFiles;
    }
    if (extension == u"VTT" || type.contains(u"transcript") || type.contains(u"caption")) {
        return transcriptFiles;
    }
    if (type.contains(u"chat")) {
        return chatFiles;
    }
    return otherFiles;
}

MeetingStore::Prepared MeetingStore::prepare(QList<ZoomMeetingRecord> meetings) {
    Prepared p;
    p.entries.reserve(size_t(meetings.size()));
    p.meetings.reserve(size_t(meetings.size()));
    p.byUuid.reserve(meetings.size());
    p.searchStart.reserve(size_t(meetings.size()) + 1);
    for (ZoomMeetingRecord& m : meetings) {
        // Of meetings with the same UUID the first is kept. The skip comes before anything is
        // appended, so the tables stay in step and the indexes have no gaps.
        if (p.byUuid.contains(m.uuid())) {
            continue;
        }
        p.byUuid.insert(m.uuid(), int(p.entries.size()));
        MeetingEntry entry;
        // The start of this meeting's run in the flat file arrays: after a meeting with 2 files at
        // 0, the next one starts at 2.
        entry.firstBit = qsizetype(p.sizes.size());
        entry.fileCount = int(m.recordingFiles().size());
        for (const ZoomRecordingFile& file : m.recordingFiles()) {
            p.sizes.push_back(file.fileSize());
            entry.fileBytes += file.fileSize();
        }
        quint8 families = 0;
        for (const ZoomRecordingFile& file : m.recordingFiles()) {
            families |= fileFamily(file);
        }
        p.families.push_back(families);
        p.startMs.push_back(m.startTime().isValid() ? m.startTime().toMSecsSinceEpoch()
                                                    : kUnknownStart);
        // Where this meeting's text begins. Topic "Sync", id "12" and UUID "ab" give 4 + 2 + 2
        // characters and three separators, so the next meeting begins 11 further on.
        p.searchStart.push_back(p.searchText.size());
        p.searchText +=
            m.topic().toLower() + kSeparator + m.id() + kSeparator + m.uuid() + kSeparator;
        p.entries.push_back(entry);
        // Last in the loop, because the move leaves nothing in m to rely on.
        p.meetings.push_back(std::move(m));
    }
    // One extra start marks the end of the text, so that search() can read the start after the
    // last meeting.
    p.searchStart.push_back(p.searchText.size());
    indexHosts(p);
    makeOrders(p);
    return p;
}

void MeetingStore::take(Prepared listing) {
    // What was selected, by meeting instance and file id.
    QHash<QString, QSet<QString>> kept;
    // Must happen before the tables are replaced: indexes and file positions mean nothing in the
    // new listing, while UUIDs and file ids can be looked up again.
    if (_files > 0) {
        for (int index = 0; index < size(); ++index) {
            if (_entries[size_t(index)].selectedCount > 0) {
                const QStringList ids = selectedFileIds(index);
                kept.insert(meeting(index).uuid(), QSet<QString>(ids.begin(), ids.end()));
            }
        }
    }

    _entries = std::move(listing.entries);
    _meetings = std::move(listing.meetings);
    _byUuid = std::move(listing.byUuid);
    _sizes = std::move(listing.sizes);
    _searchText = std::move(listing.searchText);
    _searchStart = std::move(listing.searchStart);
    _hosts = std::move(listing.hosts);
    _hostOf = std::move(listing.hostOf);
    _startMs = std::move(listing.startMs);
    _families = std::move(listing.families);
    _orders = std::move(listing.orders);
    // One zero byte per file. The archived flags followed the old file positions, so they are
    // dropped until setArchived() brings new ones.
    _bits.assign(_sizes.size(), 0);
    _archived.clear();
    _files = 0;
    _selectedMeetings = 0;
    _bytes = 0;

    for (auto it = kept.cbegin(); it != kept.cend(); ++it) {
        const int index = indexOf(it.key());
        if (index < 0) {
            continue; // no longer listed: nothing of it can be backed up
        }
        // Going through _setBit rebuilds the totals from zero along with the flags. Files that are
        // new to the meeting stay unselected, even if the whole meeting was selected before.
        MeetingEntry& entry = _entries[size_t(index)];
        const auto& list = meeting(index).recordingFiles();
        for (int f = 0; f < int(list.size()); ++f) {
            if (it.value().contains(list[f].id())) {
                _setBit(entry, f, true);
            }
        }
    }
}

QStringList MeetingStore::selectedFileIds(int index) const {
    QStringList ids;
    const MeetingEntry& entry = at(index);
    const auto& list = meeting(index).recordingFiles();
    for (int f = 0; f < entry.fileCount; ++f) {
        if (_bits[size_t(entry.firstBit + f)]) {
            ids.append(list[f].id());
        }
    }
    return ids;
}

void MeetingStore::_setBit(MeetingEntry& entry, int file, bool selected) {
    quint8& bit = _bits[size_t(entry.firstBit + file)];
    // Without this return, setting a flag twice would count its file twice.
    if (bool(bit) == selected) {
        return;
    }
    bit = selected ? 1 : 0;
    const qint64 size = _sizes[size_t(entry.firstBit + file)];
    const int delta = selected ? 1 : -1;
    // A count of zero here means the meeting's first file is being selected, since a file to
    // deselect would have been counted. A count of zero after the change means its last one was
    // deselected.
    if (entry.selectedCount == 0) {
        ++_selectedMeetings;
    }
    entry.selectedCount += delta;
    if (entry.selectedCount == 0) {
        --_selectedMeetings;
    }
    entry.selectedBytes += delta * size;
    _files += delta;
    _bytes += delta * size;
}

void MeetingStore::setMeetingSelected(int index, bool selected) {
    MeetingEntry& entry = _entries[size_t(index)];
    const int target = selected ? entry.fileCount : 0;
    // Also the way out for a meeting without files: its target is 0 either way, so it never counts
    // as selected.
    if (entry.selectedCount == target) {
        return;
    }
    // All bits at once, the sums by difference.
    std::memset(_bits.data() + entry.firstBit, selected ? 1 : 0, size_t(entry.fileCount));
    const qint64 bytes = selected ? entry.fileBytes : 0;
    // The two counts differ here, so zero selected means files are being added. With files of 10,
    // 20 and 30 bytes and only the first selected, selecting the meeting adds 2 files and 50 bytes
    // and leaves the meeting count alone.
    if (entry.selectedCount == 0) {
        ++_selectedMeetings;
    } else if (target == 0) {
        --_selectedMeetings;
    }
    _files += target - entry.selectedCount;
    _bytes += bytes - entry.selectedBytes;
    entry.selectedCount = target;
    entry.selectedBytes = bytes;
}

void MeetingStore::toggleMeeting(int index) {
    // A partly selected meeting becomes fully selected first; the next toggle clears it.
    setMeetingSelected(index, !at(index).fullySelected());
}

bool MeetingStore::toggleFile(int index, const QString& fileId) {
    MeetingEntry& entry = _entries[size_t(index)];
    const auto& list = meeting(index).recordingFiles();
    for (int f = 0; f < int(list.size()); ++f) {
        if (list[f].id() == fileId) {
            _setBit(entry, f, !_bits[size_t(entry.firstBit + f)]);
            return true;
        }
    }
    // Nothing has changed when the id is not in this meeting.
    return false;
}

void MeetingStore::clearSelection() {
    std::fill(_bits.begin(), _bits.end(), quint8(0));
    for (MeetingEntry& entry : _entries) {
        entry.selectedCount = 0;
        entry.selectedBytes = 0;
    }
    _files = 0;
    _selectedMeetings = 0;
    _bytes = 0;
}

bool MeetingStore::_matchesSlowly(int index, const QString& lowered) const {
    const ZoomMeetingRecord& m = meeting(index);
    // Each field is tested by itself, so a match cannot run from one into the next.
    return m.topic().toLower().contains(lowered) || m.id().contains(lowered) ||
           m.uuid().contains(lowered);
}

// Gives the matching meetings in listing order, each once. The query must already be in lower case
// and must not be empty, since its first character is read; filtered() calls only with a non-empty
// one.
std::vector<int> MeetingStore::search(const QString& lowered) const {
    std::vector<int> matches;
    if (lowered.contains(kSeparator)) {
        // (Only a query holding the separator itself.)
        for (int index = 0; index < size(); ++index) {
            if (_matchesSlowly(index, lowered)) {
                matches.push_back(index);
            }
        }
        return matches;
    }
    // One pass over the whole text: each match names its meeting, and the
    // search goes on at the next meeting's text.
    const QStringView text(_searchText);
    const QStringView needle(lowered);
    const QChar first = needle.front();
    const QStringView rest = needle.sliced(1);
    const QStringMatcher matcher(lowered);
    const bool shortNeedle = needle.size() <= 8;
    qsizetype pos = 0;
    size_t index = 0; // the meeting whose text holds pos
    while (pos < text.size()) {
        if (shortNeedle) {
            // The first character by the vectorised scan, then the rest in place:
            // faster than a skip table for the few letters typed into a search.
            pos = text.indexOf(first, pos);
            // Near the end of the text left() yields fewer characters than asked for, which
            // compares as unequal, so a cut-off match is refused.
            while (pos >= 0 && text.sliced(pos + 1).left(rest.size()) != rest) {
                pos = text.indexOf(first, pos + 1);
            }
        } else {
            pos = matcher.indexIn(text, pos);
        }
        if (pos < 0) {
            break;
        }
        // Moves on to the meeting whose text holds the match. With starts 0, 11, 20 and the end at
        // 30, a match at 23 passes 11 and 20 and stops at index 2. The index only grows, so the
        // starts are walked once per search.
        while (_searchStart[index + 1] <= pos) {
            ++index;
        }
        matches.push_back(int(index));
        // Jumping to the next start keeps a second match in the same meeting from listing it
        // twice. After the last meeting this is the text's length, which ends the loop.
        pos = _searchStart[++index];
    }
    return matches;
}

std::vector<int> MeetingStore::filtered(const MeetingFilter& filter, MeetingOrder order) const {
    const std::vector<int>& ordered = _orders[size_t(order)];
    std::vector<quint8> found;
    const bool searching = !filter.lowered.isEmpty();
    if (searching) {
        // Matches come in listing order; flags by index let the loop below keep the requested
        // order.
        found.assign(size_t(size()), 0);
        for (const int index : search(filter.lowered)) {
            found[size_t(index)] = 1;
        }
    }
    // Meetings without a known start are dropped only when at least one date is given.
    const bool dated = filter.from.isValid() || filter.to.isValid();
    const qint64 fromMs = filter.from.isValid() ? filter.from.startOfDay().toMSecsSinceEpoch()
                                                : std::numeric_limits<qint64>::min() + 1;
    // The last day counts in full: up to one millisecond before the next day starts. Asking for
    // the next day's start, not adding 24 hours, stays right on days when the clocks change.
    const qint64 toMs = filter.to.isValid()
                            ? filter.to.addDays(1).startOfDay().toMSecsSinceEpoch() - 1
                            : std::numeric_limits<qint64>::max();
    std::vector<int> shown;
    shown.reserve(ordered.size());
    for (const int index : ordered) {
        const size_t i = size_t(index);
        // A negative host and an empty family mask each mean no restriction. One shared family is
        // enough to pass. With notArchivedOnly, a meeting without files is hidden too, as 0 of 0
        // counts as archived.
        if ((searching && !found[i]) || (filter.host >= 0 && _hostOf[i] != filter.host) ||
            (dated &&
             (_startMs[i] == kUnknownStart || _startMs[i] < fromMs || _startMs[i] > toMs)) ||
            (filter.families != 0 && (_families[i] & filter.families) == 0) ||
            (filter.notArchivedOnly && _entries[i].archivedCount >= _entries[i].fileCount)) {
            continue;
        }
        shown.push_back(index);
    }
    return shown;
}

void MeetingStore::setArchived(const std::vector<quint8>& flags) {
    // Flags of another length belong to a different listing and are discarded, which sets each
    // meeting's archived count to 0.
    _archived = flags.size() == _bits.size() ? flags : std::vector<quint8>();
    for (int index = 0; index < size(); ++index) {
        MeetingEntry& entry = _entries[size_t(index)];
        entry.archivedCount = 0;
        if (_archived.empty()) {
            continue;
        }
        for (int file = 0; file < entry.fileCount; ++file) {
            // The flags are added up as numbers, so they must be 0 or 1.
            entry.archivedCount += _archived[size_t(entry.firstBit + file)];
        }
    }
}

std::vector<quint8> MeetingStore::archivedFlags(const QString& archiveFolder,
                                                const std::vector<ZoomMeetingRecord>& meetings) {
    // Flags are appended meeting by meeting in the order given. setArchived() compares only the
    // total length, so the meetings passed here must be the store's own, in its order.
    std::vector<quint8> flags;
    for (const ZoomMeetingRecord& m : meetings) {
        for (const ArchivedFile::Verdict verdict : ArchivedFile::inspectMeeting(archiveFolder, m)) {
            flags.push_back(verdict == ArchivedFile::Verdict::archived ? 1 : 0);
        }
    }
    return flags;
}

} // namespace stowline
