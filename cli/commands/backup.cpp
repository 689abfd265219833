// stowline backup: the account's recordings (all, some meetings, or those
// since a day) fetched into the archive folder, resumed where a run stopped.
#include "command_support.h"
#include "commands/commands.h"

#include "cli_services.h"
#include "console.h"
#include "rate_meter.h"
#include "remote_options.h"
#include "shard.h"

#include "account/secure_credential_manager.h"
#include "backup/archive_lock.h"
#include "backup/download_manager.h"
#include "backup/mirror_service.h"
#include "backup/remote_tier.h"
#include "backup/s3_client.h"
#include "backup/s3_storage.h"
#include "base/clock.h"
#include "catalogue/archive_path_layout.h"
#include "catalogue/recording_file_type_helper.h"
#include "database/database.h"
#include "database/downloads_table.h"
#include "shell/backup_services.h"

#include <CLI/CLI.hpp>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QSet>
#include <QStorageInfo>

#include <algorithm>
#include <cstdio>
#include <unistd.h>

namespace stowline::cli {
namespace {

struct BackupOptions {
    // Read only by check(), as one way of naming a scope. makePlan applies no filter for it, so
    // --all together with --meeting still covers just the named meetings.
    bool all = false;
    QStringList meetings; // uuids or meeting ids
    std::optional<QDate> since;
    QSet<QString> families; // only files of these families; every file when empty
    QString folder;
    // Empty when --jobs was not given; run() hands it to setParallelOverride either way.
    std::optional<int> jobs;
    bool dryRun = false;
    bool json = false;
    // Paused rows are the user's choice: left as they are unless this is set.
    bool resumePaused = false;
    QString host; // only this host's meetings (address or user ID)
    bool fullRefresh = false;
    std::optional<Shard> shard; // only the meetings of this shard's users
    RemoteRunRequest remote;    // --remote, --mirror, --to
};

// The path is the key that ties an item to its transfer row, to its entries in Progress and to its
// off-site copy, so no two items of a plan may share one.
struct Item {
    ZoomMeetingRecord meeting;
    ZoomRecordingFile file;
    QString path;
    bool stale = false; // the file on disk is kept aside, then fetched anew
    // Never above the size Zoom reports, and 0 for a stale file, whose old bytes are of no use to
    // the new transfer.
    qint64 onDisk = 0;  // the bytes a resume starts from
};

// What became of a file this run was asked about.
struct Outcome {
    Item item;
    // Also "processing", for a file not ready at Zoom. The values are compared as plain text in
    // fileLine, Progress, printSummary and reportFailures, so a new or changed status must be
    // carried through each of them.
    QString status; // "fetched", "failed", "skipped", "paused"
    QString reason;
};

// "<path>.changed", or "<path>.changed-2" and on when that is taken.
bool keepAside(const QString& path) {
    QString target = path + QStringLiteral(".changed");
    for (int n = 2; QFileInfo::exists(target); ++n) {
        target = path + QStringLiteral(".changed-%1").arg(n);
    }
    // QFile::rename refuses a target that exists, so a name taken since the loop looked gives an
    // error here and no earlier copy is overwritten.
    if (!QFile::rename(path, target)) {
        err(QStringLiteral("Cannot move the changed file %1 aside; it is not fetched again.")
                .arg(path));
        return false;
    }
    err(QStringLiteral("%1 differs from the copy fetched before: kept as %2, fetched again.")
            .arg(path, target));
    return true;
}

// A status not tested here reads as "fetched". Paused outcomes therefore must not be passed in;
// run() picks out the skipped and processing ones before it calls this.
QString fileLine(const Outcome& outcome) {
    if (outcome.status == u"failed") {
        return QStringLiteral("failed: %1: %2")
            .arg(outcome.item.path, Console::printable(outcome.reason));
    }
    if (outcome.status == u"skipped") {
        return QStringLiteral("skipped: %1 (already archived)").arg(outcome.item.path);
    }
    if (outcome.status == u"processing") {
        return QStringLiteral("not yet available: %1 (still processing at Zoom)")
            .arg(outcome.item.path);
    }
    return QStringLiteral("fetched: %1 (%2)")
        .arg(outcome.item.path, size(std::max<qint64>(0, outcome.item.file.fileSize())));
}

// What the terminal shows while files move: one line per running file and a
// total, redrawn in place, with each finished file's line above them; or,
// when standard output is not a terminal, each finished file's line alone.
// The total counts the bytes this run fetches: a resume's bytes already on
// disk are neither in the total nor in the speed.
class Progress {
public:
    Progress(AppDatabase& database, const Clock& clock, qint64 bytesToFetch, int totalFiles,
             bool live)
        : _database(database)
        , _clock(clock)
        , _totalBytes(bytesToFetch)
        , _totalFiles(totalFiles)
        , _live(live) {
        _rate.start(_clock.nowMs());
    }
    bool live() const { return _live; }

    // The bytes already on disk are the baseline that redraw() subtracts. Being in this table is
    // also what marks a row as belonging to this run.
    void started(const Item& item) { _running.insert(item.path, item.onDisk); }

    void finished(const Outcome& outcome) {
        const Item& item = outcome.item;
        // What the last redraw saw, or 0 when the file came and went between two redraws.
        const qint64 seen = _received.value(item.path);
        // A fetched file counts for all it had to fetch, since its last bytes may have arrived
        // after the last redraw. With a size of 100, 40 on disk at the start and 50 seen, it adds
        // max(50, 60) = 60. A failed file adds only the bytes seen, and a file of unknown size
        // falls back to them too.
        _finishedReceived +=
            outcome.status == u"fetched"
                ? std::max(seen, std::max<qint64>(0, item.file.fileSize() - item.onDisk))
                : seen;
        // From here on the file's bytes are in _finishedReceived; leaving it among the running
        // files could count them twice.
        _received.remove(item.path);
        _running.remove(item.path);
        ++_finishedFiles;
        const QString line =
            QStringLiteral("[%1/%2] ").arg(_finishedFiles).arg(_totalFiles) + fileLine(outcome);
        if (!_live) {
            out(line);
        } else {
            // Printed above the running files at the next redraw.
            _pending << line;
            Console::logOnly(line);
        }
    }

    // Reads the progress from the database rows, which are written by the transfers themselves.
    // Without a terminal it only brings the byte counts up to date and prints nothing.
    QCoro::Task<void> redraw() {
        qint64 running = 0;
        QStringList lines;
        // Asked anew at each redraw, so a resized terminal is followed.
        const int width = terminalWidth();
        const QList<Download> rows = co_await _database.runningTransfers();
        for (const Download& row : rows) {
            const auto at = _running.constFind(row.path());
            // The table can hold transfers this run did not start, and this run's own files that
            // are still waiting; neither gets a line or counts as running.
            if (at == _running.cend() || row.status() != DownloadStatus::downloading) {
                continue;
            }
            // A resume that began at 40 and stands at 70 has received 30 in this run. The floor of
            // 0 covers a transfer that started over and is still below its baseline.
            const qint64 received = std::max<qint64>(0, row.progress() - at.value());
            _received.insert(row.path(), received);
            running += received;
            if (!_live) {
                continue;
            }
            // Multiplied before dividing, as integer division would otherwise give 0 until the
            // end: 30 of 120 is 3000 / 120 = 25. A total that is not known yet shows 0%.
            const int pct = row.totalSize() > 0 ? int(row.progress() * 100 / row.totalSize()) : 0;
            const QString tail = QStringLiteral(" %1%  %2 / %3")
                                     .arg(pct, 3)
                                     .arg(size(row.progress()), size(row.totalSize()));
            // Two columns of indent, the padded name and the tail add up to width - 1, which
            // leaves the last column free so that the line does not wrap. At width 80 with a tail
            // of 20 the name gets 57: 2 + 57 + 20 = 79.
            lines << QStringLiteral("  ") +
                         clip(QFileInfo(row.path()).fileName(), width - int(tail.size()) - 3)
                             .leftJustified(width - int(tail.size()) - 3) +
                         tail;
        }
        // Capped because files whose size Zoom does not give add nothing to the total but do
        // receive bytes. Without the cap the total line could pass its own end and the time left
        // turn negative. The rate gets the uncapped sum, so the speed stays that of the real
        // traffic.
        const qint64 done = std::min(_totalBytes, _finishedReceived + running);
        _rate.add(_clock.nowMs(), _finishedReceived + running);
        if (!_live) {
            co_return;
        }
        const double speed = _rate.bytesPerSecond();
        // In seconds: 300 bytes to go at 100 bytes a second give 3. With no speed measured yet, -1
        // stands for no estimate and the division by zero is avoided.
        const qint64 left = speed > 0 ? qint64(double(_totalBytes - done) / speed) : -1;
        lines << clip(QStringLiteral("Total %1 / %2  %3/s  %4 left  %5/%6 files")
                          .arg(size(done), size(_totalBytes), size(qint64(speed)), duration(left))
                          .arg(_finishedFiles)
                          .arg(_totalFiles),
                      width - 1);
        // The whole frame is put together first and written in one call, so the terminal does not
        // show a half-erased block between two writes.
        QByteArray text;
        if (!_drawn.isEmpty()) {
            // Up over what was drawn, as many rows as it takes now: a
            // terminal made narrower since has wrapped its lines.
            text += "\x1b[" + QByteArray::number(terminalRows(_drawn, width)) + "A\r";
        }
        // Erases from the cursor to the end of the screen, so rows left over from a longer block
        // do not stay behind when fewer files are running.
        text += "\x1b[J";
        // Written above the running files and left out of _drawn: the next redraw climbs only over
        // the block below them, so these lines stay on the screen for good.
        for (const QString& line : std::as_const(_pending)) {
            text += line.toUtf8() + '\n';
        }
        _pending.clear();
        text += lines.join(QLatin1Char('\n')).toUtf8() + '\n';
        std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
        std::fflush(stdout);
        // Lengths are kept, not a row count, because how many rows a line takes depends on the
        // width at the next redraw. A line of 79 takes one row at width 80 and two at width 40.
        _drawn.clear();
        for (const QString& line : std::as_const(lines)) {
            _drawn << int(line.size());
        }
    }

private:
    AppDatabase& _database;
    const Clock& _clock;
    qint64 _totalBytes;
    int _totalFiles;
    bool _live;
    RateMeter _rate;
    // Only bytes received by this run, as for the running files, so the two can be added up for
    // the total and the speed.
    qint64 _finishedReceived = 0;
    int _finishedFiles = 0;
    QList<int> _drawn; // the lengths of the lines drawn last
    QStringList _pending;
    QHash<QString, qint64> _running;  // path: bytes on disk at the start
    QHash<QString, qint64> _received; // path: bytes received so far
};

// Fetches one file and judges the result by its database row afterwards. The item is taken by
// value because fetchAll does not await this coroutine, which goes on after the loop step that
// started it.
QCoro::Task<void> runItem(Services& services, Item item, Progress& progress,
                          QList<Outcome>& outcomes, int& left) {
    progress.started(item);
    co_await services.downloads().downloadRecording(
        {item.meeting.id(),
         item.file.id(),
         item.path,
         item.file.fileSize(),
         item.meeting.uuid(),
         {item.meeting.topic(), RecordingFileTypeHelper::label(item.file.recordingType())}});
    // Read only once downloadRecording has returned: a row that is still active then, or missing,
    // is not one this run's transfer finished.
    const std::optional<Download> row = co_await services.database().downloadAt(item.path);
    Outcome outcome{item, QStringLiteral("fetched"), {}};
    if (!row || isActiveStatus(row->status())) {
        // Another process holds the file's lock and writes it.
        outcome.status = QStringLiteral("failed");
        outcome.reason = fileBusyMessage();
    } else if (row->status() == DownloadStatus::failed) {
        outcome.status = QStringLiteral("failed");
        outcome.reason = row->failureReason();
    } else if (row->status() != DownloadStatus::completed) {
        // Neither completed, failed nor active: the file was left in some other state, such as
        // paused, while this run was waiting. For this run that counts as a failure.
        outcome.status = QStringLiteral("failed");
        outcome.reason = QStringLiteral("left %1 in the desktop app").arg(row->status());
    }
    // After a stop the row tells where the transfer broke off, not how the file fared, so no
    // outcome is recorded and no line shown.
    if (!stopRequested()) {
        progress.finished(outcome);
        outcomes << outcome;
    }
    // Must come after the outcome is stored: fetchAll stops waiting when this reaches 0, and the
    // summary is then made from the outcomes.
    --left;
}

// The folder may not exist yet, since run() creates it only later and a dry run not at all; an
// existing parent then answers for it. For /data/new, with only /data there, it is the volume of
// /data. The result -1 means unknown, and callers do not hold an unknown amount against the run.
qint64 freeSpace(QString folder) {
    QDir dir(folder);
    while (!dir.exists() && !dir.isRoot()) {
        if (!dir.cdUp()) {
            break;
        }
    }
    QStorageInfo storage(dir.absolutePath());
    return storage.isValid() ? storage.bytesAvailable() : -1;
}

// JSON numbers are doubles, which hold whole byte counts exactly up to 2^53. The "reason" key is
// present only when there is something to say.
QJsonObject fileJson(const Outcome& o) {
    QJsonObject file{{QStringLiteral("path"), o.item.path},
                     {QStringLiteral("meeting_id"), o.item.meeting.id()},
                     {QStringLiteral("meeting_uuid"), o.item.meeting.uuid()},
                     {QStringLiteral("file_id"), o.item.file.id()},
                     {QStringLiteral("size"), double(o.item.file.fileSize())},
                     {QStringLiteral("status"), o.status}};
    if (!o.reason.isEmpty()) {
        file.insert(QStringLiteral("reason"), o.reason);
    }
    return file;
}

// What a run is to do, from the listing, the archive and the transfers' rows.
struct Plan {
    QList<Item> items;       // files to fetch
    // Grows while the transfers run, since runItem appends to it as files finish. Fetched files
    // thus stand in the order they finished, not in that of the listing.
    QList<Outcome> outcomes; // skipped, paused and processing files; then each file fetched
    // Whole meetings, listed apart from their files: those files of such a meeting that are ready
    // are still planned as usual.
    QList<ZoomMeetingRecord> processing; // recordings Zoom is still making
    QStringList unknown; // meetings asked for by name that the account does not have
    // Kept by hand beside the outcomes. Whoever adds a "skipped" outcome must raise this and
    // skippedBytes too, because the summary prints this count and does not count the outcomes
    // again.
    int skipped = 0;
    qint64 skippedBytes = 0;
    int pausedKept = 0;
    qint64 bytes = 0; // to fetch: what resumes start from is not counted
};

// Decides for each listed file whether to fetch, skip or leave it, and touches nothing on disk.
// The order of the tests matters: the filters come first, then files Zoom is still making, then
// files already archived, then paused ones, and whatever remains is fetched.
Plan makePlan(const QList<ZoomMeetingRecord>& meetings, const BackupOptions& options,
              const QString& folder, const QHash<QString, Download>& rows) {
    Plan plan;
    const QSet<QString> wanted(options.meetings.cbegin(), options.meetings.cend());
    QSet<QString> found;
    QSet<QString> paths;
    for (const ZoomMeetingRecord& meeting : meetings) {
        // A name is marked as found before the day, host and shard filters are applied. A meeting
        // that exists but falls to one of them is thus left out quietly and not reported as
        // unknown, which would end the whole run.
        if (!wanted.isEmpty()) {
            if (wanted.contains(meeting.uuid())) {
                found.insert(meeting.uuid());
            } else if (wanted.contains(meeting.id())) {
                found.insert(meeting.id());
            } else {
                continue;
            }
        }
        if (options.since) {
            // The day is the one on this machine's calendar: a meeting at 23:30 UTC on the 1st
            // falls on the 2nd at UTC+2 and passes a --since of the 2nd. A meeting without a valid
            // start time is left out whenever --since is given.
            const QDate day = meeting.startTime().toLocalTime().date();
            if (!day.isValid() || day < *options.since) {
                continue;
            }
        }
        if (!hostedBy(meeting, options.host)) {
            continue;
        }
        if (options.shard && !inShard(meeting, *options.shard)) {
            continue;
        }
        if (isProcessing(meeting)) {
            plan.processing << meeting;
        }
        for (const ZoomRecordingFile& file : meeting.recordingFiles()) {
            // Without an ID there is nothing to name the file by when asking for its download; it
            // is passed over with no outcome.
            if (file.id().isEmpty()) {
                continue;
            }
            if (!options.families.isEmpty() && !options.families.contains(typeFamily(
                                                   file.recordingType(), file.fileExtension()))) {
                continue;
            }
            const QString path = ArchivePathLayout::filePath(folder, meeting, file);
            // The first file to claim a path keeps it. Two transfers to one path would write the
            // same file and share one row, so a repeated entry in the listing is dropped here.
            if (paths.contains(path)) {
                continue;
            }
            paths.insert(path);
            if (file.isProcessing()) {
                // Not ready at Zoom: a later run fetches it.
                plan.outcomes << Outcome{Item{meeting, file, path}, QStringLiteral("processing"),
                                         QStringLiteral("still processing at Zoom")};
                continue;
            }
            // Done before: completed, present, with the recorded size.
            const auto row = rows.constFind(path);
            if (row != rows.cend() && row->status() == DownloadStatus::completed) {
                const QFileInfo info(path);
                // All sizes have to agree, not just the row's status. With 500 on disk and 500 in
                // the row but 650 at Zoom, the file changed there and goes on to be fetched anew.
                // Zoom's size is left out of the comparison when it gives none.
                if (info.isFile() && info.size() == row->totalSize() &&
                    (file.fileSize() <= 0 || info.size() == file.fileSize())) {
                    ++plan.skipped;
                    plan.skippedBytes += info.size();
                    plan.outcomes << Outcome{
                        Item{meeting, file, path}, QStringLiteral("skipped"), {}};
                    continue;
                }
            }
            // Paused by the user (in the desktop app): left as it is unless
            // this run was asked to resume paused files.
            const bool paused = row != rows.cend() && row->status() == DownloadStatus::paused;
            if (paused && !options.resumePaused) {
                ++plan.pausedKept;
                plan.outcomes << Outcome{Item{meeting, file, path}, QStringLiteral("paused"),
                                         QStringLiteral("paused in the desktop app")};
                continue;
            }
            // A file that was finished before but differs now, or is longer
            // than Zoom's, cannot be resumed: it is kept aside and fetched anew.
            const QFileInfo info(path);
            // A completed row that gets this far has failed the size test above, so if its file is
            // still there it is not the one Zoom has now. A file of 700 bytes where Zoom says 500
            // is stale whatever its row says. A completed row whose file is gone is not stale:
            // there is nothing to keep aside.
            const bool stale =
                info.isFile() &&
                ((row != rows.cend() && row->status() == DownloadStatus::completed) ||
                 (file.fileSize() > 0 && info.size() > file.fileSize()));
            // Only an active row, or a paused one being resumed, lets the bytes on disk count as a
            // start; anything else is planned whole. With 400 of 1000 bytes there, onDisk is 400
            // and 600 are added to the plan. If Zoom gives no size, both figures are 0.
            const qint64 onDisk = row != rows.cend() && (isActiveStatus(row->status()) || paused) &&
                                          !stale && info.isFile()
                                      ? std::min(info.size(), std::max<qint64>(0, file.fileSize()))
                                      : 0;
            plan.bytes += std::max<qint64>(0, file.fileSize() - onDisk);
            plan.items.append(Item{meeting, file, path, stale, onDisk});
        }
    }
    // Reported in the order they were given, each once even if it was repeated on the command
    // line.
    for (const QString& id : std::as_const(options.meetings)) {
        if (!found.contains(id) && !plan.unknown.contains(id)) {
            plan.unknown << id;
        }
    }
    return plan;
}

// --dry-run: what would be fetched, how much, and whether it fits.
void printDryRun(const Plan& plan, const QString& folder, qint64 free, bool json) {
    // An unknown amount of free space counts as fitting, as it does in run() before a real fetch.
    const bool fits = free < 0 || plan.bytes <= free;
    if (json) {
        for (const Item& item : std::as_const(plan.items)) {
            jsonLine(QJsonObject{{QStringLiteral("path"), item.path},
                                 {QStringLiteral("meeting_uuid"), item.meeting.uuid()},
                                 {QStringLiteral("file_id"), item.file.id()},
                                 {QStringLiteral("size"), double(item.file.fileSize())}});
        }
        // The last line holds the totals and has no "path", which tells it from the file lines
        // before it. Here "free" is -1 when the space is unknown.
        jsonLine(QJsonObject{{QStringLiteral("files"), int(plan.items.size())},
                             {QStringLiteral("bytes"), double(plan.bytes)},
                             {QStringLiteral("skipped"), plan.skipped},
                             {QStringLiteral("paused"), plan.pausedKept},
                             {QStringLiteral("free"), double(free)},
                             {QStringLiteral("fits"), fits}});
        return;
    }
    // Each line gives the file's full size, while the total below counts only what is still to
    // come: a file of 1000 with 400 on disk shows as 1000 here and adds 600 there.
    for (const Item& item : std::as_const(plan.items)) {
        result(QStringLiteral("would fetch %1 (%2)").arg(item.path, size(item.file.fileSize())));
    }
    result(QStringLiteral("%1 files to fetch, %2; %3 already archived (%4).")
               .arg(plan.items.size())
               .arg(size(plan.bytes))
               .arg(plan.skipped)
               .arg(size(plan.skippedBytes)));
    result(free < 0
               ? QStringLiteral("Free space on the volume of %1: unknown.").arg(folder)
               : QStringLiteral("Free space on the volume of %1: %2; %3.")
                     .arg(folder, size(free),
                          fits ? QStringLiteral("it fits") : QStringLiteral("it does NOT fit")));
}

// The run's end: the meetings Zoom is still making, then one summary line,
// or the one JSON object.
void printSummary(const Plan& plan, const QString& folder, bool json) {
    int fetched = 0;
    int failed = 0;
    int processingFiles = 0;
    qint64 fetchedBytes = 0;
    for (const Outcome& o : plan.outcomes) {
        if (o.status == u"fetched") {
            ++fetched;
            // Whole file sizes, so a resumed file counts in full, including the part an earlier
            // run fetched. This can be more than the bytes that Progress counted.
            fetchedBytes += std::max<qint64>(0, o.item.file.fileSize());
        } else if (o.status == u"failed") {
            ++failed;
        } else if (o.status == u"processing") {
            ++processingFiles;
        }
    }
    const QList<ZoomMeetingRecord>& processing = plan.processing;
    if (!processing.isEmpty() && !json) {
        QStringList named;
        for (const ZoomMeetingRecord& m : processing) {
            named << namedRecording(m);
        }
        out(QStringLiteral("%1 %2 still processing at Zoom: %3; %4 fetched by a later run.")
                .arg(processing.size())
                .arg(processing.size() == 1 ? QStringLiteral("meeting")
                                            : QStringLiteral("meetings"),
                     named.join(QStringLiteral("; ")),
                     processing.size() == 1 ? QStringLiteral("it will be")
                                            : QStringLiteral("they will be")));
    }
    if (!json) {
        result(QStringLiteral("%1 fetched (%2), %3 skipped, %4 failed")
                   .arg(fetched)
                   .arg(size(fetchedBytes))
                   .arg(plan.skipped)
                   .arg(failed));
        return;
    }
    // Every outcome is listed, including the paused ones, which the text summary does not mention.
    QJsonArray files;
    for (const Outcome& o : plan.outcomes) {
        files.append(fileJson(o));
    }
    QJsonArray stillProcessing;
    for (const ZoomMeetingRecord& m : processing) {
        // A meeting without a valid start time gets null, so the key is there in each entry.
        stillProcessing.append(QJsonObject{
            {QStringLiteral("id"), m.id()},
            {QStringLiteral("uuid"), m.uuid()},
            {QStringLiteral("start_time"),
             m.startTime().isValid() ? QJsonValue(isoLocal(m.startTime())) : QJsonValue()},
            {QStringLiteral("topic"), m.topic()}});
    }
    // "processing" under the totals counts files, whereas "processing_meetings" lists meetings, so
    // the two numbers need not agree.
    jsonLine(QJsonObject{{QStringLiteral("archive_folder"), folder},
                         {QStringLiteral("files"), files},
                         {QStringLiteral("totals"),
                          QJsonObject{{QStringLiteral("fetched"), fetched},
                                      {QStringLiteral("fetched_bytes"), double(fetchedBytes)},
                                      {QStringLiteral("skipped"), plan.skipped},
                                      {QStringLiteral("failed"), failed},
                                      {QStringLiteral("paused"), plan.pausedKept},
                                      {QStringLiteral("processing"), processingFiles}}},
                         {QStringLiteral("processing_meetings"), stillProcessing}});
}

// The failed files on standard error, by path; whether there were none.
bool reportFailures(const QList<Outcome>& outcomes) {
    QList<Outcome> failures;
    for (const Outcome& o : outcomes) {
        if (o.status == u"failed") {
            failures << o;
        }
    }
    // Outcomes arrive in the order the files finished, which differs from run to run; sorting by
    // path makes the list steady and keeps the files of one folder together.
    std::sort(failures.begin(), failures.end(),
              [](const Outcome& a, const Outcome& b) { return a.item.path < b.item.path; });
    if (!failures.isEmpty()) {
        err(QStringLiteral("%1 files failed:").arg(failures.size()));
        for (const Outcome& o : std::as_const(failures)) {
            err(QStringLiteral("  %1: %2").arg(o.item.path, Console::printable(o.reason)));
        }
    }
    return failures.isEmpty();
}

// Every planned file fetched, `jobs` at once as the download manager runs
// them, with the progress shown; Exit::interrupted when stopped.
QCoro::Task<int> fetchAll(Services& services, Plan& plan, bool live) {
    // Done before a transfer starts, so that the new one finds its path free and does not go on
    // from the old content. A file that cannot be moved is dropped from the run and left
    // untouched. The loop goes backwards because removeAt shifts only the entries behind the
    // current one, which have been seen already.
    for (qsizetype i = plan.items.size() - 1; i >= 0; --i) {
        if (plan.items[i].stale && !keepAside(plan.items[i].path)) {
            plan.items.removeAt(i);
        }
    }
    // Built after the loop above, so the number of files shown is that of the files really
    // started.
    Progress progress(services.database(), services.clock(), plan.bytes, int(plan.items.size()),
                      live);
    int left = int(plan.items.size());
    for (const Item& item : std::as_const(plan.items)) {
        // Not awaited on purpose: a QCoro task starts when called and carries on by itself, so the
        // files are all handed over at once and the download manager holds them to the limit. The
        // end of each one shows only in `left`. Awaiting here would fetch them one after another.
        runItem(services, item, progress, plan.outcomes, left);
    }
    while (left > 0 && !stopRequested()) {
        // The sleep gives control back to the event loop, on which the transfers run, and sets the
        // pace of the display.
        co_await services.clock().sleep(std::chrono::milliseconds(live ? 250 : 200));
        co_await progress.redraw();
    }
    if (stopRequested()) {
        out(QStringLiteral("Stopped. Partial files are kept; run the same command again to "
                           "resume them."));
        co_return Exit::interrupted;
    }
    // Files that finished since the last redraw still have their lines waiting in _pending; this
    // prints them and brings the total line to its end.
    co_await progress.redraw();
    co_return Exit::ok;
}

// Marks the items whose object is in the bucket whole (its size, and the
// digests our uploads record) as skipped; how many. -1 when the bucket
// cannot be asked (said on standard error).
QCoro::Task<int> skipThoseInTheBucket(Services& services, Plan& plan,
                                      const BackupRemoteRun& remote) {
    const S3Destination destination = s3DestinationOf(remote.destination, remote.keys);
    S3Client client(services.clock(), destination.location, destination.credentials);
    const QString folder = co_await services.credentials().getDownloadDirectory();
    int skipped = 0;
    // Backwards, because entries are removed on the way. Each file costs one request, made one
    // after the other.
    for (qsizetype i = plan.items.size() - 1; i >= 0; --i) {
        const Item& item = plan.items.at(i);
        const QString relative = pathUnderArchive(item.path, folder);
        // No key can be made for a file without a path relative to the archive folder; it stays in
        // the plan and is fetched.
        if (relative.isEmpty()) {
            continue;
        }
        std::optional<S3ObjectInfo> info;
        try {
            info = co_await client.headObject(destination.location.objectKey(relative));
        } catch (const std::exception& e) {
            err(errorText(e));
            co_return -1;
        }
        // The digests are only required to be there, not compared. An object of the right size
        // that lacks one of them is fetched and sent again.
        if (info && info->size == item.file.fileSize() && !info->md5.isEmpty() &&
            !info->sha256.isEmpty()) {
            // The outcome takes its copy of the item before removeAt below, after which the
            // reference `item` must no longer be used.
            plan.outcomes << Outcome{item, QStringLiteral("skipped"),
                                     QStringLiteral("already in the bucket")};
            plan.bytes -= item.file.fileSize();
            plan.skippedBytes += item.file.fileSize();
            ++plan.skipped;
            plan.items.removeAt(i);
            ++skipped;
        }
    }
    co_return skipped;
}

// Waits for the off-site copies under way, then tells what became of those
// of this run's files; false when one failed.
QCoro::Task<bool> finishOffsiteCopies(Services& services, const Plan& plan) {
    // The rows are read only after the queue has drained; earlier, copies still under way would be
    // neither in place nor failed and would drop out of the count.
    if (services.backup().mirror->pending() > 0) {
        out(QStringLiteral("Waiting for the off-site copies to finish..."));
        co_await services.backup().mirror->drained();
    }
    int mirrored = 0;
    QStringList failures;
    // Skipped files are looked up too, so copies made by earlier runs count as in place. A file
    // with no copy on record is passed over, which makes this return true without a word when
    // nothing is mirrored.
    for (const Outcome& o : plan.outcomes) {
        const auto copy = co_await services.database().remoteCopyAt(o.item.path);
        if (!copy) {
            continue;
        }
        if (copy->status == RemoteCopyStatus::mirrored) {
            ++mirrored;
        } else if (copy->status == RemoteCopyStatus::failed) {
            failures << QStringLiteral("  %1: %2")
                            .arg(Console::printable(o.item.path), copy->failureReason);
        }
    }
    if (mirrored + failures.size() == 0) {
        co_return true;
    }
    if (failures.isEmpty()) {
        out(QStringLiteral("%1 off-site copies in place.").arg(mirrored));
        co_return true;
    }
    err(QStringLiteral("%1 off-site copies in place, %2 failed:")
            .arg(mirrored)
            .arg(failures.size()));
    for (const QString& line : std::as_const(failures)) {
        err(line);
    }
    co_return false;
}

// The parser fills the raw members bound in addOptions, check() turns them into _options and
// refuses bad use, and run() reads _options alone. A new option has to pass through all three
// steps to take effect.
class BackupCommand final : public Command {
public:
    BackupCommand()
        : Command("backup", "Fetch recordings into the archive folder") {}

    int check() override;
    bool stopsInOrder() const override { return true; }
    QCoro::Task<int> run(Services& services) override;

protected:
    void addOptions(CLI::App& command) override {
        command.add_flag("--all", _options.all, "Every recorded meeting");
        // One or more values may follow a single --meeting, and the option may be given again.
        command.add_option("--meeting", _meetings, "These meetings (uuid or meeting ID)")
            ->expected(1, -1);
        command.add_option("--since", _since, "Meetings from this day on (YYYY-MM-DD)");
        command
            .add_option("--types", _types,
                        "Only these kinds of file: video, audio, transcript, captions, chat, "
                        "timeline, poll, other")
            ->delimiter(',');
        command.add_option("--folder", _folder,
                           "Archive folder for this run (saved when none is set yet)");
        command.add_option("--jobs", _jobs, "Files fetched at once (1-8)")->check(CLI::Range(1, 8));
        command.add_flag("--dry-run", _options.dryRun,
                         "Only say what would be fetched, how much, and whether it fits");
        command.add_flag("--json", _options.json,
                         "The result as one JSON object (with --dry-run: JSON lines)");
        command.add_flag("--resume-paused", _options.resumePaused,
                         "Also resume files paused in the desktop app (left as they are without)");
        command.add_option("--host", _host, "Only this host's meetings (e-mail or user ID)");
        command.add_flag("--full-refresh", _options.fullRefresh,
                         "List everything again (by default the last listing is brought up to "
                         "date)");
        command.add_option("--shard", _shard,
                           "Only the users of shard K of N (K/N, N up to 1024): N machines back "
                           "up one account side by side");
        command.add_option("--remote", _remote,
                           "Use this S3 destination (s3://bucket/prefix) as the remote tier for "
                           "this run; endpoint and region from STOWLINE_S3_ENDPOINT and "
                           "STOWLINE_S3_REGION or the settings");
        command.add_flag("--mirror", _mirror,
                         "Also upload each completed file to the S3 remote tier (an off-site "
                         "copy)");
        command.add_option("--to", _to,
                           "Send the files straight to this S3 destination (s3://bucket/prefix), "
                           "keeping no local copy");
    }

private:
    // The parser's own string types, converted to Qt's in check().
    std::vector<std::string> _meetings, _types;
    std::string _since, _folder, _host, _shard, _remote, _to;
    bool _mirror = false;
    // 0 means not given, as the parser accepts only 1 to 8.
    int _jobs = 0;
    BackupOptions _options;
};

// Works on the command line alone, without the services, so that bad use is told before any
// sign-in or listing.
int BackupCommand::check() {
    bool ok = true;
    // An empty result is not an error by itself: `ok` is what tells a day that cannot be read from
    // one that was not given.
    _options.since = parseDay(_since, "--since", ok);
    if (!ok) {
        return Exit::badUse;
    }
    for (const auto& m : _meetings) {
        _options.meetings << QString::fromStdString(m);
    }
    _options.folder = QString::fromStdString(_folder);
    if (_jobs > 0) {
        _options.jobs = _jobs;
    }
    _options.host = QString::fromStdString(_host);
    if (!_shard.empty()) {
        QString why;
        _options.shard = parseShard(QString::fromStdString(_shard), &why);
        if (!_options.shard) {
            err(why);
            return Exit::badUse;
        }
    }
    {
        // The three remote options are judged together, since they decide one mode between them.
        QString why;
        const auto remote = parseRemoteOptions(QString::fromStdString(_remote),
                                               QString::fromStdString(_to), _mirror, &why);
        if (!remote) {
            err(why);
            return Exit::badUse;
        }
        _options.remote = *remote;
    }
    // --host, --shard and --types only narrow a choice and do not make one, so none of them is
    // enough alone.
    if (!_options.all && _options.meetings.isEmpty() && !_options.since) {
        err(QStringLiteral("Say what to back up: --all, --meeting UUID... or --since DATE."));
        return Exit::badUse;
    }
    for (const auto& type : _types) {
        // Splits, trims and lowers each value, so "video, Audio" passed as one argument gives
        // video and audio. One unknown name refuses the whole command, where dropping it would
        // quietly back up less than was asked.
        for (const QString& one :
             QString::fromStdString(type).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            const QString family = one.trimmed().toLower();
            if (!typeFamilies().contains(family)) {
                err(QStringLiteral("Unknown type \"%1\"; the types are: %2.")
                        .arg(family, typeFamilies().join(QStringLiteral(", "))));
                return Exit::badUse;
            }
            _options.families.insert(family);
        }
    }
    return Exit::ok;
}

QCoro::Task<int> BackupCommand::run(Services& services) {
    const BackupOptions& options = _options;
    if (options.json && !options.dryRun) {
        // Standard output carries the one result object alone.
        Console::setQuiet(true);
    }
    // The S3 destination the options name, with its access key: checked
    // before anything is listed.
    BackupRemoteRun remote;
    // Without remote options the stored remote tier stays in force and no keys are looked up here.
    if (options.remote.mode != RemoteRunMode::AsStored) {
        const QString needs = options.remote.mode == RemoteRunMode::Direct ? QStringLiteral("--to")
                              : options.remote.mode == RemoteRunMode::Mirror
                                  ? QStringLiteral("--mirror")
                                  : QStringLiteral("--remote");
        auto resolved = co_await resolveRemoteRun(services.credentials(), options.remote, needs);
        if (!resolved) {
            co_return Exit::badUse;
        }
        remote = std::move(*resolved);
        // This run's remote tier instead of the stored one.
        services.backup().remoteTier->setOverride(
            RemoteTierOverride{remote.destination, remote.keys});
        services.downloads().setRemoteOnly(remote.mode == RemoteRunMode::Direct);
    }
    const bool direct = remote.mode == RemoteRunMode::Direct;
    if (!co_await signedInOrSay(services)) {
        co_return Exit::notSignedIn;
    }
    const QString folder = co_await archiveFolder(services, options.folder);
    // --folder is for this run only, except when no archive folder has been set yet: then it is
    // saved. A dry run never saves it.
    if (!options.folder.isEmpty() && !options.dryRun &&
        !co_await services.credentials().hasConfiguredDownloadDirectory()) {
        co_await services.credentials().saveDownloadDirectory(folder);
        err(QStringLiteral("Archive folder set to %1 (the desktop app uses it too).").arg(folder));
    }

    // Preset so that there is a fitting exit code in any case; listOrSay takes it by reference and
    // can put a more exact one in.
    int failure = Exit::listing;
    const auto listed = co_await listOrSay(services, failure, {}, options.fullRefresh);
    if (!listed) {
        co_return failure;
    }
    // Keyed by path, as makePlan looks each file up by the path the archive layout gives it.
    QHash<QString, Download> rows;
    for (const Download& row : co_await services.database().allDownloads()) {
        rows.insert(row.path(), row);
    }
    Plan plan = makePlan(*listed, options, folder, rows);
    // A meeting asked for by name that the account does not have is a
    // mistake in the command: nothing is fetched, not even the others.
    if (!plan.unknown.isEmpty()) {
        for (const QString& id : std::as_const(plan.unknown)) {
            err(QStringLiteral("No recorded meeting %1 in the account (as meeting ID or UUID).")
                    .arg(Console::printable(id)));
        }
        err(QStringLiteral("Nothing was fetched. \"stowline list --wide\" shows each recording's "
                           "meeting ID and UUID."));
        co_return Exit::badUse;
    }

    if (plan.pausedKept > 0 && !options.json) {
        out(QStringLiteral("%1 paused files left as they are (--resume-paused resumes them).")
                .arg(plan.pausedKept));
    }
    const qint64 free = freeSpace(folder);
    // Ends before the folder is created or locked and before any transfer or copy is started.
    if (options.dryRun) {
        printDryRun(plan, folder, free, options.json);
        co_return Exit::ok;
    }
    // Redrawing in place needs a terminal that takes cursor movements, and output that is neither
    // silenced nor meant for a program to read.
    const bool live = ::isatty(STDOUT_FILENO) && !Console::quiet() && !options.json;
    if (!live && !options.json) {
        // A log tells what became of every file, the ones left alone too.
        for (const Outcome& o : std::as_const(plan.outcomes)) {
            if (o.status == u"skipped" || o.status == u"processing") {
                out(fileLine(o));
            }
        }
    }
    if (remote.mode == RemoteRunMode::Mirror) {
        // The files archived before this run get their off-site copies too
        // (those already there whole are not sent again).
        for (const Outcome& o : std::as_const(plan.outcomes)) {
            if (o.status == u"skipped") {
                if (const auto row = co_await services.database().downloadAt(o.item.path)) {
                    services.backup().mirror->copy(*row);
                }
            }
        }
    }
    // With --mirror, copies of files archived earlier may have just been queued, so they are
    // waited for even when there is nothing to fetch, and a failed one makes the run fail.
    if (plan.items.isEmpty()) {
        out(QStringLiteral("Nothing new to fetch; %1 files already archived.").arg(plan.skipped));
        const bool copied = co_await finishOffsiteCopies(services, plan);
        printSummary(plan, folder, options.json);
        co_return copied ? Exit::ok : Exit::failed;
    }
    // Comes before the check for free space and before the lock, so a run whose files are all in
    // the bucket ends without needing either.
    if (direct) {
        // Files already in the bucket whole (an earlier run's, another
        // shard's) are not fetched again.
        const int inBucket = co_await skipThoseInTheBucket(services, plan, remote);
        if (inBucket < 0) {
            co_return Exit::failed;
        }
        if (plan.items.isEmpty()) {
            out(QStringLiteral("Nothing new to fetch; %1 files already in %2.")
                    .arg(inBucket)
                    .arg(s3DestinationOf(remote.destination, remote.keys).describe()));
            printSummary(plan, folder, options.json);
            co_return Exit::ok;
        }
    }
    // A direct run keeps no local copy, so the volume's free space does not limit it. Otherwise a
    // plan that exactly fills the free space is let through.
    if (!direct && free >= 0 && plan.bytes > free) {
        err(QStringLiteral("Not enough free space in %1: %2 to fetch, %3 free.")
                .arg(folder, size(plan.bytes), size(free)));
        co_return Exit::failed;
    }
    // The folder has to exist before the lock on it is taken; mkpath also succeeds when it is
    // already there.
    if (!QDir().mkpath(folder)) {
        err(QStringLiteral("Cannot create the archive folder %1.").arg(folder));
        co_return Exit::failed;
    }
    // Held to the end; this run's transfers share it.
    const ArchiveLock::Attempt lock = ArchiveLock::acquire(folder);
    // A known holder means another process is using the archive, and the message names it;
    // otherwise taking the lock itself went wrong.
    if (!lock.lock) {
        err(lock.holder.isEmpty() ? lock.error : ArchiveLock::busyMessage(folder, lock.holder));
        co_return Exit::failed;
    }
    services.setParallelOverride(options.jobs);

    out(QStringLiteral("Fetching %1 files (%2) into %3; %4 already archived.")
            .arg(plan.items.size())
            .arg(size(plan.bytes))
            .arg(folder)
            .arg(plan.skipped));
    // A stopped run returns from here at once, with no list of failures, no wait for off-site
    // copies and no summary.
    const int fetched = co_await fetchAll(services, plan, live);
    if (fetched != Exit::ok) {
        co_return fetched;
    }
    bool allFetched = reportFailures(plan.outcomes);
    // The await stands to the left of && so that it always happens: the other way round, one
    // failed file would skip both the wait for the copies and the report on them.
    allFetched = co_await finishOffsiteCopies(services, plan) && allFetched;
    printSummary(plan, folder, options.json);
    co_return allFetched ? Exit::ok : Exit::failed;
}

} // namespace

std::unique_ptr<Command> makeBackupCommand() {
    return std::make_unique<BackupCommand>();
}

} // namespace stowline::cli
