#include "cli/daemon/host_ops/cli_terminal_ops.hpp"

#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "engine/app_context.hpp"
#include "engine/cloud/cloud_dispatch.hpp"
#include "engine/cloud/terminal_frames.hpp"
#include "engine/terminal/account_env.hpp"
#include "engine/terminal/agent_resume.hpp"
#include "engine/terminal/relay_callback.hpp"

namespace tavrin::cli::daemon {

namespace terminal = engine::terminal;
using terminal::TerminalKey;

namespace {

const std::string kShuttingDown = "Host is shutting down";

nlohmann::json optional_text(const std::optional<std::string>& text) {
  return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

}  // namespace

Result<std::uint64_t, std::string> wait_for_settled_output(
    const std::function<Result<std::uint64_t, std::string>()>& read_seq, std::uint64_t start,
    std::chrono::milliseconds limit, SettleTiming timing) {
  using Clock = std::chrono::steady_clock;
  limit = std::clamp(limit, timing.min_limit, timing.max_limit);
  const auto deadline = Clock::now() + limit;
  std::uint64_t last_seen = start;
  std::optional<Clock::time_point> last_change;
  for (;;) {
    auto seq = read_seq();
    if (!seq) return unexpected(std::move(seq.error()));
    const auto now = Clock::now();
    if (*seq > last_seen) {
      last_seen = *seq;
      last_change = now;
    }
    if (last_change && now - *last_change >= timing.quiet) return *seq;
    if (now >= deadline) return *seq;
    std::this_thread::sleep_for(timing.poll);
  }
}

CliTerminalOps::CliTerminalOps(std::shared_ptr<terminal::TerminalManager> manager,
                               std::shared_ptr<engine::cloud::CloudLinkState> link,
                               std::shared_ptr<engine::cloud::SharedRelayConnection> relay,
                               std::shared_ptr<engine::cloud::EncryptionManager> encryption)
    : manager_(std::move(manager)),
      link_(std::move(link)),
      relay_(std::move(relay)),
      encryption_(std::move(encryption)) {}

terminal::TerminalCreateRequest CliTerminalOps::wired_request(const TerminalKey& key) {
  // The holder is the link's own, so frames carry the host id the link has when they are sent.
  terminal::HostIdHolder host_id = link_ ? terminal::host_id_holder_of(*link_) : terminal::HostIdHolder();
  terminal::TerminalCreateRequest request;
  request.key = key;
  request.on_output = terminal::spawn_terminal_relay_forwarder(link_, relay_, encryption_, host_id, key);
  request.on_exit = terminal::relay_exit_callback(terminal::RelayExitContext{manager_, link_, host_id}, key);
  return request;
}

Result<void, std::string> CliTerminalOps::restore_for_relay(engine::AppContext& ctx, const Scope& scope,
                                                            const std::string& terminal_id) {
  const TerminalKey key{scope, terminal_id};
  auto request = wired_request(key);
  {
    std::lock_guard creating(manager_->creation_lock());
    if (manager_->closing()) return unexpected(kShuttingDown);
    if (manager_->is_live(key)) return {};
    const auto& persistence = manager_->persistence();
    auto saved = persistence ? persistence->saved(key) : std::nullopt;
    if (!saved) return unexpected("Terminal not found: " + terminal_id);

    persistence->set_restore_state(key, "restoring");
    auto restored = [&]() -> Result<void, std::string> {
      auto env = terminal::resolve_terminal_account_env(ctx, saved->account_ids);
      if (!env) return unexpected(std::move(env.error()));
      request.resume_command =
          terminal::agent_resume_command(saved->resume, *env, manager_->settings().hooks_enabled);
      request.cols = saved->cols;
      request.rows = saved->rows;
      request.shell = saved->shell;
      request.cwd = saved->cwd;
      request.title = saved->title;
      request.account_ids = saved->account_ids;
      request.env = std::move(*env);
      request.restore_from = std::move(*saved);
      auto created = manager_->create(std::move(request));
      if (!created) return unexpected(std::move(created.error()));
      return {};
    }();
    if (!restored) {
      persistence->set_restore_state(key, "failed");
      return restored;
    }
  }
  send_scope_list(scope);
  return {};
}

void CliTerminalOps::send_scope_list(const Scope& scope) {
  auto rows = manager_->list(scope);
  if (!rows || !link_) return;
  std::vector<engine::cloud::RelayTerminalInfo> terminals;
  for (const auto& row : *rows) {
    engine::cloud::RelayTerminalInfo info;
    info.restore_state = row.restore_state;
    info.stream_id = row.stream_id;
    info.terminal_id = row.terminal_id;
    info.shell = row.shell;
    info.pid = row.pid;
    info.title = row.title;
    info.cols = row.cols;
    info.rows = row.rows;
    if (row.cwd) info.cwd = engine::cloud::seal_terminal_cwd(encryption_.get(), *row.cwd);
    terminals.push_back(std::move(info));
  }
  const auto holder = terminal::host_id_holder_of(*link_);
  const std::string frame = engine::cloud::terminal_list_response(scope, holder.host_id(), terminals);
  auto lock = link_->lock->read();
  // Nobody may be connected; the clients that ask again get the list then.
  if (link_->connection) (void)link_->connection->connection.send_raw(frame);
}

Result<terminal::OpenedTerminal, std::string> CliTerminalOps::create_with_accounts(
    engine::AppContext& ctx, const Scope& scope, const std::string& terminal_id, std::uint16_t cols,
    std::uint16_t rows, std::optional<std::string> shell, std::optional<std::string> cwd,
    std::optional<std::string> title, std::optional<std::string> startup_command,
    std::vector<std::string> account_ids) {
  auto env = terminal::resolve_terminal_account_env(ctx, account_ids);
  if (!env) return unexpected(std::move(env.error()));
  const TerminalKey key{scope, terminal_id};
  auto request = wired_request(key);
  request.cols = cols;
  request.rows = rows;
  request.shell = std::move(shell);
  request.cwd = std::move(cwd);
  request.title = std::move(title);
  request.startup_command = std::move(startup_command);
  request.env = std::move(*env);
  request.account_ids = std::move(account_ids);

  std::lock_guard creating(manager_->creation_lock());
  if (manager_->closing()) return unexpected(kShuttingDown);
  const auto& persistence = manager_->persistence();
  if (persistence && persistence->saved(key)) return unexpected(std::string("Terminal already exists"));
  return manager_->create(std::move(request));
}

Result<void, std::string> CliTerminalOps::write_input(const Scope& scope, const std::string& terminal_id,
                                                      std::string_view bytes) {
  return manager_->write(TerminalKey{scope, terminal_id}, bytes);
}

Result<void, std::string> CliTerminalOps::resize(const Scope& scope, const std::string& terminal_id,
                                                 std::uint16_t cols, std::uint16_t rows) {
  if (cols < kMinTerminalCols || cols > kMaxTerminalCols || rows < kMinTerminalRows ||
      rows > kMaxTerminalRows)
    return {};
  return manager_->resize(TerminalKey{scope, terminal_id}, cols, rows);
}

Result<void, std::string> CliTerminalOps::close(const Scope& scope, const std::string& terminal_id) {
  return manager_->close(TerminalKey{scope, terminal_id});
}

terminal::TerminalOutputCallback CliTerminalOps::relay_output_callback(const TerminalKey& key) const {
  return terminal::spawn_terminal_relay_forwarder(link_, relay_, encryption_, terminal::HostIdHolder(), key);
}

Result<core::JsonValue, std::string> CliTerminalOps::list(const Scope& scope) {
  auto rows = manager_->list(scope);
  if (!rows) return unexpected(std::move(rows.error()));
  auto list = nlohmann::json::array();
  for (const auto& row : *rows) {
    list.push_back({{"terminal_id", row.terminal_id},
                    {"shell", row.shell},
                    {"pid", row.pid},
                    {"title", row.title},
                    {"cwd", optional_text(row.cwd)},
                    {"cols", row.cols},
                    {"rows", row.rows},
                    {"restore_state", optional_text(row.restore_state)},
                    {"stream_id", optional_text(row.stream_id)}});
  }
  return core::JsonValue(std::move(list));
}

std::vector<terminal::TerminalProcessRow> CliTerminalOps::process_snapshot() const {
  return manager_->process_rows();
}

terminal::TerminalCountWatch::Receiver CliTerminalOps::count_watch() const {
  return manager_->count_watch()->subscribe();
}

Result<void, std::string> CliTerminalOps::rename(const Scope& scope, const std::string& terminal_id,
                                                 std::string_view title) {
  return manager_->rename(TerminalKey{scope, terminal_id}, title);
}

Result<terminal::ReplaySnapshot, std::string> CliTerminalOps::replay(const Scope& scope,
                                                                     const std::string& terminal_id) {
  return manager_->snapshot(TerminalKey{scope, terminal_id});
}

std::optional<std::uint64_t> CliTerminalOps::latest_seq(const Scope& scope, const std::string& terminal_id) {
  auto seq = manager_->latest_seq(TerminalKey{scope, terminal_id});
  if (!seq) return std::nullopt;
  return *seq;
}

Result<std::uint64_t, std::string> CliTerminalOps::wait_settled(const Scope& scope,
                                                                const std::string& terminal_id,
                                                                std::uint64_t start,
                                                                std::chrono::milliseconds limit) {
  const TerminalKey key{scope, terminal_id};
  return wait_for_settled_output([&] { return manager_->latest_seq(key); }, start, limit);
}

Result<std::vector<terminal::GapFillChunk>, std::string> CliTerminalOps::gap_fill(
    const Scope& scope, const std::string& terminal_id, std::uint64_t from, std::uint64_t to) {
  return manager_->gap_fill(TerminalKey{scope, terminal_id}, from, to);
}

Result<void, std::string> CliTerminalOps::wiggle_size(const Scope& scope, const std::string& terminal_id) {
  return manager_->wiggle_size(TerminalKey{scope, terminal_id});
}

void CliTerminalOps::publish_dimensions(const Scope& /*scope*/, const std::string& /*terminal_id*/,
                                        const std::string& /*owner*/, std::uint64_t /*generation*/,
                                        std::uint16_t /*cols*/, std::uint16_t /*rows*/,
                                        std::optional<std::string> owned) {
  owned.reset();
}

Result<void, std::string> CliTerminalOps::clear_buffer(const Scope& scope, const std::string& terminal_id) {
  return manager_->clear_buffer(TerminalKey{scope, terminal_id});
}

// ---- the loopback routes' view ----

Result<terminal::CreatedTerminal, std::string> CliLoopbackTerminalOps::create(
    const terminal::CreateTerminal& request) {
  auto opened = ops_->create_with_accounts(*ctx_, request.scope, request.terminal_id, request.cols,
                                           request.rows, request.shell, request.cwd, std::nullopt,
                                           request.command, request.harness_account_ids);
  if (!opened) return unexpected(std::move(opened.error()));
  return terminal::CreatedTerminal{opened->shell, opened->pid, request.cwd.value_or("")};
}

Result<void, std::string> CliLoopbackTerminalOps::write(const terminal::TerminalScope& scope,
                                                        std::string_view terminal_id,
                                                        std::string_view bytes) {
  return ops_->write_input(scope, std::string(terminal_id), bytes);
}

Result<std::optional<std::uint32_t>, std::string> CliLoopbackTerminalOps::close(
    const terminal::TerminalScope& scope, std::string_view terminal_id) {
  auto closed = ops_->close(scope, std::string(terminal_id));
  if (!closed) return unexpected(std::move(closed.error()));
  return std::optional<std::uint32_t>();
}

core::JsonValue CliLoopbackTerminalOps::list(const terminal::TerminalScope& scope) {
  auto listed = ops_->list(scope);
  return listed ? std::move(*listed) : core::JsonValue(nlohmann::json::array());
}

Result<void, std::string> CliLoopbackTerminalOps::rename(const terminal::TerminalScope& scope,
                                                         std::string_view terminal_id,
                                                         std::string_view title) {
  return ops_->rename(scope, std::string(terminal_id), title);
}

Result<terminal::ReplaySnapshot, std::string> CliLoopbackTerminalOps::replay_snapshot(
    const terminal::TerminalScope& scope, std::string_view terminal_id) {
  return ops_->replay(scope, std::string(terminal_id));
}

}  // namespace tavrin::cli::daemon
