/*
 * Carries out the tool's commands, each a coroutine that takes the shared Services and returns an
 * Exit status. list, backup and audit first check that tokens are stored, then get Zoom's
 * recordings through listOrSay, which reports its own failures, and compare them with the archive
 * folder; verify needs no sign-in and works from digest lists and database rows. backup picks
 * files, refuses unknown names, checks the space and takes the archive's lock, in that order,
 * before it starts transfers that share one outcome list and one counter. A stop is a flag that
 * backup and verify poll. Lines redrawn in place go straight to the terminal, so they must be
 * cleared before Console prints anything else there.
 */
#include "cli_commands.h"

#include "cli_services.h"
#include "console.h"
#include "listing_notice.h"
#include "lock_probe.h"
#include "rate_meter.h"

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
#include "shell/kept_listing.h"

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
#include <QScopeGuard>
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

// Set by requestStop and polled by backup's wait loop, by runItem and by verify between two files.
// Nothing here sets it back to false, so a stop holds for the rest of the process.
bool stopRequested = false;

// Reports of progress (left out with --quiet), results, errors.
void out(const QString& text) {
    Console::info(text);
}
void result(const QString& text) {
    Console::result(text);
}
void err(const QString& text) {
    Console::error(text);
}
// Compact form keeps one object on one line. list and a dry run of backup print several objects in
// a row, and a reader can then parse the output line by line.
void jsonLine(const QJsonObject& object) {
    Console::data(QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)));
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
        // Echo is switched off only if the terminal's present settings could be read, since they
        // are what has to be put back afterwards.
        if (secret && ::tcgetattr(STDIN_FILENO, &saved) == 0) {
            termios quiet = saved;
            // Only ECHO is cleared, in a copy; the untouched settings stay in saved for the
            // restore below. TCSAFLUSH also drops input typed before the prompt appeared, so it is
            // not taken as part of the secret.
            quiet.c_lflag &= ~tcflag_t(ECHO);
            ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
        }
    }
    std::string line;
    const bool got = bool(std::getline(std::cin, line));
    if (tty && secret) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        // The Enter that ended the secret was not echoed either, so the cursor still stands behind
        // the prompt; without this the next message would continue on that line.
        std::fputc('\n', stderr);
    }
    // End of input with nothing read gives no value, while an empty line gives an empty string. A
    // last line without a line end is still returned. Both callers treat no value and an empty
    // string alike, as nothing given.
    if (!got && line.empty()) {
        return std::nullopt;
    }
    // Trimming also removes the carriage return of a line that was piped in with CRLF ends, which
    // would otherwise become part of the secret or the code.
    return QString::fromStdString(line).trimmed();
}

// An argument wins over the environment variable, which is read only when the argument is empty.
// Either one is trimmed, so blanks picked up when an ID was pasted do not reach Zoom.
QString envOr(const QString& value, const char* variable) {
    return value.isEmpty() ? qEnvironmentVariable(variable).trimmed() : value.trimmed();
}

// The client secret: from STOWLINE_CLIENT_SECRET, else the first line of
// standard input. Never an argument.
std::optional<QString> clientSecret() {
    const QString fromEnv = qEnvironmentVariable("STOWLINE_CLIENT_SECRET").trimmed();
    // A variable that is set but blank counts as unset, so the secret is then read from standard
    // input instead.
    if (!fromEnv.isEmpty()) {
        return fromEnv;
    }
    auto line = readLine("Client secret: ", true);
    if (!line || line->isEmpty()) {
        return std::nullopt;
    }
    return line;
}

// Asks only whether tokens are stored; it does not look at their expiry. A true result therefore
// means that a listing may be tried, not that Zoom will accept it, and listOrSay still has to deal
// with a refusal.
QCoro::Task<bool> isSignedIn(Services& services) {
    const auto tokens = co_await services.credentials().getZoomTokens();
    co_return tokens.has_value();
}

// How far a listing is, on one line of standard error redrawn in place; only
// when it is a terminal (a pipe or a log gets nothing).
class ListingLine {
public:
    ListingLine()
        : _tty(::isatty(STDERR_FILENO)) {}
    // Clears on every way out of the scope, an exception included, so that whatever is printed
    // next starts on an empty line.
    ~ListingLine() { clear(); }
    // The sink holds a pointer to this object. A copy would have its own _shown while the sink
    // went on updating the first one, and clear on the copy would miss what is on the screen.
    ListingLine(const ListingLine&) = delete;
    ListingLine& operator=(const ListingLine&) = delete;

    // The returned function captures this, so the ListingLine must outlive the listing that calls
    // it. Without a terminal the sink is empty and no text is built at all.
    ZoomApiLayer::ProgressSink sink() {
        if (!_tty) {
            return {};
        }
        return [this](const ZoomApiLayer::ListingProgress& progress) {
            const QByteArray text = ZoomApiLayer::progressText(progress).toUtf8();
            // Progress can be reported more often than its text changes; an unchanged text is not
            // written again, which avoids flicker and needless writes.
            if (text != _shown) {
                _shown = text;
                // The carriage return goes to the first column and the escape sequence erases to
                // the end of the line, so a shorter text leaves no tail of the longer one before
                // it.
                std::fprintf(stderr, "\r\033[K%s", text.constData());
                std::fflush(stderr);
            }
        };
    }
    void clear() {
        // An empty _shown means that nothing stands on the line. Calling this twice is harmless,
        // and without a terminal it writes nothing, since the sink that fills _shown was never
        // given out.
        if (!_shown.isEmpty()) {
            std::fputs("\r\033[K", stderr);
            std::fflush(stderr);
            _shown.clear();
        }
    }

private:
    bool _tty;
    QByteArray _shown;
};

const QString kNotSignedIn =
    QStringLiteral("Not signed in. Run \"stowline sign-in\" first (see stowline sign-in --help).");

// A folder given by the user is made absolute against the current directory and cleaned:
// "backup/../zoom" given in /home/u becomes /home/u/zoom. Without one the stored folder is
// returned as it is. list, audit and verify pass an empty string, so only backup can work on
// another folder.
QCoro::Task<QString> archiveFolder(Services& services, QString given) {
    if (!given.isEmpty()) {
        co_return QDir::cleanPath(QDir(given).absolutePath());
    }
    const QString stored = co_await services.credentials().getDownloadDirectory();
    co_return stored;
}

// Zoom's code for a user the account does not have.
constexpr int kZoomNoSuchUser = 1001;

// The recordings (of one user when `user` is set); when the listing fails it
// says why and gives nothing, and `failure` is the exit status: a user the
// account does not have is a mistake in the command (Exit::badUse), any
// other failure Exit::listing. The account's listing brings the one kept in
// the database up to date (lists everything when `full`) and is kept in its
// place; one user's is not kept. On a terminal, standard error shows how far
// it is on one line.
QCoro::Task<std::optional<QList<ZoomMeetingRecord>>>
listOrSay(Services& services, int& failure, QString user = {}, bool full = false) {
    // Set before anything can fail, so each error path below returns a usable status; only the
    // unknown user changes it.
    failure = Exit::listing;
    // Retries said on a terminal once the listing has waited a while (and
    // always in the log).
    RetryNotice notice(services.clock());
    const bool tty = ::isatty(STDERR_FILENO);
    ListingLine line;
    // Runs while the listing is under way. On a terminal the progress line is cleared first, or
    // the notice would be written behind it; the next progress report draws the line again.
    services.zoom().setOnRetry([&notice, &line, tty](const ZoomApiLayer::RetryNote& note) {
        if (const auto text = notice.text(note)) {
            if (tty) {
                line.clear(); // the notice on a line of its own
                err(*text);
            } else {
                Console::logOnly(QStringLiteral("stowline: ") + *text);
            }
        }
    });
    // The callback refers to notice and line, which live only in this call. The guard is declared
    // after them and so runs before they are destroyed, on errors too; without it a later retry
    // would call into objects that are gone.
    const auto quiet = qScopeGuard([&services] { services.zoom().setOnRetry({}); });
    try {
        // Without a user, the whole account is listed and the result kept in the database. With
        // one, that user is asked for directly: the kept listing is neither read nor replaced
        // here, and full has no effect.
        QList<ZoomMeetingRecord> meetings =
            user.isEmpty()
                ? co_await KeptListings::listAndKeep(services.zoom(), services.database(),
                                                     services.clock().now(), full, line.sink())
                : co_await services.zoom()._fetchRecordingsForUser(
                      ZoomApiLayer::ZoomUser{user, {}, {}});
        line.clear();
        co_return std::optional<QList<ZoomMeetingRecord>>(meetings);
    } catch (const HttpError& e) {
        line.clear();
        // A body that is not JSON parses to an empty object, whose code reads as 0. It then fails
        // the test for kZoomNoSuchUser and is reported as an ordinary listing failure.
        const QJsonObject answer = QJsonDocument::fromJson(e.body()).object();
        // The status and Zoom's own code must both fit, and a user must have been asked for. A 404
        // or 400 for another reason stays a listing failure, so a script does not take it for a
        // mistake in its command.
        if (!user.isEmpty() && (e.status() == 404 || e.status() == 400) &&
            answer.value(QStringLiteral("code")).toInt() == kZoomNoSuchUser) {
            err(QStringLiteral("No such user: %1 (give a user ID or e-mail address of the "
                               "account).")
                    .arg(Console::printable(user)));
            failure = Exit::badUse;
        } else {
            err(notice.failure(e, services.zoom().apiBase()));
        }
    } catch (const std::exception& e) {
        line.clear();
        err(notice.failure(e, services.zoom().apiBase()));
    }
    co_return std::nullopt;
}

// Whether the meeting's host is `host` (an address, in any case, or a user ID).
bool hostedBy(const ZoomMeetingRecord& meeting, const QString& host) {
    // An empty host is no filter and lets every meeting through, so callers pass the option
    // without testing it. Addresses are compared without regard to case, user IDs exactly.
    return host.isEmpty() || meeting.hostEmail().compare(host, Qt::CaseInsensitive) == 0 ||
           meeting.hostId() == host;
}

// Times carry their zone: local, with its offset from UTC.
QString isoLocal(const QDateTime& time) {
    return Console::isoWithZone(time);
}

// Whether each file of the meeting counts as archived (the archive's rule,
// ArchivedFile: at its path, a regular file of Zoom's size).
// Zoom is still making the recording: it has no files yet, or a file of it
// is not ready to be fetched.
bool isProcessing(const ZoomMeetingRecord& meeting) {
    const auto& files = meeting.recordingFiles();
    return files.isEmpty() ||
           std::any_of(files.cbegin(), files.cend(),
                       [](const ZoomRecordingFile& f) { return f.isProcessing(); });
}

// "Planning (2025-03-01T09:30:00+01:00, UUID abc==)"
QString namedRecording(const ZoomMeetingRecord& meeting) {
    return QStringLiteral("%1 (%2, UUID %3)")
        .arg(Console::printable(meeting.topic()),
             meeting.startTime().isValid() ? isoLocal(meeting.startTime())
                                           : QStringLiteral("start unknown"),
             Console::printable(meeting.uuid()));
}

enum class Archived { no, partly, yes };
// Verdicts are matched to recordingFiles by position, so both lists must have the same order.
// Files without an ID are left out of both counts, as backup does not fetch them. With three
// files, one without an ID and the other two archived, files and present are both 2 and the answer
// is yes; with one of the two archived it is partly.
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
    // Tested first because a meeting without countable files has present equal to files, both 0,
    // and would otherwise be reported as fully archived.
    if (files == 0 || present == 0) {
        return Archived::no;
    }
    return present == files ? Archived::yes : Archived::partly;
}
QString archivedText(Archived state) {
    // There is no default case, so the compiler can warn when a state is added to the enum and not
    // handled here. The final return then serves Archived::no.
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

// Cuts to width UTF-16 units, the ellipsis included: "recording.mp4" with width 8 becomes
// "recordi" and the ellipsis. A width of 1 or less returns the text uncut, so callers on very
// narrow terminals get the full text.
QString clip(const QString& text, int width) {
    if (width <= 1 || text.size() <= width) {
        return text;
    }
    return text.left(width - 1) + QChar(0x2026);
}

// Asked again at each redraw, so the lines follow a terminal that is resized. When standard output
// is not a terminal, or reports 20 columns or fewer, 100 is used; callers can thus subtract their
// fixed parts from a width of at least 21.
int terminalWidth() {
    winsize size{};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 20) {
        return size.ws_col;
    }
    return 100;
}

// Negative seconds stand for an unknown time, which callers pass while there is no speed yet. 65
// gives 01:05 and 3725 gives 1:02:05. Hours are not padded or turned into days: 90000 gives
// 25:00:00.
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

// One line of long work on a terminal, redrawn in place: files and bytes
// done, speed and time left. Nothing when standard output is not a terminal
// (or with --quiet, or JSON).
class WorkLine {
public:
    WorkLine(const Clock& clock, QString verb, int files, qint64 bytes, bool live)
        : _clock(clock)
        , _verb(std::move(verb))
        , _files(files)
        , _bytes(bytes)
        , _live(live) {
        // The meter gets its starting time here, before the first draw, so the first sample is
        // measured against the start of the work. The clock is held by reference and must outlive
        // this object.
        _rate.start(_clock.nowMs());
    }
    void draw(int filesDone, qint64 bytesDone) {
        if (!_live) {
            return;
        }
        // The meter takes the running total of bytes, not the bytes added since the last draw.
        _rate.add(_clock.nowMs(), bytesDone);
        const double speed = _rate.bytesPerSecond();
        // With 300 MB to go at 10 MB/s this gives 30, shown as 00:30. No speed gives -1, shown as
        // --:--, and avoids a division by zero. More bytes done than expected count as nothing
        // left, not as a negative time.
        const qint64 left =
            speed > 0 ? qint64(double(std::max<qint64>(0, _bytes - bytesDone)) / speed) : -1;
        const QString line =
            QStringLiteral("%1 %2/%3 files  %4 / %5  %6/s  %7 left")
                .arg(_verb)
                .arg(filesDone)
                .arg(_files)
                .arg(formatByteSize(std::min(bytesDone, _bytes), 1), formatByteSize(_bytes, 1),
                     formatByteSize(qint64(speed), 1), duration(left));
        // One column is left free. A line that filled the row could wrap, and the carriage return
        // of the next draw would then go back only to the start of the last row, leaving the rows
        // above on the screen.
        const QByteArray text = "\r\x1b[K" + clip(line, terminalWidth() - 1).toUtf8();
        std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
        std::fflush(stdout);
        _drawn = true;
    }
    // Before any other line, and at the end.
    void clear() {
        // Does nothing unless a line is on the screen, so callers can use it freely, also when
        // live is false.
        if (_drawn) {
            std::fputs("\r\x1b[K", stdout);
            std::fflush(stdout);
            _drawn = false;
        }
    }

private:
    const Clock& _clock;
    QString _verb;
    int _files;
    qint64 _bytes;
    bool _live;
    bool _drawn = false;
    RateMeter _rate;
};

} // namespace

// Only raises the flag; nothing is cancelled here. backup sees it after its present sleep and
// redraw, verify after the file it is reading. The other commands do not look at it.
void requestStop() {
    stopRequested = true;
}

// The names that backup accepts as types. Each value that typeFamily can return has to be in this
// list, or files of that family could not be asked for; the order is the one shown in the error
// for an unknown type.
QStringList typeFamilies() {
    return {QStringLiteral("video"),    QStringLiteral("audio"), QStringLiteral("transcript"),
            QStringLiteral("captions"), QStringLiteral("chat"),  QStringLiteral("timeline"),
            QStringLiteral("poll"),     QStringLiteral("other")};
}

// The tests run in order and the first match decides, so moving one can change the family of
// existing files. Type and extension are compared in lower case. An audio_only file is audio even
// if its extension is mp4, because the audio test comes before the video test.
QString typeFamily(const QString& recordingType, const QString& extension) {
    const QString t = recordingType.toLower();
    const QString e = extension.toLower();
    // The extension alone is enough here, so a sound file with an unfamiliar recording type is
    // still found by the audio family.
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
    // Matching on parts of the name covers the many layouts, such as
    // shared_screen_with_speaker_view, without listing them. It comes last because its tests are
    // the loosest; what fits none of them, such as an unknown type with the extension json, is
    // other.
    if (t.contains(u"view") || t.contains(u"shared_screen") || t == u"mp4" || e == u"mp4") {
        return QStringLiteral("video");
    }
    return QStringLiteral("other");
}

// ---------------------------------------------------------------------------
// sign-in, sign-out, status

QCoro::Task<int> signIn(Services& services, SignInOptions options) {
    // The IDs are checked before the secret is asked for, so a command that cannot succeed does
    // not make the user type it first.
    const QString clientId = envOr(options.clientId, "STOWLINE_CLIENT_ID");
    const QString accountId = envOr(options.accountId, "STOWLINE_ACCOUNT_ID");
    if (clientId.isEmpty()) {
        err(QStringLiteral("No client ID: give --client-id or set STOWLINE_CLIENT_ID."));
        co_return Exit::badUse;
    }
    // A browser sign-in is tied to the user who signs in and needs no account ID; only the
    // Server-to-Server form sends one.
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
    AuthResult signedIn;
    if (options.browser) {
        // The page's address is printed; the code pasted back finishes the
        // browser sign-in.
        auto pending = services.auth().authenticateStandardUser(clientId, *secret);
        // The code is read with echo on, unlike the secret, so that the user can see what was
        // pasted.
        const auto code = readLine("Code (or the whole address the browser was sent to): ", false);
        if (!code || code->isEmpty()) {
            err(QStringLiteral("No code was pasted; nothing changed."));
            co_return Exit::badUse;
        }
        signedIn = co_await services.auth().exchangeManualCode(*code, clientId, *secret);
    } else {
        signedIn =
            co_await services.auth().authenticateServerToServer(accountId, clientId, *secret);
    }
    // A refusal returns before the kept listing is forgotten, so a failed attempt does not force
    // the next listing to be a full one.
    if (!signedIn.isSuccess) {
        err(QStringLiteral("Sign-in refused: %1")
                .arg(signedIn.errorMessage.value_or(QStringLiteral("unknown reason"))));
        co_return Exit::notSignedIn;
    }
    // The next listing is a full one: this sign-in may be to another account.
    co_await services.database().forgetListing();
    result(options.browser
               ? QStringLiteral("Signed in as a Zoom user.")
               : QStringLiteral("Signed in (Server-to-Server, account %1).").arg(accountId));
    co_return Exit::ok;
}

QCoro::Task<int> signOut(Services& services) {
    // Read before the tokens are cleared, as it only chooses the closing message. The clearing
    // itself runs either way, so signing out twice ends in the same state and returns Exit::ok
    // both times.
    const bool was = co_await isSignedIn(services);
    co_await services.credentials().clearZoomTokens();
    services.auth().tokensCleared();
    // The kept listing goes with the tokens; otherwise the next sign-in, perhaps to another
    // account, could start from this account's recordings.
    co_await services.database().forgetListing();
    result(was ? QStringLiteral("Signed out.") : QStringLiteral("Not signed in; nothing to do."));
    co_return Exit::ok;
}

// Prints its whole report whether or not anyone is signed in, and tells the sign-in by the exit
// status as well, so a script can test it without reading the output. It works from the local
// store, the database and the files on disk.
QCoro::Task<int> status(Services& services, bool json) {
    const auto tokens = co_await services.credentials().getZoomTokens();
    const QString folder = co_await services.credentials().getDownloadDirectory();
    const bool configured = co_await services.credentials().hasConfiguredDownloadDirectory();
    const QList<Download> rows = co_await services.database().allDownloads();
    // Rows under way count as such only while a process transfers them: it
    // holds their archive's lock (a backup run, or the desktop app with
    // transfers there). Others were left by a run that stopped: interrupted,
    // and resumable from their bytes on disk by the next run.
    const QStringList order{DownloadStatus::completed, DownloadStatus::downloading,
                            DownloadStatus::queued,    QStringLiteral("interrupted"),
                            DownloadStatus::paused,    DownloadStatus::failed};
    QHash<QString, int> counts;
    int resumable = 0;
    qint64 resumableBytes = 0;
    // The answer of the lock probe for each archive. Rows share archives, so this probes each lock
    // once instead of once per row, and all rows of one archive are judged by the same answer.
    QHash<QString, bool> archiveBusy;
    for (const Download& row : rows) {
        QString state = row.status();
        if (isActiveStatus(state)) {
            const QString archive = ArchiveLock::archiveFolderOf(row.path());
            auto busy = archiveBusy.constFind(archive);
            if (busy == archiveBusy.cend()) {
                busy = archiveBusy.insert(
                    archive, lockIsHeld(archive + QLatin1Char('/') + ArchiveLock::kFileName));
            }
            if (!busy.value()) {
                state = QStringLiteral("interrupted");
                // The next run goes on from the bytes on disk, or from the
                // start where there are none; not from a link or anything
                // but a regular file, nor from a file longer than Zoom's.
                const QFileInfo partial(row.path());
                // QFileInfo::exists follows links and is false for a dangling one. Without the
                // test for a link, such a path would pass as free for a new file.
                const bool absent = !partial.exists() && !partial.isSymLink();
                // isFile follows links as well, so the link is ruled out separately. A recorded
                // size of 0 or less is unknown and sets no upper limit on what lies on disk.
                const bool regular = partial.isFile() && !partial.isSymLink() &&
                                     (row.totalSize() <= 0 || partial.size() <= row.totalSize());
                if (absent || regular) {
                    ++resumable;
                    // With two interrupted files, one with 40 MB on disk and one not begun,
                    // resumable is 2 and resumableBytes is 40 MB.
                    resumableBytes += regular ? partial.size() : 0;
                }
            }
        }
        counts[state] += 1;
    }
    QString how;
    QString account;
    QDateTime expiry;
    if (tokens) {
        // The stored token values are text, so the flag is compared with the word true; anything
        // else is shown as a user's sign-in. The expiry is text as well, in milliseconds since the
        // epoch.
        const bool s2s = tokens->value(QStringLiteral("is_s2s")) == QLatin1String("true");
        how = s2s ? QStringLiteral("server-to-server") : QStringLiteral("user");
        account = tokens->value(QStringLiteral("account_id"));
        expiry =
            QDateTime::fromMSecsSinceEpoch(tokens->value(QStringLiteral("expiry")).toLongLong());
    }
    if (json) {
        // Byte counts are written as doubles, JSON's usual kind of number; they stay exact up to
        // 2^53, about nine million gigabytes.
        QJsonObject transfers{{QStringLiteral("resumable"), resumable},
                              {QStringLiteral("resumable_bytes"), double(resumableBytes)}};
        // Each state in order is written, with 0 where there is no such transfer, so readers find
        // the same keys in each report.
        for (const QString& state : order) {
            transfers.insert(state, counts.value(state));
        }
        jsonLine(QJsonObject{{QStringLiteral("signed_in"), bool(tokens)},
                             {QStringLiteral("sign_in"), how},
                             {QStringLiteral("account_id"), account},
                             {QStringLiteral("archive_folder"), folder},
                             {QStringLiteral("archive_folder_configured"), configured},
                             {QStringLiteral("transfers"), transfers}});
    } else {
        if (tokens) {
            result(how == u"server-to-server"
                       ? QStringLiteral("Signed in: Server-to-Server, account %1").arg(account)
                       : QStringLiteral("Signed in: Zoom user (browser sign-in)"));
            result(QStringLiteral("Token valid until: %1 (renewed when needed)")
                       .arg(isoLocal(expiry)));
        } else {
            result(QStringLiteral("Not signed in."));
        }
        result(QStringLiteral("Archive folder: %1%2")
                   .arg(folder, configured ? QString() : QStringLiteral(" (default)")));
        QStringList parts;
        for (const QString& state : order) {
            parts << QStringLiteral("%1 %2").arg(counts.value(state)).arg(state);
            if (state == u"interrupted" && counts.value(state) > 0) {
                parts.last() += QStringLiteral(" (%1 resumable, %2 on disk)")
                                    .arg(resumable)
                                    .arg(size(resumableBytes));
            }
        }
        result(QStringLiteral("Transfers: %1").arg(parts.join(QStringLiteral(", "))));
        if (counts.value(QStringLiteral("interrupted")) > 0) {
            result(QStringLiteral("Interrupted transfers go on with the next \"stowline backup\" "
                                  "(or when the desktop app starts)."));
        }
    }
    co_return tokens ? Exit::ok : Exit::notSignedIn;
}

// ---------------------------------------------------------------------------
// config

QCoro::Task<int> config(Services& services, ConfigOptions options) {
    // The names are matched after trimming and lower-casing. An unknown one is refused before
    // anything is read or written, and the message shows it as the user typed it.
    const QStringList keys{QStringLiteral("archive-folder"), QStringLiteral("jobs")};
    const QString key = options.key.trimmed().toLower();
    if (!key.isEmpty() && !keys.contains(key)) {
        err(QStringLiteral("Unknown setting \"%1\"; the settings are: %2.")
                .arg(Console::printable(options.key), keys.join(QStringLiteral(", "))));
        co_return Exit::badUse;
    }
    SecureCredentialManager& store = services.credentials();
    if (options.set) {
        if (key == u"jobs") {
            bool ok = false;
            const int jobs = options.value.trimmed().toInt(&ok);
            // toInt clears ok for text such as 4x, so only whole numbers within the download
            // manager's limits are stored.
            if (!ok || jobs < DownloadManager::kMinParallel ||
                jobs > DownloadManager::kMaxParallel) {
                err(QStringLiteral("jobs: \"%1\" is not a number from %2 to %3.")
                        .arg(Console::printable(options.value))
                        .arg(DownloadManager::kMinParallel)
                        .arg(DownloadManager::kMaxParallel));
                co_return Exit::badUse;
            }
            co_await store.writePlain(DownloadManager::kParallelKey, QString::number(jobs));
            result(QStringLiteral("jobs = %1 (the desktop app uses it too)").arg(jobs));
            co_return Exit::ok;
        }
        const QString given = options.value.trimmed();
        if (given.isEmpty()) {
            err(QStringLiteral("archive-folder: give a folder."));
            co_return Exit::badUse;
        }
        // The absolute path is stored because later commands, and the desktop app, may start in
        // another directory, where a relative path would point elsewhere.
        const QString folder = QDir::cleanPath(QDir(given).absolutePath());
        const QFileInfo info(folder);
        // A folder that does not exist yet is accepted, since backup creates it; only something
        // else at that path is refused.
        if (info.exists() && !info.isDir()) {
            err(QStringLiteral("archive-folder: %1 is not a folder.")
                    .arg(Console::printable(folder)));
            co_return Exit::badUse;
        }
        co_await store.saveDownloadDirectory(folder);
        result(QStringLiteral("archive-folder = %1 (the desktop app uses it too)%2")
                   .arg(Console::printable(folder),
                        info.exists() ? QString()
                                      : QStringLiteral("; it is made at the first backup")));
        co_return Exit::ok;
    }
    const QString folder = co_await store.getDownloadDirectory();
    const bool configured = co_await store.hasConfiguredDownloadDirectory();
    const std::optional<QString> stored = co_await store.readPlain(DownloadManager::kParallelKey);
    // Stays false when nothing is stored, because toInt is then not called. A stored value that is
    // not a number, or lies outside the limits, is also shown as the default instead of being
    // reported as an error.
    bool ok = false;
    const int jobs = stored ? stored->toInt(&ok) : 0;
    const bool jobsSet =
        ok && jobs >= DownloadManager::kMinParallel && jobs <= DownloadManager::kMaxParallel;
    const QString folderText =
        Console::printable(folder) + (configured ? QString() : QStringLiteral(" (default)"));
    const QString jobsText =
        jobsSet ? QString::number(jobs)
                : QStringLiteral("%1 (default)").arg(DownloadManager::kDefaultParallel);
    // A single setting is printed as its value without the name, which is easier to use in a
    // script; without a key both are printed as name = value.
    if (key == u"archive-folder") {
        result(folderText);
    } else if (key == u"jobs") {
        result(jobsText);
    } else {
        result(QStringLiteral("archive-folder = %1").arg(folderText));
        result(QStringLiteral("jobs = %1").arg(jobsText));
    }
    co_return Exit::ok;
}

// ---------------------------------------------------------------------------
// list

namespace {

// Who hosted a recording: Zoom's e-mail address or id of the host, else
// the user it was listed for.
QString hostOf(const ZoomMeetingRecord& meeting, const ListOptions& options) {
    if (!meeting.hostEmail().isEmpty()) {
        return meeting.hostEmail();
    }
    return meeting.hostId().isEmpty() ? options.user : meeting.hostId();
}

} // namespace

// Filters run on the full listing after it has arrived, so they save no requests to Zoom; only a
// user narrows what is asked for. The archived column is worked out from the files on disk for
// each meeting shown.
QCoro::Task<int> list(Services& services, ListOptions options) {
    if (!co_await isSignedIn(services)) {
        err(kNotSignedIn);
        co_return Exit::notSignedIn;
    }
    const QString folder = co_await archiveFolder(services, QString());
    int failure = Exit::listing;
    const auto listed = co_await listOrSay(services, failure, options.user, options.fullRefresh);
    if (!listed) {
        co_return failure;
    }
    const QList<ZoomMeetingRecord>& meetings = *listed;
    const QString needle = options.search.trimmed();
    // --wide adds what tells one recording from another: the UUID (the
    // instances of a recurring meeting share the meeting ID; --meeting takes
    // either) and the host.
    const auto row = [&options](const QString& start, const QString& id, const QString& files,
                                const QString& bytes, const QString& archived, const QString& uuid,
                                const QString& host, const QString& topic) -> QString {
        // Negative widths align to the left and positive ones to the right. They are minimum
        // widths: a longer value is not cut but pushes the later columns along. The topic comes
        // last and is not padded, so its length disturbs no other column.
        QString line = QStringLiteral("%1  %2  %3  %4  %5  ")
                           .arg(start, -16)
                           .arg(id, -12)
                           .arg(files, 5)
                           .arg(bytes, 9)
                           .arg(archived, -10);
        if (options.wide) {
            line += QStringLiteral("%1  %2  ").arg(uuid, -24).arg(host, -24);
        }
        return line + topic;
    };
    if (!options.json) {
        result(row(QStringLiteral("START"), QStringLiteral("MEETING ID"), QStringLiteral("FILES"),
                   QStringLiteral("SIZE"), QStringLiteral("ARCHIVED"), QStringLiteral("UUID"),
                   QStringLiteral("HOST"), QStringLiteral("TOPIC")));
    }
    int shown = 0;
    for (const ZoomMeetingRecord& meeting : std::as_const(meetings)) {
        // Days are those of the user's time zone. A meeting that began at 23:30 UTC on 1 March
        // belongs to 2 March where the clock is an hour ahead.
        const QDate day = meeting.startTime().toLocalTime().date();
        // Both ends are included. A meeting without a valid start is left out as soon as either
        // limit is given, and listed when there is none.
        if ((options.from && (!day.isValid() || day < *options.from)) ||
            (options.to && (!day.isValid() || day > *options.to))) {
            continue;
        }
        // The topic matches on any part, in any case, and the meeting ID on any part; the UUID has
        // to match as a whole.
        if (!needle.isEmpty() && !meeting.topic().contains(needle, Qt::CaseInsensitive) &&
            !meeting.id().contains(needle) && meeting.uuid() != needle) {
            continue;
        }
        if (!hostedBy(meeting, options.host)) {
            continue;
        }
        ++shown;
        qint64 bytes = 0;
        for (const auto& file : meeting.recordingFiles()) {
            // A negative size counts as nothing, so it cannot lower the meeting's sum.
            bytes += std::max<qint64>(0, file.fileSize());
        }
        const Archived state = archivedState(folder, meeting);
        if (options.json) {
            QJsonArray files;
            for (const auto& file : meeting.recordingFiles()) {
                // These fields are written as Zoom gave them, since JSON escapes control
                // characters itself. The table below has no such escaping and passes them through
                // Console::printable.
                files.append(QJsonObject{
                    {QStringLiteral("id"), file.id()},
                    {QStringLiteral("type"), file.recordingType()},
                    {QStringLiteral("family"),
                     typeFamily(file.recordingType(), file.fileExtension())},
                    {QStringLiteral("extension"), file.fileExtension()},
                    {QStringLiteral("size"), double(file.fileSize())},
                    {QStringLiteral("status"), file.isProcessing() ? QStringLiteral("processing")
                                                                   : QStringLiteral("completed")}});
            }
            jsonLine(QJsonObject{{QStringLiteral("start_time"), isoLocal(meeting.startTime())},
                                 {QStringLiteral("processing"), isProcessing(meeting)},
                                 {QStringLiteral("topic"), meeting.topic()},
                                 {QStringLiteral("meeting_id"), meeting.id()},
                                 {QStringLiteral("uuid"), meeting.uuid()},
                                 {QStringLiteral("files"), files},
                                 {QStringLiteral("size"), double(bytes)},
                                 {QStringLiteral("archived"), archivedText(state)}});
        } else {
            // The table has one column for both facts, and processing takes the place of the
            // archived state there. The JSON above keeps them apart, so a recording can be both
            // processing and partly archived.
            result(row(
                meeting.startTime().toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")),
                Console::printable(meeting.id()), QString::number(meeting.recordingFiles().size()),
                size(bytes),
                isProcessing(meeting) ? QStringLiteral("processing") : archivedText(state),
                Console::printable(meeting.uuid()), Console::printable(hostOf(meeting, options)),
                Console::printable(meeting.topic())));
        }
    }
    if (!options.json) {
        result(QStringLiteral("%1 of %2 meetings").arg(shown).arg(meetings.size()));
    }
    co_return Exit::ok;
}

// ---------------------------------------------------------------------------
// backup

namespace {

// One file to fetch, with the meeting it belongs to. Its path identifies it: backup admits each
// path once per run, the database row is looked up by it, and Progress uses it as the key of its
// maps.
struct Item {
    ZoomMeetingRecord meeting;
    ZoomRecordingFile file;
    QString path;
    bool stale = false; // the file on disk is kept aside, then fetched anew
    qint64 onDisk = 0;  // the bytes a resume starts from
};

// What became of a file this run was asked about.
struct Outcome {
    Item item;
    // Can also be "processing", for a file that Zoom does not have ready. The words are compared
    // as text in Progress::finished, fileLine and the summary, and go into the JSON unchanged, so
    // a changed word alters both the counts and the output.
    QString status; // "fetched", "failed", "skipped", "paused"
    QString reason;
};

// "<path>.changed", or "<path>.changed-2" and on when that is taken.
bool keepAside(const QString& path) {
    QString target = path + QStringLiteral(".changed");
    // Numbering starts at 2, as the plain name counts as the first. With .changed and .changed-2
    // both taken, the loop tries n = 2, then n = 3, and stops at .changed-3. Copies kept earlier
    // are thus never replaced.
    for (int n = 2; QFileInfo::exists(target); ++n) {
        target = path + QStringLiteral(".changed-%1").arg(n);
    }
    // QFile::rename fails instead of overwriting an existing target. On failure the file stays
    // where it was and backup drops the item, so the changed content is not overwritten by a new
    // transfer.
    if (!QFile::rename(path, target)) {
        err(QStringLiteral("Cannot move the changed file %1 aside; it is not fetched again.")
                .arg(path));
        return false;
    }
    err(QStringLiteral("%1 differs from the copy fetched before: kept as %2, fetched again.")
            .arg(path, target));
    return true;
}

// Any status not tested here reads as fetched, so callers have to keep others away: backup passes
// only skipped and processing outcomes, and Progress only those that are fetched or failed.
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
        // Starts the speed measurement with the transfers; backup creates this object just before
        // it launches them.
        _rate.start(_clock.nowMs());
    }
    bool live() const { return _live; }

    // The bytes already on disk are noted as the starting point that redraw later subtracts from
    // the row's progress.
    void started(const Item& item) { _running.insert(item.path, item.onDisk); }

    void finished(const Outcome& outcome) {
        const Item& item = outcome.item;
        // What the last redraw saw of this file; 0 if it began and ended between two redraws.
        const qint64 seen = _received.value(item.path);
        // A fetched file counts for at least all it had left, as its last bytes usually arrived
        // after the last redraw. For a 100 MB file resumed at 30 MB and last seen with 50 MB
        // received, this adds 70, not 50. A failed file counts only for what was seen.
        _finishedReceived +=
            outcome.status == u"fetched"
                ? std::max(seen, std::max<qint64>(0, item.file.fileSize() - item.onDisk))
                : seen;
        // Taken out of both maps, since its bytes are now in _finishedReceived; left in, the next
        // redraw would count them a second time.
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

    QCoro::Task<void> redraw() {
        qint64 running = 0;
        QStringList lines;
        const int width = terminalWidth();
        // The only point where this coroutine is suspended. Files may start or finish during the
        // query, so the maps and totals are used only after it, and the rest runs without
        // interruption.
        const QList<Download> rows = co_await _database.runningTransfers();
        for (const Download& row : rows) {
            const auto at = _running.constFind(row.path());
            // The table may hold transfers of other processes, which are not in _running. The same
            // test drops a file that finished while the query ran and is already in the finished
            // total.
            if (at == _running.cend() || row.status() != DownloadStatus::downloading) {
                continue;
            }
            // The row's progress includes the bytes that lay on disk before this run, so they are
            // subtracted: 50 MB of progress from a start at 30 MB is 20 MB received. A transfer
            // that has fallen back below its start counts as 0.
            const qint64 received = std::max<qint64>(0, row.progress() - at.value());
            _received.insert(row.path(), received);
            running += received;
            // Without a terminal only the received bytes are kept up to date, which finished needs
            // for files that fail; no text is built.
            if (!_live) {
                continue;
            }
            // A total that is unknown or 0 shows as 0 percent, which avoids a division by zero.
            const int pct = row.totalSize() > 0 ? int(row.progress() * 100 / row.totalSize()) : 0;
            const QString tail = QStringLiteral(" %1%  %2 / %3")
                                     .arg(pct, 3)
                                     .arg(size(row.progress()), size(row.totalSize()));
            // Two leading blanks and one free column are the 3 taken off. Blanks, padded name and
            // tail then come to width - 1, so the line does not wrap. Names are padded to the same
            // length to keep the figures in a column.
            lines << QStringLiteral("  ") +
                         clip(QFileInfo(row.path()).fileName(), width - int(tail.size()) - 3)
                             .leftJustified(width - int(tail.size()) - 3) +
                         tail;
        }
        const qint64 done = std::min(_totalBytes, _finishedReceived + running);
        // The meter gets the uncapped sum, while the line shows it capped at the total. Sizes that
        // differ from Zoom's listing then distort neither the speed nor the display.
        _rate.add(_clock.nowMs(), _finishedReceived + running);
        if (!_live) {
            co_return;
        }
        const double speed = _rate.bytesPerSecond();
        const qint64 left = speed > 0 ? qint64(double(_totalBytes - done) / speed) : -1;
        lines << clip(QStringLiteral("Total %1 / %2  %3/s  %4 left  %5/%6 files")
                          .arg(size(done), size(_totalBytes), size(qint64(speed)), duration(left))
                          .arg(_finishedFiles)
                          .arg(_totalFiles),
                      width - 1);
        // The whole frame is collected and written in one call, so the terminal is less likely to
        // show a half-erased block.
        QByteArray text;
        if (!_drawn.isEmpty()) {
            // Up over what was drawn, as many rows as it takes now: a
            // terminal made narrower since has wrapped its lines.
            text += "\x1b[" + QByteArray::number(terminalRows(_drawn, width)) + "A\r";
        }
        // Erases from the cursor to the end of the screen, not just the lines about to be
        // rewritten: the block gets shorter when a running file finishes, and its old last lines
        // would remain.
        text += "\x1b[J";
        // Finished files are written first, where the block stood, and the block is drawn again
        // below them. They are not recorded in _drawn, so the next redraw leaves them alone and
        // they scroll up like ordinary output.
        for (const QString& line : std::as_const(_pending)) {
            text += line.toUtf8() + '\n';
        }
        _pending.clear();
        // The line end after the last line leaves the cursor on the row below the block, so moving
        // up by the block's number of rows lands on its first line.
        text += lines.join(QLatin1Char('\n')).toUtf8() + '\n';
        std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
        std::fflush(stdout);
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
    qint64 _finishedReceived = 0;
    int _finishedFiles = 0;
    QList<int> _drawn; // the lengths of the lines drawn last
    QStringList _pending;
    QHash<QString, qint64> _running;  // path: bytes on disk at the start
    QHash<QString, qint64> _received; // path: bytes received so far
};

// backup starts one of these for each item and does not await it; each counts itself off left when
// it is done, and that counter is what backup waits for. The result is read from the file's
// database row after the download returns, since that row tells completed, failed and paused
// apart. The item is taken by value, as the coroutine outlives the loop step that started it.
QCoro::Task<void> runItem(Services& services, Item item, Progress& progress,
                          QList<Outcome>& outcomes, int& left) {
    // Comes before the download, because redraw ignores rows whose path has not been announced.
    progress.started(item);
    co_await services.downloads().downloadRecording(
        item.meeting.id(), item.file.id(), item.path, item.file.fileSize(), item.meeting.uuid(),
        {item.meeting.topic(), RecordingFileTypeHelper::label(item.file.recordingType())});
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
        outcome.status = QStringLiteral("failed");
        outcome.reason = QStringLiteral("left %1 in the desktop app").arg(row->status());
    }
    // After a stop no more results are reported; a transfer that was cut short, its row still
    // active, would otherwise be listed as failed because another process holds it.
    if (!stopRequested) {
        progress.finished(outcome);
        outcomes << outcome;
    }
    --left;
}

// A folder that has not been made has no volume of its own to ask, so /mnt/disk/zoom is measured
// at /mnt/disk before the first backup. The result is -1 when the volume cannot be read, which
// backup treats as unknown and not as full.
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

} // namespace

QCoro::Task<int> backup(Services& services, BackupOptions options) {
    if (options.json && !options.dryRun) {
        // Standard output carries the one result object alone.
        Console::setQuiet(true);
    }
    // The choice must be stated, so a bare command does not start fetching a whole account. This
    // and the types are checked before any request is made.
    if (!options.all && options.meetings.isEmpty() && !options.since) {
        err(QStringLiteral("Say what to back up: --all, --meeting UUID... or --since DATE."));
        co_return Exit::badUse;
    }
    // The option may be repeated, and each value may hold several names: "video, Audio" adds video
    // and audio. An empty set means no filter, and files of each family are fetched.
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
    // A folder given on the command line becomes the stored one only if none was configured
    // before, and never in a dry run. Once one is configured, a given folder holds for this run
    // alone.
    if (!options.folder.isEmpty() && !options.dryRun &&
        !co_await services.credentials().hasConfiguredDownloadDirectory()) {
        co_await services.credentials().saveDownloadDirectory(folder);
        err(QStringLiteral("Archive folder set to %1 (the desktop app uses it too).").arg(folder));
    }

    int failure = Exit::listing;
    const auto listed = co_await listOrSay(services, failure, {}, options.fullRefresh);
    if (!listed) {
        co_return failure;
    }
    const QList<ZoomMeetingRecord>& meetings = *listed;
    const QSet<QString> wanted(options.meetings.cbegin(), options.meetings.cend());
    QSet<QString> found;
    // The database rows by path, read once here, so that judging each file below takes a lookup
    // and not a query of its own.
    QHash<QString, Download> rows;
    for (const Download& row : co_await services.database().allDownloads()) {
        rows.insert(row.path(), row);
    }

    QList<Item> items;
    QList<Outcome> outcomes; // skipped and paused files, then each file fetched or failed
    QList<ZoomMeetingRecord> processing; // recordings Zoom is still making
    int skipped = 0;
    qint64 skippedBytes = 0;
    int pausedKept = 0;
    qint64 bytes = 0;
    QSet<QString> paths;
    for (const ZoomMeetingRecord& meeting : std::as_const(meetings)) {
        // A name may be a UUID, which picks one recording, or a meeting ID, which picks each
        // instance of a recurring meeting. The name is noted in found before the date and host
        // filters, so a meeting that exists but is filtered out is not reported as unknown.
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
            // The day itself is included and is counted in local time, as in list. A meeting
            // without a valid start cannot be shown to be recent enough and is left out.
            if (!day.isValid() || day < *options.since) {
                continue;
            }
        }
        if (!hostedBy(meeting, options.host)) {
            continue;
        }
        // Noted before the type filter, so a recording in progress is mentioned at the end even if
        // none of its files is of a wanted type.
        if (isProcessing(meeting)) {
            processing << meeting;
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
            // Two files that map to one path would be written over each other by parallel
            // transfers. The first one listed takes the path and later ones are left out.
            if (paths.contains(path)) {
                continue;
            }
            paths.insert(path);
            if (file.isProcessing()) {
                // Not ready at Zoom: a later run fetches it.
                outcomes << Outcome{Item{meeting, file, path}, QStringLiteral("processing"),
                                    QStringLiteral("still processing at Zoom")};
                continue;
            }
            // Done before: completed, present, with the recorded size.
            const auto row = rows.constFind(path);
            // A file on disk is not enough: the database must say that its transfer was completed.
            // This keeps a partial file, or one put there by other means, from passing as
            // archived.
            if (row != rows.cend() && row->status() == DownloadStatus::completed) {
                const QFileInfo info(path);
                // Sizes only; the content is not read here, which keeps a run over a large archive
                // quick, and verify does that check. Zoom's size is compared only where it is
                // known, that is above 0.
                if (info.isFile() && info.size() == row->totalSize() &&
                    (file.fileSize() <= 0 || info.size() == file.fileSize())) {
                    ++skipped;
                    skippedBytes += info.size();
                    outcomes << Outcome{Item{meeting, file, path}, QStringLiteral("skipped"), {}};
                    continue;
                }
            }
            // Paused by the user (in the desktop app): left as it is unless
            // this run was asked to resume paused files.
            const bool paused = row != rows.cend() && row->status() == DownloadStatus::paused;
            if (paused && !options.resumePaused) {
                ++pausedKept;
                outcomes << Outcome{Item{meeting, file, path}, QStringLiteral("paused"),
                                    QStringLiteral("paused in the desktop app")};
                continue;
            }
            // A file that was finished before but differs now, or is longer
            // than Zoom's, cannot be resumed: it is kept aside and fetched anew.
            const QFileInfo info(path);
            // A completed row gets this far only when the test above failed, so any regular file
            // at its path no longer matches. For a file completed at 100 bytes and now 90, nothing
            // may be appended, and it is set aside. A file that is gone is simply fetched again.
            const bool stale =
                info.isFile() &&
                ((row != rows.cend() && row->status() == DownloadStatus::completed) ||
                 (file.fileSize() > 0 && info.size() > file.fileSize()));
            // Only an unfinished row vouches for the bytes on disk. With 30 MB there of Zoom's 100
            // MB, onDisk is 30 MB and 70 MB are added to the bytes to fetch; without such a row,
            // or when the file is stale, the full 100 MB are added.
            const qint64 onDisk = row != rows.cend() && (isActiveStatus(row->status()) || paused) &&
                                          !stale && info.isFile()
                                      ? std::min(info.size(), std::max<qint64>(0, file.fileSize()))
                                      : 0;
            bytes += std::max<qint64>(0, file.fileSize() - onDisk);
            items.append(Item{meeting, file, path, stale, onDisk});
        }
    }
    // A meeting asked for by name that the account does not have is a
    // mistake in the command: nothing is fetched, not even the others.
    QStringList unknown;
    // Compared with the names that matched, in the order given; a name repeated on the command
    // line is reported once.
    for (const QString& id : std::as_const(options.meetings)) {
        if (!found.contains(id) && !unknown.contains(id)) {
            unknown << id;
        }
    }
    if (!unknown.isEmpty()) {
        for (const QString& id : std::as_const(unknown)) {
            err(QStringLiteral("No recorded meeting %1 in the account (as meeting ID or UUID).")
                    .arg(Console::printable(id)));
        }
        err(QStringLiteral("Nothing was fetched. \"stowline list --wide\" shows each recording's "
                           "meeting ID and UUID."));
        co_return Exit::badUse;
    }

    if (pausedKept > 0 && !options.json) {
        out(QStringLiteral("%1 paused files left as they are (--resume-paused resumes them).")
                .arg(pausedKept));
    }
    const qint64 free = freeSpace(folder);
    // Unknown free space counts as enough, so a volume that cannot be measured does not block the
    // backup.
    const bool fits = free < 0 || bytes <= free;
    // Ends before the folder is created, the lock taken or a file moved aside. It returns Exit::ok
    // even if the files do not fit; the fits field or the last line tells that.
    if (options.dryRun) {
        if (options.json) {
            for (const Item& item : std::as_const(items)) {
                jsonLine(QJsonObject{{QStringLiteral("path"), item.path},
                                     {QStringLiteral("meeting_uuid"), item.meeting.uuid()},
                                     {QStringLiteral("file_id"), item.file.id()},
                                     {QStringLiteral("size"), double(item.file.fileSize())}});
            }
            // The totals come last, after one object per file, and are recognised by their fits
            // field. A free value of -1 means that the space is unknown.
            jsonLine(QJsonObject{{QStringLiteral("files"), int(items.size())},
                                 {QStringLiteral("bytes"), double(bytes)},
                                 {QStringLiteral("skipped"), skipped},
                                 {QStringLiteral("paused"), pausedKept},
                                 {QStringLiteral("free"), double(free)},
                                 {QStringLiteral("fits"), fits}});
        } else {
            for (const Item& item : std::as_const(items)) {
                result(QStringLiteral("would fetch %1 (%2)")
                           .arg(item.path, size(item.file.fileSize())));
            }
            result(QStringLiteral("%1 files to fetch, %2; %3 already archived (%4).")
                       .arg(items.size())
                       .arg(size(bytes))
                       .arg(skipped)
                       .arg(size(skippedBytes)));
            result(free < 0 ? QStringLiteral("Free space on the volume of %1: unknown.").arg(folder)
                            : QStringLiteral("Free space on the volume of %1: %2; %3.")
                                  .arg(folder, size(free),
                                       fits ? QStringLiteral("it fits")
                                            : QStringLiteral("it does NOT fit")));
        }
        co_return Exit::ok;
    }
    // Redrawing in place needs a terminal that nobody else's output is meant for: with JSON the
    // stream carries the result object, and with --quiet there is no progress at all.
    const bool live = ::isatty(STDOUT_FILENO) && !Console::quiet() && !options.json;
    if (!live && !options.json) {
        // A log tells what became of every file, the ones left alone too.
        for (const Outcome& o : std::as_const(outcomes)) {
            if (o.status == u"skipped" || o.status == u"processing") {
                out(fileLine(o));
            }
        }
    }
    // Used when there is nothing to fetch and at the normal end; the other returns print no
    // summary. Fetched and failed files are counted from the outcomes, while skipped and paused
    // counts come from the selection above.
    const auto summary = [&](const QList<Outcome>& all) {
        int fetched = 0;
        int failed = 0;
        qint64 fetchedBytes = 0;
        for (const Outcome& o : all) {
            if (o.status == u"fetched") {
                ++fetched;
                // Counts whole files, not what travelled: a 100 MB file resumed at 30 MB adds 100
                // MB here, although Progress counted only 70.
                fetchedBytes += std::max<qint64>(0, o.item.file.fileSize());
            } else if (o.status == u"failed") {
                ++failed;
            }
        }
        int processingFiles = 0;
        for (const Outcome& o : all) {
            processingFiles += o.status == u"processing" ? 1 : 0;
        }
        if (!processing.isEmpty() && !options.json) {
            QStringList named;
            for (const ZoomMeetingRecord& m : std::as_const(processing)) {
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
        if (options.json) {
            QJsonArray files;
            for (const Outcome& o : all) {
                files.append(fileJson(o));
            }
            QJsonArray stillProcessing;
            for (const ZoomMeetingRecord& m : std::as_const(processing)) {
                stillProcessing.append(QJsonObject{
                    {QStringLiteral("id"), m.id()},
                    {QStringLiteral("uuid"), m.uuid()},
                    {QStringLiteral("start_time"),
                     m.startTime().isValid() ? QJsonValue(isoLocal(m.startTime())) : QJsonValue()},
                    {QStringLiteral("topic"), m.topic()}});
            }
            jsonLine(
                QJsonObject{{QStringLiteral("archive_folder"), folder},
                            {QStringLiteral("files"), files},
                            {QStringLiteral("totals"),
                             QJsonObject{{QStringLiteral("fetched"), fetched},
                                         {QStringLiteral("fetched_bytes"), double(fetchedBytes)},
                                         {QStringLiteral("skipped"), skipped},
                                         {QStringLiteral("failed"), failed},
                                         {QStringLiteral("paused"), pausedKept},
                                         {QStringLiteral("processing"), processingFiles}}},
                            {QStringLiteral("processing_meetings"), stillProcessing}});
        } else {
            result(QStringLiteral("%1 fetched (%2), %3 skipped, %4 failed")
                       .arg(fetched)
                       .arg(size(fetchedBytes))
                       .arg(skipped)
                       .arg(failed));
        }
    };
    // Returns before the space check and the lock, so a run with nothing to do succeeds even while
    // another process is using the archive.
    if (items.isEmpty()) {
        out(QStringLiteral("Nothing new to fetch; %1 files already archived.").arg(skipped));
        summary(outcomes);
        co_return Exit::ok;
    }
    if (!fits) {
        err(QStringLiteral("Not enough free space in %1: %2 to fetch, %3 free.")
                .arg(folder, size(bytes), size(free)));
        co_return Exit::failed;
    }
    // Has to come before the lock, whose file lies in this folder. mkpath also succeeds when the
    // folder already exists.
    if (!QDir().mkpath(folder)) {
        err(QStringLiteral("Cannot create the archive folder %1.").arg(folder));
        co_return Exit::failed;
    }
    // Held to the end; this run's transfers share it.
    const ArchiveLock::Attempt lock = ArchiveLock::acquire(folder);
    if (!lock.lock) {
        // A holder is named when another process has the lock; without one, the lock failed for
        // another reason and its own error text is shown.
        err(lock.holder.isEmpty() ? lock.error : ArchiveLock::busyMessage(folder, lock.holder));
        co_return Exit::failed;
    }
    // Set before the first transfer is started, so that it applies to the whole run.
    services.setParallelOverride(options.jobs);

    out(QStringLiteral("Fetching %1 files (%2) into %3; %4 already archived.")
            .arg(items.size())
            .arg(size(bytes))
            .arg(folder)
            .arg(skipped));
    // Done only now that the lock is held, so no other backup of this archive is writing these
    // files. The loop goes backwards because removeAt shifts the later items, which have then
    // already been visited.
    for (qsizetype i = items.size() - 1; i >= 0; --i) {
        if (items[i].stale && !keepAside(items[i].path)) {
            items.removeAt(i);
        }
    }
    Progress progress(services.database(), services.clock(), bytes, int(items.size()), live);
    // Set to the full count before any item starts: an item may finish without ever being
    // suspended, and would otherwise count down from a number not yet complete.
    int left = int(items.size());
    // Each call runs until it first has to wait, then returns here, so all the items are under way
    // after this loop. None is awaited singly; the loop below watches left instead.
    for (const Item& item : std::as_const(items)) {
        runItem(services, item, progress, outcomes, left);
    }
    // The sleep gives control back to the event loop, on which the transfers make progress, and
    // also sets how soon a stop is noticed: about a quarter of a second plus one redraw.
    while (left > 0 && !stopRequested) {
        co_await services.clock().sleep(std::chrono::milliseconds(live ? 250 : 200));
        co_await progress.redraw();
    }
    if (stopRequested) {
        out(QStringLiteral("Stopped. Partial files are kept; run the same command again to "
                           "resume them."));
        co_return Exit::interrupted;
    }
    // Lines of files that finished since the last redraw are still waiting in _pending on a
    // terminal; without this call they would never be printed.
    co_await progress.redraw();

    QList<Outcome> failures;
    for (const Outcome& o : std::as_const(outcomes)) {
        if (o.status == u"failed") {
            failures << o;
        }
    }
    // Files finish in an order that depends on the network. Sorting by path gives the same list
    // for the same failures.
    std::sort(failures.begin(), failures.end(),
              [](const Outcome& a, const Outcome& b) { return a.item.path < b.item.path; });
    if (!failures.isEmpty()) {
        err(QStringLiteral("%1 files failed:").arg(failures.size()));
        for (const Outcome& o : std::as_const(failures)) {
            err(QStringLiteral("  %1: %2").arg(o.item.path, Console::printable(o.reason)));
        }
    }
    summary(outcomes);
    co_return failures.isEmpty() ? Exit::ok : Exit::failed;
}

// ---------------------------------------------------------------------------
// audit

namespace {

// A checked file's state in the audit's JSON.
QString fileState(const FileIntegrityResult& f) {
    // The order of these tests decides the word, as each one relies on the earlier ones having
    // failed. The last line is reached only by a file that exists, was read and has a known size,
    // yet is not verified.
    if (f.isVerified()) {
        return QStringLiteral("verified");
    }
    if (!f.exists()) {
        return QStringLiteral("missing");
    }
    // Tied to the wording of the integrity result's message: if that text is changed, changed
    // files fall through to one of the states below.
    if (f.message().startsWith(u"content changed")) {
        return QStringLiteral("changed");
    }
    // No digest at all means that the content could not be read, so nothing can be said about its
    // size or content.
    if (f.md5().isEmpty() && f.sha256().isEmpty()) {
        return QStringLiteral("unreadable");
    }
    if (f.expectedSize() <= 0) {
        return QStringLiteral("size_unknown");
    }
    return QStringLiteral("size_differs");
}

} // namespace

// Reads every archived file of a fresh listing and reports which recordings are kept well enough
// to be deleted in Zoom. It deletes nothing itself. A kept listing is not used here, because the
// advice must rest on what Zoom has now.
QCoro::Task<int> audit(Services& services, AuditOptions options) {
    if (!co_await isSignedIn(services)) {
        err(kNotSignedIn);
        co_return Exit::notSignedIn;
    }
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
        // A recording without files still counts as one, so recordings with 3, 0 and 2 files give
        // an expected 6.
        expectedFiles += std::max<int>(1, int(m.recordingFiles().size()));
        for (const ZoomRecordingFile& f : m.recordingFiles()) {
            expectedBytes += std::max<qint64>(0, f.fileSize());
        }
    }
    // Shared between the report, which adds to it while files are read, and the timer below, which
    // only reads it.
    const auto progress = std::make_shared<AuditProgress>();
    WorkLine line(services.clock(), QStringLiteral("Auditing"), expectedFiles, expectedBytes,
                  !options.json && !Console::quiet() && ::isatty(STDOUT_FILENO));
    QTimer redraw;
    // Ticks arrive while the report is awaited and the event loop runs. The callback refers to
    // line and progress, which are declared before the timer and so are destroyed after it.
    QObject::connect(&redraw, &QTimer::timeout, &redraw,
                     [&]() { line.draw(progress->filesChecked, progress->bytesHashed); });
    redraw.start(250);
    const CleanupAuditReport report = co_await reports.generateReport(folder, meetings, progress);
    redraw.stop();
    line.draw(progress->filesChecked, progress->bytesHashed);
    line.clear();
    // Recordings Zoom is still making are not yet available, not missing:
    // their files (or, with none yet, the recording) are named so.
    QHash<QString, ZoomMeetingRecord> byUuid;
    for (const ZoomMeetingRecord& m : meetings) {
        // Keyed by UUID, because the instances of a recurring meeting share their meeting ID and
        // would replace one another.
        byUuid.insert(m.uuid(), m);
    }
    const auto processingMeeting = [&byUuid](const MeetingIntegrityReport& m) {
        const auto found = byUuid.constFind(m.uuid());
        return found != byUuid.cend() && isProcessing(*found);
    };
    const auto processingFile = [&byUuid](const MeetingIntegrityReport& m,
                                          const FileIntegrityResult& f) {
        // Only a file that is absent can be not yet available. If Zoom lists no files at all for
        // the recording, each absent entry of it counts; otherwise the entry is matched by the
        // name the archive would give the file, as the report has no file IDs to compare.
        const auto found = byUuid.constFind(m.uuid());
        if (found == byUuid.cend() || f.exists() || f.isVerified()) {
            return false;
        }
        if (found->recordingFiles().isEmpty()) {
            return true;
        }
        for (const ZoomRecordingFile& file : found->recordingFiles()) {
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
        // Eligible recordings are left out, so this number is a part of the ineligible count and
        // can be printed beneath it.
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
                // Being held back is the stronger reason: such a recording gets its retention
                // reason even while Zoom is still processing it. The separate not_yet_available
                // field still tells that it is.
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
        // Filled with zeros beforehand so that each state appears in the totals, also when no file
        // is in it. A new word in fileState should be added here too.
        QMap<QString, int> fileTotals{
            {QStringLiteral("verified"), 0},         {QStringLiteral("missing"), 0},
            {QStringLiteral("changed"), 0},          {QStringLiteral("size_differs"), 0},
            {QStringLiteral("size_unknown"), 0},     {QStringLiteral("unreadable"), 0},
            {QStringLiteral("not_yet_available"), 0}};
        for (const MeetingIntegrityReport& m : report.meetings()) {
            (m.isEligible() ? eligible : retained).append(described(m));
            for (const FileIntegrityResult& f : m.files()) {
                // Asked first, as fileState would call the absent file missing and raise a false
                // alarm about a recording that is not finished.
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
        // Each file was counted under exactly one state, so the state totals add up to this
        // number.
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
                   .arg(CleanupReportService::_formatBytes(report.reclaimableBytes())));
        if (!ids.isEmpty()) {
            // There can be fewer IDs than eligible recordings, since instances of a recurring
            // meeting share one: three such instances give 1 ID for 3 meetings. The heading then
            // states both numbers, so the shorter list does not look incomplete.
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
        // Goes to standard error although it is no error, so that standard output holds the report
        // or the JSON object alone.
        err(QStringLiteral("Wrote %1").arg(path));
        return true;
    };
    // write stands before && ok in both lines below, so the second file is written even if the
    // first one failed. One failure is enough to make the exit status Exit::failed.
    bool ok = true;
    if (!options.markdownFile.isEmpty()) {
        ok = write(options.markdownFile, CleanupReportService::toMarkdown(report)) && ok;
    }
    if (!options.csvFile.isEmpty()) {
        ok = write(options.csvFile, CleanupReportService::toCsv(report)) && ok;
    }
    // The status tells whether the audit was made and its files written, not what it found:
    // missing or changed files still give Exit::ok. verify is the command whose status reports
    // damage.
    co_return ok ? Exit::ok : Exit::failed;
}

// ---------------------------------------------------------------------------
// verify

namespace {

QString printableName(const QString& name) {
    return Console::printable(name);
}

struct Check {
    QString path;
    qint64 size = 0; // on disk when listed (for the progress only)
    // Either digest may be empty when only the other was recorded; checkOne then compares just the
    // one it has.
    QString md5;
    QString sha256;
    QString folder; // the meeting folder
    QString name;   // the file's name in it (a list may name one below it)
};
struct Finding {
    QString path;
    // False covers content that differs as well as a file that is there but cannot be read; verify
    // reports both as changed.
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
        // The two lists are read separately and their names merged below, so a file named in only
        // one of them is still checked, with the other digest left empty.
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
            // Paths are cleaned here and in the test below, so that different spellings of one
            // path are recognised as the same file and it is not checked twice.
            listed.insert(QDir::cleanPath(path));
            checks.append(Check{path, QFileInfo(path).size(), md5.value(file), sha.value(file),
                                meetingFolder, file});
        }
    }
    for (const Download& row : rows) {
        // Rows fill the gaps the lists leave. The slash appended to the folder keeps out its
        // neighbours: for /data/zoom, a file in /data/zoom2 would otherwise pass the test.
        if (row.status() == DownloadStatus::completed &&
            (!row.md5().isEmpty() || !row.sha256().isEmpty()) &&
            !listed.contains(QDir::cleanPath(row.path())) &&
            QDir::cleanPath(row.path()).startsWith(QDir::cleanPath(folder) + QLatin1Char('/'))) {
            const QFileInfo info(row.path());
            checks.append(Check{row.path(), info.size(), row.md5(), row.sha256(),
                                info.absolutePath(), info.fileName()});
        }
    }
    // The names come out of a hash set in no fixed order; sorting makes the findings appear in the
    // same order on each run.
    std::sort(checks.begin(), checks.end(),
              [](const Check& a, const Check& b) { return a.path < b.path; });
    return checks;
}

// Runs on the I/O pool and touches only its arguments and the disk. No value means that the file
// matches. Each problem becomes a Finding, so one unreadable file does not end the whole check.
std::optional<Finding> checkOne(const Check& check, AuditProgress* progress) {
    // The file is read as the backup wrote it: never through a link, and
    // never a FIFO or device put in its place.
    QStringList below = check.name.split(QLatin1Char('/'));
    // For a listed name of parts/a.mp4, below keeps parts and name is a.mp4. The folders in
    // between are thus handed to GuardedFolder one by one, not as part of a path.
    const QString name = below.takeLast();
    std::unique_ptr<QFile> opened;
    try {
        const auto folder = platform::GuardedFolder::open(check.folder, below);
        if (folder.entry(name).kind == platform::GuardedFolder::Kind::missing) {
            return Finding{check.path, true};
        }
        opened = folder.openForRead(name);
    } catch (const platform::PlatformError&) {
        // The folder or the file could not be opened. If the file's own folder is gone, the file
        // is missing; otherwise something is there that cannot be read as a plain file, which
        // counts as changed.
        return Finding{check.path, !QFileInfo(check.path).absoluteDir().exists()};
    }
    const StreamDigest digest = digestStream(*opened, 1 << 20, progress);
    if (!digest.ok) {
        return Finding{check.path, false};
    }
    // Each digest that was recorded must match; an empty one is passed over. collectChecks yields
    // entries with at least one. The recorded value is lower-cased, as a list may hold upper-case
    // hex.
    const bool matches = (check.sha256.isEmpty() || digest.sha256 == check.sha256.toLower()) &&
                         (check.md5.isEmpty() || digest.md5 == check.md5.toLower());
    if (matches) {
        return std::nullopt;
    }
    return Finding{check.path, false};
}

} // namespace

// Needs neither a sign-in nor the network: it compares the files with the digests recorded when
// they were fetched. It tells whether the archive is still intact, not whether it is complete;
// audit compares it with Zoom.
QCoro::Task<int> verify(Services& services, bool json) {
    const QString folder = co_await archiveFolder(services, QString());
    const QList<Download> rows = co_await services.database().allDownloads();
    // The listing of folders and lists blocks, so it runs off the main thread. The folder and rows
    // are captured by value, which leaves the worker nothing shared with this coroutine.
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
    const auto progress = std::make_shared<AuditProgress>();
    WorkLine line(services.clock(), QStringLiteral("Verifying"), int(checks.size()), totalBytes,
                  !json && !Console::quiet() && ::isatty(STDOUT_FILENO));
    int done = 0;
    QTimer redraw;
    // Fires on this coroutine's own thread while a file is being read elsewhere, so done is never
    // read and changed at the same time.
    QObject::connect(&redraw, &QTimer::timeout, &redraw,
                     [&]() { line.draw(done, progress->bytesHashed); });
    redraw.start(250);
    for (const Check& check : checks) {
        // Looked at between files, so a stop waits for the file being read. It returns without a
        // summary, and with JSON prints nothing, so a partial check cannot be taken for a full
        // one.
        if (stopRequested) {
            line.clear();
            co_return Exit::interrupted;
        }
        // One file at a time, which keeps the disk reading in sequence and the findings in the
        // sorted order. The check is copied and progress shared, so the worker depends on no local
        // of this frame.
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
        // The ok count is what remains: 10 checked with 2 changed and 1 missing leaves 7. All of
        // it is printed as a single object at the end.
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
    // Any finding makes the command fail, so a scheduled job notices damage by the exit status
    // alone. Nothing to check counts as success.
    co_return changed + missing == 0 ? Exit::ok : Exit::failed;
}

} // namespace stowline::cli
