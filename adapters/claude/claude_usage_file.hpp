#pragma once

// Claude Code keeps the usage figures it last fetched, and the signed-in
// account, in its state file `.claude.json`. This reads that file into a
// usage snapshot. It only reads, and never fails: a missing file says
// "no_data", an unreadable or malformed one "read_error", members of the
// wrong type count as absent, and figures cached for another login are
// ignored. Blocking.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "adapters/provider_usage.hpp"

namespace tavrin::adapters::claude {

/// The state file's name, in the home folder or an account's configuration folder.
inline constexpr std::string_view kClaudeStateFileName = ".claude.json";

/// The snapshot built from `.claude.json` in `dir`.
ProviderUsageSnapshot read_claude_usage_file(std::string_view agent_id, std::string_view provider,
                                             const std::filesystem::path& dir);

/// The snapshot built from the parsed state file: the rows of
/// `cachedUsageUtilization` (its `limits`, else its keyed windows) when they
/// belong to the signed-in account, its fetch time, and the account's
/// e-mail and plan from `oauthAccount`.
ProviderUsageSnapshot claude_usage_from_json(std::string_view agent_id, std::string_view provider,
                                             const nlohmann::json& document);

/// When the figures of the state file at `path` were fetched; none when the
/// file cannot be read or parsed or holds no figures of the signed-in account.
std::optional<std::int64_t> claude_usage_fetched_at(const std::filesystem::path& path);

}  // namespace tavrin::adapters::claude
