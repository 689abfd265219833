/*
 * Gives the commands their common ground: output helpers, the sign-in check, the archive folder,
 * the account's listing, and the wording and classing of recordings. A command that needs the
 * account first asks signedInOrSay(), then listOrSay(), which prints its own errors and hands back
 * an exit status, so the caller only has to return it. Two redrawn terminal lines live here: a
 * private one on standard error for listings, and WorkLine on standard output for long work.
 * Either must be cleared before other text is printed, or that text lands on the same row.
 */
#include "command_support.h"

#include "cli_services.h"
#include "console.h"
#include "listing_notice.h"

#include "account/secure_credential_manager.h"
#include "base/byte_size.h"
#include "base/clock.h"
#include "catalogue/archived_file.h"
#include "catalogue/zoom_api_layer.h"
#include "shell/kept_listing.h"

#include <QDir>
#include <QJsonDocument>
#include <QScopeGuard>

#include <algorithm>
#include <cstdio>
#include <sys/ioctl.h>
#include <unistd.h>

namespace stowline::cli {

void out(const QString& text) {
    Console::info(text);
}
void result(const QString& text) {
    Console::result(text);
}
void err(const QString& text) {
    Console::error(text);
}
void jsonLine(const QJsonObject& object) {
    Console::data(QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)));
}
QString size(qint64 bytes) {
    return formatByteSize(bytes, 1);
}

QCoro::Task<bool> isSignedIn(Services& services) {
    const auto tokens = co_await services.credentials().getZoomTokens();
    co_return tokens.has_value();
}

QCoro::Task<bool> signedInOrSay(Services& services) {
    if (co_await isSignedIn(services)) {
        co_return true;
    }
    err(QStringLiteral(
        "Not signed in. Run \"stowline sign-in\" first (see stowline sign-in --help)."));
    co_return false;
}

namespace {

// How far a listing is, on one line of standard error redrawn in place; only
// when it is a terminal (a pipe or a log gets nothing).
class ListingLine {
public:
    ListingLine()
        : _tty(::isatty(STDERR_FILENO)) {}
    ~ListingLine() { clear(); }
    ListingLine(const ListingLine&) = delete;
    ListingLine& operator=(const ListingLine&) = delete;

    // Without a terminal the sink is empty and _shown stays empty too, so clear() writes nothing
    // either. The returned function captures `this`: the line must outlive the listing that calls
    // it.
    ZoomApiLayer::ProgressSink sink() {
        if (!_tty) {
            return {};
        }
        return [this](const ZoomApiLayer::ListingProgress& progress) {
            const QByteArray text = ZoomApiLayer::progressText(progress).toUtf8();
            // Progress that reads the same as what is on the screen is not written again.
            if (text != _shown) {
                _shown = text;
                std::fprintf(stderr, "\r\033[K%s", text.constData());
                std::fflush(stderr);
            }
        };
    }
    void clear() {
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

} // namespace

QCoro::Task<QString> archiveFolder(Services& services, QString given) {
    if (!given.isEmpty()) {
        // A relative path is resolved against the working directory and then tidied: "a/../b" run
        // from /home/x becomes /home/x/b.
        co_return QDir::cleanPath(QDir(given).absolutePath());
    }
    const QString stored = co_await services.credentials().getDownloadDirectory();
    co_return stored;
}

namespace {
// Zoom's code for a user the account does not have.
constexpr int kZoomNoSuchUser = 1001;
} // namespace

QCoro::Task<std::optional<QList<ZoomMeetingRecord>>> listOrSay(Services& services, int& failure,
                                                               QString user, bool full) {
    // Set before anything can fail, so each path that returns nothing leaves a usable exit status;
    // only the unknown-user case below changes it.
    failure = Exit::listing;
    // Retries said on a terminal once the listing has waited a while (and
    // always in the log).
    RetryNotice notice(services.clock());
    const bool tty = ::isatty(STDERR_FILENO);
    ListingLine line;
    // The handler refers to locals of this coroutine, while the Zoom layer outlives it.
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
    // Takes the handler off again on success and on failure alike. Being declared after `notice`
    // and `line`, the guard is destroyed before them, so the handler is gone while what it refers
    // to still exists.
    const auto quiet = qScopeGuard([&services] { services.zoom().setOnRetry({}); });
    try {
        // `full` and the progress sink apply to the account's listing only; one user's is fetched
        // without either and bypasses the database.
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
        // A body that is not a JSON object parses to an empty one, whose code reads as 0, so such
        // an answer falls through to the general message.
        const QJsonObject answer = QJsonDocument::fromJson(e.body()).object();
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

bool hostedBy(const ZoomMeetingRecord& meeting, const QString& host) {
    // An empty host matches every meeting. Addresses are compared without regard to case, user IDs
    // exactly.
    return host.isEmpty() || meeting.hostEmail().compare(host, Qt::CaseInsensitive) == 0 ||
           meeting.hostId() == host;
}

QString isoLocal(const QDateTime& time) {
    return Console::isoWithZone(time);
}

bool isProcessing(const ZoomMeetingRecord& meeting) {
    const auto& files = meeting.recordingFiles();
    return files.isEmpty() ||
           std::any_of(files.cbegin(), files.cend(),
                       [](const ZoomRecordingFile& f) { return f.isProcessing(); });
}

QString namedRecording(const ZoomMeetingRecord& meeting) {
    return QStringLiteral("%1 (%2, UUID %3)")
        .arg(Console::printable(meeting.topic()),
             meeting.startTime().isValid() ? isoLocal(meeting.startTime())
                                           : QStringLiteral("start unknown"),
             Console::printable(meeting.uuid()));
}

QString archivedText(const QString& folder, const ZoomMeetingRecord& meeting) {
    switch (ArchivedFile::meetingExtent(meeting, ArchivedFile::inspectMeeting(folder, meeting))) {
    case ArchivedFile::Extent::all:
        return QStringLiteral("yes");
    case ArchivedFile::Extent::partly:
        return QStringLiteral("partly");
    case ArchivedFile::Extent::none:
        break;
    }
    return QStringLiteral("no");
}

QString clip(const QString& text, int width) {
    // The ellipsis takes one of the places: 12 characters clipped to 10 become 9 and the ellipsis.
    // A width of 1 or less leaves the text whole.
    if (width <= 1 || text.size() <= width) {
        return text;
    }
    return text.left(width - 1) + QChar(0x2026);
}

int terminalWidth() {
    winsize size{};
    // The call fails when standard output is not a terminal; then, and for a reported width of 20
    // columns or less, 100 is assumed.
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 20) {
        return size.ws_col;
    }
    return 100;
}

// Hours appear only from 3600 s on: 125 gives "02:05", 3725 gives "1:02:05".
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

WorkLine::WorkLine(const Clock& clock, QString verb, int files, qint64 bytes, bool live)
    : _clock(clock)
    , _verb(std::move(verb))
    , _files(files)
    , _bytes(bytes)
    , _live(live) {
    // The meter starts with the object, so build the line just before the work begins, or the idle
    // time may count towards the speed.
    _rate.start(_clock.nowMs());
}

void WorkLine::draw(int filesDone, qint64 bytesDone) {
    if (!_live) {
        return;
    }
    _rate.add(_clock.nowMs(), bytesDone);
    const double speed = _rate.bytesPerSecond();
    // With 1,000,000 bytes in all, 400,000 done and 200,000 a second, 3 s are left. While no speed
    // is known, -1 makes duration() show "--:--". More bytes done than expected count as nothing
    // left, not as a negative time.
    const qint64 left =
        speed > 0 ? qint64(double(std::max<qint64>(0, _bytes - bytesDone)) / speed) : -1;
    const QString line = QStringLiteral("%1 %2/%3 files  %4 / %5  %6/s  %7 left")
                             .arg(_verb)
                             .arg(filesDone)
                             .arg(_files)
                             .arg(size(std::min(bytesDone, _bytes)), size(_bytes),
                                  size(qint64(speed)), duration(left));
    // Kept one column short of the terminal's width so that it does not wrap: the carriage return
    // goes back to the start of the current row only, and a wrapped line would leave its upper
    // part behind at each redraw.
    const QByteArray text = "\r\x1b[K" + clip(line, terminalWidth() - 1).toUtf8();
    std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
    std::fflush(stdout);
    _drawn = true;
}

void WorkLine::clear() {
    // Does nothing unless a line is showing, so it may be called repeatedly, and on a line that is
    // not live.
    if (_drawn) {
        std::fputs("\r\x1b[K", stdout);
        std::fflush(stdout);
        _drawn = false;
    }
}

QStringList typeFamilies() {
    return {QStringLiteral("video"),    QStringLiteral("audio"), QStringLiteral("transcript"),
            QStringLiteral("captions"), QStringLiteral("chat"),  QStringLiteral("timeline"),
            QStringLiteral("poll"),     QStringLiteral("other")};
}

// The first match wins, so the order of the tests matters. An m4a extension makes even a "view"
// type audio, while the mp4 extension is looked at last and so does not override a type recognised
// earlier: "chat_file" with mp4 is still chat. Types nobody listed end up as "other".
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

} // namespace stowline::cli
