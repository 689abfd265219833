#include "presentation/views/cleanup_report_view_state.h"

#include "catalogue/zoom_records.h"

#include <QFileInfo>
#include <QPointer>
#include <QVariantMap>

namespace stowline {

namespace {
// How often the busy view reads the audit's counters.
constexpr int kProgressIntervalMs = 200;

QString formatBytes(qint64 bytes) {
    return CleanupReportService::_formatBytes(bytes);
}
} // namespace

CleanupReportViewState::CleanupReportViewState(MeetingSource listMeetings,
                                               FolderSource archiveFolder, UiServices ui,
                                               QObject* parent)
    : ScreenState(parent)
    , _listMeetings(std::move(listMeetings))
    , _archiveFolder(std::move(archiveFolder))
    , _ui(std::move(ui)) {
    _progressTimer.setInterval(kProgressIntervalMs);
    connect(&_progressTimer, &QTimer::timeout, this, &CleanupReportViewState::_readProgress);
}

CleanupReportViewState::~CleanupReportViewState() {
    // The hashing threads stop at their next block.
    if (_progress) {
        _progress->cancelled = true;
    }
}

double CleanupReportViewState::progressFraction() const {
    if (_bytesTotal > 0) {
        return std::min(1.0, double(_bytesHashed) / double(_bytesTotal));
    }
    return _filesTotal > 0 ? std::min(1.0, double(_filesChecked) / double(_filesTotal)) : 0.0;
}

QString CleanupReportViewState::filesProgressText() const {
    if (_filesTotal == 0) {
        return {};
    }
    return QString::number(_filesChecked) + u" of " + QString::number(_filesTotal) +
           u" files checked";
}

QString CleanupReportViewState::bytesProgressText() const {
    if (_filesTotal == 0) {
        return {};
    }
    // Zoom's sizes are what we expect; files on disk may be larger.
    return formatBytes(_bytesHashed) + u" of " + formatBytes(std::max(_bytesTotal, _bytesHashed)) +
           u" hashed";
}

QString CleanupReportViewState::reclaimableText() const {
    return formatBytes(_report ? _report->reclaimableBytes() : 0);
}
QString CleanupReportViewState::eligibleText() const {
    return QString::number(_report ? _report->eligibleCount() : 0) + u" Meetings";
}
QString CleanupReportViewState::retainText() const {
    return QString::number(_report ? _report->ineligibleCount() : 0) + u" Incomplete";
}

QStringList CleanupReportViewState::filterLabels() const {
    const int total = _report ? _report->totalMeetings() : 0;
    const int eligible = _report ? _report->eligibleCount() : 0;
    const int retain = _report ? _report->ineligibleCount() : 0;
    return {u"All (" + QString::number(total) + u')',
            u"Eligible (" + QString::number(eligible) + u')',
            u"Retain (" + QString::number(retain) + u')'};
}

void CleanupReportViewState::setFilter(int filter) {
    filter = std::clamp(filter, 0, 2);
    if (filter == _filter) {
        return;
    }
    _filter = filter;
    _rebuildList();
}

void CleanupReportViewState::setSearchText(const QString& text) {
    if (text == _searchText) {
        return;
    }
    _searchText = text;
    _rebuildList();
}

void CleanupReportViewState::toggleExpanded(const QString& key) {
    if (!_expanded.remove(key)) {
        _expanded.insert(key);
    }
    // The card opens or closes by itself; the list is not rebuilt (that would
    // move the view back to its top), only remembered for the next filter.
    for (QVariant& entry : _meetings) {
        QVariantMap card = entry.toMap();
        if (card.value(QStringLiteral("key")).toString() == key) {
            card.insert(QStringLiteral("expanded"), _expanded.contains(key));
            entry = card;
            break;
        }
    }
}

QStringList CleanupReportViewState::visibleMeetingIds() const {
    QStringList ids;
    for (const QVariant& m : _meetings) {
        ids.append(m.toMap().value(QStringLiteral("meetingId")).toString());
    }
    return ids;
}

QString CleanupReportViewState::recordingText(const MeetingIntegrityReport& meeting) {
    const QString started = meeting.startTime().isValid()
                                ? u"Started " + meeting.startTime().toLocalTime().toString(
                                                    QStringLiteral("yyyy-MM-dd HH:mm"))
                                : QStringLiteral("Start unknown");
    return meeting.uuid().isEmpty() ? started : started + u"  •  UUID " + meeting.uuid();
}

void CleanupReportViewState::_rebuildList() {
    QVariantList list;
    if (_report) {
        const QString query = _searchText.toLower(); // untrimmed, as typed
        const bool searching = !_searchText.trimmed().isEmpty();
        const QList<MeetingIntegrityReport>& meetings = _report->meetings();
        for (int i = 0; i < meetings.size(); ++i) {
            const MeetingIntegrityReport& m = meetings.at(i);
            if ((_filter == 1 && !m.isEligible()) || (_filter == 2 && m.isEligible())) {
                continue;
            }
            if (searching && !m.topic().toLower().contains(query) &&
                !m.meetingId().contains(query) && !m.uuid().toLower().contains(query)) {
                continue;
            }
            QVariantList files;
            for (const FileIntegrityResult& f : m.files()) {
                QVariantMap file;
                file.insert(QStringLiteral("name"), f.fileName());
                file.insert(QStringLiteral("path"), f.filePath());
                file.insert(QStringLiteral("verified"), f.isVerified());
                file.insert(
                    QStringLiteral("sizeText"),
                    QString(formatBytes(f.actualSize()) + u" / " + formatBytes(f.expectedSize())));
                file.insert(QStringLiteral("sizeMatches"), f.sizeMatches());
                file.insert(QStringLiteral("md5"), f.md5());
                file.insert(QStringLiteral("sha256"), f.sha256());
                files.append(file);
            }
            const QString key = QString::number(i);
            QVariantMap card;
            card.insert(QStringLiteral("key"), key);
            card.insert(QStringLiteral("meetingId"), m.meetingId());
            card.insert(QStringLiteral("topic"), m.topic());
            card.insert(QStringLiteral("eligible"), m.isEligible());
            card.insert(QStringLiteral("subtitle"),
                        QString(u"Meeting ID: " + m.meetingId() + u"  •  " +
                                formatBytes(m.totalSize()) + u"  •  " +
                                QString::number(m.files().size()) + u" file(s) scanned"));
            // The recording itself: instances of a recurring meeting share
            // the meeting id.
            card.insert(QStringLiteral("recordingText"), recordingText(m));
            card.insert(QStringLiteral("notes"), m.notes());
            card.insert(QStringLiteral("showNotes"), !m.isEligible() && !m.notes().isEmpty());
            card.insert(QStringLiteral("expanded"), _expanded.contains(key));
            card.insert(QStringLiteral("files"), files);
            list.append(card);
        }
    }
    _meetings = list;
    Q_EMIT listChanged();
}

void CleanupReportViewState::_readProgress() {
    if (!_progress) {
        return;
    }
    const int files = _progress->filesChecked;
    const qint64 bytes = _progress->bytesHashed;
    if (files != _filesChecked || bytes != _bytesHashed) {
        _filesChecked = files;
        _bytesHashed = bytes;
        Q_EMIT progressChanged();
    }
}

void CleanupReportViewState::_endProgress() {
    _progressTimer.stop();
    _progress.reset();
}

QCoro::Task<void> CleanupReportViewState::_runAudit() {
    if (_progress) {
        co_return; // one audit at a time
    }
    QPointer<CleanupReportViewState> self(this);
    const int generation = ++_generation;
    auto progress = std::make_shared<AuditProgress>();
    _progress = progress;
    _auditing = true;
    _errorText.clear();
    _filesChecked = 0;
    _filesTotal = 0;
    _bytesHashed = 0;
    _bytesTotal = 0;
    Q_EMIT changed();
    Q_EMIT progressChanged();
    _progressTimer.start();
    const auto current = [&self, generation]() { return self && self->_generation == generation; };

    try {
        QList<ZoomMeetingRecord> meetings = co_await _listMeetings();
        if (!current()) {
            co_return;
        }
        QString folder = co_await _archiveFolder();
        if (!current()) {
            co_return;
        }
        // What the audit will read: one file per recording (one for a
        // meeting without any), of Zoom's size.
        int files = 0;
        qint64 bytes = 0;
        for (const ZoomMeetingRecord& m : std::as_const(meetings)) {
            if (m.recordingFiles().isEmpty()) {
                ++files;
                bytes += std::max<qint64>(0, m.totalSize());
            }
            for (const ZoomRecordingFile& f : m.recordingFiles()) {
                ++files;
                bytes += std::max<qint64>(0, f.fileSize() > 0 ? f.fileSize() : m.totalSize());
            }
        }
        _filesTotal = files;
        _bytesTotal = bytes;
        Q_EMIT progressChanged();
        CleanupAuditReport report = co_await _service.generateReport(folder, meetings, progress);
        if (!current()) {
            co_return;
        }
        _report = report;
        _expanded.clear();
        _readProgress();
        _endProgress();
        _auditing = false;
        Q_EMIT changed();
        _rebuildList();
    } catch (const AuditCancelled&) {
        // cancelAudit() has already put the screen back.
    } catch (const std::exception& e) {
        if (!current()) {
            co_return;
        }
        _endProgress();
        _errorText = u"Audit failed: " + QString::fromUtf8(e.what());
        _auditing = false;
        Q_EMIT changed();
    }
}

void CleanupReportViewState::cancelAudit() {
    if (!_progress) {
        return;
    }
    // The hashing stops at its next block; whatever it finishes is dropped,
    // and the screen goes back to the last report (or to none) at once.
    _progress->cancelled = true;
    ++_generation;
    _endProgress();
    _auditing = false;
    _errorText.clear();
    Q_EMIT changed();
    _rebuildList();
}

QCoro::Task<void> CleanupReportViewState::_exportReport(QString format) {
    if (!_report) {
        co_return;
    }
    QPointer<CleanupReportViewState> self(this);
    const CleanupAuditReport report = *_report;
    QString path;
    QString failure;
    try {
        path = co_await _service.exportReportToFile(report, format);
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    if (!self) {
        co_return;
    }
    if (!failure.isEmpty()) {
        Q_EMIT snackBarRequested(u"Failed to export report: " + failure, 4000,
                                 int(SnackKind::Error));
        co_return;
    }
    const auto reveal = _ui.revealInFileManager;
    Q_EMIT actionSnackBarRequested(u"Audit report saved to: " + path, 6000, int(SnackKind::Plain),
                                   QStringLiteral("Open Folder"), UntilDismissed, [reveal, path]() {
                                       if (reveal) {
                                           reveal(path); // shown selected in its folder
                                       }
                                   });
}

void CleanupReportViewState::_copyEligibleMeetingIds() {
    if (!_report || _report->eligibleCount() == 0) {
        return;
    }
    const QStringList ids = _report->eligibleMeetingIds();
    if (ids.isEmpty()) {
        // Every eligible meeting shares its id with an instance that is not.
        Q_EMIT snackBarRequested(
            QStringLiteral("No meeting ID can be copied: each eligible meeting shares its ID "
                           "with a recording that must be retained."),
            4000, int(SnackKind::Plain));
        return;
    }
    if (_ui.copyToClipboard) {
        _ui.copyToClipboard(ids.join(u'\n'));
    }
    // Recordings of one meeting share its id: the copy says so when it
    // holds fewer ids than there are eligible meetings.
    const int meetings = _report->eligibleCount();
    Q_EMIT snackBarRequested(u"Copied " + QString::number(ids.size()) + u" eligible meeting IDs" +
                                 (meetings != ids.size()
                                      ? u" (" + QString::number(meetings) + u" meetings)"
                                      : QString()) +
                                 u" to clipboard.",
                             4000, int(SnackKind::Success));
}

void CleanupReportViewState::copyDigest(const QString& label, const QString& digest) {
    if (digest.isEmpty()) {
        return;
    }
    if (_ui.copyToClipboard) {
        _ui.copyToClipboard(digest);
    }
    Q_EMIT snackBarRequested(u"Copied " + label + u" hash to clipboard!", 2000,
                             int(SnackKind::Plain));
}

void CleanupReportViewState::_openFileLocation(const QString& path) {
    showInFileManager(_ui, path);
}

} // namespace stowline
