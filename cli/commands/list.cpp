// stowline list: the account's recorded meetings, as a table or JSON lines.
#include "command_support.h"
#include "commands/commands.h"

#include "cli_services.h"
#include "console.h"

#include <CLI/CLI.hpp>

#include <QJsonArray>

namespace stowline::cli {
namespace {

// The options in the form run uses. CLI11 sets the three flags directly while parsing; the other
// fields are filled by check from the raw texts.
struct ListOptions {
    // Both days are inclusive and in local time; an unset one leaves that end open.
    std::optional<QDate> from;
    std::optional<QDate> to;
    QString user;
    QString search;
    QString host; // the host's address or user ID
    bool json = false;
    bool wide = false;        // also the UUID and the host
    bool fullRefresh = false; // list everything again rather than bring the kept listing up to date
};

class ListCommand final : public Command {
public:
    ListCommand()
        : Command("list", "The account's recorded meetings") {}

    // Has to come before run, which reads only _options. Both dates are parsed before ok is looked
    // at, so a bad --from does not keep --to from being parsed.
    int check() override {
        bool ok = true;
        _options.from = parseDay(_from, "--from", ok);
        _options.to = parseDay(_to, "--to", ok);
        _options.user = QString::fromStdString(_user);
        _options.search = QString::fromStdString(_search);
        _options.host = QString::fromStdString(_host);
        return ok ? Exit::ok : Exit::badUse;
    }
    QCoro::Task<int> run(Services& services) override;

protected:
    void addOptions(CLI::App& command) override {
        command.add_option("--from", _from, "Meetings from this day on (YYYY-MM-DD)");
        command.add_option("--to", _to, "Meetings up to this day (YYYY-MM-DD)");
        command.add_option("--user", _user, "Only this user's recordings (user ID or e-mail)");
        command.add_option("--search", _search, "Topic or meeting ID containing this text");
        command.add_flag("--json", _options.json, "One JSON object per line");
        command.add_flag("--wide", _options.wide, "Also each recording's UUID and host");
        command.add_option("--host", _host, "Only this host's meetings (e-mail or user ID)");
        command.add_flag(
            "--full-refresh", _options.fullRefresh,
            "List everything again (by default the last listing is brought up to date)");
    }

private:
    std::string _from, _to, _user, _search, _host;
    ListOptions _options;
};

// Who hosted a recording: Zoom's e-mail address or id of the host, else
// the user it was listed for.
QString hostOf(const ZoomMeetingRecord& meeting, const ListOptions& options) {
    if (!meeting.hostEmail().isEmpty()) {
        return meeting.hostEmail();
    }
    // Can still be empty, when the record names no host and --user was not given.
    return meeting.hostId().isEmpty() ? options.user : meeting.hostId();
}

QCoro::Task<int> ListCommand::run(Services& services) {
    const ListOptions& options = _options;
    if (!co_await signedInOrSay(services)) {
        co_return Exit::notSignedIn;
    }
    const QString folder = co_await archiveFolder(services, QString());
    // The exit code for a listing that does not come back; listOrSay is handed it too.
    int failure = Exit::listing;
    const auto listed = co_await listOrSay(services, failure, options.user, options.fullRefresh);
    if (!listed) {
        co_return failure;
    }
    const QList<ZoomMeetingRecord>& meetings = *listed;
    // A search of only spaces becomes empty and filters nothing.
    const QString needle = options.search.trimmed();
    // --wide adds what tells one recording from another: the UUID (the
    // instances of a recurring meeting share the meeting ID; --meeting takes
    // either) and the host.
    const auto row = [&options](const QString& start, const QString& id, const QString& files,
                                const QString& bytes, const QString& archived, const QString& uuid,
                                const QString& host, const QString& topic) -> QString {
        // A negative width pads on the right, a positive one on the left, so the numbers line up
        // at their last digit. Longer texts are not cut. The 16 places for the start fit
        // "yyyy-MM-dd HH:mm" exactly, and the topic comes last because its length varies most.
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
    // The headings go through the same row function, which keeps them over their columns. With
    // --json neither they nor the closing count are printed, so each meeting line can be parsed as
    // JSON.
    if (!options.json) {
        result(row(QStringLiteral("START"), QStringLiteral("MEETING ID"), QStringLiteral("FILES"),
                   QStringLiteral("SIZE"), QStringLiteral("ARCHIVED"), QStringLiteral("UUID"),
                   QStringLiteral("HOST"), QStringLiteral("TOPIC")));
    }
    int shown = 0;
    for (const ZoomMeetingRecord& meeting : std::as_const(meetings)) {
        // The day is the local one, as the table shows it. At UTC+1 a meeting that starts at 23:30
        // UTC on 1 March belongs to 2 March, so --from with 2 March keeps it.
        const QDate day = meeting.startTime().toLocalTime().date();
        // A meeting without a valid start time is listed when no day is given, but dropped as soon
        // as either bound is set, since it cannot be placed.
        if ((options.from && (!day.isValid() || day < *options.from)) ||
            (options.to && (!day.isValid() || day > *options.to))) {
            continue;
        }
        // The topic matches in part and in any case, the meeting ID in part, and the UUID only as
        // a whole.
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
            // A negative size counts as zero, so it cannot lower the total: 100, -1 and 50 add up
            // to 150.
            bytes += std::max<qint64>(0, file.fileSize());
        }
        const QString archived = archivedText(folder, meeting);
        if (options.json) {
            QJsonArray files;
            for (const auto& file : meeting.recordingFiles()) {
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
            // The sizes are written as doubles, which hold whole numbers exactly up to 2^53 bytes,
            // about 9 petabytes. processing and archived are separate fields here.
            jsonLine(QJsonObject{{QStringLiteral("start_time"), isoLocal(meeting.startTime())},
                                 {QStringLiteral("processing"), isProcessing(meeting)},
                                 {QStringLiteral("topic"), meeting.topic()},
                                 {QStringLiteral("meeting_id"), meeting.id()},
                                 {QStringLiteral("uuid"), meeting.uuid()},
                                 {QStringLiteral("files"), files},
                                 {QStringLiteral("size"), double(bytes)},
                                 {QStringLiteral("archived"), archived}});
        } else {
            // The table has one column for both states, and processing takes the place of the
            // archived text. Texts that come from the account go through printable before they
            // reach the terminal; the JSON lines carry them as they are.
            result(row(
                meeting.startTime().toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")),
                Console::printable(meeting.id()), QString::number(meeting.recordingFiles().size()),
                size(bytes), isProcessing(meeting) ? QStringLiteral("processing") : archived,
                Console::printable(meeting.uuid()), Console::printable(hostOf(meeting, options)),
                Console::printable(meeting.topic())));
        }
    }
    if (!options.json) {
        // Counts the meetings left after the filters against all those listed, such as "3 of 40
        // meetings".
        result(QStringLiteral("%1 of %2 meetings").arg(shown).arg(meetings.size()));
    }
    // Finding no match is a success too; only a failed sign-in check or listing returns another
    // code from here.
    co_return Exit::ok;
}

} // namespace

// The way for other files to create the command, as the class is local to its file.
std::unique_ptr<Command> makeListCommand() {
    return std::make_unique<ListCommand>();
}

} // namespace stowline::cli
