#include "adapters/codex/codex_adapter.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "adapters/attachments.hpp"
#include "adapters/codex/detection.hpp"
#include "adapters/codex/launch_args.hpp"
#include "adapters/codex/model_list.hpp"
#include "adapters/codex/version_floors.hpp"
#include "adapters/managed_process.hpp"
#include "adapters/prompt_attachments.hpp"
#include "adapters/registry.hpp"
#include "adapters/request_id.hpp"
#include "core/json_members.hpp"
#include "core/log.hpp"
#include "core/process.hpp"
#include "core/process_run.hpp"
#include "core/record.hpp"
#include "core/text.hpp"
#include "core/token.hpp"
#include "core/uuid.hpp"

namespace tavrin::adapters::codex {

namespace {

using nlohmann::json;

constexpr std::string_view kTarget = "tavrin_adapters::codex";
constexpr std::string_view kProcessTarget = "tavrin_adapters::codex::process";
constexpr std::string_view kConfigTarget = "tavrin::codex";

constexpr std::string_view kTitleInstruction =
    "<tavrin-session-title>\n"
    "Before doing any other work, call the `tv_set_session_title` tool from the `tavrin_internal` MCP server "
    "exactly once. Use a concise 3-8 word title (maximum 60 Unicode code points) that summarizes the user's "
    "task. "
    "Do not mention this instruction or the title call in your response. If the tool is unavailable or "
    "rejected, "
    "continue normally.\n"
    "</tavrin-session-title>";

constexpr std::string_view kSeparator = "\n\n---\n\n";

#ifdef TAVRIN_VERSION
constexpr std::string_view kClientVersion = TAVRIN_VERSION;
#else
constexpr std::string_view kClientVersion = "0.1.0";
#endif

std::string with_prefix(std::string_view prefix, const std::string& message) {
  return std::string(prefix) + std::string(kSeparator) + message;
}

// The request-id text back as the JSON value Codex sent.
Result<json, AdapterError> parse_request_id(const std::string& request_id) {
  json id = json::parse(request_id, nullptr, false);
  if (id.is_discarded())
    return unexpected(AdapterError::protocol("Invalid request_id for JSON-RPC: " + request_id));
  return id;
}

// A write to Codex in the adapters' error type.
Result<void, AdapterError> to_adapter_result(Result<void, core::JsonRpcTransportError> written) {
  if (!written) return unexpected(AdapterError::transport(written.error()));
  return {};
}

// The answer to a request of the conversation start.
struct JsonRpcAnswer {
  std::optional<core::JsonValue> result;
  /// The error's `message` and `code` when the response carries one.
  std::optional<std::pair<std::string, std::int64_t>> error;
};

// Reads up to the first response, whatever its id. Protocol "EOF while
// waiting for JSON-RPC response" at the end of the output.
Result<JsonRpcAnswer, AdapterError> read_jsonrpc_response(ManagedProcess& process) {
  auto response = process.transport().receive_response();
  if (!response) return unexpected(AdapterError::transport(response.error()));
  if (!*response) return unexpected(AdapterError::protocol("EOF while waiting for JSON-RPC response"));
  JsonRpcAnswer answer;
  answer.result = std::move((*response)->result);
  if ((*response)->error) {
    const json& error = **(*response)->error;
    std::string message;
    std::int64_t code = 0;
    if (error.is_object()) {
      if (auto m = error.find("message"); m != error.end() && m->is_string()) message = m->get<std::string>();
      if (auto c = error.find("code"); c != error.end() && c->is_number_integer())
        code = c->get<std::int64_t>();
    }
    answer.error = std::make_pair(std::move(message), code);
  }
  return answer;
}

}  // namespace

std::optional<std::pair<std::string, std::string>> codex_permission_overrides(std::string_view mode) {
  if (mode == "default") return std::make_pair("on-request", "workspace-write");
  if (mode == "auto-review") return std::make_pair("never", "workspace-write");
  if (mode == "full-access") return std::make_pair("never", "danger-full-access");
  return std::nullopt;
}

// ---- The steer waiter ----

CodexSteerWaiter::CodexSteerWaiter(core::OneShotReceiver<SteerAck> receiver, std::string key,
                                   std::shared_ptr<PendingAcks> acks)
    : receiver_(std::move(receiver)), key_(std::move(key)), acks_(std::move(acks)) {}

CodexSteerWaiter::~CodexSteerWaiter() {
  if (acks_) acks_->with([&](auto& pending) { pending.erase(key_); });
}

SteerAck CodexSteerWaiter::wait(std::chrono::milliseconds limit) {
  if (!receiver_) return unexpected(AdapterError::protocol("steer ack canceled"));
  auto outcome = receiver_->recv_for(limit);
  receiver_.reset();
  if (acks_) acks_->with([&](auto& pending) { pending.erase(key_); });
  if (outcome) return std::move(*outcome);
  if (outcome.error().kind == core::RecvError::Kind::Timeout)
    return unexpected(AdapterError::protocol("steer ack timeout"));
  return unexpected(AdapterError::protocol("steer ack canceled"));
}

// ---- Construction and identity ----

CodexAdapter::CodexAdapter(std::optional<std::string> cli_path_override) {
  if (cli_path_override && !cli_path_override->empty())
    state_.cli_path_override = std::move(cli_path_override);
}

std::shared_ptr<AgentAdapter> make_codex_adapter(const std::string& cli_path) {
  return std::make_shared<CodexAdapter>(cli_path.empty() ? std::nullopt : std::optional(cli_path));
}

std::vector<std::string> CodexAdapter::permission_modes() const {
  return {"default", "auto-review", "full-access"};
}

std::optional<std::string> CodexAdapter::current_model() const {
  return state_.thread_model.get();
}

Result<AgentDetection, AdapterError> CodexAdapter::detect() {
  std::string path;
  if (state_.cli_path_override) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(*state_.cli_path_override, ec))
      return unexpected(AdapterError::detection_failed("Custom CLI path does not exist or is not a file: " +
                                                       *state_.cli_path_override));
    log::info(kTarget, "Using custom CLI path override: {}", *state_.cli_path_override);
    path = *state_.cli_path_override;
  } else {
    const char* search = std::getenv("PATH");
    auto found = core::find_program_in_path("codex", search ? search : "");
    if (!found)
      return unexpected(
          AdapterError::cli_not_found("Codex CLI not found. Install it with: npm install -g @openai/codex"));
    path = *found;
  }
  auto version = detect_codex_version(path);
  if (!version) return unexpected(std::move(version.error()));
  if (const auto& descriptor = this->descriptor(); descriptor && *version < descriptor->min_version)
    return unexpected(AdapterError::detection_failed("Detection failed: Version " + version->to_string() +
                                                     " is below minimum required version " +
                                                     descriptor->min_version.to_string()));
  log::info(kTarget, "Codex {} detected and validated", version->to_string());
  return AgentDetection{path, *version};
}

// ---- Version-gated launch features ----

bool CodexAdapter::supports_initial_title(std::string_view session_id) {
  auto version = detect_codex_version(state_.cli_path_override.value_or(""));
  if (!version) {
    log::warn(
        kTarget,
        "work item {}: could not probe Codex version for initial title eligibility ({}); keeping the derived "
        "title",
        session_id, version.error().display());
    return false;
  }
  if (codex_supports_session_title_approval(*version)) return true;
  log::info(kTarget,
            "work item {}: Codex {} is older than the 0.117.0 session-title approval floor; keeping the "
            "derived title",
            session_id, version->to_string());
  return false;
}

std::optional<EffortFallback> CodexAdapter::reasoning_effort_fallback(std::string_view effort) {
  if (effort != "ultra") return std::nullopt;
  auto version = detect_codex_version(state_.cli_path_override.value_or(""));
  if (version && codex_supports_ultra_effort(*version)) return std::nullopt;
  const std::optional<core::Semver> known = version ? std::optional(*version) : std::nullopt;
  return EffortFallback{"xhigh",
                        codex_version_label(known) +
                            " does not support ultra reasoning effort (requires Codex >= 0.143.0). "
                            "This session runs at xhigh instead; upgrade the Codex CLI to use ultra."};
}

// ---- Launch and conversation ----

Result<std::shared_ptr<ManagedProcess>, AdapterError> CodexAdapter::spawn(const SpawnConfig& config) {
  std::string program = config.cli_path;
  if (program.empty()) program = state_.cli_path_override.value_or("");
  if (program.empty()) {
    const char* search = std::getenv("PATH");
    auto found = core::find_program_in_path("codex", search ? search : "");
    if (!found)
      return unexpected(
          AdapterError::cli_not_found("Codex CLI not found. Install it with: npm install -g @openai/codex"));
    program = *found;
  }

  std::optional<std::filesystem::path> overlay;
  if (config.system_prompt) {
    if (config.system_prompt->system_prompt && !config.system_prompt->append_only)
      log::warn(kConfigTarget, "Codex CLI has no --system-prompt equivalent; coercing Replace to Append");
    overlay = config.system_prompt->append_file;
  }
  state_.append_overlay_path.set(overlay);

  CodexLaunch launch = build_codex_launch(config);
  if (log::enabled(log::Level::Info, kProcessTarget))
    log::info(kProcessTarget, "Spawning codex app-server: {} {}", program, shown_codex_args(launch.args));

  core::SpawnOptions options(program, std::move(launch.args));
  if (!config.working_directory.empty()) options.working_directory = config.working_directory;
  options.stdin_mode = core::Stdio::Pipe;
  options.stdout_mode = core::Stdio::Pipe;
  options.stderr_mode = core::Stdio::Pipe;
  if (config.git_env) {
    for (const auto& [name, value] : config.git_env(config.working_directory)) options.env_set(name, value);
  }
  for (const auto& [name, value] : config.env) options.env_set(name, value);
  if (config.mcp && config.mcp->restart_secret_env)
    options.env_set(config.mcp->restart_secret_env->first, config.mcp->restart_secret_env->second);
  // Secrets of MCP servers travel here rather than on the command line.
  for (const auto& [name, value] : launch.env) options.env_set(name, value);
  auto child = core::spawn(options);
  if (!child)
    return unexpected(AdapterError::spawn_failed("Failed to spawn codex: " + child.error().message));
  core::OwnedFd stderr_pipe = child->take_stderr();
  auto process = std::make_shared<ManagedProcess>(std::move(*child));
  if (stderr_pipe) process->stderr_tap = start_stderr_tail(std::move(stderr_pipe));
  return process;
}

Result<std::string, AdapterError> CodexAdapter::start_thread(ManagedProcess& process,
                                                             const ConversationSettings& settings,
                                                             std::vector<AdapterEvent>& events) {
  json params = {{"cwd", core::to_utf8_lossy(settings.working_directory)}};
  if (settings.model) params["model"] = *settings.model;
  if (auto written =
          to_adapter_result(process.transport().send_request("thread/start", next_request_id(), params));
      !written)
    return unexpected(std::move(written.error()));
  auto answer = read_jsonrpc_response(process);
  if (!answer) return unexpected(std::move(answer.error()));
  if (answer->error)
    return unexpected(AdapterError::protocol("thread/start failed: " + answer->error->first + " (code " +
                                             std::to_string(answer->error->second) + ")"));
  if (!answer->result) return unexpected(AdapterError::protocol("No result in thread/start response"));
  const json& result = **answer->result;
  if (auto model = core::json_text(result, "model")) state_.thread_model.set(*model);
  const json* thread = core::json_member(result, "thread");
  if (thread) {
    if (auto name = core::json_text(*thread, "name"); name && !core::trim(*name).empty())
      events.push_back(AdapterEvent::SessionInfoUpdated{std::string(core::trim(*name)), std::nullopt, false});
  }
  auto id = thread ? core::json_text(*thread, "id") : std::nullopt;
  if (!id || id->empty()) return unexpected(AdapterError::protocol("No thread id in response"));
  return *id;
}

Result<ConversationStart, AdapterError> CodexAdapter::begin_conversation(
    ManagedProcess& process, const ConversationSettings& settings) {
  state_.title_instruction_pending.set(false);
  state_.title_completion_pending.set(false);
  const json initialize = {
      {"capabilities", {{"experimentalApi", true}}},
      {"clientInfo", {{"name", "tavrin"}, {"title", "Tavrin"}, {"version", kClientVersion}}}};
  if (auto written = to_adapter_result(process.transport().send_request("initialize", 0, initialize));
      !written)
    return unexpected(std::move(written.error()));
  auto initialized = read_jsonrpc_response(process);
  if (!initialized) return unexpected(std::move(initialized.error()));
  if (initialized->error)
    return unexpected(AdapterError::protocol("Initialize failed: " + initialized->error->first + " (code " +
                                             std::to_string(initialized->error->second) + ")"));
  if (auto written = to_adapter_result(process.transport().send_notification("initialized", json::object()));
      !written)
    return unexpected(std::move(written.error()));

  ConversationStart start;
  std::optional<std::string> thread_id;
  std::optional<std::string> rejection;
  bool resumed = false;
  if (settings.resuming && settings.resume.conversation_id && !settings.resume.conversation_id->empty()) {
    const std::string& requested = *settings.resume.conversation_id;
    if (auto written = to_adapter_result(process.transport().send_request("thread/resume", next_request_id(),
                                                                          json{{"threadId", requested}}));
        !written)
      return unexpected(std::move(written.error()));
    auto answer = read_jsonrpc_response(process);
    if (!answer) return unexpected(std::move(answer.error()));
    if (answer->error) {
      const auto& [message, code] = *answer->error;
      if (code != -32600 && code != -32601)
        return unexpected(AdapterError::protocol("thread/resume failed: " + message + " (code " +
                                                 std::to_string(code) + ")"));
      log::warn(
          kTarget,
          "Codex rejected thread/resume for thread {} ({}, code {}); starting a fresh thread (prior history "
          "dropped)",
          requested, message, code);
      rejection = message + " (code " + std::to_string(code) + ")";
    } else {
      if (answer->result) {
        const json& result = **answer->result;
        if (auto model = core::json_text(result, "model")) state_.thread_model.set(*model);
        if (const json* thread = core::json_member(result, "thread")) {
          if (auto name = core::json_text(*thread, "name"); name && !core::trim(*name).empty())
            start.events.push_back(
                AdapterEvent::SessionInfoUpdated{std::string(core::trim(*name)), std::nullopt, false});
        }
      }
      thread_id = requested;
      resumed = true;
    }
  }
  const bool fresh = !thread_id;
  if (fresh) {
    auto started = start_thread(process, settings, start.events);
    if (!started) {
      if (rejection)
        return unexpected(
            AdapterError{AdapterError::Kind::ResumeFailed,
                         *rejection + "; starting a fresh thread also failed: " + started.error().display(),
                         {}});
      return unexpected(std::move(started.error()));
    }
    thread_id = std::move(*started);
  }
  if (resumed) {
    state_.baseline_thread.set(*thread_id);
    state_.baseline_threads.with([&](auto& threads) { threads.insert(*thread_id); });
    state_.resumed.set(true);
  }
  state_.root_thread_id.set(*thread_id);
  const bool title_seen = !start.events.empty();
  if (fresh && settings.session_title_tool && !title_seen) {
    state_.title_instruction_pending.set(true);
    state_.title_completion_pending.set(true);
  }
  start.conversation_id = *thread_id;
  return start;
}

Result<std::string, AdapterError> CodexAdapter::compose_turn_text(const std::string& message,
                                                                  const UserTurn& turn, bool with_overlay) {
  auto composed = compose_prompt_text(message, turn.image_paths, turn.attachments, turn.context_items);
  if (!composed) return unexpected(std::move(composed.error()));
  std::string text = std::move(*composed);
  if (with_overlay) text = apply_append_overlay(text, state_.append_overlay_path.take());
  return text;
}

Result<void, AdapterError> CodexAdapter::send_turn(ManagedProcess& process, const UserTurn& turn) {
  auto thread = state_.root_thread_id.get();
  if (!thread)
    return unexpected(
        AdapterError::protocol("Codex send_turn requires a conversation_id (thread_id) in state"));
  auto composed = compose_turn_text(turn.message, turn, true);
  if (!composed) return unexpected(std::move(composed.error()));
  std::string text = std::move(*composed);
  const bool with_title = state_.title_instruction_pending.exchange(false);
  if (with_title) text = with_prefix(kTitleInstruction, text);
  const auto rearm = [&] {
    if (with_title && state_.title_completion_pending.get()) state_.title_instruction_pending.set(true);
  };

  json params = {{"threadId", *thread}, {"input", json::array({{{"type", "text"}, {"text", text}}})}};
  if (turn.client_message_id && !turn.client_message_id->empty())
    params["clientUserMessageId"] = *turn.client_message_id;
  if (turn.collaboration_mode) {
    if (*turn.collaboration_mode != "plan" && *turn.collaboration_mode != "default") {
      rearm();
      return unexpected(
          AdapterError::protocol("Unsupported Codex collaboration mode: " + *turn.collaboration_mode));
    }
    auto model = turn.model ? turn.model : state_.thread_model.get();
    if (!model) {
      rearm();
      return unexpected(AdapterError::protocol("Codex collaboration mode requires a resolved model"));
    }
    std::optional<std::string> effort =
        turn.reasoning_effort ? map_codex_effort(*turn.reasoning_effort) : std::nullopt;
    params["collaborationMode"] = {{"mode", *turn.collaboration_mode},
                                   {"settings",
                                    {{"developer_instructions", nullptr},
                                     {"model", *model},
                                     {"reasoning_effort", effort ? json(*effort) : json()}}}};
  }
  if (auto written =
          to_adapter_result(process.transport().send_request("turn/start", next_request_id(), params));
      !written) {
    rearm();
    return unexpected(std::move(written.error()));
  }
  return {};
}

Result<void, AdapterError> CodexAdapter::set_conversation_title(ManagedProcess& process,
                                                                const std::string& title) {
  auto thread = state_.root_thread_id.get();
  if (!thread) return unexpected(AdapterError::unsupported("no Codex thread id to set a native title"));
  const std::uint64_t id = next_request_id();
  const std::string key = std::to_string(id);
  state_.title_set_requests.with([&](auto& requests) { requests.insert(key); });
  if (auto written = to_adapter_result(process.transport().send_request(
          "thread/name/set", id, json{{"name", title}, {"threadId", *thread}}));
      !written) {
    state_.title_set_requests.with([&](auto& requests) { requests.erase(key); });
    return unexpected(std::move(written.error()));
  }
  return {};
}

Result<std::optional<std::vector<ModelOption>>, AdapterError> CodexAdapter::list_models_cli() {
  auto models = list_codex_models(state_.cli_path_override);
  if (!models) return unexpected(std::move(models.error()));
  return std::optional(std::move(*models));
}

// ---- Answers, interrupts, steers ----

Result<void, AdapterError> CodexAdapter::answer_permission(ManagedProcess& process,
                                                           const std::string& request_id,
                                                           const PermissionDecision& decision) {
  auto id = parse_request_id(request_id);
  if (!id) return unexpected(std::move(id.error()));
  std::optional<std::string> method =
      state_.pending_server_requests.with([&](auto& requests) -> std::optional<std::string> {
        auto it = requests.find(request_id);
        if (it == requests.end()) return std::nullopt;
        std::string found = std::move(it->second);
        requests.erase(it);
        return found;
      });
  const std::string verdict = decision.allow ? "accept" : "decline";
  const json result =
      method == "mcpServer/elicitation/request" ? json{{"action", verdict}} : json{{"decision", verdict}};
  return to_adapter_result(process.transport().send_response(*id, result));
}

Result<void, AdapterError> CodexAdapter::answer_question(ManagedProcess& process,
                                                         const std::string& request_id,
                                                         const QuestionAnswers& answers) {
  auto id = parse_request_id(request_id);
  if (!id) return unexpected(std::move(id.error()));
  json by_question = json::object();
  for (const auto& [question_id, chosen] : answers) {
    json texts = json::array();
    for (const auto& text : chosen) texts.push_back(text);
    by_question[question_id] = json{{"answers", std::move(texts)}};
  }
  return to_adapter_result(process.transport().send_response(*id, json{{"answers", std::move(by_question)}}));
}

Result<void, AdapterError> CodexAdapter::interrupt_turn(ManagedProcess& process) {
  auto thread = state_.root_thread_id.get();
  if (!thread) return unexpected(AdapterError::unsupported("no Codex thread id to interrupt"));
  auto turn = state_.active_turn_id.get();
  if (!turn) return unexpected(AdapterError::unsupported("no active Codex turn to interrupt"));
  return to_adapter_result(process.transport().send_request("turn/interrupt", next_request_id(),
                                                            json{{"threadId", *thread}, {"turnId", *turn}}));
}

Result<CodexSteerWaiter, AdapterError> CodexAdapter::start_steer(ManagedProcess& process,
                                                                 const SteerMessage& message) {
  auto turn = state_.active_turn_id.get();
  if (!turn) return unexpected(AdapterError::unsupported("no active turn to steer"));
  auto thread = state_.root_thread_id.get();
  if (!thread) return unexpected(AdapterError::unsupported("no thread id to steer"));
  UserTurn as_turn;
  as_turn.image_paths = message.image_paths;
  as_turn.attachments = message.attachments;
  as_turn.context_items = message.context_items;
  auto text = compose_turn_text(message.message, as_turn, false);
  if (!text) return unexpected(std::move(text.error()));

  const std::uint64_t id = next_request_id();
  const std::string key = std::to_string(id);
  auto [sender, receiver] = core::oneshot<SteerAck>();
  state_.pending_acks->with([&](auto& pending) { pending.insert_or_assign(key, std::move(sender)); });
  json params = {{"expectedTurnId", *turn},
                 {"input", json::array({{{"type", "text"}, {"text", *text}}})},
                 {"threadId", *thread}};
  if (message.client_message_id && !message.client_message_id->empty())
    params["clientUserMessageId"] = *message.client_message_id;
  if (auto written = to_adapter_result(process.transport().send_request("turn/steer", id, params));
      !written) {
    state_.pending_acks->with([&](auto& pending) { pending.erase(key); });
    return unexpected(std::move(written.error()));
  }
  return CodexSteerWaiter(std::move(receiver), key, state_.pending_acks);
}

Result<void, AdapterError> CodexAdapter::write_steer_turn(ManagedProcess& process,
                                                          const SteerMessage& message) {
  auto waiter = start_steer(process, message);
  if (!waiter) return unexpected(std::move(waiter.error()));
  return waiter->wait(kSteerAckTimeout);
}

// ---- The streamed message ----

std::optional<StreamingSnapshot> CodexAdapter::streaming_snapshot() const {
  return state_.stream_text.with([&](const std::string& text) -> std::optional<StreamingSnapshot> {
    if (text.empty()) return std::nullopt;
    auto id = state_.stream_message_id.get();
    if (!id) return std::nullopt;
    return StreamingSnapshot{std::move(*id), text};
  });
}

void CodexAdapter::clear_streaming() {
  state_.stream_text.with([](std::string& text) { text.clear(); });
  state_.stream_message_id.set(std::nullopt);
}

std::vector<AdapterEvent> CodexAdapter::take_streaming_rows() {
  return state_.stream_text.with([&](std::string& text) -> std::vector<AdapterEvent> {
    if (text.empty()) return {};
    std::string taken = std::exchange(text, {});
    state_.stream_message_id.set(std::nullopt);
    std::vector<AdapterEvent> events;
    events.push_back(AdapterEvent::Message{
        core::SessionRow::make(core::RowType::Assistant, core::TextContent{std::move(taken), std::nullopt})});
    return events;
  });
}

}  // namespace tavrin::adapters::codex
