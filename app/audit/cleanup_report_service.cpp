/*
 * Turns the integrity check of each meeting into a verdict on what may leave the Zoom cloud, and
 * renders it as Markdown or CSV. generateReport verifies the meetings in turn, then holds back
 * verified ones that share an id with a retained one, and only then counts and sums. auditAccount
 * fetches the inputs and hands them to it. The finished report is plain data: toMarkdown and toCsv
 * only read it, and exportReportToFile runs one of them on a worker thread. Text from outside goes
 * through the escaping helpers, which differ for Markdown and CSV.
 */
#include "audit/cleanup_report_service.h"

#include "base/app_error.h"
#include "base/byte_size.h"
#include "base/clock.h"
#include "catalogue/archive_path_layout.h"
#include "catalogue/zoom_records.h"
#include "platform/private_files.h"

#include <QCoroFuture>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QtConcurrent/QtConcurrentRun>

namespace stowline {

namespace {

const QString nl = QStringLiteral("\n");

// Extended ISO 8601 with milliseconds; "Z" for a UTC time, nothing for a
// local one.
QString isoForm(const QDateTime& value) {
    QDateTime dt = value;
    // Values with an offset or a zone are moved to UTC first so that the "Z" is true: 10:00 at
    // +02:00 becomes 08:00:00.000Z. A local time keeps its clock reading and gets no suffix.
    if (dt.timeSpec() == Qt::OffsetFromUTC || dt.timeSpec() == Qt::TimeZone) {
        dt = dt.toUTC();
    }
    QString text = dt.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz"));
    if (dt.timeSpec() == Qt::UTC) {
        text += u'Z';
    }
    return text;
}

// Formats the day in the value's own time zone, without the move to UTC that isoForm makes. For
// 00:30 on the 5th at +02:00 this gives the 5th, while isoForm gives 22:30Z on the 4th.
QString dayForm(const QDateTime& value) {
    return value.toString(QStringLiteral("yyyy-MM-dd"));
}

// Text from outside (topics, reasons) in a table cell or a heading: a "|"
// would end the cell, a line break the row, and HTML would be markup.
QString mdText(const QString& value) {
    // The input is read once, character by character, so an "&" written as part of an entity is
    // not escaped again: "<b>" becomes "&lt;b&gt;". Chained replacements would depend on doing "&"
    // first.
    QString out;
    out.reserve(value.size());
    for (const QChar c : value) {
        switch (c.unicode()) {
        case u'|':
            out += QStringLiteral("\\|");
            break;
        case u'<':
            out += QStringLiteral("&lt;");
            break;
        case u'>':
            out += QStringLiteral("&gt;");
            break;
        case u'&':
            out += QStringLiteral("&amp;");
            break;
        case u'\r':
        case u'\n':
        case 0x2028:
        case 0x2029:
            out += u' ';
            break;
        default:
            out += c;
        }
    }
    return out;
}

// A code span. Its text is shown as it is; only a line break (which would
// end the line), a "|" inside a table cell, and a backquote (which would end
// the span: a longer fence is used then) need care.
QString backquoted(const QString& text, bool inTableCell = false) {
    QString t = text;
    for (QChar& c : t) {
        if (c == u'\r' || c == u'\n' || c.unicode() == 0x2028 || c.unicode() == 0x2029) {
            c = u' ';
        }
    }
    if (inTableCell) {
        t.replace(u'|', QStringLiteral("\\|"));
    }
    if (t.contains(u'`')) {
        // The inner spaces keep a backquote at either end of the text from merging with the fence;
        // Markdown strips one space from each side when it renders the span.
        return u"`` " + t + u" ``";
    }
    return u'`' + t + u'`';
}

QString boolText(bool value) {
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// A quoted CSV field. Double quotes are doubled; text that a spreadsheet would
// run as a formula gets a leading apostrophe so it stays text.
QString csvText(const QString& value) {
    QString text = value;
    if (!text.isEmpty()) {
        const QChar c = text.front();
        if (c == u'=' || c == u'+' || c == u'-' || c == u'@' || c == u'\t' || c == u'\r') {
            text.prepend(u'\'');
        }
    }
    // Commas and line breaks can stay, as the surrounding quotes keep them inside the field. The
    // apostrophe is put in front before the outer quotes are added, so it is part of the content:
    // =A1"x comes out as "'=A1""x".
    text.replace(u'"', QStringLiteral("\"\""));
    return u'"' + text + u'"';
}

// A quoted CSV field whose content is ours (dates, digests).
QString csvQuoted(const QString& value) {
    // Nothing is escaped here, so a value that could contain a double quote has to go through
    // csvText instead.
    return u'"' + value + u'"';
}

} // namespace

QString retentionReason(const MeetingIntegrityReport& meeting) {
    // The result is unescaped text, joined like "first note; second note". Each renderer escapes
    // it for its own format, with mdText or csvText.
    return meeting.notes().isEmpty() ? QStringLiteral("Download incomplete")
                                     : meeting.notes().join(QStringLiteral("; "));
}

QList<MeetingIntegrityReport> CleanupAuditReport::eligibleMeetings() const {
    QList<MeetingIntegrityReport> list;
    for (const MeetingIntegrityReport& m : _f.meetings) {
        if (m.isEligible()) {
            list.append(m);
        }
    }
    return list;
}

// The complement of eligibleMeetings: both test the same flag, so each meeting of the report is in
// exactly one of the two lists.
QList<MeetingIntegrityReport> CleanupAuditReport::ineligibleMeetings() const {
    QList<MeetingIntegrityReport> list;
    for (const MeetingIntegrityReport& m : _f.meetings) {
        if (!m.isEligible()) {
            list.append(m);
        }
    }
    return list;
}

QStringList CleanupAuditReport::eligibleMeetingIds() const {
    // generateReport holds back an instance whose id has one to retain; the
    // check stays here for reports made otherwise.
    QHash<QString, bool> allEligible;
    // The first pass combines the verdicts per id, so one retained instance is enough to rule the
    // id out wherever it stands in the list. If id 7 has the verdicts true, false, true, its entry
    // ends as false and the id is not listed.
    for (const MeetingIntegrityReport& m : _f.meetings) {
        auto it = allEligible.find(m.meetingId());
        if (it == allEligible.end()) {
            allEligible.insert(m.meetingId(), m.isEligible());
        } else {
            *it = *it && m.isEligible();
        }
    }
    QStringList ids;
    QSet<QString> seen;
    for (const MeetingIntegrityReport& m : _f.meetings) {
        // The second pass keeps report order: an id takes the place of its first instance, and
        // `seen` drops the later ones.
        if (m.isEligible() && allEligible.value(m.meetingId()) && !seen.contains(m.meetingId())) {
            seen.insert(m.meetingId());
            ids.append(m.meetingId());
        }
    }
    return ids;
}

// Only a reference to the clock is kept, so the clock must outlive the service.
CleanupReportService::CleanupReportService(const Clock& clock)
    : _clock(clock) {}

CleanupReportService::CleanupReportService()
    : CleanupReportService(Clock::system()) {}

// A coroutine that suspends at each check: the arguments are taken by value so they live in its
// frame, and the service must stay alive until the task ends because its members are used after
// each suspension.
QCoro::Task<CleanupAuditReport>
CleanupReportService::generateReport(QString archiveDirectory, QList<ZoomMeetingRecord> meetings,
                                     std::shared_ptr<AuditProgress> progress) const {
    // Asked once per report, so all its meetings are judged with the same remote check. Without a
    // source, the default-constructed check is passed on.
    RemoteCopyCheck remote;
    if (_remoteCheck) {
        remote = co_await _remoteCheck();
    }
    QList<MeetingIntegrityReport> results;
    results.reserve(meetings.size());
    // The const view keeps the loop from detaching the list, which would copy it while the caller
    // still shares its data.
    for (const ZoomMeetingRecord& meeting : std::as_const(meetings)) {
        results.append(
            co_await _integrityService.verifyMeeting(meeting, archiveDirectory, progress, remote));
    }
    // Instances of a recurring meeting share its id, and Zoom may remove
    // recordings by that id: a verified instance whose id has a recording
    // that must be retained is held back, so the eligible meetings, their
    // ids and the reclaimable bytes always tell the same thing.
    QHash<QString, int> retained; // meeting id -> first instance to retain
    // This pass has to finish before anything is held back, because a verified instance may come
    // before the retained one. If id 7 is verified at 0, incomplete at 1 and verified at 2, the
    // map holds 7 -> 1, and the next loop holds back both 0 and 2.
    for (int i = 0; i < results.size(); ++i) {
        if (!results[i].isEligible() && !retained.contains(results[i].meetingId())) {
            retained.insert(results[i].meetingId(), i);
        }
    }
    int eligible = 0;
    qint64 reclaimable = 0;
    for (MeetingIntegrityReport& result : results) {
        if (!result.isEligible()) {
            continue;
        }
        if (const auto it = retained.constFind(result.meetingId()); it != retained.cend()) {
            // The entry named by the index was ineligible when it was recorded and this one is
            // eligible, so a result is not held back by itself. The list keeps its size here, so
            // the indexes stay valid.
            result = result.heldBackBy(results[*it]);
            continue;
        }
        ++eligible;
        reclaimable += result.totalSize();
    }
    // Ineligible is what remains of the total, so held-back meetings count there: 5 meetings with
    // 2 incomplete and 1 held back give 2 eligible and 3 ineligible. The clock is read only now,
    // so the report's time marks the end of the checks.
    const int total = int(results.size());
    co_return CleanupAuditReport({
        .generatedAt = _clock.now(),
        .archiveDirectory = archiveDirectory,
        .totalMeetings = total,
        .eligibleCount = eligible,
        .ineligibleCount = total - eligible,
        .reclaimableBytes = reclaimable,
        .meetings = results,
    });
}

QCoro::Task<CleanupAuditReport>
CleanupReportService::auditAccount(MeetingSource listMeetings, FolderSource archiveFolder) const {
    // The sources are held by value in this coroutine's frame, so what a lambda captured stays
    // alive while the task it returned is awaited.
    QList<ZoomMeetingRecord> meetings = co_await listMeetings();
    QString folder = co_await archiveFolder();
    // No progress object is passed, so a run started here offers none to count in or cancel
    // through.
    CleanupAuditReport report = co_await generateReport(folder, meetings);
    co_return report;
}

QString CleanupReportService::toMarkdown(const CleanupAuditReport& report) {
    QString md;
    // Every call ends its text with a line break, so line({}) writes a blank line, which closes a
    // paragraph, table or list before the next block.
    const auto line = [&md](const QString& text) { md += text + nl; };

    line(QStringLiteral("# Zoom Cloud Archival & Storage Removal Audit Report"));
    line({});
    line(u"**Generated At:** " + isoForm(report.generatedAt()));
    line(u"**Local Archive Directory:** " + backquoted(report.archiveDirectory()));
    line(QStringLiteral("**Non-Destructive Notice:** This report is an audit checklist. The "
                        "application does not delete files from Zoom."));
    line({});
    line(QStringLiteral("## Executive Summary"));
    line({});
    line(QStringLiteral("| Metric | Value |"));
    line(QStringLiteral("| :--- | :--- |"));
    line(u"| Total Meetings Analyzed | " + QString::number(report.totalMeetings()) + u" |");
    line(u"| Verified & Eligible for Cloud Removal | " + QString::number(report.eligibleCount()) +
         u" |");
    line(u"| Incomplete (Retain in Zoom) | " + QString::number(report.ineligibleCount()) + u" |");
    line(u"| Total Reclaimable Cloud Storage | " +
         formatByteSize(report.reclaimableBytes(), kReportDecimals) + u" |");
    line({});

    line(QStringLiteral("## 1. Verified Meetings Eligible for Removal"));
    line(QStringLiteral("All files for these meetings are 100% verified locally with matching byte "
                        "counts, MD5, and SHA-256 digests."));
    line({});
    const QList<MeetingIntegrityReport> eligible = report.eligibleMeetings();
    if (!eligible.isEmpty()) {
        // Instances of a recurring meeting share the id: the start and the
        // UUID tell them apart.
        line(QStringLiteral(
            "| Meeting ID | Topic | Date | Size | Files Verified | Started | UUID |"));
        line(QStringLiteral("| :--- | :--- | :--- | :--- | :--- | :--- | :--- |"));
        for (const MeetingIntegrityReport& m : eligible) {
            line(u"| " + backquoted(m.meetingId(), true) + u" | " + mdText(m.topic()) + u" | " +
                 dayForm(m.startTime()) + u" | " + formatByteSize(m.totalSize(), kReportDecimals) +
                 u" | " + QString::number(m.files().size()) + u" | " + isoForm(m.startTime()) +
                 u" | " + backquoted(m.uuid(), true) + u" |");
        }
        const QStringList ids = report.eligibleMeetingIds();
        // For a report from generateReport the numbers differ only when eligible instances share
        // an id: ids 7, 7 and 9 give "These 3 meetings have 2 distinct meeting IDs."
        if (ids.size() != eligible.size()) {
            line({});
            line(u"These " + QString::number(eligible.size()) + u" meetings have " +
                 QString::number(ids.size()) + u" distinct meeting IDs.");
        }
    } else {
        line(QStringLiteral("_No meetings are currently fully verified on local disk._"));
    }
    line({});

    const QList<MeetingIntegrityReport> ineligible = report.ineligibleMeetings();
    // The whole section is left out when nothing is retained. The next heading keeps its number,
    // so the report then goes from 1 to 3.
    if (!ineligible.isEmpty()) {
        line(QStringLiteral("## 2. Incomplete / Retained Meetings"));
        line(QStringLiteral("Do not delete these meetings from Zoom yet. One or more files are "
                            "missing or incomplete."));
        line({});
        line(QStringLiteral("| Meeting ID | Topic | Retention Reason | Started | UUID |"));
        line(QStringLiteral("| :--- | :--- | :--- | :--- | :--- |"));
        for (const MeetingIntegrityReport& m : ineligible) {
            line(u"| " + backquoted(m.meetingId(), true) + u" | " + mdText(m.topic()) + u" | " +
                 mdText(retentionReason(m)) + u" | " + isoForm(m.startTime()) + u" | " +
                 backquoted(m.uuid(), true) + u" |");
        }
        line({});
    }

    line(QStringLiteral("## 3. Detailed Cryptographic File Audit"));
    line({});
    const QString na = QStringLiteral("N/A");
    for (const MeetingIntegrityReport& m : report.meetings()) {
        // Outside a table the id is quoted without the cell flag, since a backslash before "|"
        // would show up in the code span.
        line(u"### Meeting: " + mdText(m.topic()) + u" (" + backquoted(m.meetingId()) + u')');
        // A held-back meeting passed its own check and stays only because of another instance, so
        // it gets its own status instead of being called incomplete.
        line(u"**Status:** " +
             (m.isEligible()   ? QStringLiteral("VERIFIED (Safe for cloud removal)")
              : m.isHeldBack() ? QStringLiteral("HELD BACK (Another recording of this meeting ID "
                                                "is retained)")
                               : QStringLiteral("INCOMPLETE (Retain in cloud)")));
        line(u"**Started:** " + isoForm(m.startTime()) + u" · **UUID:** " + backquoted(m.uuid()));
        line({});
        for (const FileIntegrityResult& f : m.files()) {
            line(u"- **File:** " + backquoted(f.fileName()));
            line(u"  - **Local Path:** " + backquoted(f.filePath()));
            line(u"  - **Byte Size:** " + QString::number(f.actualSize()) + u" bytes (Expected: " +
                 QString::number(f.expectedSize()) + u" bytes - " +
                 (f.sizeMatches() ? QStringLiteral("MATCH") : QStringLiteral("MISMATCH")) + u')');
            // An empty digest is replaced because an empty pair of backquotes is not a code span
            // and would show as stray characters. toCsv leaves the field empty instead.
            line(u"  - **MD5:** " + backquoted(f.md5().isEmpty() ? na : f.md5()));
            line(u"  - **SHA-256:** " + backquoted(f.sha256().isEmpty() ? na : f.sha256()));
            line(u"  - **Integrity Status:** " +
                 (f.isVerified() ? QStringLiteral("VERIFIED INTEGRITY") : mdText(f.message())));
        }
        line({});
    }
    return md;
}

QString CleanupReportService::toCsv(const CleanupAuditReport& report) {
    // Columns added since the first format go at the end, so readers of
    // the first eleven keep working.
    QString csv = QStringLiteral("meeting_id,topic,date,eligible_for_removal,file_name,"
                                 "expected_size,actual_size,size_match,md5,sha256,local_path,"
                                 "meeting_uuid,retention_reason") +
                  nl;
    for (const MeetingIntegrityReport& m : report.meetings()) {
        // The first four columns, built once per meeting and ending in a comma. The file loop adds
        // the other nine, and their order must match the header.
        const QString meetingPart = csvText(m.meetingId()) + u',' + csvText(m.topic()) + u',' +
                                    csvQuoted(isoForm(m.startTime())) + u',' +
                                    boolText(m.isEligible()) + u',';
        // There is one row per file with the meeting's columns repeated, so a meeting without
        // files adds no row here, though toMarkdown still gives it a heading.
        for (const FileIntegrityResult& f : m.files()) {
            csv += meetingPart + csvText(f.fileName()) + u',' + QString::number(f.expectedSize()) +
                   u',' + QString::number(f.actualSize()) + u',' + boolText(f.sizeMatches()) +
                   u',' + csvQuoted(f.md5()) + u',' + csvQuoted(f.sha256()) + u',' +
                   csvText(f.filePath()) + u',' + csvText(m.uuid()) + u',' +
                   csvText(m.isEligible() ? QString() : retentionReason(m)) + nl;
        }
    }
    return csv;
}

QCoro::Task<QString> CleanupReportService::exportReportToFile(CleanupAuditReport report,
                                                              QString format) const {
    // The name carries the time of the export, not the report's own time, so exporting one report
    // again later gives a new name. The time is written with hyphens, as in 14-05-09, because
    // Windows does not allow ":" in file names.
    const qint64 stampMs = _clock.nowMs();
    const QString directory = report.archiveDirectory();
    const bool csv = format.toLower() == u"csv";
    const QString path =
        directory + ArchivePathLayout::nativeSeparator() + u"Zoom_Archival_Audit_Report_" +
        QDateTime::fromMSecsSinceEpoch(stampMs).toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss")) +
        (csv ? QStringLiteral(".csv") : QStringLiteral(".md"));

    // Creating the folder and writing run on a worker; the answer is an error
    // text, empty on success.
    const auto write = [directory, path, csv, report]() -> QString {
        if (!QDir(directory).exists() && !QDir().mkpath(directory)) {
            return u"Could not create the folder " + directory;
        }
        // The lambda holds copies and both renderers are static, so the worker thread uses no
        // state of the service.
        const QByteArray bytes = (csv ? toCsv(report) : toMarkdown(report)).toUtf8();
        // The report lists the account's meetings: for the user's eyes only.
        return platform::writePrivateFile(path, bytes).value_or(QString());
    };
    QFuture<QString> future = QtConcurrent::run(write);
    // Awaiting the future suspends this coroutine instead of blocking its thread while the file is
    // written.
    const QString error = co_await future;
    if (!error.isEmpty()) {
        // The worker reports a failure as text and the exception is raised here, after the await,
        // so it reaches whoever awaits this task.
        throw AppError(error);
    }
    co_return path;
}

} // namespace stowline
