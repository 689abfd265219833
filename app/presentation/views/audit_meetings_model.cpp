/*
 * Presents an audit report to QML as a flat list of meeting cards, with a proxy on top that
 * filters and searches them. setReport() works out a key and lower-case search texts for each row
 * once; data() and matches() then read those beside the report itself, which is borrowed and not
 * copied. setCriteria() stores the filter and has the proxy ask matches() about the rows again.
 * Which cards are open is held by key, apart from the report, so it survives a new one.
 */
#include "presentation/views/audit_meetings_model.h"

#include "base/byte_size.h"
#include "presentation/views/view_values.h"

#include <QVariantMap>

namespace stowline {

namespace {} // namespace

AuditMeetingsModel::AuditMeetingsModel(QObject* parent)
    : QAbstractListModel(parent) {}

void AuditMeetingsModel::setReport(const CleanupAuditReport* report) {
    beginResetModel();
    _report = report;
    _keys.clear();
    _rowOfKey.clear();
    _loweredTopics.clear();
    _loweredUuids.clear();
    if (_report) {
        const QList<MeetingIntegrityReport>& meetings = _report->meetings();
        _keys.reserve(size_t(meetings.size()));
        _loweredTopics.reserve(size_t(meetings.size()));
        _loweredUuids.reserve(size_t(meetings.size()));
        for (int row = 0; row < meetings.size(); ++row) {
            const MeetingIntegrityReport& m = meetings.at(row);
            // Keys have to tell rows apart, so a meeting without a UUID, or with one an earlier
            // row has taken, is named by its row: UUIDs "A", "" and "A" give the keys "A", "#1"
            // and "#2".
            QString key = m.uuid().isEmpty() || _rowOfKey.contains(m.uuid())
                              ? u'#' + QString::number(row)
                              : m.uuid();
            // Comes before the push_back, which moves the key away.
            _rowOfKey.insert(key, row);
            _keys.push_back(std::move(key));
            _loweredTopics.push_back(m.topic().toLower());
            _loweredUuids.push_back(m.uuid().toLower());
        }
    }
    endResetModel();
}

int AuditMeetingsModel::rowCount(const QModelIndex& parent) const {
    // Counted from the keys, not the report, so a null report gives 0 rows without being touched.
    return parent.isValid() ? 0 : int(_keys.size());
}

QString AuditMeetingsModel::recordingText(const MeetingIntegrityReport& meeting) {
    const QString started = meeting.startTime().isValid()
                                ? u"Started " + meeting.startTime().toLocalTime().toString(
                                                    QStringLiteral("yyyy-MM-dd HH:mm"))
                                : QStringLiteral("Start unknown");
    return meeting.uuid().isEmpty() ? started : started + u"  •  UUID " + meeting.uuid();
}

QVariant AuditMeetingsModel::data(const QModelIndex& index, int role) const {
    // This also guards the report pointer: without a report there are no rows, so meeting() below
    // is not reached.
    if (!index.isValid() || index.row() >= rowCount()) {
        return {};
    }
    const int row = index.row();
    const MeetingIntegrityReport& m = meeting(row);
    switch (role) {
    case KeyRole:
        return _keys[size_t(row)];
    case MeetingIdRole:
        return m.meetingId();
    case TopicRole:
        return m.topic();
    case EligibleRole:
        return m.isEligible();
    case SubtitleRole:
        return QString(u"Meeting ID: " + m.meetingId() + u"  •  " +
                       formatByteSize(m.totalSize(), kReportDecimals) + u"  •  " +
                       QString::number(m.files().size()) + u" file(s) scanned");
    case RecordingTextRole:
        // The recording itself: instances of a recurring meeting share the
        // meeting id.
        return recordingText(m);
    case NotesRole:
        return m.notes();
    case ShowNotesRole:
        return !m.isEligible() && !m.notes().isEmpty();
    case ExpandedRole:
        return _expanded.contains(_keys[size_t(row)]);
    case FilesRole: {
        QList<AuditFileCard> files;
        files.reserve(m.files().size());
        for (const FileIntegrityResult& f : m.files()) {
            files.append(
                AuditFileCard{.name = f.fileName(),
                              .path = f.filePath(),
                              .verified = f.isVerified(),
                              .sizeText = formatByteSize(f.actualSize(), kReportDecimals) + u" / " +
                                          formatByteSize(f.expectedSize(), kReportDecimals),
                              .sizeMatches = f.sizeMatches(),
                              .md5 = f.md5(),
                              .sha256 = f.sha256()});
        }
        return QVariant::fromValue(files);
    }
    default:
        return {};
    }
}

QHash<int, QByteArray> AuditMeetingsModel::roleNames() const {
    return {
        {KeyRole, "key"},           {MeetingIdRole, "meetingId"},
        {TopicRole, "topic"},       {EligibleRole, "eligible"},
        {SubtitleRole, "subtitle"}, {RecordingTextRole, "recordingText"},
        {NotesRole, "notes"},       {ShowNotesRole, "showNotes"},
        {ExpandedRole, "expanded"}, {FilesRole, "files"},
    };
}

void AuditMeetingsModel::toggleExpanded(const QString& key) {
    // remove() returns false when the key was not there, so one call closes an open card and opens
    // a closed one. A key the report does not have is still recorded, but has no row to announce.
    if (!_expanded.remove(key)) {
        _expanded.insert(key);
    }
    const auto row = _rowOfKey.constFind(key);
    if (row != _rowOfKey.cend()) {
        const QModelIndex at = index(*row);
        // Only this role is named, so a view need not read the others again, such as the file list
        // that data() builds anew at each call.
        Q_EMIT dataChanged(at, at, {ExpandedRole});
    }
}

bool AuditMeetingsModel::matches(int row, AuditFilter filter, const QString& lowered,
                                 bool searching) const {
    const MeetingIntegrityReport& m = meeting(row);
    // AuditFilter::All meets neither condition, so it lets both kinds through to the search.
    if ((filter == AuditFilter::Eligible && !m.isEligible()) ||
        (filter == AuditFilter::Retained && m.isEligible())) {
        return false;
    }
    return !searching || _loweredTopics[size_t(row)].contains(lowered) ||
           m.meetingId().contains(lowered) || _loweredUuids[size_t(row)].contains(lowered);
}

AuditMeetingsFilter::AuditMeetingsFilter(AuditMeetingsModel& source, QObject* parent)
    : QSortFilterProxyModel(parent)
    , _source(source) {
    setSourceModel(&source);
}

void AuditMeetingsFilter::setCriteria(AuditFilter filter, const QString& search) {
    _filter = filter;
    _lowered = search.toLower(); // untrimmed, as typed
    // Trimming decides only whether there is a search at all: a text of spaces passes every
    // meeting the filter leaves, while " Ab " looks for " ab " with its spaces.
    _searching = !search.trimmed().isEmpty();
    // Comes last, as it leads to filterAcceptsRow(), which reads the three fields above.
    invalidateFilter();
}

bool AuditMeetingsFilter::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const {
    return !sourceParent.isValid() && _source.matches(sourceRow, _filter, _lowered, _searching);
}

} // namespace stowline
