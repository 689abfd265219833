// stowline schedule: a nightly "stowline backup --all" as a systemd user
// timer (shown, set or removed without the services).
#include "schedule.h"
#include "command_support.h"
#include "commands/commands.h"

#include "console.h"

#include <CLI/CLI.hpp>

#include <QCoreApplication>

namespace stowline::cli {
namespace {

// Turns one command line into a call on Schedule: show, disable or enableDaily. The parser settles
// which options may stand together, then runAlone picks the case and checks the values; a bad one
// ends it with Exit::badUse before enableDaily is reached. What passes is written anew as backup
// arguments, so the schedule gets normalised text, not the typed one. run leaves the services
// alone and hands back runAlone's result.
class ScheduleCommand final : public Command {
public:
    ScheduleCommand()
        : Command("schedule", "A nightly \"stowline backup --all\" as a systemd user timer") {}

    std::optional<int> runAlone() override;
    QCoro::Task<int> run(Services&) override { co_return *runAlone(); }

protected:
    void addOptions(CLI::App& command) override {
        auto* daily = command.add_option("--daily", _daily, "Every day at HH:MM");
        auto* off = command.add_flag("--off", _off, "Remove the schedule");
        auto* show = command.add_flag("--show", _show, "Show the schedule in place");
        // An exclusion works both ways in CLI11, so these two lines rule out each pair of --daily,
        // --off and --show.
        daily->excludes(off);
        show->excludes(off)->excludes(daily);
        command
            .add_option("--jobs", _jobs, "With --daily: the backup's files fetched at once (1-8)")
            ->check(CLI::Range(1, 8))
            ->needs(daily);
        command.add_option("--types", _types, "With --daily: only these kinds of file (as backup)")
            ->delimiter(',')
            ->needs(daily);
        command
            .add_option("--since", _since,
                        "With --daily: only meetings from this day on (YYYY-MM-DD)")
            ->needs(daily);
        command
            .add_flag("--force", _force,
                      "With --daily: schedule this program even from a build or temporary folder")
            ->needs(daily);
        // At least one option, where 0 means no upper limit: a bare "schedule" is refused at
        // parsing, and so is a lone --jobs, as it needs --daily.
        command.require_option(1, 0);
    }

private:
    std::string _daily, _since;
    bool _off = false, _show = false, _force = false;
    // 0 means not given: the range check lets in 1 to 8, so a typed 0 is refused before it gets
    // here.
    int _jobs = 0;
    std::vector<std::string> _types;
};

std::optional<int> ScheduleCommand::runAlone() {
    if (_show) {
        return Schedule::show();
    }
    if (_off) {
        return Schedule::disable();
    }
    int hour = 0, minute = 0;
    if (!Schedule::parseTime(QString::fromStdString(_daily), hour, minute)) {
        Console::error(QStringLiteral("--daily: \"%1\" is not a time of day (HH:MM).")
                           .arg(Console::printable(QString::fromStdString(_daily))));
        return Exit::badUse;
    }
    // The backup's own options, checked as the backup checks them.
    QStringList backupOptions;
    if (_jobs > 0) {
        backupOptions << QStringLiteral("--jobs") << QString::number(_jobs);
    }
    if (!_types.empty()) {
        QStringList families;
        for (const auto& type : _types) {
            // Typed as "A, b", the parts are "A" and " b"; they are looked up as "a" and "b" and,
            // if both are known, passed on as "a,b".
            const QString family = QString::fromStdString(type).trimmed().toLower();
            if (!typeFamilies().contains(family)) {
                Console::error(QStringLiteral("Unknown type \"%1\"; the types are: %2.")
                                   .arg(Console::printable(family),
                                        typeFamilies().join(QStringLiteral(", "))));
                return Exit::badUse;
            }
            families << family;
        }
        backupOptions << QStringLiteral("--types") << families.join(QLatin1Char(','));
    }
    if (!_since.empty()) {
        bool ok = true;
        const auto day = parseDay(_since, "--since", ok);
        if (!ok) {
            return Exit::badUse;
        }
        // ok has to be tested before day is dereferenced; the date goes on in the form YYYY-MM-DD.
        backupOptions << QStringLiteral("--since") << day->toString(Qt::ISODate);
    }
    // The running executable's own path is handed over, so no search by name decides which program
    // is meant.
    return Schedule::enableDaily(QCoreApplication::applicationFilePath(), hour, minute,
                                 backupOptions, _force);
}

} // namespace

std::unique_ptr<Command> makeScheduleCommand() {
    return std::make_unique<ScheduleCommand>();
}

} // namespace stowline::cli
