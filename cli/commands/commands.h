#pragma once

#include <memory>

namespace stowline::cli {

class Command;

// Each command lives in its own file under commands/.
std::unique_ptr<Command> makeSignInCommand();
std::unique_ptr<Command> makeSignOutCommand();
std::unique_ptr<Command> makeStatusCommand();
std::unique_ptr<Command> makeListCommand();
std::unique_ptr<Command> makeBackupCommand();
std::unique_ptr<Command> makeAuditCommand();
std::unique_ptr<Command> makeVerifyCommand();
std::unique_ptr<Command> makeScheduleCommand();
std::unique_ptr<Command> makeConfigCommand();

} // namespace stowline::cli
