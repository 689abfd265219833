// zoom_sandbox: a local stand-in for Zoom's OAuth host, REST host and file
// host on 127.0.0.1, for tests, benchmarks and the demo. When it listens it
// prints one JSON line with its addresses and credentials and flushes.

#include "sandbox.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <malloc.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Written by the signal handler at [1], read by the event loop at [0]. Global because a signal
// handler gets no context argument.
int signalPipe[2] = {-1, -1};

// Only async-signal-safe calls are allowed here, which rules out QCoreApplication::quit(). One
// byte through the socket wakes the event loop, and the notifier in quitOnSignals() quits from
// normal code.
void onSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const auto ignored = ::write(signalPipe[1], &byte, 1);
}

// SIGTERM and SIGINT end the event loop, so the sandbox shuts down cleanly.
void quitOnSignals(QCoreApplication& app) {
    // Without the socket pair no handler is installed, so both signals keep their default action
    // and end the process at once.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0) {
        return;
    }
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [&app] {
        char byte = 0;
        // Takes one byte per activation. Further signals leave more bytes behind, which only leads
        // to another quit().
        [[maybe_unused]] const auto ignored = ::read(signalPipe[0], &byte, 1);
        app.quit();
    });
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // Lets restartable system calls resume after the handler instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

// Ties the sandbox's life to whoever holds the other end of standard input: when that process
// ends, even by a crash, its end of the pipe closes and the read returns 0. Data that does arrive
// is read and thrown away.
void quitOnStdinEof(QCoreApplication& app) {
    auto* notifier = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [&app, notifier] {
        char buffer[4096];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        // EINTR and EAGAIN mean there is nothing to read just now, so they don't count as the end;
        // other errors do.
        if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
            // A closed input stays readable, so an enabled notifier would keep firing until the
            // loop has ended.
            notifier->setEnabled(false);
            app.quit();
        }
    });
}

// Throws on text that isn't a number as well as on one out of range, so main() can report both the
// same way. With --port 70000 the message is "--port wants a whole number from 0 to 65535".
int intOption(const QCommandLineParser& parser, const QString& name, int min, int max) {
    bool ok = false;
    const int value = parser.value(name).toInt(&ok);
    if (!ok || value < min || value > max) {
        throw std::invalid_argument("--" + name.toStdString() + " wants a whole number from " +
                                    std::to_string(min) + " to " + std::to_string(max));
    }
    return value;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("zoom_sandbox"));
    ::signal(SIGPIPE, SIG_IGN);
    // Listing pages are built in buffers of a few hundred kilobytes, one per request: keep
    // them on the heap and keep freed memory, instead of mapping fresh pages every time.
    ::mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    ::mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024);

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("A local stand-in for Zoom's OAuth, REST and file hosts on 127.0.0.1."));
    parser.addHelpOption();
    // Without a valueName the option is a plain flag, to be queried with isSet(). The fallback is
    // what parser.value() returns when the option isn't given, so numeric defaults pass through
    // intOption() like typed ones and must lie within its range.
    const auto option = [&parser](const char* name, const char* help,
                                  const char* valueName = nullptr, const char* fallback = nullptr) {
        QCommandLineOption o(QString::fromLatin1(name), QString::fromLatin1(help));
        if (valueName) {
            o.setValueName(QString::fromLatin1(valueName));
        }
        if (fallback) {
            o.setDefaultValue(QString::fromLatin1(fallback));
        }
        parser.addOption(o);
    };
    option("port", "Main port (0: any free port).", "N", "0");
    option("cdn-port", "CDN port (0: any free port).", "N", "0");
    option("catalogue", "demo, empty, bench or a JSON file.", "NAME", "demo");
    option("bench-users", "Users of the bench catalogue.", "N", "2");
    option("bench-months", "Months of the bench catalogue.", "N", "60");
    option("bench-per-month", "Meetings per user and month of the bench catalogue.", "N", "400");
    option("bench-created-months",
           "The bench users were created that many months ago (0: no date).", "N", "0");
    option("bench-account-per-month",
           "Meetings a month in the whole bench account, handed to the users in turn "
           "(0: --bench-per-month for each user).",
           "N", "0");
    option("no-account-scope", "Refuse the account's recordings listing (a missing scope).");
    option("rest-latency-ms", "Wait this long before every REST answer.", "MS", "0");
    option("faults", "JSON file with faults to apply from the start.", "FILE");
    option("redirect-page", "HTML file served at /redirect (the OAuth redirect page).", "FILE");
    option("token-lifetime", "Lifetime of access tokens in seconds.", "SECONDS", "3600");
    option("today", "The sandbox's notion of today (default: the real date).", "YYYY-MM-DD");
    option("client-id", "OAuth client id.", "ID", "sandbox-client");
    option("client-secret", "OAuth client secret.", "SECRET", "sandbox-secret");
    option("account-id", "Account id for account_credentials.", "ID", "sandbox-account");
    option("exit-on-stdin-eof", "Quit when standard input closes.");
    // Handles --help and unknown options by itself and exits the process, so the code below sees
    // only known options.
    parser.process(app);

    stowline::sandbox::SandboxConfig config;
    try {
        // The range check comes before the cast, so quint16 can't cut the number short.
        config.port = quint16(intOption(parser, QStringLiteral("port"), 0, 65535));
        config.cdnPort = quint16(intOption(parser, QStringLiteral("cdn-port"), 0, 65535));
        config.catalogue = parser.value(QStringLiteral("catalogue"));
        config.bench.users = intOption(parser, QStringLiteral("bench-users"), 1, 100'000);
        config.bench.months = intOption(parser, QStringLiteral("bench-months"), 0, 999);
        config.bench.perMonth = intOption(parser, QStringLiteral("bench-per-month"), 0, 99999);
        config.bench.createdMonthsAgo =
            intOption(parser, QStringLiteral("bench-created-months"), 0, 999);
        config.bench.accountPerMonth =
            intOption(parser, QStringLiteral("bench-account-per-month"), 0, 9'999'999);
        config.accountScope = !parser.isSet(QStringLiteral("no-account-scope"));
        config.restLatencyMs = intOption(parser, QStringLiteral("rest-latency-ms"), 0, 60'000);
        config.faultsFile = parser.value(QStringLiteral("faults"));
        config.redirectPage = parser.value(QStringLiteral("redirect-page"));
        // The upper limit is 315,360,000 seconds, which still fits an int. With 0 an access token
        // has expired the moment it is issued.
        config.oauth.tokenLifetimeSecs =
            intOption(parser, QStringLiteral("token-lifetime"), 0, 10 * 365 * 86400);
        config.oauth.clientId = parser.value(QStringLiteral("client-id"));
        config.oauth.clientSecret = parser.value(QStringLiteral("client-secret"));
        config.oauth.accountId = parser.value(QStringLiteral("account-id"));
        if (parser.isSet(QStringLiteral("today"))) {
            // An impossible date such as 2024-02-30 parses to an invalid QDate and is refused.
            // Without the option config.today is left untouched.
            config.today = QDate::fromString(parser.value(QStringLiteral("today")), Qt::ISODate);
            if (!config.today.isValid()) {
                throw std::invalid_argument("--today wants a date as YYYY-MM-DD");
            }
        }
    } catch (const std::exception& e) {
        // Errors go to stderr, because stdout is kept for the ready line that a calling program
        // parses. Bad options and a failed start both exit with status 2.
        std::fprintf(stderr, "zoom_sandbox: %s\n", e.what());
        return 2;
    }

    // Declared after app, so it is destroyed before app when main() returns.
    stowline::sandbox::Sandbox sandbox(config);
    try {
        sandbox.start();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zoom_sandbox: %s\n", e.what());
        return 2;
    }
    // Installed before the ready line is printed: a caller that sends SIGTERM as soon as it has
    // read the line already gets the orderly shutdown.
    quitOnSignals(app);
    if (parser.isSet(QStringLiteral("exit-on-stdin-eof"))) {
        quitOnStdinEof(app);
    }
    // Built after start(), since with port 0 the real port is known only once the server listens.
    const QByteArray line = sandbox.readyLine() + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    // Standard output is fully buffered when it is a pipe, so without the flush a caller waiting
    // for the line would hang while exec() runs.
    std::fflush(stdout);
    return app.exec();
}
