// The instance commands, one function per subcommand.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "commands/auth/auth.hpp"

namespace vorn::commands::auth {

namespace login {
void run(const AuthLoginArgs& args, const std::optional<std::filesystem::path>& config,
         const std::optional<std::string>& instance);
}
namespace list {
void run(const AuthListArgs& args);
}
namespace use_cmd {
void run(const AuthUseArgs& args);
}
namespace logout {
void run(const AuthLogoutArgs& args);
}
namespace verify {
void run(const AuthVerifyArgs& args, const std::optional<std::filesystem::path>& config,
         const std::optional<std::string>& instance);
}

// "login (Full Name)", or the login alone without a full name.
std::string display_name(const std::string& login, const std::optional<std::string>& full_name);

}  // namespace vorn::commands::auth
