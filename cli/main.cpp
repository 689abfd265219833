// stowline: the command line of Stowline. It signs in, lists, backs up,
// audits and verifies with the desktop app's own services, secure store,
// database and archive folder, without a window. See docs/cli.md.
#include "cli_services.h"
#include "command.h"
#include "console.h"

#include "base/clock.h"
#include "platform/platform_error.h"
#include "stowline/build_info.h"

#include <CLI/CLI.hpp>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <unistd.h>

using namespace stowline;
using namespace stowline::cli;

namespace {

int signalPipe[2] = {-1, -1};

void onSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &byte, 1);
}

// Ctrl-C: a command that can stop in order is told to; any other ends at once
// (it has written nothing that needs finishing).
void watchInterrupts(bool stopsInOrder) {
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        return;
    }
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, qApp, [stopsInOrder]() {
        char byte = 0;
        while (::read(signalPipe[0], &byte, 1) > 0) {
        }
        if (!stopsInOrder) {
            std::fflush(stdout);
            ::_exit(Exit::interrupted);
        }
        requestStop();
    });
}

// Runs the command and ends the event loop with its exit status.
QCoro::Task<void> run(std::function<QCoro::Task<int>()> command, int& exitCode) {
    try {
        exitCode = co_await command();
    } catch (const platform::KeyMissingError& e) {
        // The keyring answers without the store's key: another (or a new)
        // keyring. The store waits for the right one, or a new sign-in.
        QString reason = e.message();
        reason.remove(QStringLiteral("; Stowline will try again"));
        Console::error(QStringLiteral("The stored sign-in cannot be read now. %1.\nRun the command "
                                      "where the desktop keyring that holds the key is open, or "
                                      "run \"stowline sign-in\" to start again with a new key "
                                      "(the old store is then kept aside, not deleted).")
                           .arg(reason));
        exitCode = Exit::notSignedIn;
    } catch (const platform::KeyUnavailableError& e) {
        // The stored sign-in is sealed under the keyring's key: nothing is
        // wrong with it, it cannot be read now.
        QString reason = e.message();
        reason.remove(QStringLiteral("; Stowline will try again"));
        Console::error(QStringLiteral("The stored sign-in cannot be read now. %1.\nUnlock the "
                                      "desktop keyring (or start its secret service) and run the "
                                      "command again; STOWLINE_KEYRING_WAIT sets how many seconds "
                                      "to wait for it.")
                           .arg(reason));
        exitCode = Exit::notSignedIn;
    } catch (const std::exception& e) {
        Console::error(QString::fromUtf8(e.what()));
        exitCode = Exit::failed;
    }
    QCoreApplication::exit(exitCode);
}

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

bool verboseLog = false;

// The services' own log: their debug lines (each retry, each refused file)
// are for --verbose; warnings stay, marked as the program's.
void logMessage(QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (!verboseLog && (type == QtDebugMsg || type == QtInfoMsg)) {
        return;
    }
    const bool debug = type == QtDebugMsg || type == QtInfoMsg;
    Console::error(debug ? text : QStringLiteral("warning: ") + text);
    if (type == QtFatalMsg) {
        std::abort();
    }
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("stowline"));
    QCoreApplication::setOrganizationName(QStringLiteral("stowline"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(build::versionNumber()));

    CLI::App app{"Stowline archives a Zoom account's cloud recordings locally.", "stowline"};
    app.require_subcommand(1);
    app.set_help_all_flag("--help-all", "Every command's help");
    app.set_version_flag("-V,--version", std::string("stowline ") + build::versionLine(),
                         "The version and the build's commit");
    app.add_flag("-v,--verbose", verboseLog, "Also log each step (retries, skipped files)");
    bool quiet = false;
    std::string logFile;
    app.add_flag("-q,--quiet", quiet, "Only failures and the summary");
    app.add_option("--log", logFile,
                   "Also append every line, with its time, to this file (made private)");
    // The options above may also follow the command: "stowline backup --all --quiet".
    app.fallthrough();

    std::vector<std::unique_ptr<Command>> commands = allCommands();
    for (const auto& command : commands) {
        command->addTo(app);
    }

    // Every message on standard error starts with "stowline: ", CLI11's too;
    // a command it does not know is named, with the ones it does.
    QStringList names;
    for (const auto& command : commands) {
        names << q(command->name());
    }
    const QString commandList =
        QStringLiteral("The commands: %1.").arg(names.join(QStringLiteral(", ")));
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "--log") {
            ++i; // its value
            continue;
        }
        if (word.empty() || word.front() == '-') {
            continue;
        }
        if (!names.contains(q(word))) {
            Console::error(QStringLiteral("Unknown command: %1\n%2\nRun \"stowline --help\" "
                                          "for what each does.")
                               .arg(Console::printable(q(word)), commandList));
            return Exit::badUse;
        }
        break;
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == 0) {
            return app.exit(e); // --help, --version
        }
        const bool noCommand = app.get_subcommands().empty() && app.remaining().empty() &&
                               QString::fromUtf8(e.what()).contains(QStringLiteral("subcommand"));
        Console::error(noCommand ? QStringLiteral("No command given.\n%1").arg(commandList)
                                 : Console::printable(QString::fromUtf8(e.what())));
        Console::error(QStringLiteral("Run \"stowline --help\" (or \"stowline COMMAND --help\") "
                                      "for the commands and their options."));
        return Exit::badUse;
    }
    Command* given = nullptr;
    for (const auto& command : commands) {
        if (command->given()) {
            given = command.get();
        }
    }
    if (given == nullptr) {
        return Exit::badUse; // CLI11 requires one
    }
    // Before anything is logged: the arguments are written to the log.
    if (const auto refused = given->refuseArguments()) {
        return *refused;
    }
    qInstallMessageHandler(logMessage);
    Console::setQuiet(quiet);
    if (!logFile.empty()) {
        if (const auto failure = Console::openLog(q(logFile), Clock::system())) {
            Console::error(*failure);
            return Exit::failed;
        }
        Console::logOnly(QStringLiteral("stowline %1: %2")
                             .arg(QString::fromLatin1(build::versionNumber()),
                                  QCoreApplication::arguments().mid(1).join(QLatin1Char(' '))));
    }

    // Commands without the services.
    if (const auto done = given->runAlone()) {
        return *done;
    }
    if (const int refused = given->check(); refused != Exit::ok) {
        return refused;
    }

    watchInterrupts(given->stopsInOrder());
    Services services;
    int exitCode = Exit::ok;
    std::function<QCoro::Task<int>()> command = [&]() { return given->run(services); };
    QTimer::singleShot(0, &application, [&]() { run(std::move(command), exitCode); });
    application.exec();
    std::fflush(stdout);
    std::fflush(stderr);
    if (exitCode == Exit::interrupted) {
        // Transfers still under way stay as they are: their rows resume.
        ::_exit(exitCode);
    }
    return exitCode;
}
