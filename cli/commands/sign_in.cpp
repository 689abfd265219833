// stowline sign-in: Server-to-Server, or as a Zoom user through the browser.
#include "command_support.h"
#include "commands/commands.h"

#include "cli_services.h"
#include "console.h"

#include "account/auth_service.h"
#include "database/database.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <iostream>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace stowline::cli {
namespace {

// Signs in to Zoom with an account's own credentials or through a browser code, then drops the
// kept listing. The IDs come from the options, else from the environment; the secret comes from
// the environment, else from standard input. run checks all of these before it calls the auth
// service, and a gap ends in Exit::badUse. Standard input is read in a fixed order: the secret
// first, unless the environment has it, then the pasted code with --browser. A refused sign-in
// returns before the listing is touched.
struct SignInOptions {
    QString accountId;
    QString clientId;
    bool browser = false;
};

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

// One line of standard input, without its line end. On a terminal the
// prompt goes to standard error and, for a secret, the typing is not echoed.
std::optional<QString> readLine(const char* prompt, bool secret) {
    // Piped input gets no prompt, so a script sees none of this on its standard error.
    const bool tty = ::isatty(STDIN_FILENO);
    termios saved{};
    if (tty) {
        std::fputs(prompt, stderr);
        std::fflush(stderr);
        if (secret && ::tcgetattr(STDIN_FILENO, &saved) == 0) {
            termios quiet = saved;
            // Line editing stays on, as just the echo bit is cleared: backspace still works while
            // a secret is typed.
            quiet.c_lflag &= ~tcflag_t(ECHO);
            ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
        }
    }
    std::string line;
    const bool got = bool(std::getline(std::cin, line));
    if (tty && secret) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        // The Enter key was not echoed either, so without this the next message would start on the
        // prompt's line.
        std::fputc('\n', stderr);
    }
    // Input that ends before any character gives std::nullopt, while an empty line gives an empty
    // string; callers test for both. A last line "abc" without a line end still counts as read.
    if (!got && line.empty()) {
        return std::nullopt;
    }
    // Trimming also takes off the carriage return that a line with a Windows ending keeps after
    // getline.
    return QString::fromStdString(line).trimmed();
}

// The option wins over the environment. An unset variable gives an empty string, which run then
// reports as a missing ID.
QString envOr(const QString& value, const char* variable) {
    return value.isEmpty() ? qEnvironmentVariable(variable).trimmed() : value.trimmed();
}

// The client secret: from STOWLINE_CLIENT_SECRET, else the first line of
// standard input. Never an argument.
std::optional<QString> clientSecret() {
    // A variable that holds nothing but spaces is empty after trimming and counts as unset, so
    // standard input is read instead.
    const QString fromEnv = qEnvironmentVariable("STOWLINE_CLIENT_SECRET").trimmed();
    if (!fromEnv.isEmpty()) {
        return fromEnv;
    }
    auto line = readLine("Client secret: ", true);
    if (!line || line->isEmpty()) {
        return std::nullopt;
    }
    return line;
}

class SignInCommand final : public Command {
public:
    SignInCommand()
        : Command("sign-in", "Sign in: Server-to-Server (account ID, client ID; the secret from "
                             "STOWLINE_CLIENT_SECRET or standard input), or --browser") {}

    std::optional<int> refuseArguments() const override {
        // The pointer is null until addOptions has run, hence the first test. The count tells that
        // the option was given, whatever its value.
        if (_secretOption != nullptr && _secretOption->count() > 0) {
            Console::error(QStringLiteral(
                "The client secret is never taken as an argument: other users can read a "
                "command's arguments. Set STOWLINE_CLIENT_SECRET or give it on standard input."));
            return Exit::badUse;
        }
        return std::nullopt;
    }
    QCoro::Task<int> run(Services& services) override;

protected:
    void addOptions(CLI::App& command) override {
        command.add_option("--account-id", _accountId,
                           "Zoom account ID (default: $STOWLINE_ACCOUNT_ID)");
        command.add_option("--client-id", _clientId,
                           "Zoom app's client ID (default: "
                           "$STOWLINE_CLIENT_ID)");
        command.add_flag("--browser", _browser,
                         "Sign in as a Zoom user: print the sign-in address, then paste the code");
        // Registered just to be refused: the parser would otherwise stop at an unknown option, and
        // refuseArguments could not explain where the secret belongs. The value it stores is not
        // used.
        _secretOption =
            command.add_option("--client-secret", _refusedSecret,
                               "Not accepted: other users can read arguments. Set "
                               "STOWLINE_CLIENT_SECRET or pipe the secret on standard input");
    }

private:
    std::string _accountId;
    std::string _clientId;
    std::string _refusedSecret;
    bool _browser = false;
    // Owned by the CLI::App that made it, so it must not be deleted here or used after that app is
    // gone.
    CLI::Option* _secretOption = nullptr;
};

QCoro::Task<int> SignInCommand::run(Services& services) {
    const SignInOptions options{q(_accountId), q(_clientId), _browser};
    const QString clientId = envOr(options.clientId, "STOWLINE_CLIENT_ID");
    const QString accountId = envOr(options.accountId, "STOWLINE_ACCOUNT_ID");
    if (clientId.isEmpty()) {
        err(QStringLiteral("No client ID: give --client-id or set STOWLINE_CLIENT_ID."));
        co_return Exit::badUse;
    }
    // The browser sign-in goes by client ID and secret alone, so the account ID is asked for just
    // without --browser.
    if (!options.browser && accountId.isEmpty()) {
        err(QStringLiteral("No account ID: give --account-id or set STOWLINE_ACCOUNT_ID "
                           "(or use --browser to sign in as a Zoom user)."));
        co_return Exit::badUse;
    }
    // Read after the ID checks, so nobody types a secret for a command that is then refused over a
    // missing ID.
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

} // namespace

std::unique_ptr<Command> makeSignInCommand() {
    return std::make_unique<SignInCommand>();
}

} // namespace stowline::cli
