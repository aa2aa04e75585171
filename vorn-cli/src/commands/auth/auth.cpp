#include "commands/auth/auth.hpp"

#include "commands/auth/auth_commands.hpp"

namespace vorn::commands::auth {

namespace {

template <class... F>
struct overloaded : F... {
  using F::operator()...;
};

}  // namespace

std::string display_name(const std::string& login, const std::optional<std::string>& full_name) {
  if (full_name && !full_name->empty()) return login + " (" + *full_name + ")";
  return login;
}

void run(const cli::AuthCommands& command, const std::optional<std::filesystem::path>& config,
         const std::optional<std::string>& instance) {
  std::visit(overloaded{
                 [&](const cli::AuthLoginArgs& a) { login::run(a, config, instance); },
                 [&](const cli::AuthListArgs& a) { list::run(a); },
                 [&](const cli::AuthUseArgs& a) { use_cmd::run(a); },
                 [&](const cli::AuthLogoutArgs& a) { logout::run(a); },
                 [&](const cli::AuthVerifyArgs& a) { verify::run(a, config, instance); },
             },
             command);
}

}  // namespace vorn::commands::auth
