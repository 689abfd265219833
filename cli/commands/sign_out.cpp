// stowline sign-out: the stored sign-in removed, and the kept listing with it.
#include "command_support.h"
#include "commands/commands.h"

#include "cli_services.h"

#include "account/auth_service.h"
#include "account/secure_credential_manager.h"
#include "database/database.h"

namespace stowline::cli {
namespace {

// Clears the stored Zoom tokens, tells the auth service, and drops the kept listing. These steps
// run even when nobody was signed in, and the result is Exit::ok either way.
class SignOutCommand final : public Command {
public:
    SignOutCommand()
        : Command("sign-out", "Remove the stored sign-in") {}

    QCoro::Task<int> run(Services& services) override {
        // Asked before the tokens are cleared: afterwards the message could no longer tell the two
        // cases apart.
        const bool was = co_await isSignedIn(services);
        co_await services.credentials().clearZoomTokens();
        services.auth().tokensCleared();
        co_await services.database().forgetListing();
        result(was ? QStringLiteral("Signed out.")
                   : QStringLiteral("Not signed in; nothing to do."));
        co_return Exit::ok;
    }

protected:
    void addOptions(CLI::App&) override {}
};

} // namespace

std::unique_ptr<Command> makeSignOutCommand() {
    return std::make_unique<SignOutCommand>();
}

} // namespace stowline::cli
