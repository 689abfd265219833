#pragma once

#include "audit/file_integrity_service.h"

#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

namespace stowline {

class Clock;
class ZoomMeetingRecord;

// The archive audit of a whole account: which meetings are completely and
// verifiably archived and may therefore be removed from the Zoom cloud by the
// user. Built by CleanupReportService::generateReport.
class CleanupAuditReport {
public:
    struct Fields {
        QDateTime generatedAt; // local time
        QString archiveDirectory;
        int totalMeetings = 0;
        int eligibleCount = 0;
        int ineligibleCount = 0;
        qint64 reclaimableBytes = 0;
        QList<MeetingIntegrityReport> meetings;
    };

    CleanupAuditReport() = default;
    explicit CleanupAuditReport(Fields fields)
        : _f(std::move(fields)) {}

    const QDateTime& generatedAt() const { return _f.generatedAt; }
    const QString& archiveDirectory() const { return _f.archiveDirectory; }
    int totalMeetings() const { return _f.totalMeetings; }
    int eligibleCount() const { return _f.eligibleCount; }
    int ineligibleCount() const { return _f.ineligibleCount; }
    qint64 reclaimableBytes() const { return _f.reclaimableBytes; }
    const QList<MeetingIntegrityReport>& meetings() const { return _f.meetings; }

    // In the order of meetings().
    QList<MeetingIntegrityReport> eligibleMeetings() const;
    QList<MeetingIntegrityReport> ineligibleMeetings() const;
    // Ids that are safe to remove from the cloud, each once, in report order.
    // Instances of a recurring meeting share one id, and Zoom addresses an id
    // by its latest instance, so an id is listed only when every audited
    // meeting with that id is eligible.
    QStringList eligibleMeetingIds() const;

private:
    Fields _f;
};

// Why a meeting that is not eligible stays in Zoom: its notes, or "Download
// incomplete" when it has none.
QString retentionReason(const MeetingIntegrityReport& meeting);

// Runs the integrity check over every meeting of the account and renders the
// result as a Markdown checklist or a CSV table in the archive folder. The
// report is advisory: nothing is ever deleted from Zoom.
class CleanupReportService {
public:
    // Where the account's meetings and the archive folder come from
    // (the catalogue client and the credential store in the app).
    using MeetingSource = std::function<QCoro::Task<QList<ZoomMeetingRecord>>()>;
    using FolderSource = std::function<QCoro::Task<QString>()>;

    // `clock` gives the report's time and the export's time stamp.
    explicit CleanupReportService(const Clock& clock);
    CleanupReportService();

    // Verifies the meetings one after another, in order. With `progress`,
    // files and bytes are counted there as they are checked, and a
    // cancellation ends the run with AuditCancelled.
    QCoro::Task<CleanupAuditReport>
    generateReport(QString archiveDirectory, QList<ZoomMeetingRecord> meetings,
                   std::shared_ptr<AuditProgress> progress = {}) const;

    // Lists the meetings, then reads the archive folder, then generates the
    // report, each awaited in this order. Errors of either source propagate.
    QCoro::Task<CleanupAuditReport> auditAccount(MeetingSource listMeetings,
                                                 FolderSource archiveFolder) const;

    static QString toMarkdown(const CleanupAuditReport& report);
    static QString toCsv(const CleanupAuditReport& report);

    // Writes the report into its archive folder as
    // Zoom_Archival_Audit_Report_<local yyyy-MM-dd_HH-mm-ss>.csv when `format` is "csv"
    // in any case, else .md, and returns the file's full path. Throws
    // AppError when the folder cannot be created or the file written.
    QCoro::Task<QString> exportReportToFile(CleanupAuditReport report, QString format) const;

    const FileIntegrityService& integrityService() const { return _integrityService; }

    // Asked at the start of each report: the check of off-site copies when
    // they are kept (a meeting is then eligible only when its copies check
    // too), or none.
    using RemoteCheckSource = std::function<QCoro::Task<RemoteCopyCheck>()>;
    void setRemoteCheckSource(RemoteCheckSource source) { _remoteCheck = std::move(source); }

private:
    const Clock& _clock;
    RemoteCheckSource _remoteCheck;
    FileIntegrityService _integrityService;
};

} // namespace stowline
