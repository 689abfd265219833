#pragma once

#include "audit/cleanup_report_service.h"
#include "presentation/views/ui_services.h"

#include <QAbstractListModel>
#include <QHash>
#include <QSet>
#include <QSortFilterProxyModel>

#include <vector>

namespace stowline {

// The meetings of an audit report, one card each, in report order. Whether a
// card is open is kept here, by the meeting's UUID, not in the card: a card
// scrolled away and back, or filtered out and in, opens as it was left.
class AuditMeetingsModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        KeyRole = Qt::UserRole + 1, // the UUID ("#<row>" for a meeting without one)
        MeetingIdRole,
        TopicRole,
        EligibleRole,
        SubtitleRole,
        RecordingTextRole,
        NotesRole,
        ShowNotesRole,
        ExpandedRole,
        FilesRole, // QList<AuditFileCard>
    };

    explicit AuditMeetingsModel(QObject* parent = nullptr);

    // Shows `report`'s meetings (nothing for null); the report must outlive
    // its showing. Open cards stay open where their meeting is still there.
    void setReport(const CleanupAuditReport* report);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void toggleExpanded(const QString& key);
    bool isExpanded(const QString& key) const { return _expanded.contains(key); }

    // Whether the meeting of `row` passes the filter and the search: `lowered` (the search text in
    // lower case, untrimmed) within its topic in lower case, its meeting id or its UUID in lower
    // case; a blank search passes every meeting.
    bool matches(int row, AuditFilter filter, const QString& lowered, bool searching) const;

    // "Started 2024-03-05 10:00  •  UUID 4s9…==": which recording a card is.
    static QString recordingText(const MeetingIntegrityReport& meeting);

private:
    const MeetingIntegrityReport& meeting(int row) const { return _report->meetings().at(row); }

    const CleanupAuditReport* _report = nullptr;
    std::vector<QString> _keys;
    QHash<QString, int> _rowOfKey;
    std::vector<QString> _loweredTopics;
    std::vector<QString> _loweredUuids;
    QSet<QString> _expanded;
};

// The cards the filter and the search leave, in report order. A change of
// either re-filters in place: rows come and go, the list is never reset.
class AuditMeetingsFilter : public QSortFilterProxyModel {
    Q_OBJECT
public:
    explicit AuditMeetingsFilter(AuditMeetingsModel& source, QObject* parent = nullptr);

    void setCriteria(AuditFilter filter, const QString& search);

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

private:
    AuditMeetingsModel& _source;
    AuditFilter _filter = AuditFilter::All;
    QString _lowered;
    bool _searching = false;
};

} // namespace stowline
