#include "cli_commands.h"

#include "cli_services.h"

#include "account/auth_service.h"
#include "account/secure_credential_manager.h"
#include "audit/cleanup_report_service.h"
#include "audit/file_integrity_service.h"
#include "backup/archive_lock.h"
#include "backup/download_manager.h"
#include "base/app_error.h"
#include "base/byte_size.h"
#include "base/checksum_files.h"
#include "base/clock.h"
#include "base/io_worker.h"
#include "catalogue/archive_path_layout.h"
#include "catalogue/archived_file.h"
#include "catalogue/recording_file_type_helper.h"
#include "catalogue/zoom_api_layer.h"
#include "catalogue/zoom_records.h"
#include "database/database.h"
#include "database/downloads_table.h"
#include "platform/guarded_folder.h"
#include "platform/platform_error.h"
#include "platform/private_files.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QSet>
#include <QStorageInfo>
#include <QTimer>

#include <QCoroTimer>

#include <cstdio>
#include <iostream>
#include <string>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace stowline::cli {
namespace {

bool stopRequested = false;

void out(const QString& text) {
    std::fputs(text.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}
void err(const QString& text) {
    std::fputs(text.toUtf8().constData(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}
void jsonLine(const QJsonObject& object) {
    out(QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)));
}
QString size(qint64 bytes) {
    return formatByteSize(bytes, 1);
}

// One line of standard input, without its line end. On a terminal the
// prompt goes to standard error and, for a secret, the typing is not echoed.
std::optional<QString> readLine(const char* prompt, bool secret) {
    const bool tty = ::isatty(STDIN_FILENO);
    termios saved{};
    if (tty) {
        std::fputs(prompt, stderr);
        std::fflush(stderr);
        if (secret && ::tcgetattr(STDIN_FILENO, &saved) == 0) {
            termios quiet = saved;
            quiet.c_lflag &= ~tcflag_t(ECHO);
            ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
        }
    }
    std::string line;
    const bool got = bool(std::getline(std::cin, line));
    if (tty && secret) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        std::fputc('\n', stderr);
    }
    if (!got && line.empty()) {
        return std::nullopt;
    }
    return QString::fromStdString(line).trimmed();
}

QString envOr(const QString& value, const char* variable) {
    return value.isEmpty() ? qEnvironmentVariable(variable).trimmed() : value.trimmed();
}

// The client secret: from STOWLINE_CLIENT_SECRET, else the first line of
// standard input. Never an argument.
std::optional<QString> clientSecret() {
    const QString fromEnv = qEnvironmentVariable("STOWLINE_CLIENT_SECRET").trimmed();
    if (!fromEnv.isEmpty()) {
        return fromEnv;
    }
    auto line = readLine("Client secret: ", true);
    if (!line || line->isEmpty()) {
        return std::nullopt;
    }
    return line;
}

QCoro::Task<bool> isSignedIn(Services& services) {
    const auto tokens = co_await services.credentials().getZoomTokens();
    co_return tokens.has_value();
}

const QString kNotSignedIn =
    QStringLiteral("Not signed in. Run \"stowline sign-in\" first (see stowline sign-in --help).");

QCoro::Task<QString> archiveFolder(Services& services, QString given) {
    if (!given.isEmpty()) {
        co_return QDir::cleanPath(QDir(given).absolutePath());
    }
    const QString stored = co_await services.credentials().getDownloadDirectory();
    co_return stored;
}

// The account's recordings, or one user's.
// The recordings (of one user when `user` is set); when the listing fails it
// says why and gives nothing (the command then ends with Exit::listing).
QCoro::Task<std::optional<QList<ZoomMeetingRecord>>> listOrSay(Services& services,
                                                               QString user = {}) {
    try {
        QList<ZoomMeetingRecord> meetings = user.isEmpty()
                                                ? co_await services.zoom().listRecordings()
                                                : co_await services.zoom()._fetchRecordingsForUser(
                                                      ZoomApiLayer::ZoomUser{user, {}});
        co_return std::optional<QList<ZoomMeetingRecord>>(meetings);
    } catch (const std::exception& e) {
        err(QStringLiteral("Listing failed: %1").arg(errorText(e)));
    }
    co_return std::nullopt;
}

QString isoLocal(const QDateTime& time) {
    return time.isValid() ? time.toLocalTime().toString(Qt::ISODate) : QString();
}

// Whether each file of the meeting counts as archived (the archive's rule,
// ArchivedFile: at its path, a regular file of Zoom's size).
enum class Archived { no, partly, yes };
Archived archivedState(const QString& folder, const ZoomMeetingRecord& meeting) {
    const QList<ArchivedFile::Verdict> verdicts = ArchivedFile::inspectMeeting(folder, meeting);
    int present = 0;
    int files = 0;
    for (qsizetype i = 0; i < verdicts.size(); ++i) {
        if (meeting.recordingFiles().at(i).id().isEmpty()) {
            continue;
        }
        ++files;
        if (verdicts.at(i) == ArchivedFile::Verdict::archived) {
            ++present;
        }
    }
    if (files == 0 || present == 0) {
        return Archived::no;
    }
    return present == files ? Archived::yes : Archived::partly;
}
QString archivedText(Archived state) {
    switch (state) {
    case Archived::yes:
        return QStringLiteral("yes");
    case Archived::partly:
        return QStringLiteral("partly");
    case Archived::no:
        break;
    }
    return QStringLiteral("no");
}

QString clip(const QString& text, int width) {
    if (width <= 1 || text.size() <= width) {
        return text;
    }
    return text.left(width - 1) + QChar(0x2026);
}

int terminalWidth() {
    winsize size{};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 20) {
        return size.ws_col;
    }
    return 100;
}

QString duration(qint64 seconds) {
    if (seconds < 0) {
        return QStringLiteral("--:--");
    }
    if (seconds >= 3600) {
        return QStringLiteral("%1:%2:%3")
            .arg(seconds / 3600)
            .arg((seconds / 60) % 60, 2, 10, QLatin1Char('0'))
            .arg(seconds % 60, 2, 10, QLatin1Char('0'));
    }
    return QStringLiteral("%1:%2")
        .arg(seconds / 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

} // namespace

void requestStop() {
    stopRequested = true;
}

QStringList typeFamilies() {
    return {QStringLiteral("video"),    QStringLiteral("audio"), QStringLiteral("transcript"),
            QStringLiteral("captions"), QStringLiteral("chat"),  QStringLiteral("timeline"),
            QStringLiteral("poll"),     QStringLiteral("other")};
}

QString typeFamily(const QString& recordingType, const QString& extension) {
    const QString t = recordingType.toLower();
    const QString e = extension.toLower();
    if (t == u"audio_only" || t == u"audio" || e == u"m4a") {
        return QStringLiteral("audio");
    }
    if (t == u"audio_transcript" || t == u"transcript" || t == u"vtt" || e == u"vtt") {
        return QStringLiteral("transcript");
    }
    if (t == u"closed_caption" || t == u"cc") {
        return QStringLiteral("captions");
    }
    if (t == u"chat_file" || t == u"chat" || t == u"chat_message") {
        return QStringLiteral("chat");
    }
    if (t == u"timeline") {
        return QStringLiteral("timeline");
    }
    if (t == u"poll") {
        return QStringLiteral("poll");
    }
    if (t.contains(u"view") || t.contains(u"shared_screen") || t == u"mp4" || e == u"mp4") {
        return QStringLiteral("video");
    }
    return QStringLiteral("other");
}

// ---------------------------------------------------------------------------
// sign-in, sign-out, status

QCoro::Task<int> signIn(Services& services, SignInOptions options) {
    const QString clientId = envOr(options.clientId, "STOWLINE_CLIENT_ID");
    const QString accountId = envOr(options.accountId, "STOWLINE_ACCOUNT_ID");
    if (clientId.isEmpty()) {
        err(QStringLiteral("No client ID: give --client-id or set STOWLINE_CLIENT_ID."));
        co_return Exit::badUse;
    }
    if (!options.browser && accountId.isEmpty()) {
        err(QStringLiteral("No account ID: give --account-id or set STOWLINE_ACCOUNT_ID "
                           "(or use --browser to sign in as a Zoom user)."));
        co_return Exit::badUse;
    }
    const auto secret = clientSecret();
    if (!secret) {
        err(QStringLiteral("No client secret: set STOWLINE_CLIENT_SECRET or give it on standard "
                           "input."));
        co_return Exit::badUse;
    }
    AuthResult result;
    if (options.browser) {
        // The page's address is printed; the code pasted back finishes the
        // browser sign-in.
        auto pending = services.auth().authenticateStandardUser(clientId, *secret);
        const auto code = readLine("Code (or the whole address the browser was sent to): ", false);
        if (!code || code->isEmpty()) {
            err(QStringLiteral("No code was pasted; nothing changed."));
            co_return Exit::badUse;
        }
        result = co_await services.auth().exchangeManualCode(*code, clientId, *secret);
    } else {
        result = co_await services.auth().authenticateServerToServer(accountId, clientId, *secret);
    }
    if (!result.isSuccess) {
        err(QStringLiteral("Sign-in refused: %1")
                .arg(result.errorMessage.value_or(QStringLiteral("unknown reason"))));
        co_return Exit::notSignedIn;
    }
    out(options.browser
            ? QStringLiteral("Signed in as a Zoom user.")
            : QStringLiteral("Signed in (Server-to-Server, account %1).").arg(accountId));
    co_return Exit::ok;
}

QCoro::Task<int> signOut(Services& services) {
    const bool was = co_await isSignedIn(services);
    co_await services.credentials().clearZoomTokens();
    services.auth().tokensCleared();
    out(was ? QStringLiteral("Signed out.") : QStringLiteral("Not signed in; nothing to do."));
    co_return Exit::ok;
}

QCoro::Task<int> status(Services& services, bool json) {
    const auto tokens = co_await services.credentials().getZoomTokens();
    const QString folder = co_await services.credentials().getDownloadDirectory();
    const bool configured = co_await services.credentials().hasConfiguredDownloadDirectory();
    const QList<Download> rows = co_await services.database().allDownloads();
    QMap<QString, int> counts;
    for (const auto& status :
         {DownloadStatus::completed, DownloadStatus::downloading, DownloadStatus::queued,
          DownloadStatus::paused, DownloadStatus::failed}) {
        counts.insert(status, 0);
    }
    for (const Download& row : rows) {
        counts[row.status()] += 1;
    }
    QString how;
    QString account;
    QDateTime expiry;
    if (tokens) {
        const bool s2s = tokens->value(QStringLiteral("is_s2s")) == QLatin1String("true");
        how = s2s ? QStringLiteral("server-to-server") : QStringLiteral("user");
        account = tokens->value(QStringLiteral("account_id"));
        expiry =
            QDateTime::fromMSecsSinceEpoch(tokens->value(QStringLiteral("expiry")).toLongLong());
    }
    if (json) {
        QJsonObject transfers;
        for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
            transfers.insert(it.key(), it.value());
        }
        jsonLine(QJsonObject{{QStringLiteral("signed_in"), bool(tokens)},
                             {QStringLiteral("sign_in"), how},
                             {QStringLiteral("account_id"), account},
                             {QStringLiteral("archive_folder"), folder},
                             {QStringLiteral("archive_folder_configured"), configured},
                             {QStringLiteral("transfers"), transfers}});
    } else {
        if (tokens) {
            out(how == u"server-to-server"
                    ? QStringLiteral("Signed in: Server-to-Server, account %1").arg(account)
                    : QStringLiteral("Signed in: Zoom user (browser sign-in)"));
            out(QStringLiteral("Token valid until: %1 (renewed when needed)")
                    .arg(isoLocal(expiry)));
        } else {
            out(QStringLiteral("Not signed in."));
        }
        out(QStringLiteral("Archive folder: %1%2")
                .arg(folder, configured ? QString() : QStringLiteral(" (default)")));
        QStringList parts;
        for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
            parts << QStringLiteral("%1 %2").arg(it.value()).arg(it.key());
        }
        out(QStringLiteral("Transfers: %1").arg(parts.join(QStringLiteral(", "))));
    }
    co_return tokens ? Exit::ok : Exit::notSignedIn;
}

// ---------------------------------------------------------------------------
// list

QCoro::Task<int> list(Services& services, ListOptions options) {
    if (!co_await isSignedIn(services)) {
        err(kNotSignedIn);
        co_return Exit::notSignedIn;
    }
    const QString folder = co_await archiveFolder(services, QString());
    const auto listed = co_await listOrSay(services, options.user);
    if (!listed) {
        co_return Exit::listing;
    }
    const QList<ZoomMeetingRecord>& meetings = *listed;
    const QString needle = options.search.trimmed();
    if (!options.json) {
        out(QStringLiteral("%1  %2  %3  %4  %5  %6")
                .arg(QStringLiteral("START"), -16)
                .arg(QStringLiteral("MEETING ID"), -12)
                .arg(QStringLiteral("FILES"), 5)
                .arg(QStringLiteral("SIZE"), 9)
                .arg(QStringLiteral("ARCHIVED"), -8)
                .arg(QStringLiteral("TOPIC")));
    }
    int shown = 0;
    for (const ZoomMeetingRecord& meeting : std::as_const(meetings)) {
        const QDate day = meeting.startTime().toLocalTime().date();
        if ((options.from && (!day.isValid() || day < *options.from)) ||
            (options.to && (!day.isValid() || day > *options.to))) {
            continue;
        }
        if (!needle.isEmpty() && !meeting.topic().contains(needle, Qt::CaseInsensitive) &&
            !meeting.id().contains(needle) && meeting.uuid() != needle) {
            continue;
        }
        ++shown;
        qint64 bytes = 0;
        for (const auto& file : meeting.recordingFiles()) {
            bytes += std::max<qint64>(0, file.fileSize());
        }
        const Archived state = archivedState(folder, meeting);
        if (options.json) {
            QJsonArray files;
            for (const auto& file : meeting.recordingFiles()) {
                files.append(QJsonObject{{QStringLiteral("id"), file.id()},
                                         {QStringLiteral("type"), file.recordingType()},
                                         {QStringLiteral("family"),
                                          typeFamily(file.recordingType(), file.fileExtension())},
                                         {QStringLiteral("extension"), file.fileExtension()},
                                         {QStringLiteral("size"), double(file.fileSize())}});
            }
            jsonLine(QJsonObject{{QStringLiteral("start_time"), isoLocal(meeting.startTime())},
                                 {QStringLiteral("topic"), meeting.topic()},
                                 {QStringLiteral("meeting_id"), meeting.id()},
                                 {QStringLiteral("uuid"), meeting.uuid()},
                                 {QStringLiteral("files"), files},
                                 {QStringLiteral("size"), double(bytes)},
                                 {QStringLiteral("archived"), archivedText(state)}});
        } else {
            out(QStringLiteral("%1  %2  %3  %4  %5  %6")
                    .arg(meeting.startTime().toLocalTime().toString(
                             QStringLiteral("yyyy-MM-dd HH:mm")),
                         -16)
                    .arg(meeting.id(), -12)
                    .arg(meeting.recordingFiles().size(), 5)
                    .arg(size(bytes), 9)
                    .arg(archivedText(state), -8)
                    .arg(meeting.topic()));
        }
    }
    if (!options.json) {
        out(QStringLiteral("%1 of %2 meetings").arg(shown).arg(meetings.size()));
    }
    co_return Exit::ok;
}

// ---------------------------------------------------------------------------
// backup

namespace {

struct Item {
    ZoomMeetingRecord meeting;
    ZoomRecordingFile file;
    QString path;
    bool stale = false; // the file on disk is kept aside, then fetched anew
};

// "<path>.changed", or "<path>.changed-2" and on when that is taken.
bool keepAside(const QString& path) {
    QString target = path + QStringLiteral(".changed");
    for (int n = 2; QFileInfo::exists(target); ++n) {
        target = path + QStringLiteral(".changed-%1").arg(n);
    }
    if (!QFile::rename(path, target)) {
        err(QStringLiteral("Cannot move the changed file %1 aside; it is not fetched again.")
                .arg(path));
        return false;
    }
    err(QStringLiteral("%1 differs from the copy fetched before: kept as %2, fetched again.")
            .arg(path, target));
    return true;
}

// What the terminal shows while files move: one line per running file and a
// total, redrawn in place; or, when standard output is not a terminal, one
// plain line per finished file.
class Progress {
public:
    Progress(AppDatabase& database, qint64 totalBytes, int totalFiles)
        : _database(database)
        , _totalBytes(totalBytes)
        , _totalFiles(totalFiles)
        , _tty(::isatty(STDOUT_FILENO)) {
        _elapsed.start();
    }
    bool tty() const { return _tty; }

    void finished(const Item& item) {
        _finishedBytes += std::max<qint64>(0, item.file.fileSize());
        ++_finishedFiles;
        _paths.remove(item.path);
        if (!_tty) {
            out(QStringLiteral("[%1/%2] %3").arg(_finishedFiles).arg(_totalFiles).arg(item.path));
        }
    }
    void started(const Item& item) { _paths.insert(item.path); }

    QCoro::Task<void> redraw() {
        if (!_tty) {
            co_return;
        }
        const QList<Download> rows = co_await _database.runningTransfers();
        QStringList lines;
        qint64 running = 0;
        const int width = terminalWidth();
        for (const Download& row : rows) {
            if (!_paths.contains(row.path()) || row.status() != DownloadStatus::downloading) {
                continue;
            }
            running += row.progress();
            const int pct = row.totalSize() > 0 ? int(row.progress() * 100 / row.totalSize()) : 0;
            const QString tail = QStringLiteral(" %1%  %2 / %3")
                                     .arg(pct, 3)
                                     .arg(size(row.progress()), size(row.totalSize()));
            lines << QStringLiteral("  ") +
                         clip(QFileInfo(row.path()).fileName(), width - int(tail.size()) - 3)
                             .leftJustified(width - int(tail.size()) - 3) +
                         tail;
        }
        const qint64 done = _finishedBytes + running;
        const double seconds = std::max<qint64>(1, _elapsed.elapsed()) / 1000.0;
        const double speed = done / seconds;
        const qint64 left = speed > 0 ? qint64((_totalBytes - done) / speed) : -1;
        lines << clip(QStringLiteral("Total %1 / %2  %3/s  %4 left  %5/%6 files")
                          .arg(size(done), size(_totalBytes), size(qint64(speed)), duration(left))
                          .arg(_finishedFiles)
                          .arg(_totalFiles),
                      width - 1);
        QByteArray text;
        if (_drawn > 0) {
            text += "\x1b[" + QByteArray::number(_drawn) + "A\r";
        }
        text += "\x1b[J";
        text += lines.join(QLatin1Char('\n')).toUtf8() + '\n';
        std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
        std::fflush(stdout);
        _drawn = int(lines.size());
    }

private:
    AppDatabase& _database;
    qint64 _totalBytes;
    int _totalFiles;
    bool _tty;
    QElapsedTimer _elapsed;
    qint64 _finishedBytes = 0;
    int _finishedFiles = 0;
    int _drawn = 0;
    QSet<QString> _paths;
};

QCoro::Task<void> runItem(Services& services, Item item, Progress& progress, int& left) {
    progress.started(item);
    co_await services.downloads().downloadRecording(
        item.meeting.id(), item.file.id(), item.path, item.file.fileSize(), item.meeting.uuid(),
        {item.meeting.topic(), RecordingFileTypeHelper::label(item.file.recordingType())});
    progress.finished(item);
    --left;
}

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

} // namespace

QCoro::Task<int> backup(Services& services, BackupOptions options) {
    if (!options.all && options.meetings.isEmpty() && !options.since) {
        err(QStringLiteral("Say what to back up: --all, --meeting UUID... or --since DATE."));
        co_return Exit::badUse;
    }
    QSet<QString> families;
    for (const QString& type : std::as_const(options.types)) {
        for (const QString& one : type.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            const QString family = one.trimmed().toLower();
            if (!typeFamilies().contains(family)) {
                err(QStringLiteral("Unknown type \"%1\"; the types are: %2.")
                        .arg(family, typeFamilies().join(QStringLiteral(", "))));
                co_return Exit::badUse;
            }
            families.insert(family);
        }
    }
    if (!co_await isSignedIn(services)) {
        err(kNotSignedIn);
        co_return Exit::notSignedIn;
    }
    const QString folder = co_await archiveFolder(services, options.folder);
    if (!options.folder.isEmpty() && !options.dryRun &&
        !co_await services.credentials().hasConfiguredDownloadDirectory()) {
        co_await services.credentials().saveDownloadDirectory(folder);
        err(QStringLiteral("Archive folder set to %1 (the desktop app uses it too).").arg(folder));
    }

    const auto listed = co_await listOrSay(services);
    if (!listed) {
        co_return Exit::listing;
    }
    const QList<ZoomMeetingRecord>& meetings = *listed;
    const QSet<QString> wanted(options.meetings.cbegin(), options.meetings.cend());
    QSet<QString> found;
    QHash<QString, Download> rows;
    for (const Download& row : co_await services.database().allDownloads()) {
        rows.insert(row.path(), row);
    }

    QList<Item> items;
    int skipped = 0;
    qint64 skippedBytes = 0;
    int pausedKept = 0;
    qint64 bytes = 0;
    QSet<QString> paths;
    for (const ZoomMeetingRecord& meeting : std::as_const(meetings)) {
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
            const QDate day = meeting.startTime().toLocalTime().date();
            if (!day.isValid() || day < *options.since) {
                continue;
            }
        }
        for (const ZoomRecordingFile& file : meeting.recordingFiles()) {
            if (file.id().isEmpty()) {
                continue;
            }
            if (!families.isEmpty() &&
                !families.contains(typeFamily(file.recordingType(), file.fileExtension()))) {
                continue;
            }
            const QString path = ArchivePathLayout::filePath(folder, meeting, file);
            if (paths.contains(path)) {
                continue;
            }
            paths.insert(path);
            // Done before: completed, present, with the recorded size.
            const auto row = rows.constFind(path);
            if (row != rows.cend() && row->status() == DownloadStatus::completed) {
                const QFileInfo info(path);
                if (info.isFile() && info.size() == row->totalSize() &&
                    (file.fileSize() <= 0 || info.size() == file.fileSize())) {
                    ++skipped;
                    skippedBytes += info.size();
                    continue;
                }
            }
            // Paused by the user (in the desktop app): left as it is unless
            // this run was asked to resume paused files.
            const bool paused = row != rows.cend() && row->status() == DownloadStatus::paused;
            if (paused && !options.resumePaused) {
                ++pausedKept;
                continue;
            }
            // A file that was finished before but differs now, or is longer
            // than Zoom's, cannot be resumed: it is kept aside and fetched anew.
            const QFileInfo info(path);
            const bool stale =
                info.isFile() &&
                ((row != rows.cend() && row->status() == DownloadStatus::completed) ||
                 (file.fileSize() > 0 && info.size() > file.fileSize()));
            const qint64 onDisk =
                row != rows.cend() && (isActiveStatus(row->status()) || paused) && !stale
                    ? info.size()
                    : 0;
            bytes += std::max<qint64>(0, file.fileSize() - onDisk);
            items.append(Item{meeting, file, path, stale});
        }
    }
    for (const QString& id : std::as_const(wanted)) {
        if (!found.contains(id)) {
            err(QStringLiteral("No recorded meeting %1 in the account.").arg(id));
        }
    }
    if (!wanted.isEmpty() && found.isEmpty()) {
        co_return Exit::badUse;
    }

    if (pausedKept > 0 && !options.json) {
        out(QStringLiteral("%1 paused files left as they are (--resume-paused resumes them).")
                .arg(pausedKept));
    }
    const qint64 free = freeSpace(folder);
    const bool fits = free < 0 || bytes <= free;
    if (options.dryRun) {
        if (options.json) {
            for (const Item& item : std::as_const(items)) {
                jsonLine(QJsonObject{{QStringLiteral("path"), item.path},
                                     {QStringLiteral("meeting_uuid"), item.meeting.uuid()},
                                     {QStringLiteral("file_id"), item.file.id()},
                                     {QStringLiteral("size"), double(item.file.fileSize())}});
            }
            jsonLine(QJsonObject{{QStringLiteral("files"), int(items.size())},
                                 {QStringLiteral("bytes"), double(bytes)},
                                 {QStringLiteral("skipped"), skipped},
                                 {QStringLiteral("paused"), pausedKept},
                                 {QStringLiteral("free"), double(free)},
                                 {QStringLiteral("fits"), fits}});
        } else {
            for (const Item& item : std::as_const(items)) {
                out(QStringLiteral("would fetch %1 (%2)")
                        .arg(item.path, size(item.file.fileSize())));
            }
            out(QStringLiteral("%1 files to fetch, %2; %3 already archived (%4).")
                    .arg(items.size())
                    .arg(size(bytes))
                    .arg(skipped)
                    .arg(size(skippedBytes)));
            out(free < 0 ? QStringLiteral("Free space on the volume of %1: unknown.").arg(folder)
                         : QStringLiteral("Free space on the volume of %1: %2; %3.")
                               .arg(folder, size(free),
                                    fits ? QStringLiteral("it fits")
                                         : QStringLiteral("it does NOT fit")));
        }
        co_return Exit::ok;
    }
    if (items.isEmpty()) {
        out(QStringLiteral("Nothing new to fetch; %1 files already archived.").arg(skipped));
        co_return Exit::ok;
    }
    if (!fits) {
        err(QStringLiteral("Not enough free space in %1: %2 to fetch, %3 free.")
                .arg(folder, size(bytes), size(free)));
        co_return Exit::failed;
    }
    if (!QDir().mkpath(folder)) {
        err(QStringLiteral("Cannot create the archive folder %1.").arg(folder));
        co_return Exit::failed;
    }
    // Held to the end; this run's transfers share it.
    const ArchiveLock::Attempt lock = ArchiveLock::acquire(folder);
    if (!lock.lock) {
        err(lock.holder.isEmpty() ? lock.error : ArchiveLock::busyMessage(folder, lock.holder));
        co_return Exit::failed;
    }
    services.setParallelOverride(options.jobs);

    out(QStringLiteral("Fetching %1 files (%2) into %3; %4 already archived.")
            .arg(items.size())
            .arg(size(bytes))
            .arg(folder)
            .arg(skipped));
    qint64 total = 0;
    for (const Item& item : std::as_const(items)) {
        total += std::max<qint64>(0, item.file.fileSize());
    }
    for (qsizetype i = items.size() - 1; i >= 0; --i) {
        if (items[i].stale && !keepAside(items[i].path)) {
            items.removeAt(i);
        }
    }
    Progress progress(services.database(), total, int(items.size()));
    int left = int(items.size());
    for (const Item& item : std::as_const(items)) {
        runItem(services, item, progress, left);
    }
    QTimer tick;
    while (left > 0 && !stopRequested) {
        tick.start(progress.tty() ? 250 : 200);
        co_await qCoro(tick).waitForTimeout();
        co_await progress.redraw();
    }
    if (stopRequested) {
        out(QStringLiteral("Stopped. Partial files are kept; run the same command again to "
                           "resume them."));
        co_return Exit::interrupted;
    }
    co_await progress.redraw();

    QStringList failures;
    QHash<QString, Download> after;
    for (const Download& row : co_await services.database().allDownloads()) {
        after.insert(row.path(), row);
    }
    for (const Item& item : std::as_const(items)) {
        const auto row = after.constFind(item.path);
        if (row == after.cend() || isActiveStatus(row->status())) {
            // Another process holds the file's lock and writes it.
            failures << QStringLiteral("  %1: %2").arg(item.path, fileBusyMessage());
        } else if (row->status() == DownloadStatus::failed) {
            failures << QStringLiteral("  %1: %2").arg(item.path, row->failureReason());
        }
    }
    if (!failures.isEmpty()) {
        std::sort(failures.begin(), failures.end());
        err(QStringLiteral("%1 files failed:").arg(failures.size()));
        for (const QString& line : std::as_const(failures)) {
            err(line);
        }
        co_return Exit::failed;
    }
    out(QStringLiteral("Done: %1 files fetched, %2 already archived.")
            .arg(items.size())
            .arg(skipped));
    co_return Exit::ok;
}

// ---------------------------------------------------------------------------
// audit

QCoro::Task<int> audit(Services& services, AuditOptions options) {
    if (!co_await isSignedIn(services)) {
        err(kNotSignedIn);
        co_return Exit::notSignedIn;
    }
    const QString folder = co_await archiveFolder(services, QString());
    const auto listed = co_await listOrSay(services);
    if (!listed) {
        co_return Exit::listing;
    }
    const QList<ZoomMeetingRecord>& meetings = *listed;
    const CleanupReportService reports(services.clock());
    const CleanupAuditReport report = co_await reports.generateReport(folder, meetings);
    const QStringList ids = report.eligibleMeetingIds();
    int heldBack = 0;
    for (const MeetingIntegrityReport& m : report.meetings()) {
        heldBack += m.isHeldBack() ? 1 : 0;
    }
    if (options.json) {
        // Each recording by its UUID and start beside the meeting id, which
        // the instances of a recurring meeting share.
        const auto described = [](const MeetingIntegrityReport& m) {
            QJsonObject o{{QStringLiteral("id"), m.meetingId()},
                          {QStringLiteral("uuid"), m.uuid()},
                          {QStringLiteral("start_time"),
                           m.startTime().isValid() ? QJsonValue(m.startTime().toString(Qt::ISODate))
                                                   : QJsonValue()},
                          {QStringLiteral("topic"), m.topic()}};
            if (!m.isEligible()) {
                o.insert(QStringLiteral("reason"), retentionReason(m));
                o.insert(QStringLiteral("held_back"), m.isHeldBack());
            }
            return o;
        };
        QJsonArray eligible;
        QJsonArray retained;
        for (const MeetingIntegrityReport& m : report.meetings()) {
            (m.isEligible() ? eligible : retained).append(described(m));
        }
        jsonLine(
            QJsonObject{{QStringLiteral("meetings"), report.totalMeetings()},
                        {QStringLiteral("eligible"), report.eligibleCount()},
                        {QStringLiteral("ineligible"), report.ineligibleCount()},
                        {QStringLiteral("held_back"), heldBack},
                        {QStringLiteral("reclaimable_bytes"), double(report.reclaimableBytes())},
                        {QStringLiteral("eligible_meeting_ids"), QJsonArray::fromStringList(ids)},
                        {QStringLiteral("eligible_meetings"), eligible},
                        {QStringLiteral("retained_meetings"), retained}});
    } else {
        out(QStringLiteral("Archive folder: %1").arg(folder));
        out(QStringLiteral("Eligible for deletion in Zoom: %1 of %2 meetings")
                .arg(report.eligibleCount())
                .arg(report.totalMeetings()));
        out(QStringLiteral("Not yet safe to delete: %1").arg(report.ineligibleCount()));
        if (heldBack > 0) {
            out(QStringLiteral("  of which held back, their meeting ID having a recording to "
                               "retain: %1")
                    .arg(heldBack));
        }
        out(QStringLiteral("Reclaimable in Zoom: %1")
                .arg(CleanupReportService::_formatBytes(report.reclaimableBytes())));
        if (!ids.isEmpty()) {
            out(ids.size() == report.eligibleCount()
                    ? QStringLiteral("Eligible meeting ids:")
                    : QStringLiteral("Eligible meeting ids (%1 for %2 meetings):")
                          .arg(ids.size())
                          .arg(report.eligibleCount()));
            for (const QString& id : ids) {
                out(QStringLiteral("  ") + id);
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
        err(QStringLiteral("Wrote %1").arg(path));
        return true;
    };
    bool ok = true;
    if (!options.markdownFile.isEmpty()) {
        ok = write(options.markdownFile, CleanupReportService::toMarkdown(report)) && ok;
    }
    if (!options.csvFile.isEmpty()) {
        ok = write(options.csvFile, CleanupReportService::toCsv(report)) && ok;
    }
    co_return ok ? Exit::ok : Exit::failed;
}

// ---------------------------------------------------------------------------
// verify

namespace {

// Names in a shared archive are anyone's: control characters and characters
// that reorder text would make a line read as something else.
QString printableName(const QString& name) {
    QString out;
    out.reserve(name.size());
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        const bool reorders = u == 0x061c || u == 0x200e || u == 0x200f ||
                              (u >= 0x202a && u <= 0x202e) || (u >= 0x2066 && u <= 0x2069);
        if (u == u'\\') {
            out += QStringLiteral("\\\\");
        } else if (u == u'\n') {
            out += QStringLiteral("\\n");
        } else if (u == u'\r') {
            out += QStringLiteral("\\r");
        } else if (u == u'\t') {
            out += QStringLiteral("\\t");
        } else if (u < 0x20 || u == 0x7f || (u >= 0x80 && u < 0xa0)) {
            out += QStringLiteral("\\x%1").arg(int(u), 2, 16, QLatin1Char('0'));
        } else if (reorders) {
            out += QStringLiteral("\\u%1").arg(int(u), 4, 16, QLatin1Char('0'));
        } else {
            out += c;
        }
    }
    return out;
}

struct Check {
    QString path;
    QString md5;
    QString sha256;
    QString folder; // the meeting folder
    QString name;   // the file's name in it (a list may name one below it)
};
struct Finding {
    QString path;
    bool missing = false;
};

// Every file that a SUMS list of a meeting folder names, and every completed
// row with digests that no list names; blocking (run on the I/O pool).
QList<Check> collectChecks(const QString& folder, const QList<Download>& rows) {
    QList<Check> checks;
    QSet<QString> listed;
    const QDir root(folder);
    // Meeting folders only: a link among them is not followed.
    for (const QString& name :
         root.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks)) {
        const QString meetingFolder = root.filePath(name);
        const auto md5 = ChecksumFiles::read(meetingFolder, ChecksumFiles::kMd5Name);
        const auto sha = ChecksumFiles::read(meetingFolder, ChecksumFiles::kSha256Name);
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
            checks.append(Check{path, md5.value(file), sha.value(file), meetingFolder, file});
        }
    }
    for (const Download& row : rows) {
        if (row.status() == DownloadStatus::completed &&
            (!row.md5().isEmpty() || !row.sha256().isEmpty()) &&
            !listed.contains(QDir::cleanPath(row.path())) &&
            QDir::cleanPath(row.path()).startsWith(QDir::cleanPath(folder) + QLatin1Char('/'))) {
            const QFileInfo info(row.path());
            checks.append(
                Check{row.path(), row.md5(), row.sha256(), info.absolutePath(), info.fileName()});
        }
    }
    std::sort(checks.begin(), checks.end(),
              [](const Check& a, const Check& b) { return a.path < b.path; });
    return checks;
}

std::optional<Finding> checkOne(const Check& check) {
    // The file is read as the backup wrote it: never through a link, and
    // never a FIFO or device put in its place.
    QStringList below = check.name.split(QLatin1Char('/'));
    const QString name = below.takeLast();
    std::unique_ptr<QFile> opened;
    try {
        const auto folder = platform::GuardedFolder::open(check.folder, below);
        if (folder.entry(name).kind == platform::GuardedFolder::Kind::missing) {
            return Finding{check.path, true};
        }
        opened = folder.openForRead(name);
    } catch (const platform::PlatformError&) {
        return Finding{check.path, !QFileInfo(check.path).absoluteDir().exists()};
    }
    const StreamDigest digest = digestStream(*opened);
    if (!digest.ok) {
        return Finding{check.path, false};
    }
    const bool matches = (check.sha256.isEmpty() || digest.sha256 == check.sha256.toLower()) &&
                         (check.md5.isEmpty() || digest.md5 == check.md5.toLower());
    if (matches) {
        return std::nullopt;
    }
    return Finding{check.path, false};
}

} // namespace

QCoro::Task<int> verify(Services& services, bool json) {
    const QString folder = co_await archiveFolder(services, QString());
    const QList<Download> rows = co_await services.database().allDownloads();
    const QList<Check> checks =
        co_await runOnIoThread([folder, rows]() { return collectChecks(folder, rows); });
    int changed = 0;
    int missing = 0;
    for (const Check& check : checks) {
        if (stopRequested) {
            co_return Exit::interrupted;
        }
        const auto finding = co_await runOnIoThread([check]() { return checkOne(check); });
        if (!finding) {
            continue;
        }
        (finding->missing ? missing : changed) += 1;
        if (json) {
            jsonLine(QJsonObject{{QStringLiteral("path"), finding->path},
                                 {QStringLiteral("state"), finding->missing
                                                               ? QStringLiteral("missing")
                                                               : QStringLiteral("changed")}});
        } else {
            out(QStringLiteral("%1: %2").arg(finding->missing ? QStringLiteral("missing")
                                                              : QStringLiteral("changed"),
                                             printableName(finding->path)));
        }
    }
    if (!json) {
        if (changed + missing == 0) {
            out(QStringLiteral("Checked %1 files in %2: all match their digests.")
                    .arg(checks.size())
                    .arg(printableName(folder)));
        } else {
            out(QStringLiteral("Checked %1 files in %2: %3 changed, %4 missing.")
                    .arg(checks.size())
                    .arg(printableName(folder))
                    .arg(changed)
                    .arg(missing));
        }
    }
    co_return changed + missing == 0 ? Exit::ok : Exit::failed;
}

} // namespace stowline::cli
