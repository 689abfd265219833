/*
 * Drives the audit tab: runs an audit, shows its progress, keeps the finished report and fills the
 * filtered list of meetings. Work enters through _start, which shows the kept report or falls back
 * to _runAudit; both end in showReport, which hands the report to the model and refilters. The
 * slow steps are coroutines, so after a co_await they test a QPointer to this object, and audits
 * also compare _generation, before touching members. A non-null _progress means that an audit is
 * running, and cancelAudit or a finished run clears it through _endProgress. With no database set,
 * nothing is kept and _start audits at once.
 */
#include "presentation/views/cleanup_report_view_state.h"

#include "audit/kept_report.h"
#include "base/byte_size.h"
#include "base/io_worker.h"
#include "catalogue/zoom_records.h"
#include "database/database.h"

#include <QDebug>
#include <QFileInfo>
#include <QPointer>
#include <QVariantMap>

namespace stowline {

namespace {
// How often the busy view reads the audit's counters.
constexpr int kProgressIntervalMs = 200;

} // namespace

// The stage begins as opening, so auditing() is true before start() is called and the busy view
// shows first, without a Cancel button.
CleanupReportViewState::CleanupReportViewState(MeetingSource listMeetings,
                                               FolderSource archiveFolder, UiServices ui,
                                               QObject* parent)
    : ScreenState(parent)
    , _listMeetings(std::move(listMeetings))
    , _archiveFolder(std::move(archiveFolder))
    , _ui(std::move(ui)) {
    // Only sets the period; the timer runs from the start of _runAudit until _endProgress.
    _progressTimer.setInterval(kProgressIntervalMs);
    connect(&_progressTimer, &QTimer::timeout, this, &CleanupReportViewState::_readProgress);
}

CleanupReportViewState::~CleanupReportViewState() {
    // The hashing threads stop at their next block.
    if (_progress) {
        _progress->cancelled = true;
    }
}

// Bytes are the preferred measure, and files count only when Zoom gave no sizes at all. Files on
// disk can exceed Zoom's sizes, so the result is capped: 3 GB hashed of 4 GB gives 0.75, 5 GB of 4
// GB gives 1.0.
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

// The total shown is never below the amount hashed: with 4 GB expected and 5 GB hashed the text
// gives 5 GB for both.
QString CleanupReportViewState::bytesProgressText() const {
    if (_filesTotal == 0) {
        return {};
    }
    // Zoom's sizes are what we expect; files on disk may be larger.
    return formatByteSize(_bytesHashed, kReportDecimals) + u" of " +
           formatByteSize(std::max(_bytesTotal, _bytesHashed), kReportDecimals) + u" hashed";
}

QString CleanupReportViewState::reclaimableText() const {
    return formatByteSize(_report ? _report->reclaimableBytes() : 0, kReportDecimals);
}
QString CleanupReportViewState::eligibleText() const {
    return QString::number(_report ? _report->eligibleCount() : 0) + u" Meetings";
}
QString CleanupReportViewState::retainText() const {
    return QString::number(_report ? _report->ineligibleCount() : 0) + u" Incomplete";
}

// The counts cover the whole report, so typing a search does not change them; without a report all
// three are 0.
QStringList CleanupReportViewState::filterLabels() const {
    const int total = _report ? _report->totalMeetings() : 0;
    const int eligible = _report ? _report->eligibleCount() : 0;
    const int retain = _report ? _report->ineligibleCount() : 0;
    return {u"All (" + QString::number(total) + u')',
            u"Eligible (" + QString::number(eligible) + u')',
            u"Retain (" + QString::number(retain) + u')'};
}

QString CleanupReportViewState::waitingText() const {
    switch (_stage) {
    case Stage::opening:
        return QStringLiteral("Opening the last report…");
    case Stage::listing:
        return QStringLiteral("Listing recordings…");
    case Stage::hashing:
        return QStringLiteral("Computing cryptographic MD5 and SHA-256 checksums...");
    case Stage::idle:
        break;
    }
    return {};
}

QString CleanupReportViewState::auditedText() const {
    if (!_report || !_auditedAt.isValid()) {
        return {};
    }
    return u"Audited " + _auditedAt.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

void CleanupReportViewState::setFilter(AuditFilter filter) {
    // Any value other than Eligible or Retained becomes All before the comparison below, so an
    // unknown value does not trigger a refilter when All is already active.
    if (filter != AuditFilter::Eligible && filter != AuditFilter::Retained) {
        filter = AuditFilter::All;
    }
    if (filter == _filter) {
        return;
    }
    _filter = filter;
    _refilter();
}

void CleanupReportViewState::setSearchText(const QString& text) {
    if (text == _searchText) {
        return;
    }
    _searchText = text;
    _refilter();
}

void CleanupReportViewState::toggleExpanded(const QString& key) {
    // Kept in the model by the meeting's UUID: the card opens or closes in
    // place, and one scrolled away and back (made anew) opens as it was.
    _model.toggleExpanded(key);
}

// Builds each map from the model's own role table, so a role added to AuditMeetingsModel appears
// here without a change.
QVariantList CleanupReportViewState::meetings() const {
    QVariantList list;
    const QHash<int, QByteArray> roles = _model.roleNames();
    for (int row = 0; row < _filtered.rowCount(); ++row) {
        const QModelIndex at = _filtered.index(row, 0);
        QVariantMap card;
        for (auto it = roles.cbegin(); it != roles.cend(); ++it) {
            card.insert(QString::fromLatin1(it.value()), _filtered.data(at, it.key()));
        }
        list.append(card);
    }
    return list;
}

QStringList CleanupReportViewState::visibleMeetingIds() const {
    QStringList ids;
    for (int row = 0; row < _filtered.rowCount(); ++row) {
        ids.append(
            _filtered.data(_filtered.index(row, 0), AuditMeetingsModel::MeetingIdRole).toString());
    }
    return ids;
}

// Filter changes, search changes and new reports all pass through here, so the list and its
// listChanged signal stay together.
void CleanupReportViewState::_refilter() {
    _filtered.setCriteria(_filter, _searchText);
    Q_EMIT listChanged();
}

void CleanupReportViewState::showReport(CleanupAuditReport report, QDateTime auditedAt,
                                        int completedSince) {
    // The model holds a pointer into _report, so it lets go of the old report before that is
    // overwritten and gets the address again afterwards.
    _model.setReport(nullptr);
    _report = std::move(report);
    _auditedAt = std::move(auditedAt);
    _completedSince = completedSince;
    _model.setReport(&*_report);
    _refilter();
    Q_EMIT changed();
}

void CleanupReportViewState::keepReportsIn(AppDatabase& database) {
    _database = &database;
    // Completed transfers are files the shown report has not seen.
    connect(&database, &AppDatabase::downloadsChanged, this, [this]() { _readCompletions(); });
}

// Signals that arrive during a read are merged: three completed transfers while one read is
// waiting cause a single further read, not three.
QCoro::Task<void> CleanupReportViewState::_readCompletions() {
    if (!_database || !_report) {
        co_return;
    }
    if (_readingCompletions) {
        _readAgain = true; // one read at a time; one more after it
        co_return;
    }
    QPointer<CleanupReportViewState> self(this);
    _readingCompletions = true;
    do {
        _readAgain = false;
        // Taken anew on each pass, so a repeated read is compared with the audit that was current
        // when that pass began.
        const int generation = _generation;
        int completed = 0;
        try {
            completed = co_await _database->completedSinceAudit();
        } catch (const std::exception& e) {
            qWarning().noquote() << "Audit: the completed transfers cannot be read:" << e.what();
            break;
        }
        if (!self) {
            co_return;
        }
        // An audit begun meanwhile decides again when it ends.
        if (generation == _generation && completed != _completedSince) {
            _completedSince = completed;
            Q_EMIT changed();
        }
    } while (_readAgain);
    _readingCompletions = false;
}

QCoro::Task<void> CleanupReportViewState::_start() {
    if (!_database) {
        co_await _runAudit();
        co_return;
    }
    // The read and the decoding both give up control, and the user may start an audit or close the
    // tab in that time; the generation noted here reveals the first, the QPointer the second.
    QPointer<CleanupReportViewState> self(this);
    const int generation = _generation;
    std::optional<AppDatabase::KeptAudit> kept;
    std::optional<CleanupAuditReport> report;
    try {
        kept = co_await _database->keptAudit();
        if (kept && self) {
            // Decoding runs on the I/O thread, and the body is moved out of kept; only takenAt and
            // completedSince are used from it afterwards.
            report = co_await runOnIoThread(
                [body = std::move(kept->body)]() { return KeptReport::decode(body); });
        }
    } catch (const std::exception& e) {
        qWarning().noquote() << "Audit: the kept report cannot be read:" << e.what();
    }
    // The generation also differs when an audit was begun and has already ended or been cancelled,
    // which _progress alone would not show.
    if (!self || generation != _generation || _progress) {
        co_return; // an audit begun meanwhile shows its own
    }
    if (!report) {
        co_await _runAudit(); // nothing kept (or unreadable): the first audit
        co_return;
    }
    // Set before showReport, whose changed() signal then announces the end of the busy state and
    // the new report together.
    _stage = Stage::idle;
    showReport(std::move(*report), kept->takenAt, kept->completedSince);
}

// A failure here is only logged: the report stays on the screen, but the next opening will not
// find it in the database.
QCoro::Task<void> CleanupReportViewState::_keep(CleanupAuditReport report) {
    if (!_database) {
        co_return;
    }
    QPointer<CleanupReportViewState> self(this);
    AppDatabase* database = _database;
    // Read before the report is moved into the encoding lambda below.
    const QDateTime takenAt = report.generatedAt();
    try {
        QByteArray body = co_await runOnIoThread(
            [report = std::move(report)]() { return KeptReport::encode(report); });
        if (!self) {
            co_return; // the database may be gone with the screen's owner
        }
        co_await database->keepAudit(takenAt, std::move(body));
    } catch (const std::exception& e) {
        qWarning().noquote() << "Audit: the report cannot be kept:" << e.what();
        co_return;
    }
    if (self) {
        // showReport set the count to 0 when the audit ended; this read replaces it with the
        // database's count now that the new report is kept.
        co_await _readCompletions(); // those during the audit
    }
}

// Copies the counters that the hashing shares through _progress and signals only when one has
// moved, so an idle tick causes no repaint. Values stay behind by up to one timer interval.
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

// Clearing _progress is what lets the next _runAudit begin. The audit's coroutine holds its own
// shared pointer, so the counters outlive this reset while hashing winds down.
void CleanupReportViewState::_endProgress() {
    _progressTimer.stop();
    _progress.reset();
}

QCoro::Task<void> CleanupReportViewState::_runAudit() {
    if (_progress) {
        co_return; // one audit at a time
    }
    QPointer<CleanupReportViewState> self(this);
    // From here on, results of an earlier run and of a kept report still being opened no longer
    // match and are dropped.
    const int generation = ++_generation;
    auto progress = std::make_shared<AuditProgress>();
    // Set before the first co_await, so a second call made while this one waits returns at the
    // check above.
    _progress = progress;
    _stage = Stage::listing;
    _errorText.clear();
    _filesChecked = 0;
    _filesTotal = 0;
    _bytesHashed = 0;
    _bytesTotal = 0;
    Q_EMIT changed();
    Q_EMIT progressChanged();
    _progressTimer.start();
    // Tests self first, because the generation can be read only while the object exists. It has to
    // be asked after every co_await here, since a cancel, a newer run or the closing of the tab
    // can happen during any of them.
    const auto current = [&self, generation]() { return self && self->_generation == generation; };

    try {
        if (_database) {
            // Transfers completing from here on may be missed by this audit.
            co_await _database->auditStarted();
            if (!current()) {
                co_return;
            }
        }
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
        // A file without a size counts with its meeting's total, and negative sizes count as 0.
        // For a meeting of 300 bytes in total with two files of 100 and 0 bytes, this adds 2 files
        // and 100 + 300 = 400 bytes.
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
        _stage = Stage::hashing;
        Q_EMIT changed();
        Q_EMIT progressChanged();
        CleanupAuditReport report = co_await _service.generateReport(folder, meetings, progress);
        if (!current()) {
            co_return;
        }
        // Takes the final counters before _endProgress drops them; otherwise the display would
        // stop at the last timer tick.
        _readProgress();
        _endProgress();
        _stage = Stage::idle;
        // The screen gets a copy and _keep takes the original. _keep is not awaited, so the audit
        // counts as finished before the report is stored.
        showReport(report, report.generatedAt(), 0);
        _keep(std::move(report));
    } catch (const AuditCancelled&) {
        // cancelAudit() has already put the screen back.
    } catch (const std::exception& e) {
        // An error from a run that was cancelled or replaced is dropped, so it cannot overwrite
        // the state of the newer one.
        if (!current()) {
            co_return;
        }
        _endProgress();
        _errorText = u"Audit failed: " + QString::fromUtf8(e.what());
        _stage = Stage::idle;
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
    // Makes the running coroutine's current() false, so it returns after its present wait even if
    // the step it waits for succeeds. _report was not touched by the run, which is why the last
    // report is still there to show.
    ++_generation;
    _endProgress();
    _stage = Stage::idle;
    _errorText.clear();
    Q_EMIT changed();
}

QCoro::Task<void> CleanupReportViewState::_exportReport(QString format) {
    if (!_report) {
        co_return;
    }
    QPointer<CleanupReportViewState> self(this);
    // A copy, because an audit that ends while the file is being written would replace _report.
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
    // Copied out of _ui so that the snack bar's action, which may be pressed much later, does not
    // depend on this object.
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
    // With 3 ids for 4 eligible meetings the message reads "Copied 3 eligible meeting IDs (4
    // meetings) to clipboard."; with equal numbers the part in brackets is left out.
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
