// stowline: the command line of Stowline. It signs in, lists, backs up,
// audits and verifies with the desktop app's own services, secure store,
// database and archive folder, without a window. See docs/cli.md.
#include "cli_commands.h"
#include "cli_services.h"
#include "console.h"
#include "schedule.h"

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

std::optional<QDate> date(const std::string& text, const char* option, bool& ok) {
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

    // sign-in
    auto* signInCmd = app.add_subcommand(
        "sign-in", "Sign in: Server-to-Server (account ID, client ID; the secret from "
                   "STOWLINE_CLIENT_SECRET or standard input), or --browser");
    std::string accountId, clientId, refusedSecret;
    bool browser = false;
    signInCmd->add_option("--account-id", accountId,
                          "Zoom account ID (default: $STOWLINE_ACCOUNT_ID)");
    signInCmd->add_option("--client-id", clientId,
                          "Zoom app's client ID (default: "
                          "$STOWLINE_CLIENT_ID)");
    signInCmd->add_flag("--browser", browser,
                        "Sign in as a Zoom user: print the sign-in address, then paste the code");
    auto* secretOption =
        signInCmd->add_option("--client-secret", refusedSecret,
                              "Not accepted: other users can read arguments. Set "
                              "STOWLINE_CLIENT_SECRET or pipe the secret on standard input");

    auto* signOutCmd = app.add_subcommand("sign-out", "Remove the stored sign-in");

    auto* statusCmd =
        app.add_subcommand("status", "Who is signed in, the archive folder, transfers by status");
    bool statusJson = false;
    statusCmd->add_flag("--json", statusJson, "One JSON object");

    // list
    auto* listCmd = app.add_subcommand("list", "The account's recorded meetings");
    std::string from, to, user, search, listHost;
    bool listJson = false, listFull = false;
    listCmd->add_option("--from", from, "Meetings from this day on (YYYY-MM-DD)");
    listCmd->add_option("--to", to, "Meetings up to this day (YYYY-MM-DD)");
    listCmd->add_option("--user", user, "Only this user's recordings (user ID or e-mail)");
    listCmd->add_option("--search", search, "Topic or meeting ID containing this text");
    listCmd->add_flag("--json", listJson, "One JSON object per line");
    bool listWide = false;
    listCmd->add_flag("--wide", listWide, "Also each recording's UUID and host");
    listCmd->add_option("--host", listHost, "Only this host's meetings (e-mail or user ID)");
    listCmd->add_flag("--full-refresh", listFull,
                      "List everything again (by default the last listing is brought up to date)");

    // backup
    auto* backupCmd = app.add_subcommand("backup", "Fetch recordings into the archive folder");
    bool all = false, dryRun = false, backupJson = false, resumePaused = false;
    std::vector<std::string> meetings, types;
    std::string since, folder, backupHost;
    bool backupFull = false;
    int jobs = 0;
    backupCmd->add_flag("--all", all, "Every recorded meeting");
    backupCmd->add_option("--meeting", meetings, "These meetings (uuid or meeting ID)")
        ->expected(1, -1);
    backupCmd->add_option("--since", since, "Meetings from this day on (YYYY-MM-DD)");
    backupCmd
        ->add_option("--types", types,
                     "Only these kinds of file: video, audio, transcript, captions, chat, "
                     "timeline, poll, other")
        ->delimiter(',');
    backupCmd->add_option("--folder", folder,
                          "Archive folder for this run (saved when none is set yet)");
    backupCmd->add_option("--jobs", jobs, "Files fetched at once (1-8)")->check(CLI::Range(1, 8));
    backupCmd->add_flag("--dry-run", dryRun,
                        "Only say what would be fetched, how much, and whether it fits");
    backupCmd->add_flag("--json", backupJson,
                        "The result as one JSON object (with --dry-run: JSON lines)");
    backupCmd->add_flag("--resume-paused", resumePaused,
                        "Also resume files paused in the desktop app (left as they are without)");
    backupCmd->add_option("--host", backupHost, "Only this host's meetings (e-mail or user ID)");
    backupCmd->add_flag("--full-refresh", backupFull,
                        "List everything again (by default the last listing is brought up to "
                        "date)");

    // audit
    auto* auditCmd = app.add_subcommand(
        "audit", "Check the archive against the account: what is safe to delete in Zoom");
    std::string markdown, csv;
    bool auditJson = false;
    auditCmd->add_option("--md", markdown, "Also write the report as Markdown to this file");
    auditCmd->add_option("--csv", csv, "Also write the report as CSV to this file");
    auditCmd->add_flag("--json", auditJson, "The figures as one JSON object");

    // verify
    auto* verifyCmd = app.add_subcommand(
        "verify", "Check archived files against their MD5SUMS/SHA256SUMS and recorded digests");
    bool verifyJson = false;
    verifyCmd->add_flag("--json", verifyJson, "The result as one JSON object");

    // schedule
    auto* scheduleCmd = app.add_subcommand(
        "schedule", "A nightly \"stowline backup --all\" as a systemd user timer");
    std::string daily, scheduleSince;
    bool off = false, showSchedule = false, force = false;
    int scheduleJobs = 0;
    std::vector<std::string> scheduleTypes;
    auto* dailyOption = scheduleCmd->add_option("--daily", daily, "Every day at HH:MM");
    auto* offOption = scheduleCmd->add_flag("--off", off, "Remove the schedule");
    auto* showOption = scheduleCmd->add_flag("--show", showSchedule, "Show the schedule in place");
    dailyOption->excludes(offOption);
    showOption->excludes(offOption)->excludes(dailyOption);
    scheduleCmd
        ->add_option("--jobs", scheduleJobs,
                     "With --daily: the backup's files fetched at once (1-8)")
        ->check(CLI::Range(1, 8))
        ->needs(dailyOption);
    scheduleCmd
        ->add_option("--types", scheduleTypes, "With --daily: only these kinds of file (as backup)")
        ->delimiter(',')
        ->needs(dailyOption);
    scheduleCmd
        ->add_option("--since", scheduleSince,
                     "With --daily: only meetings from this day on (YYYY-MM-DD)")
        ->needs(dailyOption);
    scheduleCmd
        ->add_flag("--force", force,
                   "With --daily: schedule this program even from a build or temporary folder")
        ->needs(dailyOption);
    scheduleCmd->require_option(1, 0);

    // config
    auto* configCmd = app.add_subcommand(
        "config", "Read or change the settings the desktop app uses too: archive-folder, jobs");
    auto* configGet = configCmd->add_subcommand("get", "Print a setting (every one without KEY)");
    std::string configKey, configValue;
    configGet->add_option("key", configKey, "archive-folder or jobs");
    auto* configSet = configCmd->add_subcommand("set", "Change a setting");
    configSet->add_option("key", configKey, "archive-folder or jobs")->required();
    configSet->add_option("value", configValue, "The new value")->required();
    configCmd->require_subcommand(1);

    // Every message on standard error starts with "stowline: ", CLI11's too;
    // a command it does not know is named, with the ones it does.
    QStringList commands;
    for (const CLI::App* sub : app.get_subcommands({})) {
        commands << QString::fromStdString(sub->get_name());
    }
    const QString commandList =
        QStringLiteral("The commands: %1.").arg(commands.join(QStringLiteral(", ")));
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "--log") {
            ++i; // its value
            continue;
        }
        if (word.empty() || word.front() == '-') {
            continue;
        }
        if (!commands.contains(q(word))) {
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
    // Before anything is logged: the arguments are written to the log.
    if (secretOption->count() > 0) {
        Console::error(QStringLiteral("The client secret is never taken as an argument: other "
                                      "users can read a command's arguments. Set "
                                      "STOWLINE_CLIENT_SECRET or give it on standard input."));
        return Exit::badUse;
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
    if (scheduleCmd->parsed()) {
        if (showSchedule) {
            return Schedule::show();
        }
        if (off) {
            return Schedule::disable();
        }
        int hour = 0, minute = 0;
        if (!Schedule::parseTime(q(daily), hour, minute)) {
            Console::error(QStringLiteral("--daily: \"%1\" is not a time of day (HH:MM).")
                               .arg(Console::printable(q(daily))));
            return Exit::badUse;
        }
        // The backup's own options, checked as the backup checks them.
        QStringList backupOptions;
        if (scheduleJobs > 0) {
            backupOptions << QStringLiteral("--jobs") << QString::number(scheduleJobs);
        }
        if (!scheduleTypes.empty()) {
            QStringList families;
            for (const auto& type : scheduleTypes) {
                const QString family = q(type).trimmed().toLower();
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
        if (!scheduleSince.empty()) {
            bool ok = true;
            const auto day = date(scheduleSince, "--since", ok);
            if (!ok) {
                return Exit::badUse;
            }
            backupOptions << QStringLiteral("--since") << day->toString(Qt::ISODate);
        }
        return Schedule::enableDaily(QCoreApplication::applicationFilePath(), hour, minute,
                                     backupOptions, force);
    }

    bool datesOk = true;
    ListOptions listOptions;
    listOptions.from = date(from, "--from", datesOk);
    listOptions.to = date(to, "--to", datesOk);
    listOptions.user = q(user);
    listOptions.search = q(search);
    listOptions.json = listJson;
    listOptions.wide = listWide;
    listOptions.host = q(listHost);
    listOptions.fullRefresh = listFull;
    BackupOptions backupOptions;
    backupOptions.all = all;
    for (const auto& m : meetings) {
        backupOptions.meetings << q(m);
    }
    backupOptions.since = date(since, "--since", datesOk);
    for (const auto& t : types) {
        backupOptions.types << q(t);
    }
    backupOptions.folder = q(folder);
    if (jobs > 0) {
        backupOptions.jobs = jobs;
    }
    backupOptions.dryRun = dryRun;
    backupOptions.resumePaused = resumePaused;
    backupOptions.json = backupJson;
    backupOptions.host = q(backupHost);
    backupOptions.fullRefresh = backupFull;
    if (!datesOk) {
        return Exit::badUse;
    }

    watchInterrupts(backupCmd->parsed() || verifyCmd->parsed());
    Services services;
    int exitCode = Exit::ok;
    std::function<QCoro::Task<int>()> command;
    if (signInCmd->parsed()) {
        command = [&]() {
            return signIn(services, SignInOptions{q(accountId), q(clientId), browser});
        };
    } else if (configCmd->parsed()) {
        command = [&]() {
            return config(services,
                          ConfigOptions{configSet->parsed(), q(configKey), q(configValue)});
        };
    } else if (signOutCmd->parsed()) {
        command = [&]() { return signOut(services); };
    } else if (statusCmd->parsed()) {
        command = [&]() { return status(services, statusJson); };
    } else if (listCmd->parsed()) {
        command = [&]() { return list(services, listOptions); };
    } else if (backupCmd->parsed()) {
        command = [&]() { return backup(services, backupOptions); };
    } else if (auditCmd->parsed()) {
        command = [&]() { return audit(services, AuditOptions{q(markdown), q(csv), auditJson}); };
    } else {
        command = [&]() { return verify(services, verifyJson); };
    }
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
