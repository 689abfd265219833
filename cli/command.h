#pragma once

#include <QCoroTask>
#include <QDate>
#include <QString>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace stowline::cli {

class Services;

// Exit statuses of every command.
namespace Exit {
constexpr int ok = 0;
constexpr int failed = 1;      // some files failed, changed or missing; a run refused
constexpr int badUse = 2;      // wrong options (CLI11 reports its own with this too)
constexpr int notSignedIn = 3; // or the sign-in was refused
constexpr int listing = 4;     // the recordings could not be listed
constexpr int interrupted = 130;
} // namespace Exit

// One command of the command line ("backup", "audit"...): its options, their
// checks, and its work. main() only parses and hands over to the command
// that was given.
class Command {
public:
    Command(std::string name, std::string description);
    virtual ~Command();
    Command(const Command&) = delete;
    Command& operator=(const Command&) = delete;

    const std::string& name() const { return _name; }
    // Adds the command and its options to the parser.
    void addTo(CLI::App& parser);
    // Whether it was the one given on the command line.
    bool given() const;

    // Before anything is written to the log: refuses what must not even be
    // logged (an argument that holds a secret). An exit status refuses.
    virtual std::optional<int> refuseArguments() const { return std::nullopt; }
    // After parsing: turns the options' text into values and says what is
    // wrong (Exit::badUse).
    virtual int check() { return Exit::ok; }
    // Whether Ctrl-C asks it to stop in order; any other command ends at once
    // (it has written nothing that needs finishing).
    virtual bool stopsInOrder() const { return false; }
    // Commands that need no sign-in, store or database run here, without
    // the services; the others return nullopt and run in run().
    virtual std::optional<int> runAlone() { return std::nullopt; }
    virtual QCoro::Task<int> run(Services& services) = 0;

protected:
    virtual void addOptions(CLI::App& command) = 0;
    CLI::App* parser() const { return _parser; }

private:
    std::string _name;
    std::string _description;
    CLI::App* _parser = nullptr;
};

// Every command, in the order the help lists them.
std::vector<std::unique_ptr<Command>> allCommands();

// A day given as YYYY-MM-DD; empty text is none. A date that cannot be read
// is said, naming the option, and clears `ok`.
std::optional<QDate> parseDay(const std::string& text, const char* option, bool& ok);

// Set by the SIGINT handler: a command that stops in order stops at its next
// check.
void requestStop();
bool stopRequested();

} // namespace stowline::cli
