// stowline audit: the archive checked against the account, and what is safe
// to delete in Zoom, as text, JSON, Markdown or CSV.
#include "command_support.h"
#include "commands/commands.h"

#include "cli_services.h"
#include "console.h"

#include "audit/cleanup_report_service.h"
#include "audit/file_integrity_service.h"
#include "base/byte_size.h"
#include "catalogue/archive_path_layout.h"
#include "platform/private_files.h"

#include <CLI/CLI.hpp>

#include <QHash>
#include <QJsonArray>
#include <QTimer>

#include <unistd.h>

namespace stowline::cli {
namespace {

// The options once parsed, as Qt strings; an empty file name means that report is not written.
struct AuditOptions {
    QString markdownFile;
    QString csvFile;
    bool json = false;
};

class AuditCommand final : public Command {
public:
    AuditCommand()
        : Command("audit", "Check the archive against the account: what is safe to delete in "
                           "Zoom") {}
    QCoro::Task<int> run(Services& services) override;

protected:
    // CLI11 keeps references to these members and fills them while parsing, so the command object
    // must still exist then.
    void addOptions(CLI::App& command) override {
        command.add_option("--md", _markdown, "Also write the report as Markdown to this file");
        command.add_option("--csv", _csv, "Also write the report as CSV to this file");
        command.add_flag("--json", _json, "The figures as one JSON object");
    }

private:
    std::string _markdown, _csv;
    bool _json = false;
};

// A checked file's state in the audit's JSON.
QString fileState(const FileIntegrityResult& f) {
    if (f.isVerified()) {
        return QStringLiteral("verified");
    }
    if (!f.exists()) {
        return QStringLiteral("missing");
    }
    // Recognised by the wording of the integrity check's message: if that text is reworded, this
    // prefix has to follow, or changed files will be reported under one of the states below.
    if (f.message().startsWith(u"content changed")) {
        return QStringLiteral("changed");
    }
    if (f.md5().isEmpty() && f.sha256().isEmpty()) {
        return QStringLiteral("unreadable");
    }
    if (f.expectedSize() <= 0) {
        return QStringLiteral("size_unknown");
    }
    // What remains is a file that is there, was hashed, has a known expected size and still did
    // not verify.
    return QStringLiteral("size_differs");
}

// Signs in, lists the whole account, lets CleanupReportService compare it with the archive, then
// prints the report as JSON or text and writes the files asked for. The report knows nothing of
// recordings still in the making, so its meetings are matched by UUID with the listing to tell
// "not yet available" from "missing".
QCoro::Task<int> AuditCommand::run(Services& services) {
    const AuditOptions options{QString::fromStdString(_markdown), QString::fromStdString(_csv),
                               _json};
    if (!co_await signedInOrSay(services)) {
        co_return Exit::notSignedIn;
    }
    // There is no folder option here: the empty argument selects the stored archive folder.
    const QString folder = co_await archiveFolder(services, QString());
    int failure = Exit::listing;
    const auto listed = co_await listOrSay(services, failure, {}, true); // always a full listing
    if (!listed) {
        co_return failure;
    }
    const QList<ZoomMeetingRecord>& meetings = *listed;
    const CleanupReportService reports(services.clock());
    // On a terminal: files and bytes read so far, redrawn while they are read.
    int expectedFiles = 0;
    qint64 expectedBytes = 0;
    for (const ZoomMeetingRecord& m : meetings) {
        // A meeting without files counts as one, so meetings with 3 files and with none give an
        // expected total of 4. Negative sizes add nothing to the bytes.
        expectedFiles += std::max<int>(1, int(m.recordingFiles().size()));
        for (const ZoomRecordingFile& f : m.recordingFiles()) {
            expectedBytes += std::max<qint64>(0, f.fileSize());
        }
    }
    // Shared between the report's generation, which is handed it, and the timer below, which reads
    // the figures from it.
    const auto progress = std::make_shared<AuditProgress>();
    // Not live with --json or --quiet or when output is piped, so no escape sequences get into the
    // results; drawing and clearing then do nothing.
    WorkLine line(services.clock(), QStringLiteral("Auditing"), expectedFiles, expectedBytes,
                  !options.json && !Console::quiet() && ::isatty(STDOUT_FILENO));
    // Declared after the line and the progress it draws from, so it is destroyed first and cannot
    // fire on them once they are gone.
    QTimer redraw;
    QObject::connect(&redraw, &QTimer::timeout, &redraw,
                     [&]() { line.draw(progress->filesChecked, progress->bytesHashed); });
    redraw.start(250);
    const CleanupAuditReport report = co_await reports.generateReport(folder, meetings, progress);
    // Stopped before the line is cleared: a later tick would draw it again among the results.
    redraw.stop();
    line.draw(progress->filesChecked, progress->bytesHashed);
    line.clear();
    // Recordings Zoom is still making are not yet available, not missing:
    // their files (or, with none yet, the recording) are named so.
    QHash<QString, ZoomMeetingRecord> byUuid;
    // Keyed by UUID because the instances of a recurring meeting share their meeting id; keyed by
    // id, one instance would overwrite another.
    for (const ZoomMeetingRecord& m : meetings) {
        byUuid.insert(m.uuid(), m);
    }
    const auto processingMeeting = [&byUuid](const MeetingIntegrityReport& m) {
        const auto found = byUuid.constFind(m.uuid());
        return found != byUuid.cend() && isProcessing(*found);
    };
    const auto processingFile = [&byUuid](const MeetingIntegrityReport& m,
                                          const FileIntegrityResult& f) {
        const auto found = byUuid.constFind(m.uuid());
        // A file found in the archive is judged by its own state, even if Zoom is still working on
        // the rest of the meeting.
        if (found == byUuid.cend() || f.exists() || f.isVerified()) {
            return false;
        }
        // With no files listed yet there is no name to compare, so whatever the report names for
        // this meeting counts as pending.
        if (found->recordingFiles().isEmpty()) {
            return true;
        }
        for (const ZoomRecordingFile& file : found->recordingFiles()) {
            // The report knows files by their archive names, so the name is built from Zoom's
            // record by the same layout rules before comparing.
            if (file.isProcessing() && ArchivePathLayout::fileName(file) == f.fileName()) {
                return true;
            }
        }
        return false;
    };
    const QString notYet =
        QStringLiteral("Not yet available: Zoom is still processing this recording.");
    int notYetAvailable = 0;
    for (const MeetingIntegrityReport& m : report.meetings()) {
        // Counts meetings that are not eligible and still processing, held-back ones included; the
        // text output lists by the same test, so number and list agree.
        notYetAvailable += !m.isEligible() && processingMeeting(m) ? 1 : 0;
    }
    const QStringList ids = report.eligibleMeetingIds();
    int heldBack = 0;
    for (const MeetingIntegrityReport& m : report.meetings()) {
        heldBack += m.isHeldBack() ? 1 : 0;
    }
    if (options.json) {
        // Each recording by its UUID and start beside the meeting id, which
        // the instances of a recurring meeting share.
        const auto described = [&](const MeetingIntegrityReport& m) {
            QJsonObject o{{QStringLiteral("id"), m.meetingId()},
                          {QStringLiteral("uuid"), m.uuid()},
                          {QStringLiteral("start_time"), m.startTime().isValid()
                                                             ? QJsonValue(isoLocal(m.startTime()))
                                                             : QJsonValue()},
                          {QStringLiteral("topic"), m.topic()}};
            if (!m.isEligible()) {
                // Being held back takes precedence in the reason given, but both flags are
                // written, so a meeting can be held back and not yet available at once.
                const bool waiting = processingMeeting(m) && !m.isHeldBack();
                o.insert(QStringLiteral("reason"), waiting ? notYet : retentionReason(m));
                o.insert(QStringLiteral("held_back"), m.isHeldBack());
                o.insert(QStringLiteral("not_yet_available"), processingMeeting(m));
            }
            return o;
        };
        QJsonArray eligible;
        QJsonArray retained;
        QJsonArray files;
        // Each state starts at zero so that its key is in the totals even when no file has it. A
        // state added to fileState() belongs here as well, or it will appear only when it occurs.
        QMap<QString, int> fileTotals{
            {QStringLiteral("verified"), 0},         {QStringLiteral("missing"), 0},
            {QStringLiteral("changed"), 0},          {QStringLiteral("size_differs"), 0},
            {QStringLiteral("size_unknown"), 0},     {QStringLiteral("unreadable"), 0},
            {QStringLiteral("not_yet_available"), 0}};
        for (const MeetingIntegrityReport& m : report.meetings()) {
            (m.isEligible() ? eligible : retained).append(described(m));
            for (const FileIntegrityResult& f : m.files()) {
                // The pending test comes first, since fileState() would call such a file
                // "missing".
                const QString state =
                    processingFile(m, f) ? QStringLiteral("not_yet_available") : fileState(f);
                fileTotals[state] += 1;
                QJsonObject file{{QStringLiteral("path"), f.filePath()},
                                 {QStringLiteral("meeting_id"), m.meetingId()},
                                 {QStringLiteral("meeting_uuid"), m.uuid()},
                                 {QStringLiteral("size"), double(f.expectedSize())},
                                 {QStringLiteral("status"), state}};
                if (state != u"verified") {
                    file.insert(QStringLiteral("reason"),
                                state == u"not_yet_available"
                                    ? QStringLiteral("still processing at Zoom")
                                : f.exists() ? f.message()
                                             : QStringLiteral("not found in the archive"));
                }
                files.append(file);
            }
        }
        // Each file adds one entry and one state, so the states add up to "files": 8 verified, 1
        // missing and 1 not yet available make 10.
        QJsonObject totals{{QStringLiteral("files"), int(files.size())}};
        for (auto it = fileTotals.cbegin(); it != fileTotals.cend(); ++it) {
            totals.insert(it.key(), it.value());
        }
        jsonLine(
            QJsonObject{{QStringLiteral("meetings"), report.totalMeetings()},
                        {QStringLiteral("eligible"), report.eligibleCount()},
                        {QStringLiteral("ineligible"), report.ineligibleCount()},
                        {QStringLiteral("held_back"), heldBack},
                        {QStringLiteral("not_yet_available"), notYetAvailable},
                        {QStringLiteral("reclaimable_bytes"), double(report.reclaimableBytes())},
                        {QStringLiteral("eligible_meeting_ids"), QJsonArray::fromStringList(ids)},
                        {QStringLiteral("eligible_meetings"), eligible},
                        {QStringLiteral("retained_meetings"), retained},
                        {QStringLiteral("files"), files},
                        {QStringLiteral("totals"), totals}});
    } else {
        result(QStringLiteral("Archive folder: %1").arg(folder));
        result(QStringLiteral("Eligible for deletion in Zoom: %1 of %2 meetings")
                   .arg(report.eligibleCount())
                   .arg(report.totalMeetings()));
        result(QStringLiteral("Not yet safe to delete: %1").arg(report.ineligibleCount()));
        if (notYetAvailable > 0) {
            result(QStringLiteral("  of which not yet available, Zoom still processing them: %1")
                       .arg(notYetAvailable));
            for (const MeetingIntegrityReport& m : report.meetings()) {
                if (!m.isEligible() && processingMeeting(m)) {
                    // The lookup cannot come back empty: processingMeeting() is true only for a
                    // UUID found in the map.
                    result(QStringLiteral("    ") + namedRecording(byUuid.value(m.uuid())));
                }
            }
        }
        if (heldBack > 0) {
            result(QStringLiteral("  of which held back, their meeting ID having a recording to "
                                  "retain: %1")
                       .arg(heldBack));
        }
        result(QStringLiteral("Reclaimable in Zoom: %1")
                   .arg(formatByteSize(report.reclaimableBytes(), kReportDecimals)));
        if (!ids.isEmpty()) {
            // There can be fewer ids than eligible meetings, as instances of a recurring meeting
            // share one: 5 meetings of which two share an id give "4 for 5 meetings". The heading
            // shows both numbers only when they differ.
            result(ids.size() == report.eligibleCount()
                       ? QStringLiteral("Eligible meeting ids:")
                       : QStringLiteral("Eligible meeting ids (%1 for %2 meetings):")
                             .arg(ids.size())
                             .arg(report.eligibleCount()));
            for (const QString& id : ids) {
                result(QStringLiteral("  ") + id);
            }
        }
    }
    // As the desktop app's export: for the user's eyes only (0600), and a link
    // at the name is replaced, never written through.
    const auto write = [](const QString& path, const QString& text) {
        if (const auto error = platform::writePrivateFile(path, text.toUtf8())) {
            err(*error);
            return false;
        }
        // Said on standard error although it is no error, so that standard output holds nothing
        // but the report and --json stays a single object.
        err(QStringLiteral("Wrote %1").arg(path));
        return true;
    };
    bool ok = true;
    if (!options.markdownFile.isEmpty()) {
        // write() stands before `ok` on purpose: the other way round, a failed Markdown file would
        // short-circuit the CSV one and it would not be attempted.
        ok = write(options.markdownFile, CleanupReportService::toMarkdown(report)) && ok;
    }
    if (!options.csvFile.isEmpty()) {
        ok = write(options.csvFile, CleanupReportService::toCsv(report)) && ok;
    }
    // Only a report file that could not be written gives Exit::failed here; missing or changed
    // recordings are told in the report, not by the exit status.
    co_return ok ? Exit::ok : Exit::failed;
}

} // namespace

std::unique_ptr<Command> makeAuditCommand() {
    return std::make_unique<AuditCommand>();
}

} // namespace stowline::cli
