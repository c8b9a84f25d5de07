#pragma once

// The daemon's terminal operations. The daemon has no window: every terminal
// it opens or restores sends its output and exit to the relay only, and the
// operation that informs local windows does nothing. Most operations are one
// call of the terminal manager; opening and restoring wire the terminal to
// the relay, and a restore tells the relay which terminals the scope has now.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/json_value.hpp"
#include "core/result.hpp"
#include "engine/terminal/terminal_manager.hpp"
#include "engine/terminal/terminal_ops.hpp"
#include "engine/terminal/terminal_types.hpp"

namespace tavrin::engine {
class AppContext;
namespace cloud {
struct CloudLinkState;
struct SharedRelayConnection;
class EncryptionManager;
}  // namespace cloud
}  // namespace tavrin::engine

namespace tavrin::cli::daemon {

/// The bounds a resize must lie in (inclusive); others are ignored.
inline constexpr std::uint16_t kMinTerminalCols = 20;
inline constexpr std::uint16_t kMaxTerminalCols = 1000;
inline constexpr std::uint16_t kMinTerminalRows = 4;
inline constexpr std::uint16_t kMaxTerminalRows = 300;

/// How `wait_settled` waits: its limit is clamped into [min_limit, max_limit];
/// output counts as settled after `quiet` without a new sequence number;
/// the sequence is read every `poll`.
struct SettleTiming {
  std::chrono::milliseconds min_limit{50};
  std::chrono::milliseconds max_limit{5000};
  std::chrono::milliseconds quiet{50};
  std::chrono::milliseconds poll{5};
};

/// Reads a terminal's last output sequence number until it moved past
/// `start` and then stood still for `quiet`, or until the clamped limit ran
/// out; the last value read. A failed read ends the wait with its error.
Result<std::uint64_t, std::string> wait_for_settled_output(
    const std::function<Result<std::uint64_t, std::string>()>& read_seq, std::uint64_t start,
    std::chrono::milliseconds limit, SettleTiming timing = {});

class CliTerminalOps {
 public:
  CliTerminalOps(std::shared_ptr<engine::terminal::TerminalManager> manager,
                 std::shared_ptr<engine::cloud::CloudLinkState> link,
                 std::shared_ptr<engine::cloud::SharedRelayConnection> relay,
                 std::shared_ptr<engine::cloud::EncryptionManager> encryption);

  using Scope = engine::terminal::TerminalScope;

  /// Restoring: makes the terminal live, restoring its checkpoint when it is not;
  /// after a restore sends the scope's `terminal_list_response`. Errors:
  /// "Host is shutting down", "Terminal not found: {}", account and creation
  /// errors (the checkpoint's restore state is then "failed").
  Result<void, std::string> restore_for_relay(engine::AppContext& ctx, const Scope& scope,
                                              const std::string& terminal_id);
  /// Opening: a terminal wired to the relay. Errors: account errors, "Host is
  /// shutting down", "Terminal already exists" (a checkpoint has the key), the manager's.
  Result<engine::terminal::OpenedTerminal, std::string> create_with_accounts(
      engine::AppContext& ctx, const Scope& scope, const std::string& terminal_id, std::uint16_t cols,
      std::uint16_t rows, std::optional<std::string> shell, std::optional<std::string> cwd,
      std::optional<std::string> title, std::optional<std::string> startup_command,
      std::vector<std::string> account_ids);
  /// Input: writes `bytes` to the terminal; the manager's errors.
  Result<void, std::string> write_input(const Scope& scope, const std::string& terminal_id,
                                        std::string_view bytes);
  /// Resizing: outside 20..=1000 columns or 4..=300 rows: success without a change.
  Result<void, std::string> resize(const Scope& scope, const std::string& terminal_id, std::uint16_t cols,
                                   std::uint16_t rows);
  /// Closing: the manager's errors.
  Result<void, std::string> close(const Scope& scope, const std::string& terminal_id);
  /// Relay output: a relay forwarder with a new, empty host-id holder.
  engine::terminal::TerminalOutputCallback relay_output_callback(
      const engine::terminal::TerminalKey& key) const;
  /// Listing: one JSON object per terminal of the scope, in the manager's order.
  Result<core::JsonValue, std::string> list(const Scope& scope);
  /// Process snapshot: every live terminal's process; never fails.
  std::vector<engine::terminal::TerminalProcessRow> process_snapshot() const;
  /// Count watch: a receiver of the terminal count.
  engine::terminal::TerminalCountWatch::Receiver count_watch() const;
  /// Renaming: the manager's errors.
  Result<void, std::string> rename(const Scope& scope, const std::string& terminal_id,
                                   std::string_view title);
  /// Replay: the terminal's replay snapshot, or the manager's error.
  Result<engine::terminal::ReplaySnapshot, std::string> replay(const Scope& scope,
                                                               const std::string& terminal_id);
  /// Latest sequence number: none when the terminal is not live.
  std::optional<std::uint64_t> latest_seq(const Scope& scope, const std::string& terminal_id);
  /// Settling: see `wait_for_settled_output`.
  Result<std::uint64_t, std::string> wait_settled(const Scope& scope, const std::string& terminal_id,
                                                  std::uint64_t start, std::chrono::milliseconds limit);
  /// Gap fill: the output chunks between `from` and `to`, or the manager's error.
  Result<std::vector<engine::terminal::GapFillChunk>, std::string> gap_fill(const Scope& scope,
                                                                            const std::string& terminal_id,
                                                                            std::uint64_t from,
                                                                            std::uint64_t to);
  /// Size wiggle: the manager's errors.
  Result<void, std::string> wiggle_size(const Scope& scope, const std::string& terminal_id);
  /// Publishing dimensions: for local windows, of which the daemon has none: does nothing.
  void publish_dimensions(const Scope& scope, const std::string& terminal_id, const std::string& owner,
                          std::uint64_t generation, std::uint16_t cols, std::uint16_t rows,
                          std::optional<std::string> owned);
  /// Clearing the buffer: the manager's errors.
  Result<void, std::string> clear_buffer(const Scope& scope, const std::string& terminal_id);

  const std::shared_ptr<engine::terminal::TerminalManager>& manager() const { return manager_; }

 private:
  engine::terminal::TerminalCreateRequest wired_request(const engine::terminal::TerminalKey& key);
  void send_scope_list(const Scope& scope);

  std::shared_ptr<engine::terminal::TerminalManager> manager_;
  std::shared_ptr<engine::cloud::CloudLinkState> link_;
  std::shared_ptr<engine::cloud::SharedRelayConnection> relay_;
  std::shared_ptr<engine::cloud::EncryptionManager> encryption_;
};

/// The daemon's terminals as the loopback routes reach them: create, write,
/// close, list, rename and replay over `CliTerminalOps`.
class CliLoopbackTerminalOps final : public engine::terminal::TerminalOps {
 public:
  CliLoopbackTerminalOps(std::shared_ptr<CliTerminalOps> ops, std::shared_ptr<engine::AppContext> ctx)
      : ops_(std::move(ops)), ctx_(std::move(ctx)) {}

  Result<engine::terminal::CreatedTerminal, std::string> create(
      const engine::terminal::CreateTerminal& request) override;
  Result<void, std::string> write(const engine::terminal::TerminalScope& scope, std::string_view terminal_id,
                                  std::string_view bytes) override;
  Result<std::optional<std::uint32_t>, std::string> close(const engine::terminal::TerminalScope& scope,
                                                          std::string_view terminal_id) override;
  core::JsonValue list(const engine::terminal::TerminalScope& scope) override;
  Result<void, std::string> rename(const engine::terminal::TerminalScope& scope, std::string_view terminal_id,
                                   std::string_view title) override;
  Result<engine::terminal::ReplaySnapshot, std::string> replay_snapshot(
      const engine::terminal::TerminalScope& scope, std::string_view terminal_id) override;

 private:
  std::shared_ptr<CliTerminalOps> ops_;
  std::shared_ptr<engine::AppContext> ctx_;
};

}  // namespace tavrin::cli::daemon
