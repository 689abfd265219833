#pragma once

#include <QAbstractListModel>
#include <QString>

#include <vector>

namespace stowline {

class MeetingStore;

// The meetings of the shown page, one card each. A selection change updates
// the roles of the affected cards only; a new page or filter resets the rows.
class MeetingPageModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        UuidRole = Qt::UserRole + 1,
        MeetingIdRole,
        TopicRole,
        DateTextRole,
        SizeTextRole,
        FileCountTextRole,
        HasFilesRole,
        FullySelectedRole,
        PartiallySelectedRole,
        PanelOpenRole,
        ThumbStartRole,
        ThumbEndRole,
        ArchiveStateRole, // an ArchiveState
        ArchivedTextRole,
    };

    explicit MeetingPageModel(const MeetingStore& store, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // The store's indices of the page's meetings, in order.
    const std::vector<int>& rows() const { return _rows; }
    void setRows(std::vector<int> rows);
    // The row showing this meeting, or -1.
    int rowOf(int meetingIndex) const;
    // The selection of one meeting, or of every row, changed.
    void selectionChanged(int meetingIndex);
    void selectionChangedEverywhere();
    void setOpenPanel(const QString& uuid);
    // The archive marks were read again.
    void archiveChanged();

private:
    const MeetingStore& _store;
    std::vector<int> _rows;
    QString _openPanel;
};

// The files of the meeting whose panel is open, in archive order.
class MeetingFilesModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        FileIdRole = Qt::UserRole + 1,
        LabelRole,
        IconRole,
        LightColorRole,
        DarkColorRole,
        SizeTextRole,
        SelectedRole,
        ArchivedRole, // the file counts as archived (ArchivedFile)
    };

    explicit MeetingFilesModel(const MeetingStore& store, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int meeting() const { return _meeting; }
    // -1: no meeting.
    void setMeeting(int meetingIndex);
    void selectionChanged();
    void archiveChanged();

private:
    const MeetingStore& _store;
    int _meeting = -1;
};

} // namespace stowline
