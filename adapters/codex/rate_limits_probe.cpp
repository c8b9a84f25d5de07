#include "adapters/codex/rate_limits_probe.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "adapters/codex/codex_account.hpp"
#include "adapters/codex/codex_records.hpp"
#include "adapters/managed_process.hpp"
#include "adapters/request_id.hpp"
#include "core/atomic_file.hpp"
#include "core/process.hpp"
#include "core/text.hpp"
#include "core/time.hpp"

namespace tavrin::adapters::codex {

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Only the end of a rollout file is searched.
constexpr std::size_t kRolloutTailBytes = 262'144;
constexpr std::size_t kRolloutFilesKept = 3;
constexpr std::size_t kRolloutDaysSearched = 2;
constexpr std::chrono::milliseconds kProbeExitWait{100};

// "2024", "+07": an unsigned decimal that fits 32 bits.
std::optional<std::uint32_t> folder_number(const std::string& name) {
  std::string_view digits = name;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// The numbered sub-folders of a folder, highest first (links not followed).
std::vector<fs::path> numbered_folders(const fs::path& folder, bool& failed) {
  std::vector<std::pair<std::uint32_t, fs::path>> found;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) {
    if (ec != std::errc::no_such_file_or_directory) failed = true;
    return {};
  }
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) {
      failed = true;
      break;
    }
    std::error_code status_error;
    if (!it->is_directory(status_error) || it->is_symlink(status_error)) continue;
    if (auto number = folder_number(it->path().filename().string())) found.emplace_back(*number, it->path());
  }
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<fs::path> paths;
  for (auto& [number, path] : found) paths.push_back(std::move(path));
  return paths;
}

std::vector<fs::path> rollout_files(const fs::path& day, bool& failed) {
  std::vector<fs::path> files;
  std::error_code ec;
  fs::directory_iterator it(day, ec);
  if (ec) {
    if (ec != std::errc::no_such_file_or_directory) failed = true;
    return files;
  }
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) {
      failed = true;
      break;
    }
    const std::string name = it->path().filename().string();
    std::error_code status_error;
    if (it->is_symlink(status_error) || !it->is_regular_file(status_error)) continue;
    if (name.starts_with("rollout-") && name.ends_with(".jsonl")) files.push_back(it->path());
  }
  return files;
}

// The newest rollout files: of the two newest days that have any, the three
// most recently modified.
std::vector<fs::path> newest_rollouts(const fs::path& home, bool& failed) {
  std::vector<fs::path> candidates;
  std::size_t days = 0;
  for (const auto& year : numbered_folders(home / "sessions", failed)) {
    for (const auto& month : numbered_folders(year, failed)) {
      for (const auto& day : numbered_folders(month, failed)) {
        auto files = rollout_files(day, failed);
        if (files.empty()) continue;
        candidates.insert(candidates.end(), files.begin(), files.end());
        if (++days == kRolloutDaysSearched) goto collected;
      }
    }
  }
collected:
  std::vector<std::pair<fs::file_time_type, fs::path>> timed;
  for (auto& file : candidates) {
    std::error_code ec;
    auto modified = fs::last_write_time(file, ec);
    if (ec) {
      failed = true;
      continue;
    }
    timed.emplace_back(modified, std::move(file));
  }
  std::sort(timed.begin(), timed.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first > b.first;
    return a.second > b.second;
  });
  std::vector<fs::path> kept;
  for (std::size_t i = 0; i < timed.size() && i < kRolloutFilesKept; ++i) kept.push_back(timed[i].second);
  return kept;
}

std::optional<std::string> read_tail(const fs::path& file) {
  core::OwnedFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::nullopt;
  const auto size = static_cast<std::size_t>(st.st_size);
  const std::size_t start = size > kRolloutTailBytes ? size - kRolloutTailBytes : 0;
  if (::lseek(fd.get(), static_cast<off_t>(start), SEEK_SET) < 0) return std::nullopt;
  std::string bytes;
  char buffer[65536];
  while (true) {
    auto n = fd.read_some(buffer);
    if (!n) return std::nullopt;
    if (*n == 0) break;
    bytes.append(buffer, *n);
  }
  return core::to_utf8_lossy(bytes);
}

struct RolloutState {
  RateLimitSnapshot snapshot;
  bool windows_kept = false;
  std::optional<std::int64_t> timestamp_ms;
};

// The newest rate-limit state of one file's tail.
std::optional<RolloutState> last_rate_limits(const std::string& tail) {
  std::size_t end = tail.size();
  while (true) {
    const std::size_t newline = end == 0 ? std::string::npos : tail.rfind('\n', end - 1);
    const std::size_t start = newline == std::string::npos ? 0 : newline + 1;
    std::string_view line(tail.data() + start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.find("\"rate_limits\"") != std::string_view::npos) {
      const json value = json::parse(line, nullptr, false);
      const json* limits = nullptr;
      if (!value.is_discarded() && value.is_object() && value.contains("payload") &&
          value["payload"].is_object() && value["payload"].contains("rate_limits"))
        limits = &value["payload"]["rate_limits"];
      if (limits) {
        if (auto snapshot = read_codex_rate_limits(*limits)) {
          RolloutState state;
          state.snapshot = std::move(*snapshot);
          const json* id = limits->contains("limit_id")  ? &(*limits)["limit_id"]
                           : limits->contains("limitId") ? &(*limits)["limitId"]
                                                         : nullptr;
          state.windows_kept = id && id->is_string();
          if (auto stamp = value.find("timestamp"); stamp != value.end() && stamp->is_string()) {
            if (auto parsed = core::parse_rfc3339(stamp->get<std::string>())) {
              const std::int64_t ms = core::to_epoch_ms(*parsed);
              if (ms >= 0) state.timestamp_ms = ms;
            }
          }
          return state;
        }
      }
    }
    if (newline == std::string::npos) return std::nullopt;
    end = newline;
  }
}

}  // namespace

adapters::ProviderUsageSnapshot read_codex_usage_snapshot(const std::string& agent_id,
                                                          const std::string& provider,
                                                          const fs::path& codex_home) {
  adapters::ProviderUsageSnapshot snapshot;
  snapshot.agent_id = agent_id;
  snapshot.provider = provider;
  snapshot.checked_at_ms = std::max<std::int64_t>(0, core::now_ms());
  bool failed = false;
  bool account_found = false;

  auto auth_text = core::read_file_if_exists(codex_home / "auth.json");
  if (!auth_text) {
    failed = true;
  } else if (*auth_text) {
    const json auth = json::parse(**auth_text, nullptr, false);
    if (auth.is_discarded()) {
      failed = true;
    } else {
      const auto account = adapters::codex::read_codex_account(auth);
      if (const auto* token = std::get_if<adapters::codex::CodexAccount::Token>(&account.value)) {
        snapshot.account_email = token->email;
        snapshot.plan_kind = token->plan_type;
        snapshot.auth_method = adapters::UsageAuthMethod::OAuth;
        account_found = true;
      } else if (std::holds_alternative<adapters::codex::CodexAccount::ApiKey>(account.value)) {
        snapshot.auth_method = adapters::UsageAuthMethod::ApiKey;
        account_found = true;
      } else if (std::holds_alternative<adapters::codex::CodexAccount::Malformed>(account.value)) {
        failed = true;
      }
    }
  }

  bool rollout_contributed = false;
  for (const auto& file : newest_rollouts(codex_home, failed)) {
    auto tail = read_tail(file);
    if (!tail) {
      failed = true;
      continue;
    }
    auto state = last_rate_limits(*tail);
    if (!state) continue;
    for (auto& window : state->windows_kept ? state->snapshot.windows : std::vector<RateLimitWindow>{})
      snapshot.limits.push_back(adapters::UsageLimit{
          window.id, window.used_percent.value_or(0), window.window_minutes,
          window.resets_at_ms ? std::optional<std::int64_t>(static_cast<std::int64_t>(*window.resets_at_ms))
                              : std::nullopt,
          window.scope_model_id, window.scope_model_display_name});
    snapshot.provider_fetched_at_ms = state->timestamp_ms;
    const bool plan_from_rollout = !snapshot.plan_kind && state->snapshot.plan_type;
    if (plan_from_rollout) snapshot.plan_kind = state->snapshot.plan_type;
    rollout_contributed = !snapshot.limits.empty() || (!account_found && plan_from_rollout);
    break;
  }

  const bool data = snapshot.plan_kind || !snapshot.limits.empty() || snapshot.account_email;
  if (data) {
    snapshot.availability = adapters::UsageAvailability::Available;
    snapshot.source = account_found && rollout_contributed ? adapters::UsageSource::Mixed
                      : account_found                      ? adapters::UsageSource::ConfigFile
                                                           : adapters::UsageSource::RolloutFile;
  } else {
    snapshot.availability = adapters::UsageAvailability::Unknown;
    snapshot.unavailable_reason = failed ? "read_error" : "no_data";
  }
  return snapshot;
}

std::string CodexRateLimitProbeError::display() const {
  switch (kind) {
    case Kind::Start:
      return "codex app-server could not be started: " + text;
    case Kind::Timeout:
      return "codex rate-limit probe timed out";
    case Kind::Rpc:
      return "codex app-server answered with an error: " + text;
    case Kind::Protocol:
      return text;
  }
  return text;
}

namespace {

using Clock = std::chrono::steady_clock;
using ProbeError = CodexRateLimitProbeError;

// Reads the next response before the deadline (notifications and requests
// are skipped), and checks it for an error and a result.
Result<json, ProbeError> await_result(ManagedProcess& process, Clock::time_point deadline) {
  using TransportKind = core::JsonRpcTransportError::Kind;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  if (left <= std::chrono::milliseconds(0)) return unexpected(ProbeError{ProbeError::Kind::Timeout, {}, {}});
  auto message = process.transport().receive_response(left);
  if (!message) {
    if (message.error().kind == TransportKind::TimedOut)
      return unexpected(ProbeError{ProbeError::Kind::Timeout, {}, {}});
    return unexpected(
        ProbeError{ProbeError::Kind::Protocol, AdapterError::transport(message.error()).display(), {}});
  }
  if (!*message)
    return unexpected(ProbeError{ProbeError::Kind::Protocol,
                                 AdapterError::protocol("EOF while waiting for JSON-RPC response").display(),
                                 {}});
  const core::JsonRpcIncoming& response = **message;
  if (response.error) {
    const json& error = response.error->get();
    std::string text = error.is_object() && error.contains("message") && error["message"].is_string()
                           ? error["message"].get<std::string>()
                           : core::dump_json(error);
    return unexpected(ProbeError{ProbeError::Kind::Rpc, std::move(text), *response.error});
  }
  if (!response.result)
    return unexpected(ProbeError{ProbeError::Kind::Protocol, "response carried no result", {}});
  return response.result->get();
}

Result<CodexRateLimitProbe, ProbeError> exchange(ManagedProcess& process, Clock::time_point deadline) {
  auto protocol = [](const core::JsonRpcTransportError& error) {
    return ProbeError{ProbeError::Kind::Protocol, AdapterError::transport(error).display(), {}};
  };
  const json initialize = {{"capabilities", {{"experimentalApi", true}}},
                           {"clientInfo", {{"name", "tavrin"}, {"title", "Tavrin"}, {"version", "0.1.0"}}}};
  core::JsonRpcTransport& transport = process.transport();
  if (auto sent = transport.send_request("initialize", next_request_id(), initialize); !sent)
    return unexpected(protocol(sent.error()));
  if (auto answered = await_result(process, deadline); !answered)
    return unexpected(std::move(answered.error()));
  if (auto sent = transport.send_notification("initialized", json::object()); !sent)
    return unexpected(protocol(sent.error()));
  if (auto sent = transport.send_request("account/rateLimits/read", next_request_id(), json::object()); !sent)
    return unexpected(protocol(sent.error()));
  auto result = await_result(process, deadline);
  if (!result) return unexpected(std::move(result.error()));

  std::vector<const json*> candidates;
  if (result->is_object()) {
    const json* by_id = result->contains("rateLimitsByLimitId")       ? &(*result)["rateLimitsByLimitId"]
                        : result->contains("rate_limits_by_limit_id") ? &(*result)["rate_limits_by_limit_id"]
                                                                      : nullptr;
    if (by_id && by_id->is_object() && by_id->contains("codex")) candidates.push_back(&(*by_id)["codex"]);
    if (result->contains("rateLimits"))
      candidates.push_back(&(*result)["rateLimits"]);
    else if (result->contains("rate_limits"))
      candidates.push_back(&(*result)["rate_limits"]);
  }
  for (const json* candidate : candidates) {
    auto snapshot = read_codex_rate_limits(*candidate);
    if (snapshot && (!snapshot->windows.empty() || snapshot->plan_type))
      return CodexRateLimitProbe{std::move(*snapshot), std::max<std::int64_t>(0, core::now_ms())};
  }
  return unexpected(ProbeError{ProbeError::Kind::Protocol, "no rate-limit rows in the response", {}});
}

}  // namespace

Result<CodexRateLimitProbe, CodexRateLimitProbeError> probe_codex_rate_limits(
    const fs::path& program, const fs::path& working_dir, const std::optional<fs::path>& codex_home,
    std::chrono::milliseconds limit) {
  core::SpawnOptions options(program.string(), {"app-server", "-c", "sandbox_mode=\"read-only\"", "-c",
                                                "approval_policy=\"never\""});
  options.working_directory = working_dir.string();
  options.stdin_mode = core::Stdio::Pipe;
  options.stdout_mode = core::Stdio::Pipe;
  options.stderr_mode = core::Stdio::Null;
  if (codex_home) options.env_set("CODEX_HOME", codex_home->string());
  auto child = core::spawn(options);
  if (!child) return unexpected(ProbeError{ProbeError::Kind::Start, child.error().message, {}});
  ManagedProcess process(std::move(*child));
  auto outcome = exchange(process, Clock::now() + limit);
  // Ends the app-server in every case: closing its input asks it to leave,
  // and dropping the process kills what is left.
  process.close_stdin();
  (void)process.child().wait_for(kProbeExitWait);
  return outcome;
}

}  // namespace tavrin::adapters::codex
