#include "engine/terminal/account_env.hpp"

#include <algorithm>
#include <iterator>
#include <system_error>

#include <fmt/core.h>

#include "engine/app_context.hpp"
#include "engine/harnesses/harness_account_store.hpp"

namespace tavrin::engine::terminal {

Result<TerminalEnv, std::string> resolve_terminal_account_env(AppContext& ctx,
                                                              const std::vector<std::string>& account_ids) {
  TerminalEnv env;
  if (account_ids.empty()) return env;
  const std::size_t limit = engine::harnesses::managed_account_agents(*ctx.harness_registry).size();
  if (account_ids.size() > limit) {
    return unexpected(
        fmt::format("This terminal selected too many accounts (limit {}). A terminal can use at most one "
                    "account per provider.",
                    limit));
  }
  std::vector<std::string> agents;
  for (const auto& id : account_ids) {
    if (!engine::harnesses::is_valid_account_id(id)) {
      return unexpected(
          std::string("One of the accounts selected for this terminal has an invalid id. Pick an "
                      "account for this terminal, or use the system login."));
    }
    auto account = ctx.harness_accounts ? ctx.harness_accounts->find(id) : std::nullopt;
    if (!account) {
      return unexpected(
          fmt::format("The account selected for this terminal ({}) is not in the account registry. "
                      "Pick an account for this terminal, or use the system login.",
                      id));
    }
    auto config = ctx.harness_accounts->account_config_dir_env(account->agent_id, id);
    if (!config) {
      return unexpected(
          fmt::format("The account selected for this terminal ({}) belongs to {}, which does not "
                      "support managed accounts. Pick an account for this terminal, or use the "
                      "system login.",
                      id, account->agent_id));
    }
    std::error_code error;
    if (!std::filesystem::is_directory(config->second, error)) {
      return unexpected(
          fmt::format("The account selected for this terminal ({}) has no usable {} config directory. "
                      "Pick an account for this terminal, or use the system login.",
                      id, account->agent_id));
    }
    if (std::find(agents.begin(), agents.end(), account->agent_id) != agents.end()) {
      return unexpected(fmt::format(
          "Two accounts were selected for {}. A terminal can use at most one account per provider.",
          account->agent_id));
    }
    agents.push_back(account->agent_id);
    env.insert_or_assign(config->first, config->second);
  }
  return env;
}

}  // namespace tavrin::engine::terminal
