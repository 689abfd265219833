/*
 * Registers each command as a CLI11 subcommand and later tells which one was given. addTo() must
 * run before the command line is parsed, because given() asks the subcommand pointer stored there
 * and answers false without one. A stop request is one flag shared by the whole process:
 * requestStop() raises it, nothing here lowers it, and commands poll it through stopRequested().
 */
#include "command.h"

#include "commands/commands.h"
#include "console.h"

#include <CLI/CLI.hpp>

namespace stowline::cli {

namespace {
bool stopFlag = false;
}

Command::Command(std::string name, std::string description)
    : _name(std::move(name))
    , _description(std::move(description)) {}

Command::~Command() = default;

void Command::addTo(CLI::App& parser) {
    _parser = parser.add_subcommand(_name, _description);
    addOptions(*_parser);
}

bool Command::given() const {
    return _parser != nullptr && _parser->parsed();
}

std::vector<std::unique_ptr<Command>> allCommands() {
    std::vector<std::unique_ptr<Command>> commands;
    commands.push_back(makeSignInCommand());
    commands.push_back(makeSignOutCommand());
    commands.push_back(makeStatusCommand());
    commands.push_back(makeListCommand());
    commands.push_back(makeBackupCommand());
    commands.push_back(makeAuditCommand());
    commands.push_back(makeVerifyCommand());
    commands.push_back(makeScheduleCommand());
    commands.push_back(makeConfigCommand());
    return commands;
}

// `ok` is only ever cleared, so one flag can gather the outcome of several options. After a bad
// date such as 2025-02-30 the result holds an invalid QDate rather than nullopt, so look at `ok`
// first.
std::optional<QDate> parseDay(const std::string& text, const char* option, bool& ok) {
    if (text.empty()) {
        return std::nullopt;
    }
    const QDate day = QDate::fromString(QString::fromStdString(text), Qt::ISODate);
    if (!day.isValid()) {
        Console::error(
            QStringLiteral("%1: \"%2\" is not a date (YYYY-MM-DD).")
                .arg(QLatin1String(option), Console::printable(QString::fromStdString(text))));
        ok = false;
    }
    return day;
}

void requestStop() {
    stopFlag = true;
}

bool stopRequested() {
    return stopFlag;
}

} // namespace stowline::cli
