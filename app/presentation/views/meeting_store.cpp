#include "presentation/views/meeting_store.h"

#include <algorithm>

namespace stowline {

void MeetingStore::setListing(QList<ZoomMeetingRecord> meetings) {
    // What was selected, by meeting instance and file id.
    QHash<QString, QSet<QString>> kept;
    if (_files > 0) {
        for (const MeetingEntry& entry : _entries) {
            if (entry.selectedCount == 0) {
                continue;
            }
            QSet<QString>& files = kept[entry.meeting.uuid()];
            const auto& list = entry.meeting.recordingFiles();
            for (int f = 0; f < int(list.size()); ++f) {
                if (_bits[size_t(entry.firstBit + f)]) {
                    files.insert(list[f].id());
                }
            }
        }
    }

    _entries.clear();
    _entries.reserve(size_t(meetings.size()));
    _byUuid.clear();
    _byUuid.reserve(meetings.size());
    qsizetype bits = 0;
    for (ZoomMeetingRecord& meeting : meetings) {
        if (_byUuid.contains(meeting.uuid())) {
            continue;
        }
        _byUuid.insert(meeting.uuid(), int(_entries.size()));
        MeetingEntry entry;
        entry.topicLower = meeting.topic().toLower();
        entry.firstBit = bits;
        bits += meeting.recordingFiles().size();
        entry.meeting = std::move(meeting);
        _entries.push_back(std::move(entry));
    }
    _bits.assign(size_t(bits), 0);
    _files = 0;
    _meetings = 0;
    _bytes = 0;

    for (auto it = kept.cbegin(); it != kept.cend(); ++it) {
        const int index = indexOf(it.key());
        if (index < 0) {
            continue; // no longer listed: nothing of it can be backed up
        }
        MeetingEntry& entry = _entries[size_t(index)];
        const auto& list = entry.meeting.recordingFiles();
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
    const auto& list = entry.meeting.recordingFiles();
    for (int f = 0; f < int(list.size()); ++f) {
        if (_bits[size_t(entry.firstBit + f)]) {
            ids.append(list[f].id());
        }
    }
    return ids;
}

void MeetingStore::_setBit(MeetingEntry& entry, int file, bool selected) {
    quint8& bit = _bits[size_t(entry.firstBit + file)];
    if (bool(bit) == selected) {
        return;
    }
    bit = selected ? 1 : 0;
    const qint64 size = entry.meeting.recordingFiles()[file].fileSize();
    const int delta = selected ? 1 : -1;
    if (entry.selectedCount == 0 && selected) {
        ++_meetings;
    }
    entry.selectedCount += delta;
    if (entry.selectedCount == 0) {
        --_meetings;
    }
    entry.selectedBytes += delta * size;
    _files += delta;
    _bytes += delta * size;
}

void MeetingStore::setMeetingSelected(int index, bool selected) {
    MeetingEntry& entry = _entries[size_t(index)];
    if (entry.selectedCount == (selected ? entry.fileCount() : 0)) {
        return;
    }
    for (int f = 0; f < entry.fileCount(); ++f) {
        _setBit(entry, f, selected);
    }
}

void MeetingStore::toggleMeeting(int index) {
    setMeetingSelected(index, !at(index).fullySelected());
}

bool MeetingStore::toggleFile(int index, const QString& fileId) {
    MeetingEntry& entry = _entries[size_t(index)];
    const auto& list = entry.meeting.recordingFiles();
    for (int f = 0; f < int(list.size()); ++f) {
        if (list[f].id() == fileId) {
            _setBit(entry, f, !_bits[size_t(entry.firstBit + f)]);
            return true;
        }
    }
    return false;
}

void MeetingStore::clearSelection() {
    std::fill(_bits.begin(), _bits.end(), quint8(0));
    for (MeetingEntry& entry : _entries) {
        entry.selectedCount = 0;
        entry.selectedBytes = 0;
    }
    _files = 0;
    _meetings = 0;
    _bytes = 0;
}

QString MeetingStore::completedKey(const QString& meetingId, const QString& fileId) {
    return meetingId + u'\x1f' + fileId;
}

void MeetingStore::setArchived(const QSet<QString>& completed) {
    for (MeetingEntry& entry : _entries) {
        entry.archivedCount = 0;
        if (completed.isEmpty()) {
            continue;
        }
        for (const ZoomRecordingFile& file : entry.meeting.recordingFiles()) {
            if (completed.contains(completedKey(entry.meeting.id(), file.id()))) {
                ++entry.archivedCount;
            }
        }
    }
}

} // namespace stowline
