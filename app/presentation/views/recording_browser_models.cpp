/*
 * Presents a MeetingStore to Qt views as two flat lists: the meetings of one page and the files of
 * one meeting. Both models keep a reference to the store and read it on each data() call, so the
 * store must outlive them. The page model maps its rows to store indices, while the file model
 * uses the row itself as the file's position. Neither notices a change in the store by itself:
 * after the selection or the archive marks change, the matching method has to be called, and it
 * names only the roles concerned so that views reread no more than those.
 */
#include "presentation/views/recording_browser_models.h"

#include "base/byte_size.h"
#include "catalogue/archived_file.h"
#include "catalogue/recording_file_type_helper.h"
#include "presentation/views/meeting_store.h"
#include "presentation/views/recording_browser_support.h"
#include "presentation/views/ui_services.h"

namespace stowline {

using namespace RecordingBrowser;

namespace {

// The mark of a meeting: the archive's one rule of how much of it is there.
ArchiveState archiveStateOf(const MeetingEntry& entry) {
    switch (ArchivedFile::extentOf(entry.archivedCount, entry.fileCount)) {
    case ArchivedFile::Extent::all:
        return ArchiveState::Archived;
    case ArchivedFile::Extent::partly:
        return ArchiveState::PartlyArchived;
    case ArchivedFile::Extent::none:
        break;
    }
    return ArchiveState::NotArchived;
}

} // namespace

MeetingPageModel::MeetingPageModel(const MeetingStore& store, QObject* parent)
    : QAbstractListModel(parent)
    , _store(store) {}

int MeetingPageModel::rowCount(const QModelIndex& parent) const {
    // In a flat list only the invalid root index has rows; an item reports no children.
    return parent.isValid() ? 0 : int(_rows.size());
}

QVariant MeetingPageModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= int(_rows.size())) {
        return {};
    }
    // A row is a position on the page, not in the store: with _rows {7, 3}, row 1 shows meeting 3.
    // The store does not check the range, so the rows must hold valid indices.
    const MeetingEntry& entry = _store.at(_rows[size_t(index.row())]);
    const ZoomMeetingRecord& m = _store.meeting(_rows[size_t(index.row())]);
    switch (role) {
    case UuidRole:
        return m.uuid();
    case MeetingIdRole:
        return m.id();
    case TopicRole:
        return m.topic();
    case DateTextRole:
        return formatDate(m.startTime());
    case SizeTextRole:
        return formatByteSize(m.totalSize());
    case FileCountTextRole: {
        const int n = entry.fileCount;
        // Only 1 takes the singular, so an empty meeting reads "0 files".
        return QString(QString::number(n) + (n == 1 ? u" file" : u" files"));
    }
    case HasFilesRole:
        return entry.fileCount > 0;
    case FullySelectedRole:
        return entry.fullySelected();
    case PartiallySelectedRole:
        return entry.partiallySelected();
    case PanelOpenRole:
        // A null _openPanel means no panel is open. It is tested apart because Qt treats a null
        // and an empty string as equal, and a meeting with an empty uuid would otherwise appear
        // open.
        return !_openPanel.isNull() && m.uuid() == _openPanel;
    case ThumbStartRole:
        return thumbnailStartColor(m.id());
    case ThumbEndRole:
        return thumbnailEndColor(m.id());
    case ArchiveStateRole:
        return int(archiveStateOf(entry));
    case ArchivedTextRole:
        switch (archiveStateOf(entry)) {
        case ArchiveState::NotArchived:
            return QString();
        case ArchiveState::Archived:
            return QStringLiteral("Archived");
        case ArchiveState::PartlyArchived:
            break;
        }
        // Reached only for a partly archived meeting, for example "2 of 5 archived".
        return QStringLiteral("%1 of %2 archived").arg(entry.archivedCount).arg(entry.fileCount);
    default:
        return {};
    }
}

// These names are what QML delegates bind to, so renaming one here means renaming it there as
// well.
QHash<int, QByteArray> MeetingPageModel::roleNames() const {
    return {
        {UuidRole, "uuid"},
        {MeetingIdRole, "meetingId"},
        {TopicRole, "topic"},
        {DateTextRole, "dateText"},
        {SizeTextRole, "sizeText"},
        {FileCountTextRole, "fileCountText"},
        {HasFilesRole, "hasFiles"},
        {FullySelectedRole, "fullySelected"},
        {PartiallySelectedRole, "partiallySelected"},
        {PanelOpenRole, "panelOpen"},
        {ThumbStartRole, "thumbStart"},
        {ThumbEndRole, "thumbEnd"},
        {ArchiveStateRole, "archiveState"},
        {ArchivedTextRole, "archivedText"},
    };
}

void MeetingPageModel::setRows(std::vector<int> rows) {
    // A reset makes the attached views discard their items, so setting the same page again is left
    // without effect.
    if (rows == _rows) {
        return;
    }
    beginResetModel();
    _rows = std::move(rows);
    endResetModel();
}

int MeetingPageModel::rowOf(int meetingIndex) const {
    // A linear scan over the page's rows; a meeting that the page does not show gives -1.
    for (size_t row = 0; row < _rows.size(); ++row) {
        if (_rows[row] == meetingIndex) {
            return int(row);
        }
    }
    return -1;
}

void MeetingPageModel::selectionChanged(int meetingIndex) {
    const int row = rowOf(meetingIndex);
    // A meeting outside the page needs no signal, since its state is read from the store whenever
    // it is shown.
    if (row >= 0) {
        Q_EMIT dataChanged(index(row), index(row), {FullySelectedRole, PartiallySelectedRole});
    }
}

void MeetingPageModel::selectionChangedEverywhere() {
    // Without rows there is no first or last index to name in the signal.
    if (!_rows.empty()) {
        Q_EMIT dataChanged(index(0), index(int(_rows.size()) - 1),
                           {FullySelectedRole, PartiallySelectedRole});
    }
}

void MeetingPageModel::setOpenPanel(const QString& uuid) {
    // The null state is compared too, because == alone would take a change between null (closed)
    // and an empty uuid for no change.
    if (uuid == _openPanel && uuid.isNull() == _openPanel.isNull()) {
        return;
    }
    // The previous uuid is needed after the assignment, to find the card whose panel closes.
    const QString old = _openPanel;
    _openPanel = uuid;
    for (size_t row = 0; row < _rows.size(); ++row) {
        const QString& rowUuid = _store.meeting(_rows[row]).uuid();
        // Both the closing and the opening card are signalled, so the loop runs on after a match.
        // A null uuid on either side stands for no card and must match none.
        if ((!old.isNull() && rowUuid == old) || (!uuid.isNull() && rowUuid == uuid)) {
            Q_EMIT dataChanged(index(int(row)), index(int(row)), {PanelOpenRole});
        }
    }
}

void MeetingPageModel::archiveChanged() {
    if (!_rows.empty()) {
        Q_EMIT dataChanged(index(0), index(int(_rows.size()) - 1),
                           {ArchiveStateRole, ArchivedTextRole});
    }
}

MeetingFilesModel::MeetingFilesModel(const MeetingStore& store, QObject* parent)
    : QAbstractListModel(parent)
    , _store(store) {}

int MeetingFilesModel::rowCount(const QModelIndex& parent) const {
    // The condition covers both tests: a valid parent or no chosen meeting gives 0, and the store
    // is never asked for index -1.
    return parent.isValid() || _meeting < 0 ? 0 : _store.at(_meeting).fileCount;
}

QVariant MeetingFilesModel::data(const QModelIndex& index, int role) const {
    // rowCount() is the chosen meeting's file count, so this also keeps the row inside
    // recordingFiles() below.
    if (!index.isValid() || _meeting < 0 || index.row() >= rowCount()) {
        return {};
    }
    const ZoomRecordingFile& file = _store.meeting(_meeting).recordingFiles()[index.row()];
    switch (role) {
    case FileIdRole:
        return file.id();
    case LabelRole:
        return RecordingFileTypeHelper::label(file.recordingType());
    case IconRole:
        return RecordingFileTypeHelper::icon(file.recordingType());
    case LightColorRole:
        return argbText(RecordingFileTypeHelper::color(file.recordingType(), false));
    case DarkColorRole:
        return argbText(RecordingFileTypeHelper::color(file.recordingType(), true));
    case SizeTextRole:
        return formatByteSize(file.fileSize());
    case SelectedRole:
        return _store.isFileSelected(_meeting, index.row());
    case ArchivedRole:
        return _store.isFileArchived(_meeting, index.row());
    default:
        return {};
    }
}

QHash<int, QByteArray> MeetingFilesModel::roleNames() const {
    return {
        {FileIdRole, "fileId"},         {LabelRole, "label"},         {IconRole, "iconName"},
        {LightColorRole, "lightColor"}, {DarkColorRole, "darkColor"}, {SizeTextRole, "sizeText"},
        {SelectedRole, "selected"},     {ArchivedRole, "archived"},
    };
}

// Resets even for the index already shown, so the rows are read afresh. The index changes between
// the two reset calls because rowCount() depends on it.
void MeetingFilesModel::setMeeting(int meetingIndex) {
    beginResetModel();
    _meeting = meetingIndex;
    endResetModel();
}

// The caller does not say which file changed, so the whole panel is refreshed, for the selected
// role only.
void MeetingFilesModel::selectionChanged() {
    const int n = rowCount();
    if (n > 0) {
        Q_EMIT dataChanged(index(0), index(n - 1), {SelectedRole});
    }
}

void MeetingFilesModel::archiveChanged() {
    // Zero also when no meeting is chosen, and then nothing is signalled.
    const int n = rowCount();
    if (n > 0) {
        Q_EMIT dataChanged(index(0), index(n - 1), {ArchivedRole});
    }
}

} // namespace stowline
