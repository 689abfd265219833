// stowline verify: archived files read again and held against their
// MD5SUMS/SHA256SUMS lists and the digests recorded at download.
#include "command_support.h"
#include "commands/commands.h"

#include "cli_services.h"
#include "console.h"
#include "remote_options.h"

#include "backup/remote_tier.h"
#include "backup/s3_client.h"
#include "backup/s3_storage.h"

#include "audit/file_integrity_service.h"
#include "base/checksum_files.h"
#include "base/io_worker.h"
#include "database/database.h"
#include "database/downloads_table.h"
#include "platform/guarded_folder.h"
#include "platform/platform_error.h"

#include <CLI/CLI.hpp>

#include <QDir>
#include <QJsonArray>
#include <QSet>

#include <unistd.h>

namespace stowline::cli {
namespace {

// Compares archived files, or their copies in the bucket, with recorded digests. run takes one of
// two paths: with --remote it resolves the stored destination and hands over to verifyRemote,
// which asks the S3 client about each completed row. Otherwise collectChecks builds a sorted list
// on the I/O thread and checkOne reads the files one after another, while a timer redraws the
// progress on a terminal. Both paths look for a stop request between files, and both give
// Exit::failed if at least one file did not pass.
class VerifyCommand final : public Command {
public:
    VerifyCommand()
        : Command("verify",
                  "Check archived files against their MD5SUMS/SHA256SUMS and recorded digests") {}
    bool stopsInOrder() const override { return true; }
    int check() override;
    QCoro::Task<int> run(Services& services) override;
    // The remote settings are taken by value: a coroutine keeps its own copy in its frame, so they
    // last across each co_await. services is a reference and has to outlive the task.
    QCoro::Task<int> verifyRemote(Services& services, BackupRemoteRun remote);

protected:
    void addOptions(CLI::App& command) override {
        command.add_flag("--json", _json, "The result as one JSON object");
        command.add_flag("--remote", _remote,
                         "Check the S3 remote tier's copies by size and recorded digests");
        command.add_flag("--deep", _deep, "With --remote: read each remote copy back and hash it");
    }

private:
    bool _json = false;
    bool _remote = false;
    bool _deep = false;
};

// The local path in run does not look at _deep, so without this test a lone --deep would be
// dropped without a word.
int VerifyCommand::check() {
    if (_deep && !_remote) {
        err(QStringLiteral("--deep reads the remote copies back: give it with --remote."));
        return Exit::badUse;
    }
    return Exit::ok;
}

QString printableName(const QString& name) {
    return Console::printable(name);
}

// One file with the digests it should have. An empty digest means none was recorded, and checkOne
// then leaves that kind out of the comparison.
struct Check {
    QString path;
    qint64 size = 0; // on disk when listed (for the progress only)
    QString md5;
    QString sha256;
    QString folder; // the meeting folder
    QString name;   // the file's name in it (a list may name one below it)
};
// A file that did not pass. When missing is false the file may differ from its digest, but it may
// also have failed to open or to read through; run reports these as "changed".
struct Finding {
    QString path;
    bool missing = false;
};

// Every file that a SUMS list of a meeting folder names, and every completed
// row with digests that no list names; blocking (run on the I/O pool).
QList<Check> collectChecks(const QString& folder, const QList<Download>& rows) {
    QList<Check> checks;
    // Clean paths of the files that the lists name. A database row for one of them is skipped
    // below, so the file is not read twice and the list's digests take precedence over the row's.
    QSet<QString> listed;
    const QDir root(folder);
    // Meeting folders only: a link among them is not followed.
    for (const QString& name :
         root.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks)) {
        const QString meetingFolder = root.filePath(name);
        const auto md5 = ChecksumFiles::read(meetingFolder, ChecksumFiles::kMd5Name);
        const auto sha = ChecksumFiles::read(meetingFolder, ChecksumFiles::kSha256Name);
        // The two lists are merged by name, so a file named in both gets one check with both
        // digests.
        QSet<QString> names;
        for (auto it = md5.cbegin(); it != md5.cend(); ++it) {
            names.insert(it.key());
        }
        for (auto it = sha.cbegin(); it != sha.cend(); ++it) {
            names.insert(it.key());
        }
        for (const QString& file : std::as_const(names)) {
            const QString path = QDir(meetingFolder).filePath(file);
            listed.insert(QDir::cleanPath(path));
            // value() gives an empty string for a name that a list lacks: a file named in MD5SUMS
            // alone gets an empty sha256 and is compared by MD5. A file that is gone has size 0
            // here and adds nothing to the progress total.
            checks.append(Check{path, QFileInfo(path).size(), md5.value(file), sha.value(file),
                                meetingFolder, file});
        }
    }
    // Rows add the files that no list covers. The slash after the folder matters: with the archive
    // at /a/rec, a row at /a/rec2/x would otherwise pass as lying inside it.
    for (const Download& row : rows) {
        if (row.status() == DownloadStatus::completed &&
            (!row.md5().isEmpty() || !row.sha256().isEmpty()) &&
            !listed.contains(QDir::cleanPath(row.path())) &&
            QDir::cleanPath(row.path()).startsWith(QDir::cleanPath(folder) + QLatin1Char('/'))) {
            // The folder here is the file's direct parent, so the name has no slash and checkOne
            // has no subfolders to walk.
            const QFileInfo info(row.path());
            checks.append(Check{row.path(), info.size(), row.md5(), row.sha256(),
                                info.absolutePath(), info.fileName()});
        }
    }
    // A QSet has no fixed order, so without the sort the same archive could be reported in a
    // different order on each run.
    std::sort(checks.begin(), checks.end(),
              [](const Check& a, const Check& b) { return a.path < b.path; });
    return checks;
}

std::optional<Finding> checkOne(const Check& check, AuditProgress* progress) {
    // The file is read as the backup wrote it: never through a link, and
    // never a FIFO or device put in its place.
    QStringList below = check.name.split(QLatin1Char('/'));
    // For the name "a/b.mp4" this leaves "a" in below and takes "b.mp4" as the file; for a plain
    // "b.mp4" below is empty.
    const QString name = below.takeLast();
    std::unique_ptr<QFile> opened;
    try {
        const auto folder = platform::GuardedFolder::open(check.folder, below);
        if (folder.entry(name).kind == platform::GuardedFolder::Kind::missing) {
            return Finding{check.path, true};
        }
        opened = folder.openForRead(name);
    } catch (const platform::PlatformError&) {
        // The failure may come from the folder or from the file. If the parent directory is gone
        // the file counts as missing; if it is there, the file was found unfit to open and is
        // reported as not missing.
        return Finding{check.path, !QFileInfo(check.path).absoluteDir().exists()};
    }
    const StreamDigest digest = digestStream(*opened, 1 << 20, progress);
    if (!digest.ok) {
        return Finding{check.path, false};
    }
    // Each recorded digest has to match, so one wrong digest of two is enough to fail the file.
    // The recorded side is lower-cased first, so capitals in a list make no difference.
    const bool matches = (check.sha256.isEmpty() || digest.sha256 == check.sha256.toLower()) &&
                         (check.md5.isEmpty() || digest.md5 == check.md5.toLower());
    if (matches) {
        return std::nullopt;
    }
    return Finding{check.path, false};
}

// Each completed file's copy in the bucket: by HEAD (its size and the
// digests recorded in its metadata), with --deep also read back and hashed.
QCoro::Task<int> VerifyCommand::verifyRemote(Services& services, BackupRemoteRun remote) {
    const bool json = _json;
    const bool deep = _deep;
    const QString folder = co_await archiveFolder(services, QString());
    const S3Destination destination = s3DestinationOf(remote.destination, remote.keys);
    S3Client client(services.clock(), destination.location, destination.credentials);
    QList<Download> rows;
    for (const Download& row : co_await services.database().allDownloads()) {
        if (row.status() == DownloadStatus::completed) {
            rows.append(row);
        }
    }
    std::sort(rows.begin(), rows.end(),
              [](const Download& a, const Download& b) { return a.path() < b.path(); });
    int failed = 0;
    int checked = 0;
    QJsonArray files;
    for (const Download& row : std::as_const(rows)) {
        // A stop ends the command without a summary, and with --json without any output, as the
        // object is written just once at the end.
        if (stopRequested()) {
            co_return Exit::interrupted;
        }
        const QString relative = pathUnderArchive(row.path(), folder);
        if (relative.isEmpty()) {
            continue; // another archive folder's file
        }
        // Counted after the folder test, so files of another archive folder do not show up in the
        // totals.
        ++checked;
        QString key;
        S3VerifyResult outcome;
        try {
            // Set before the request, so the JSON entry still names the key when verifyObject
            // throws.
            key = destination.location.objectKey(relative);
            outcome =
                co_await client.verifyObject(key, row.totalSize(), row.md5(), row.sha256(), deep);
        } catch (const S3Error& e) {
            // Retried kinds and NotFound concern this one object: they are noted as its failure
            // and the loop goes on. Another kind ends the command here, without a summary.
            if (!S3Client::isRetried(e.kind()) && e.kind() != S3FailureKind::NotFound) {
                // Keys, bucket, clock: every other file would fail the same way.
                err(e.message());
                co_return Exit::failed;
            }
            // Missing also stands for a request that failed for a passing reason; the message
            // tells which it was.
            outcome.status = S3VerifyResult::Status::Missing;
            outcome.message = e.message();
        } catch (const std::exception& e) {
            outcome.status = S3VerifyResult::Status::Missing;
            outcome.message = errorText(e);
        }
        const bool ok = outcome.verified();
        failed += ok ? 0 : 1;
        if (json) {
            QJsonObject file{
                {QStringLiteral("path"), row.path()},
                {QStringLiteral("key"), key},
                {QStringLiteral("status"), ok ? QStringLiteral("ok") : QStringLiteral("failed")}};
            if (!ok) {
                file.insert(QStringLiteral("reason"), outcome.message);
            }
            files.append(file);
        } else if (!ok) {
            result(QStringLiteral("remote copy failed: %1: %2")
                       .arg(printableName(row.path()), outcome.message));
        }
    }
    const QString where = destination.describe();
    if (json) {
        jsonLine(QJsonObject{
            {QStringLiteral("destination"), where},
            {QStringLiteral("deep"), deep},
            {QStringLiteral("files"), files},
            {QStringLiteral("totals"), QJsonObject{{QStringLiteral("checked"), checked},
                                                   {QStringLiteral("ok"), checked - failed},
                                                   {QStringLiteral("failed"), failed}}}});
    } else if (failed == 0) {
        result(QStringLiteral("Checked %1 remote copies in %2%3: all match.")
                   .arg(checked)
                   .arg(where, deep ? QStringLiteral(" (read back)") : QString()));
    } else {
        result(QStringLiteral("Checked %1 remote copies in %2%3: %4 failed.")
                   .arg(checked)
                   .arg(where, deep ? QStringLiteral(" (read back)") : QString())
                   .arg(failed));
    }
    // With no completed row under the folder nothing is checked, failed stays 0 and the result is
    // Exit::ok.
    co_return failed == 0 ? Exit::ok : Exit::failed;
}

QCoro::Task<int> VerifyCommand::run(Services& services) {
    const bool json = _json;
    if (_remote) {
        // The stored S3 destination and its access key, as a backup finds them.
        const auto remote = co_await resolveRemoteRun(services.credentials(), RemoteRunRequest{},
                                                      QStringLiteral("--remote"));
        if (!remote) {
            co_return Exit::badUse;
        }
        co_return co_await verifyRemote(services, *remote);
    }
    const QString folder = co_await archiveFolder(services, QString());
    const QList<Download> rows = co_await services.database().allDownloads();
    // The lambda holds copies of the folder and the rows, as it runs on another thread while this
    // coroutine is suspended.
    const QList<Check> checks =
        co_await runOnIoThread([folder, rows]() { return collectChecks(folder, rows); });
    int changed = 0;
    int missing = 0;
    QJsonArray files;
    // On a terminal: files and bytes read so far, redrawn while a file is read.
    qint64 totalBytes = 0;
    for (const Check& check : checks) {
        totalBytes += check.size;
    }
    // Shared with the reading lambda, which holds its own reference, so the counter lasts as long
    // as a read that still adds to it.
    const auto progress = std::make_shared<AuditProgress>();
    WorkLine line(services.clock(), QStringLiteral("Verifying"), int(checks.size()), totalBytes,
                  !json && !Console::quiet() && ::isatty(STDOUT_FILENO));
    int done = 0;
    // Declared after line, progress and done, which its handler uses by reference: locals are
    // destroyed in reverse order, so the timer is gone before they are, on an early return too.
    QTimer redraw;
    QObject::connect(&redraw, &QTimer::timeout, &redraw,
                     [&]() { line.draw(done, progress->bytesHashed); });
    // Four times a second. The ticks arrive while the coroutine waits for a read, which is how the
    // byte count moves during one large file.
    redraw.start(250);
    for (const Check& check : checks) {
        if (stopRequested()) {
            line.clear();
            co_return Exit::interrupted;
        }
        // Awaited before the next file starts, so one file is read at a time and findings come out
        // in the sorted order.
        const auto finding =
            co_await runOnIoThread([check, progress]() { return checkOne(check, progress.get()); });
        ++done;
        line.draw(done, progress->bytesHashed);
        if (!finding) {
            if (json) {
                files.append(QJsonObject{{QStringLiteral("path"), check.path},
                                         {QStringLiteral("status"), QStringLiteral("ok")}});
            }
            continue;
        }
        (finding->missing ? missing : changed) += 1;
        if (json) {
            files.append(QJsonObject{
                {QStringLiteral("path"), finding->path},
                {QStringLiteral("status"),
                 finding->missing ? QStringLiteral("missing") : QStringLiteral("changed")},
                {QStringLiteral("reason"),
                 finding->missing
                     ? QStringLiteral("not found in the archive")
                     : QStringLiteral("its content differs from the digest recorded when it was "
                                      "fetched")}});
        } else {
            // A finding is a failure: shown with --quiet too.
            line.clear();
            result(QStringLiteral("%1: %2").arg(finding->missing ? QStringLiteral("missing")
                                                                 : QStringLiteral("changed"),
                                                printableName(finding->path)));
        }
    }
    redraw.stop();
    line.clear();
    if (json) {
        // With 10 checks, 2 changed and 1 missing, ok is 10 - 2 - 1 = 7, and the command ends with
        // Exit::failed.
        jsonLine(
            QJsonObject{{QStringLiteral("archive_folder"), folder},
                        {QStringLiteral("files"), files},
                        {QStringLiteral("totals"),
                         QJsonObject{{QStringLiteral("checked"), int(checks.size())},
                                     {QStringLiteral("ok"), int(checks.size()) - changed - missing},
                                     {QStringLiteral("changed"), changed},
                                     {QStringLiteral("missing"), missing}}}});
    } else if (changed + missing == 0) {
        result(QStringLiteral("Checked %1 files in %2: all match their digests.")
                   .arg(checks.size())
                   .arg(printableName(folder)));
    } else {
        result(QStringLiteral("Checked %1 files in %2: %3 changed, %4 missing.")
                   .arg(checks.size())
                   .arg(printableName(folder))
                   .arg(changed)
                   .arg(missing));
    }
    co_return changed + missing == 0 ? Exit::ok : Exit::failed;
}

} // namespace

std::unique_ptr<Command> makeVerifyCommand() {
    return std::make_unique<VerifyCommand>();
}

} // namespace stowline::cli
