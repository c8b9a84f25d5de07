#pragma once

// The network-facing git operations that go through the fetch gate: the
// explicit fetch, the background fetch that yields to everything else, and
// the push with its lease. Every child runs without prompts and, unless the
// user configured their own, with SSH in batch mode.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "engine/git/fetch_gate.hpp"
#include "engine/git/git_error.hpp"

namespace tavrin::engine::git {

/// The SSH options a background fetch adds to batch mode, so a silent host
/// ends the connection instead of holding the fetch.
inline constexpr std::string_view kBackgroundSshOptions =
    "-o ConnectTimeout=30 -o ServerAliveInterval=15 -o ServerAliveCountMax=4";

/// Fetches in `dir` ("fetch", "--prune" when asked, "--all" or the checked
/// remote), registered in `gate` for the whole run. Only a plain fetch of the
/// default remote records its outcome. Errors: those of
/// `append_fetch_arguments` (before the gate is entered) and "git fetch failed: {}".
Result<void, GitError> fetch(const std::filesystem::path& dir, std::optional<std::string_view> remote,
                             bool prune, bool all, const std::shared_ptr<FetchGate>& gate);

/// What a background fetch did.
struct BackgroundFetchOutcome {
  bool fetched = false;
  std::optional<FetchSkipReason> skipped;
  std::optional<std::uint64_t> retry_after_ms;

  // "skipped" and "retry_after_ms" are left out when absent.
  static constexpr std::string_view record_name = "BackgroundFetchOutcome";
  static void fields(auto& f, auto& self) {
    f.field("fetched", self.fetched);
    f.field("skipped", self.skipped);
    f.field("retry_after_ms", self.retry_after_ms);
  }
  friend bool operator==(const BackgroundFetchOutcome&, const BackgroundFetchOutcome&) = default;
};

/// The fixed times of a background fetch; tests shorten them.
struct BackgroundFetchLimits {
  std::chrono::milliseconds run_limit{600'000};
  std::chrono::milliseconds stop_grace{2000};
  std::chrono::milliseconds stop_poll{20};
  std::chrono::milliseconds kill_wait{2000};
  std::chrono::milliseconds stderr_wait{500};
};

/// A fetch started by the system itself: skipped while anything else is
/// registered, during a back-off or shortly after a success; stopped (its
/// whole process group) when an explicit operation registers, which makes it
/// report `fetched` false with `in_flight`. Errors: those of
/// `append_fetch_arguments`, "git fetch failed: {}", "git fetch timed out after {}s".
Result<BackgroundFetchOutcome, GitError> background_fetch(const std::filesystem::path& dir,
                                                          std::optional<std::string_view> remote, bool prune,
                                                          bool all, const std::shared_ptr<FetchGate>& gate,
                                                          BackgroundFetchLimits limits = {});

/// Pushes the current branch: a plain push, or a force push guarded by a lease
/// that always names the expected commit of the one remote branch it updates:
/// `expected_sha` when given, else the commit its remote-tracking ref has now,
/// and then only when that commit was once part of the local branch (a tip a
/// background fetch brought in is refused). Errors: "invalid ref:
/// force_with_lease_expected_sha must be a full 40- or 64-character hex commit
/// id", texts starting "Cannot force-push with a lease: ", "git push failed: {}".
Result<void, GitError> push(const std::filesystem::path& dir, bool force_with_lease,
                            std::optional<std::string_view> expected_sha,
                            const std::shared_ptr<FetchGate>& gate);

}  // namespace tavrin::engine::git
