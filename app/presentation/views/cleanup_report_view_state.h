#pragma once

#include "audit/cleanup_report_service.h"
#include "presentation/views/audit_meetings_model.h"
#include "presentation/views/screen_state.h"
#include "presentation/views/ui_services.h"

#include <QCoroTask>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariantList>

#include <memory>
#include <optional>

namespace stowline {

class AppDatabase;

// The Audit Report tab: runs the integrity audit over every cloud recording
// of the account, shows per meeting whether it is safe to remove from the
// cloud with every file's size and digests, copies the eligible ids or a
// digest, and exports the report as Markdown or CSV. While the audit runs it
// shows the files checked and the bytes hashed, and "Cancel" stops it.
// The last finished report is kept (keepReportsIn) and shown at once when
// the tab opens; it is audited again only when the user asks, and the tab
// says when transfers completed since (files the report has not seen).
class CleanupReportViewState : public stowline::ScreenState {
    Q_OBJECT
    Q_PROPERTY(bool auditing READ auditing NOTIFY changed)
    Q_PROPERTY(QString waitingText READ waitingText NOTIFY changed)
    Q_PROPERTY(bool cancellable READ cancellable NOTIFY changed)
    Q_PROPERTY(QString auditedText READ auditedText NOTIFY changed)
    Q_PROPERTY(bool newFilesSinceReport READ newFilesSinceReport NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    Q_PROPERTY(bool hasReport READ hasReport NOTIFY changed)
    Q_PROPERTY(int filesChecked READ filesChecked NOTIFY progressChanged)
    Q_PROPERTY(int filesTotal READ filesTotal NOTIFY progressChanged)
    Q_PROPERTY(qint64 bytesHashed READ bytesHashed NOTIFY progressChanged)
    Q_PROPERTY(qint64 bytesTotal READ bytesTotal NOTIFY progressChanged)
    Q_PROPERTY(double progressFraction READ progressFraction NOTIFY progressChanged)
    Q_PROPERTY(QString filesProgressText READ filesProgressText NOTIFY progressChanged)
    Q_PROPERTY(QString bytesProgressText READ bytesProgressText NOTIFY progressChanged)
    Q_PROPERTY(QString reclaimableText READ reclaimableText NOTIFY changed)
    Q_PROPERTY(QString eligibleText READ eligibleText NOTIFY changed)
    Q_PROPERTY(QString retainText READ retainText NOTIFY changed)
    Q_PROPERTY(bool retainHighlighted READ retainHighlighted NOTIFY changed)
    Q_PROPERTY(QStringList filterLabels READ filterLabels NOTIFY changed)
    Q_PROPERTY(stowline::ui::AuditFilter filter READ filter WRITE setFilter NOTIFY listChanged)
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY listChanged)
    Q_PROPERTY(bool canCopyEligible READ canCopyEligible NOTIFY changed)
    Q_PROPERTY(stowline::AuditMeetingsFilter* meetingModel READ meetingModel CONSTANT)
    // meetingModel's cards as maps (for tests and tools; the list shows the model).
    Q_PROPERTY(QVariantList meetings READ meetings NOTIFY listChanged)
public:
    using MeetingSource = CleanupReportService::MeetingSource;
    using FolderSource = CleanupReportService::FolderSource;

    CleanupReportViewState(MeetingSource listMeetings, FolderSource archiveFolder, UiServices ui,
                           QObject* parent = nullptr);
    ~CleanupReportViewState() override;

    bool auditing() const { return _stage != Stage::idle; }
    // What the busy view says it waits for: the last report being opened,
    // Zoom being listed, or the files being hashed.
    QString waitingText() const;
    bool cancellable() const { return _stage == Stage::listing || _stage == Stage::hashing; }
    // "Audited 2024-03-05 10:00" for the report shown; empty without one.
    QString auditedText() const;
    // Transfers completed since the shown report's audit began.
    bool newFilesSinceReport() const { return _report && _completedSince > 0; }
    const QDateTime& auditedAt() const { return _auditedAt; }
    QString errorText() const { return _errorText; }
    bool hasReport() const { return _report.has_value(); }
    const std::optional<CleanupAuditReport>& report() const { return _report; }

    int filesChecked() const { return _filesChecked; }
    int filesTotal() const { return _filesTotal; }
    qint64 bytesHashed() const { return _bytesHashed; }
    qint64 bytesTotal() const { return _bytesTotal; }
    double progressFraction() const;
    // "3 of 12 files checked"; empty while the recordings are being listed.
    QString filesProgressText() const;
    // "1.20 GB of 4.00 GB hashed"; empty while the recordings are being listed.
    QString bytesProgressText() const;

    QString reclaimableText() const;
    QString eligibleText() const;
    QString retainText() const;
    bool retainHighlighted() const { return _report && _report->ineligibleCount() > 0; }
    QStringList filterLabels() const;
    AuditFilter filter() const { return _filter; }
    void setFilter(AuditFilter filter);
    QString searchText() const { return _searchText; }
    void setSearchText(const QString& text);
    bool canCopyEligible() const { return _report && _report->eligibleCount() > 0; }

    // The cards the filter and search leave, in report order (the roles of
    // AuditMeetingsModel).
    AuditMeetingsFilter* meetingModel() { return &_filtered; }
    const AuditMeetingsFilter& filteredMeetings() const { return _filtered; }
    // The same cards as maps by role name (for tests).
    QVariantList meetings() const;
    // The ids of meetings() in order (for tests).
    QStringList visibleMeetingIds() const;

    // Keeps every finished report in `database` (it must outlive this) and
    // follows its completed transfers.
    void keepReportsIn(AppDatabase& database);
    // Off-site copies checked by each audit while they are kept.
    void setRemoteCheckSource(CleanupReportService::RemoteCheckSource source) {
        _service.setRemoteCheckSource(std::move(source));
    }
    // What the tab does when it opens: the kept report at once, or, when
    // none is kept, the first audit.
    Q_INVOKABLE void start() { _start(); }
    QCoro::Task<void> open() { return _start(); }
    // Shows `report`, audited at `auditedAt`, with `completedSince`
    // transfers completed since.
    void showReport(CleanupAuditReport report, QDateTime auditedAt, int completedSince = 0);

    Q_INVOKABLE void runAudit() { _runAudit(); }
    Q_INVOKABLE void cancelAudit();
    Q_INVOKABLE void exportReport(const QString& format) { _exportReport(format); }
    Q_INVOKABLE void copyEligibleMeetingIds() { _copyEligibleMeetingIds(); }
    Q_INVOKABLE void copyDigest(const QString& label, const QString& digest);
    Q_INVOKABLE void openFileLocation(const QString& path) { _openFileLocation(path); }
    Q_INVOKABLE void toggleExpanded(const QString& key);

    QCoro::Task<void> audit() { return _runAudit(); }
    QCoro::Task<void> runExport(QString format) { return _exportReport(std::move(format)); }

Q_SIGNALS:
    void changed();
    void progressChanged();
    void listChanged();

private:
    enum class Stage { idle, opening, listing, hashing };
    QCoro::Task<void> _start();
    QCoro::Task<void> _keep(CleanupAuditReport report);
    QCoro::Task<void> _readCompletions();
    QCoro::Task<void> _runAudit();
    QCoro::Task<void> _exportReport(QString format);
    void _copyEligibleMeetingIds();
    void _openFileLocation(const QString& path);
    void _refilter();
    void _readProgress();
    void _endProgress();

    MeetingSource _listMeetings;
    FolderSource _archiveFolder;
    UiServices _ui;
    CleanupReportService _service;

    Stage _stage = Stage::opening;
    QString _errorText;
    std::optional<CleanupAuditReport> _report;
    QDateTime _auditedAt;
    int _completedSince = 0;
    AuditFilter _filter = AuditFilter::All;
    QString _searchText;
    AuditMeetingsModel _model;
    AuditMeetingsFilter _filtered{_model};
    AppDatabase* _database = nullptr;
    bool _readingCompletions = false;
    bool _readAgain = false;

    // The run in progress: a newer run or a cancel drops an older one's result.
    int _generation = 0;
    std::shared_ptr<AuditProgress> _progress;
    QTimer _progressTimer;
    int _filesChecked = 0;
    int _filesTotal = 0;
    qint64 _bytesHashed = 0;
    qint64 _bytesTotal = 0;
};

} // namespace stowline
