/*
 * Installs, reports and removes a systemd user timer with the oneshot service it starts. Enabling
 * goes through refusals, staging, checking, renaming into place and activation, in that order, so
 * that failures up to the check leave the installed units untouched. Showing and disabling keep no
 * record of their own: they work from what lies in the unit folder at that moment. System commands
 * go through one helper that folds a missing program, a timeout and a crash into one result, and
 * steps that need the user's service manager first probe whether it answers.
 */
#include "schedule.h"

#include "console.h"

#include "platform/private_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace stowline::cli::Schedule {
namespace {

void say(const QString& text) {
    Console::result(text);
}
void warn(const QString& text) {
    Console::error(text);
}

// One word of a unit's command line: double-quoted, with \ and " escaped and
// % doubled (systemd's specifier character).
QString quoted(QString word) {
    // Backslashes go first: a"b must become a\"b, and a later pass over backslashes would double
    // the one just added before the quote.
    word.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    word.replace(QLatin1Char('"'), QStringLiteral("\\\""));
    word.replace(QLatin1Char('%'), QStringLiteral("%%"));
    return QLatin1Char('"') + word + QLatin1Char('"');
}

// With `started` false the program was missing or could not be launched. With it true, an exit
// code of -1 means that the program timed out or crashed, so comparing `exitCode` with 0 covers
// all these failures.
struct Run {
    bool started = false;
    int exitCode = -1;
    QString output;
};

// A short command of the system, awaited (this process has no window).
Run run(const QString& program, const QStringList& arguments) {
    Run result;
    const QString path = QStandardPaths::findExecutable(program);
    if (path.isEmpty()) {
        return result;
    }
    QProcess process;
    // Error text has to land in `output` too: userManagerRuns() searches it for a connection
    // failure, and enableDaily() searches it for unit names and shows it to the user.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(path, arguments);
    if (!process.waitForStarted(10'000)) {
        return result;
    }
    result.started = true;
    if (!process.waitForFinished(60'000)) {
        // The wait after kill() reaps the child before QProcess is destroyed. `started` stays true
        // and `exitCode` stays -1, and the partial output is replaced by the timeout message.
        process.kill();
        process.waitForFinished(5'000);
        result.output = QStringLiteral("%1 did not finish in time").arg(program);
        return result;
    }
    // exitCode() means nothing after a crash, so a crash is mapped to -1 and cannot pass for
    // success.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.output = QString::fromLocal8Bit(process.readAll()).trimmed();
    return result;
}

// Whether this user's service manager runs (its private socket exists).
bool userManagerRuns() {
    // A cheap test first: without the runtime folder or the socket no process is started at all.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (runtime.isEmpty() || !QFile::exists(runtime + QStringLiteral("/systemd/private"))) {
        return false;
    }
    // The exit code is left out of the decision on purpose, since systemctl returns a non-zero
    // code for a "degraded" manager, which can still run timers.
    const Run check = run(QStringLiteral("systemctl"),
                          {QStringLiteral("--user"), QStringLiteral("is-system-running")});
    // "running" or "degraded" both answer; a missing manager fails to connect.
    return check.started && !check.output.contains(QStringLiteral("Failed to connect"));
}

// The executable as shown in a message: control characters as \n, \t or
// \xNN, so that the message itself cannot move the terminal's cursor.
QString shown(const QString& text) {
    QString out;
    for (QChar c : text) {
        if (c == u'\n') {
            out += QStringLiteral("\\n");
        } else if (c == u'\t') {
            out += QStringLiteral("\\t");
        } else if (c.category() == QChar::Other_Control) {
            // Padded to two hex digits: an escape character (27) becomes \x1b and a bell (7)
            // becomes \x07.
            out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        } else {
            out += c;
        }
    }
    return out;
}

bool hasControlCharacter(const QString& text) {
    // The same category test as in shown(), so each character that makes a path refused is also
    // one that shown() escapes in the refusal message.
    return std::any_of(text.begin(), text.end(),
                       [](QChar c) { return c.category() == QChar::Other_Control; });
}

// Puts the staged unit `name` in place in `folder`. rename() replaces the
// name: a link planted there is replaced, never written through.
bool putInPlace(const QString& staging, const QString& folder, const QString& name) {
    const QByteArray from = QFile::encodeName(staging + QLatin1Char('/') + name);
    const QByteArray to = QFile::encodeName(folder + QLatin1Char('/') + name);
    if (std::rename(from.constData(), to.constData()) != 0) {
        warn(QStringLiteral("Cannot write %1/%2: %3")
                 .arg(folder, name, QString::fromLocal8Bit(std::strerror(errno))));
        return false;
    }
    return true;
}

} // namespace

QString unitFolder() {
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    // The XDG base directory rules say that a relative path in this variable is to be ignored, so
    // it is handled like an unset one.
    if (config.isEmpty() || !QDir::isAbsolutePath(config)) {
        config = QDir::homePath() + QStringLiteral("/.config");
    }
    return config + QStringLiteral("/systemd/user");
}

bool parseTime(const QString& text, int& hour, int& minute) {
    const QStringList parts = text.trimmed().split(QLatin1Char(':'));
    // The hour may have one or two characters, the minute must have two: "7:05" passes, "7:5" does
    // not.
    if (parts.size() != 2 || parts[0].isEmpty() || parts[0].size() > 2 || parts[1].size() != 2) {
        return false;
    }
    bool okH = false, okM = false;
    // Both outputs are written before the range check, so after a false return they may hold 0 or
    // an out-of-range number such as the 24 of "24:00". Callers must not use them then.
    hour = parts[0].toInt(&okH);
    minute = parts[1].toInt(&okM);
    return okH && okM && hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59;
}

QString serviceUnit(const QString& executable, const QStringList& backupOptions) {
    QString command = quoted(executable) + QStringLiteral(" backup --all");
    // Options made only of these characters stay bare, which keeps the unit readable:
    // --to=/srv/zoom is written as it is, while --to=/srv/my zoom is quoted because of its space.
    // The percent sign, the double quote and the backslash are not in the set, so options with
    // them get their escaping from quoted().
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9,._:/+=-]+$"));
    for (const QString& option : backupOptions) {
        command += QLatin1Char(' ') + (plain.match(option).hasMatch() ? option : quoted(option));
    }
    // With oneshot the service counts as starting until the command exits, so a timer that elapses
    // during a long backup does not start a second one beside it.
    return QStringLiteral("[Unit]\n"
                          "Description=Stowline: back up new Zoom cloud recordings\n"
                          "Wants=network-online.target\n"
                          "After=network-online.target\n"
                          "\n"
                          "[Service]\n"
                          "Type=oneshot\n"
                          "ExecStart=%1\n"
                          "Nice=10\n"
                          "IOSchedulingClass=idle\n")
        .arg(command);
}

QString timerUnit(int hour, int minute) {
    // Hour 3 and minute 5 give "*-*-* 03:05:00", the zero-padded form that show() recognises;
    // change both together. Persistent= makes up for a run missed while the timer was inactive,
    // and the random delay moves a start by up to 60 seconds. There is no Unit= line, so systemd
    // starts the service with the timer's base name: the two name constants may differ only in
    // their suffix.
    return QStringLiteral("[Unit]\n"
                          "Description=Stowline: nightly backup of Zoom cloud recordings\n"
                          "\n"
                          "[Timer]\n"
                          "OnCalendar=*-*-* %1:%2:00\n"
                          "Persistent=true\n"
                          "RandomizedDelaySec=60\n"
                          "\n"
                          "[Install]\n"
                          "WantedBy=timers.target\n")
        .arg(hour, 2, 10, QLatin1Char('0'))
        .arg(minute, 2, 10, QLatin1Char('0'));
}

std::optional<QString> transientLocation(const QString& executable) {
    // Made absolute and cleaned, because the folder tests below compare plain text:
    // "/opt/../tmp/x" has to become "/tmp/x" to match.
    const QString path = QDir::cleanPath(QFileInfo(executable).absoluteFilePath());
    // A build folder first: the more telling reason when it lies in a
    // temporary folder too.
    for (QDir dir = QFileInfo(path).absoluteDir();;) {
        // For /home/u/app/build/bin/stowline this looks in bin, build, app and so on upwards. The
        // root folder is looked at too, since the test for it comes afterwards.
        if (QFileInfo(dir.filePath(QStringLiteral("CMakeCache.txt"))).isFile()) {
            return QStringLiteral("a build folder (%1)").arg(dir.absolutePath());
        }
        if (dir.isRoot() || !dir.cdUp()) {
            break;
        }
    }
    // QDir::tempPath() follows TMPDIR, so the usual folders are listed as well. A folder listed
    // twice does no harm, as the first match returns.
    QStringList temporary{QDir::cleanPath(QDir::tempPath()), QStringLiteral("/tmp"),
                          QStringLiteral("/var/tmp"), QStringLiteral("/dev/shm")};
    for (const QString& folder : std::as_const(temporary)) {
        // The added slash keeps the match to whole folder names: /tmp/x matches /tmp, /tmpfiles/x
        // does not.
        if (path.startsWith(folder + QLatin1Char('/'))) {
            return QStringLiteral("a temporary folder (%1)").arg(folder);
        }
    }
    return std::nullopt;
}

int enableDaily(const QString& executable, int hour, int minute, const QStringList& backupOptions,
                bool force) {
    if (executable.isEmpty() || executable.contains(QChar(QChar::ReplacementCharacter))) {
        // Qt reads a path that is not valid UTF-8 as nothing (or with
        // replacement characters): no unit could name this program.
        warn(QStringLiteral("Cannot schedule the backup: the path of this program cannot be read "
                            "(a name that is not valid UTF-8?). Run stowline from another path."));
        return 1;
    }
    if (hasControlCharacter(executable)) {
        // systemd reads a unit line by line: a newline in the path would end
        // ExecStart= there and start a line of the path's choosing.
        warn(QStringLiteral("Cannot schedule the backup: the path of this program (%1) holds a "
                            "control character, which a systemd unit cannot carry. Run stowline "
                            "from a path without one.")
                 .arg(shown(executable)));
        return 1;
    }
    // `force` lifts this refusal alone; the two above concern paths that a unit cannot express, so
    // they hold regardless.
    if (const auto transient = transientLocation(executable); transient && !force) {
        // The timer would run a program a rebuild, a clean or a restart removes.
        warn(QStringLiteral("Cannot schedule the backup: this program (%1) lies in %2, which a "
                            "rebuild, a clean or a restart removes. Schedule the installed "
                            "stowline, or give --force to schedule this one anyway.")
                 .arg(shown(executable), *transient));
        return 1;
    }
    const QString folder = unitFolder();
    if (!QDir().mkpath(folder)) {
        warn(QStringLiteral("Cannot create %1").arg(folder));
        return 1;
    }
    // The new units are written and checked in a private folder of their own
    // beside the old ones, under their own names (the timer names its
    // service), and moved into place only when they pass: a unit that fails
    // the check leaves the schedule as it was.
    QTemporaryDir staging(folder + QStringLiteral("/.stowline-units-XXXXXX"));
    if (!staging.isValid()) {
        warn(QStringLiteral("Cannot write in %1: %2").arg(folder, staging.errorString()));
        return 1;
    }
    // Staging inside the unit folder keeps the later renames within one file system, which
    // rename() requires. The temporary folder, with whatever was not moved out of it, is deleted
    // on every return from here on.
    const QString stagedService = staging.filePath(kServiceName);
    const QString stagedTimer = staging.filePath(kTimerName);
    for (const auto& [path, text] :
         {std::pair{stagedService, serviceUnit(executable, backupOptions)},
          std::pair{stagedTimer, timerUnit(hour, minute)}}) {
        if (const auto error =
                platform::replaceFile(path, text.toUtf8(), platform::FileReaders::Everyone)) {
            warn(*error);
            return 1;
        }
    }

    const Run verify =
        run(QStringLiteral("systemd-analyze"),
            {QStringLiteral("verify"), QStringLiteral("--user"), stagedService, stagedTimer});
    // A failed check stops the change only when its output names one of the units. If
    // systemd-analyze times out, the output is "systemd-analyze did not finish in time": it names
    // neither, so the branch below warns and the installation goes on.
    const bool aboutUnits =
        verify.output.contains(kServiceName) || verify.output.contains(kTimerName);
    if (verify.started && verify.exitCode != 0 && aboutUnits) {
        warn(QStringLiteral("systemd-analyze verify reports:\n%1\nThe schedule is left as it "
                            "was.")
                 .arg(verify.output));
        return 1;
    }
    if (verify.started && verify.exitCode != 0) {
        // The check itself could not run here (no runtime folder, no manager).
        warn(QStringLiteral("systemd-analyze could not check the units:\n%1").arg(verify.output));
    } else if (verify.started) {
        say(QStringLiteral("The units pass systemd-analyze verify."));
    }

    const QString service = folder + QLatin1Char('/') + kServiceName;
    const QString timer = folder + QLatin1Char('/') + kTimerName;
    // The service moves first, and a failure there skips the timer, so a new timer is not
    // installed without the service written for it.
    if (!putInPlace(staging.path(), folder, kServiceName) ||
        !putInPlace(staging.path(), folder, kTimerName)) {
        return 1;
    }
    say(QStringLiteral("Wrote %1").arg(service));
    say(QStringLiteral("Wrote %1").arg(timer));

    const QString enable = QStringLiteral("systemctl --user daemon-reload && systemctl --user "
                                          "enable --now %1")
                               .arg(kTimerName);
    // Still a success: the units are in place and only the activation is left to the user. The
    // lingering hint matters on a server because a user manager otherwise ends with the user's
    // last session, and its timers with it.
    if (!userManagerRuns()) {
        say(QStringLiteral("No user service manager runs now. Enable the backup at %1 with:\n  %2\n"
                           "(on a server, also once: loginctl enable-linger \"$USER\")")
                .arg(QStringLiteral("%1:%2")
                         .arg(hour, 2, 10, QLatin1Char('0'))
                         .arg(minute, 2, 10, QLatin1Char('0')),
                     enable));
        return 0;
    }
    // The manager keeps unit files in memory, so it has to reread them before the timer is
    // enabled, or it could act on the previous schedule.
    run(QStringLiteral("systemctl"), {QStringLiteral("--user"), QStringLiteral("daemon-reload")});
    const Run on =
        run(QStringLiteral("systemctl"), {QStringLiteral("--user"), QStringLiteral("enable"),
                                          QStringLiteral("--now"), kTimerName});
    // Also true when systemctl timed out or could not be started, as the exit code is then -1.
    if (on.exitCode != 0) {
        warn(QStringLiteral("systemctl could not enable the timer:\n%1\nEnable it with:\n  %2")
                 .arg(on.output, enable));
        return 1;
    }
    say(QStringLiteral("The backup runs every day at %1:%2.")
            .arg(hour, 2, 10, QLatin1Char('0'))
            .arg(minute, 2, 10, QLatin1Char('0')));
    return 0;
}

int show() {
    const QString folder = unitFolder();
    // The units as they lie: a link or anything but a small regular file is
    // not read.
    const auto read = [&folder](const QString& name) -> std::optional<QString> {
        const QString path = folder + QLatin1Char('/') + name;
        const QFileInfo info(path);
        // isFile() follows links, so the link test has to be separate. The read below has the same
        // limit of 65536 bytes, which holds even if the file grows after this test.
        if (info.isSymLink() || !info.isFile() || info.size() > 65536) {
            return std::nullopt;
        }
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            return std::nullopt;
        }
        return QString::fromUtf8(file.read(65536));
    };
    const auto value = [](const QString& unit, const QString& key) {
        // The first line with the key wins, and the section is not considered. A missing key gives
        // an empty string.
        for (const QString& line : unit.split(QLatin1Char('\n'))) {
            if (line.startsWith(key + QLatin1Char('='))) {
                return line.mid(key.size() + 1).trimmed();
            }
        }
        return QString();
    };
    const auto timer = read(kTimerName);
    const auto service = read(kServiceName);
    if (!timer || !service) {
        // One readable unit, or a link at the timer's name, means that something is there but
        // cannot serve as a schedule, so the user is told how to rewrite it. Both answers count as
        // success.
        say(timer || service || QFileInfo(folder + QLatin1Char('/') + kTimerName).isSymLink()
                ? QStringLiteral("No usable schedule in %1 (a unit is missing, or is not a "
                                 "regular file); \"stowline schedule --daily HH:MM\" writes it "
                                 "anew.")
                      .arg(folder)
                : QStringLiteral("No backup is scheduled."));
        return 0;
    }
    const QString calendar = value(*timer, QStringLiteral("OnCalendar"));
    // Only the form that timerUnit() writes is turned into "every day at 03:05". Any other
    // calendar text, such as an edited one, is shown as it stands, with control characters
    // escaped.
    static const QRegularExpression daily(QStringLiteral("^\\*-\\*-\\* (\\d\\d:\\d\\d):00$"));
    const auto match = daily.match(calendar);
    say(QStringLiteral("Timer: %1 (%2/%3)")
            .arg(match.hasMatch() ? QStringLiteral("every day at %1").arg(match.captured(1))
                                  : shown(calendar),
                 folder, kTimerName));
    say(QStringLiteral("Runs: %1").arg(shown(value(*service, QStringLiteral("ExecStart")))));
    if (userManagerRuns()) {
        // The word printed is the answer here, not the exit code: is-enabled also exits non-zero
        // for a timer that is merely disabled.
        const Run enabled =
            run(QStringLiteral("systemctl"),
                {QStringLiteral("--user"), QStringLiteral("is-enabled"), kTimerName});
        say(QStringLiteral("Enabled: %1")
                .arg(enabled.output.isEmpty() ? QStringLiteral("unknown") : enabled.output));
    }
    return 0;
}

int disable() {
    const QString folder = unitFolder();
    const QString service = folder + QLatin1Char('/') + kServiceName;
    const QString timer = folder + QLatin1Char('/') + kTimerName;
    // A link at a unit's name counts (even one that leads nowhere): it goes too.
    const auto present = [](const QString& path) {
        // exists() follows a link and is false for a dangling one, so isSymLink() is needed to
        // find those.
        const QFileInfo info(path);
        return info.exists() || info.isSymLink();
    };
    if (!present(service) && !present(timer)) {
        say(QStringLiteral("No backup is scheduled."));
        return 0;
    }
    // Done while the unit files still exist: systemctl needs the timer's [Install] section to undo
    // the enabling, and --now stops the running timer. The result is not checked, so the files are
    // removed either way.
    if (userManagerRuns()) {
        run(QStringLiteral("systemctl"), {QStringLiteral("--user"), QStringLiteral("disable"),
                                          QStringLiteral("--now"), kTimerName});
    }
    // A failure on one unit does not keep the other from being tried; it is remembered for the
    // exit status.
    bool ok = true;
    for (const QString& path : {timer, service}) {
        if (present(path) && !QFile::remove(path)) {
            warn(QStringLiteral("Cannot remove %1").arg(path));
            ok = false;
        } else {
            say(QStringLiteral("Removed %1").arg(path));
        }
    }
    // Makes the manager drop its loaded copies of the removed units.
    if (userManagerRuns()) {
        run(QStringLiteral("systemctl"),
            {QStringLiteral("--user"), QStringLiteral("daemon-reload")});
    }
    return ok ? 0 : 1;
}

} // namespace stowline::cli::Schedule
