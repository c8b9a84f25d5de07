#pragma once

// The Codex adapter's state record: where the request side (turns, steers,
// answers, started by session operations) and the parsing side (the output
// reader's line parser) meet. Every field but the program path has a lock of
// its own, held only for one read or update; where a step touches two fields
// it takes them one after the other in the order they are declared here.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "adapters/adapter_error.hpp"
#include "adapters/guarded.hpp"
#include "core/oneshot.hpp"
#include "core/result.hpp"

namespace tavrin::adapters::codex {

/// Token counters as Codex reports them; every count may be absent.
struct CodexUsageCounters {
  std::optional<std::uint64_t> total_tokens;
  std::optional<std::uint64_t> input_tokens;
  std::optional<std::uint64_t> cached_input_tokens;
  std::optional<std::uint64_t> output_tokens;
  std::optional<std::uint64_t> reasoning_output_tokens;
  friend bool operator==(const CodexUsageCounters&, const CodexUsageCounters&) = default;
};

/// One token-usage report: the thread's totals, the last turn's, and the
/// model's context window.
struct CodexTokenUsage {
  std::optional<CodexUsageCounters> total;
  std::optional<CodexUsageCounters> last;
  std::optional<std::uint64_t> model_context_window;
  friend bool operator==(const CodexTokenUsage&, const CodexTokenUsage&) = default;
};

/// The outcome of a steer: its acknowledgement, or the error Codex answered.
using SteerAck = Result<void, AdapterError>;

/// Steers whose acknowledgement is awaited, by request id (decimal text).
using PendingAcks = Guarded<std::map<std::string, core::OneShotSender<SteerAck>>>;

struct CodexState {
  /// The configured program path; none: `codex` on the search path.
  std::optional<std::string> cli_path_override;
  std::shared_ptr<PendingAcks> pending_acks = std::make_shared<PendingAcks>();
  /// The assistant text streamed so far for the current agent message.
  Guarded<std::string> stream_text;
  /// The id of the streamed message; renewed when a chunk arrives into an empty text.
  Guarded<std::optional<std::string>> stream_message_id;
  /// The system-prompt file the next turn puts before its message.
  Guarded<std::optional<std::filesystem::path>> append_overlay_path;
  Guarded<bool> title_instruction_pending;
  Guarded<bool> title_completion_pending;
  /// Approval requests awaiting the user: request-id text to method.
  Guarded<std::map<std::string, std::string>> pending_server_requests;
  /// Ids of `thread/name/set` requests whose answer is expected.
  Guarded<std::set<std::string>> title_set_requests;
  Guarded<std::optional<std::string>> thread_model;
  Guarded<std::optional<std::string>> root_thread_id;
  /// Last start-up status of each MCP server, by name.
  Guarded<std::map<std::string, std::string>> mcp_server_status;
  /// Last usage per (thread, turn), to drop exact repeats.
  Guarded<std::map<std::pair<std::string, std::string>, CodexTokenUsage>> usage_cache;
  /// Cumulative counts per thread that the next turn's counts are measured from.
  Guarded<std::map<std::string, CodexUsageCounters>> baseline_usage;
  /// A resumed thread whose pre-turn usage is awaited.
  Guarded<std::optional<std::string>> baseline_thread;
  Guarded<std::optional<std::string>> active_turn_id;
  Guarded<std::set<std::string>> finished_turns;
  /// Resumed threads whose baseline usage has not arrived.
  Guarded<std::set<std::string>> baseline_threads;
  /// The conversation continues an earlier Codex thread.
  Guarded<bool> resumed;
};

}  // namespace tavrin::adapters::codex
