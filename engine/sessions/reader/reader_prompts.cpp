// The output reader's prompts: permission requests (answered at once by the
// system's own policies, or raised for the user), questions, questions the
// agent withdrew, and the prompts of the agents' own question tools.

#include <nlohmann/json.hpp>

#include "adapters/managed_process.hpp"
#include "adapters/traits.hpp"
#include "core/json_members.hpp"
#include "core/log.hpp"
#include "core/record.hpp"
#include "core/time.hpp"
#include "engine/delegation/delegation_reconciliation.hpp"
#include "engine/prompts/adapter_prompts.hpp"
#include "engine/prompts/agent_tool_permissions.hpp"
#include "engine/prompts/own_tool_approval.hpp"
#include "engine/prompts/permission_state.hpp"
#include "engine/prompts/question_state.hpp"
#include "engine/sessions/launch/launch_request.hpp"
#include "engine/sessions/process_manager.hpp"
#include "engine/sessions/reader/stdout_reader.hpp"
#include "engine/work_items/work_item_repository.hpp"

namespace tavrin::engine::sessions::reader {

namespace {

constexpr std::string_view kTarget = kReaderLogTarget;

std::string debug_name(adapters::PermissionDefault decision) {
  switch (decision) {
    case adapters::PermissionDefault::AlwaysAllow:
      return "AlwaysAllow";
    case adapters::PermissionDefault::AlwaysAsk:
      return "AlwaysAsk";
    case adapters::PermissionDefault::AlwaysDeny:
      return "AlwaysDeny";
  }
  return "AlwaysAsk";
}

// The live process's adapter and handles, looked up by work item only.
struct LiveAgent {
  std::shared_ptr<adapters::AgentAdapter> adapter;
  std::shared_ptr<ProcessState> state;
};

std::optional<LiveAgent> live_agent(ProcessManager* processes, const core::Uuid& id) {
  if (!processes) return std::nullopt;
  return processes->with_registry([&](ProcessRegistry& registry) -> std::optional<LiveAgent> {
    auto it = registry.processes.find(id);
    if (it == registry.processes.end() || !it->second.adapter || !it->second.state ||
        !it->second.state->process)
      return std::nullopt;
    return LiveAgent{it->second.adapter, it->second.state};
  });
}

std::optional<std::uint64_t> context_generation_of(const Result<core::WorkItemFull, core::CoreError>& item) {
  if (!item) return std::nullopt;
  const core::AgentBinding* agent = agent_binding(item->kind);
  if (!agent) return std::nullopt;
  return agent->harness_state.context_generation;
}

std::optional<std::optional<std::uint64_t>> stamp_of(const std::optional<std::uint64_t>& generation) {
  // A known generation travels with the event; an unknown one is looked up.
  if (generation) return std::optional<std::uint64_t>(*generation);
  return std::nullopt;
}

constexpr std::optional<std::optional<std::uint64_t>> kNoStamp = std::optional<std::uint64_t>();

}  // namespace

// ---- Permission requests ----

std::optional<std::string> StdoutReader::own_tool_auto_approval(
    const std::string& tool_name, const std::optional<core::JsonValue>& details) const {
  if (!details || !(*details)->is_object() || !services_.mcp_server_name) return std::nullopt;
  const auto* acp = core::json_member(**details, "_acp");
  if (!acp || !acp->is_object() || core::json_text(*acp, "kind") != "other") return std::nullopt;
  auto tool = engine::prompts::own_tool_from_qualified_name(tool_name, *services_.mcp_server_name);
  if (!tool) return std::nullopt;
  auto arguments = engine::prompts::acp_tool_arguments(**details);
  if (!arguments && prompts::is_remember_tool(*tool)) return std::nullopt;
  if (!engine::prompts::is_auto_approvable_own_tool(*tool, services_.assistant_id.has_value(),
                                                    arguments ? &*arguments : nullptr))
    return std::nullopt;
  return tool;
}

Result<void, adapters::AdapterError> StdoutReader::auto_resolve_permission(const std::string& request_id,
                                                                           const std::string& permission_id,
                                                                           bool approve) {
  auto agent = live_agent(services_.processes.get(), services_.work_item_id);
  if (!agent)
    return unexpected(
        adapters::AdapterError::protocol("no live ManagedProcess for permission auto-resolution"));
  {
    core::LockGuard process_lock = agent->state->lock->lock();
    adapters::PermissionDecision decision;
    decision.allow = approve;
    if (auto answered = agent->adapter->answer_permission(*agent->state->process, request_id, decision);
        !answered)
      return unexpected(std::move(answered.error()));
  }
  if (!services_.session_writer) return {};
  auto written = services_.session_writer->append(engine::prompts::prompt_resolved_row(
      permission_id, core::PromptKind::Permission,
      approve ? core::PromptResolution::Approved : core::PromptResolution::Denied));
  if (written)
    publish_session_event(SessionEventKind::MessageUpdated, core::JsonValue(written->row.to_value()),
                          kNoStamp);
  return {};
}

void StdoutReader::raise_waiting_status() {
  if (!services_.work_items) return;
  core::LockGuard item_lock = services_.work_items->lock_item(services_.work_item_id);
  auto item = services_.work_items->load(services_.work_item_id);
  if (!item) return;
  item->status = core::WorkItemStatus::Waiting;
  item->last_active_at = core::now();
  persist(*item);
  publish_work_item(*item);
}

StdoutReader::PromptRowWrite StdoutReader::append_prompt_row(core::SessionRow row) {
  PromptRowWrite write{{}, std::nullopt, unexpected(SessionWriterError::session("no writer"))};
  if (services_.work_items) {
    write.item_lock = services_.work_items->lock_item(services_.work_item_id);
    write.generation = context_generation_of(services_.work_items->load(services_.work_item_id));
  }
  if (services_.session_writer) write.written = services_.session_writer->append(std::move(row));
  return write;
}

void StdoutReader::handle_permission_request(adapters::AdapterEvent::PermissionRequest request) {
  if (!is_current_reader()) {
    log::debug(kTarget, "handle_permission_request: dropping stale permission request {} for {} (gen={})",
               request.request_id, id_text_, services_.generation);
    return;
  }

  std::optional<std::string> permission_mode;
  std::optional<std::string> agent_id;
  const bool live = services_.processes && services_.processes->with_registry([&](ProcessRegistry& registry) {
    auto it = registry.processes.find(services_.work_item_id);
    if (it == registry.processes.end()) return false;
    permission_mode = it->second.permission_mode;
    agent_id = it->second.agent_id;
    return true;
  });
  if (!live && services_.work_items) {
    if (auto item = services_.work_items->load(services_.work_item_id)) {
      permission_mode = item->permission_mode;
      if (const core::AgentBinding* agent = agent_binding(item->kind)) agent_id = agent->agent_id;
    }
  }
  const bool bypass = permission_mode == "bypassPermissions";
  const std::string permission_id = core::Uuid::new_v4().to_string();

  // Policy 1: the system's own tools.
  if (auto tool = own_tool_auto_approval(request.tool_name, request.details)) {
    auto resolved = auto_resolve_permission(request.request_id, permission_id, true);
    if (resolved) {
      log::info(kTarget,
                "auto-approving Tavrin MCP tool {} ({}) for work_item_id={} (tv_* auto-approval policy), "
                "request_id={} permission_id={}",
                *tool, request.tool_name, id_text_, request.request_id, permission_id);
      return;
    }
    log::warn(kTarget, "tv_* auto-approve failed for work_item {} ({}): {} -- falling back to UI prompt",
              id_text_, request.request_id, resolved.error().display());
  }

  // Policy 2: the session's mode skips every prompt.
  if (bypass) {
    auto resolved = auto_resolve_permission(request.request_id, permission_id, true);
    if (resolved) {
      log::info(kTarget,
                "Auto-approved permission request_id={} for work_item_id={} (bypassPermissions mode), "
                "permission_id={}",
                request.request_id, id_text_, permission_id);
      return;
    }
    log::warn(kTarget, "bypass auto-approve failed for work_item {} ({}): {} — falling back to UI prompt",
              id_text_, request.request_id, resolved.error().display());
  }

  // Policy 3: the agent's configured tool permissions.
  if (services_.agents_file_path && agent_id) {
    if (auto permissions =
            engine::prompts::lookup_agent_tool_permissions(*services_.agents_file_path, *agent_id)) {
      const nlohmann::json* details = request.details ? &request.details->get() : nullptr;
      const auto decision =
          engine::prompts::tool_permission_decision(request.tool_name, details, *permissions);
      if (decision != adapters::PermissionDefault::AlwaysAsk) {
        const bool approve = decision == adapters::PermissionDefault::AlwaysAllow;
        const std::string_view verb = approve ? "approving" : "denying";
        auto resolved = auto_resolve_permission(request.request_id, permission_id, approve);
        if (resolved) {
          log::info(kTarget, "auto-{} {} for agent {} ({}), request_id={} work_item_id={}", verb,
                    request.tool_name, agent_id.value_or("unknown"), debug_name(decision), request.request_id,
                    id_text_);
          return;
        }
        log::warn(kTarget,
                  "tool-permission auto-{} failed for work_item {} ({}): {} -- falling back to UI prompt",
                  verb, id_text_, request.request_id, resolved.error().display());
      }
    }
  }

  // The prompt a person answers.
  core::SessionRow row = engine::prompts::prompt_pending_row(
      permission_id, core::PromptKind::Permission, core::PromptSource::Adapter,
      core::JsonValue(engine::prompts::adapter_permission_payload(permission_id, request.tool_name,
                                                                  request.description, request.details)));
  {
    auto [item_lock, generation, written] = append_prompt_row(std::move(row));
    if (!written) {
      log::warn(kTarget, "Failed to write Codex prompt_pending to session file: {}",
                written.error().display());
      item_lock.unlock();
      // The agent must not wait for a prompt nobody can see: it is told no.
      auto agent = live_agent(services_.processes.get(), services_.work_item_id);
      if (agent) {
        core::LockGuard process_lock = agent->state->lock->lock();
        adapters::PermissionDecision deny;
        if (auto answered =
                agent->adapter->answer_permission(*agent->state->process, request.request_id, deny);
            !answered) {
          log::warn(kTarget, "Could not deny unrecorded permission request {} for {}: {}", request.request_id,
                    id_text_, answered.error().display());
        } else {
          log::warn(kTarget, "Denied permission request {} for {}: its prompt could not be recorded",
                    request.request_id, id_text_);
        }
      }
      return;
    }
    nlohmann::json value = written->row.to_value();
    if (services_.permission_state) {
      engine::prompts::AdapterApproval approval;
      approval.request_id = request.request_id;
      approval.work_item_id = services_.work_item_id;
      approval.tool_name = request.tool_name;
      approval.description = request.description;
      approval.row = core::JsonValue(value);
      approval.row_sequence = written->sequence;
      approval.registered_at = core::now();
      services_.permission_state->register_adapter_approval(permission_id, std::move(approval));
    }
    publish_session_event(SessionEventKind::Message, core::JsonValue(std::move(value)), stamp_of(generation));
  }
  raise_waiting_status();
  engine::delegation::spawn_needs_input_update(services_.work_item_id, services_.permission_state,
                                               services_.question_state);
  log::info(kTarget, "Approval request id={} for work_item_id={}, permission_id={}", request.request_id,
            id_text_, permission_id);
}

// ---- Questions ----

void StdoutReader::handle_question_request(adapters::AdapterEvent::QuestionRequest request) {
  if (!is_current_reader()) {
    log::debug(kTarget, "handle_question_request: dropping stale request {} for {} (gen={})",
               request.request_id, id_text_, services_.generation);
    return;
  }
  if (!services_.question_state) {
    log::error(kTarget, "Cannot register native question {} for {}: question_state unavailable",
               request.request_id, id_text_);
    return;
  }
  if (request.questions.empty()) {
    log::warn(kTarget, "Ignoring native question request {} with no questions", request.request_id);
    return;
  }
  const std::string prompt_id = core::Uuid::new_v4().to_string();
  core::SessionRow row =
      engine::prompts::prompt_pending_row(prompt_id, core::PromptKind::Question, core::PromptSource::Adapter,
                                          core::JsonValue(engine::prompts::adapter_question_payload(
                                              prompt_id, request.questions, request.auto_resolution_ms)));
  {
    auto [item_lock, generation, written] = append_prompt_row(std::move(row));
    if (!written) {
      log::warn(kTarget, "Failed to persist native Codex question: {}", written.error().display());
      item_lock.unlock();
      // As with permissions, the agent gets an (empty) answer instead of waiting forever.
      if (auto agent = live_agent(services_.processes.get(), services_.work_item_id)) {
        core::LockGuard process_lock = agent->state->lock->lock();
        if (auto answered = agent->adapter->answer_question(*agent->state->process, request.request_id, {});
            !answered)
          log::warn(kTarget, "Could not answer unrecorded question {} for {}: {}", request.request_id,
                    id_text_, answered.error().display());
      }
      return;
    }
    nlohmann::json value = written->row.to_value();
    engine::prompts::AdapterQuestion question;
    question.request_id = request.request_id;
    for (const auto& q : request.questions) question.question_ids.push_back(q.id);
    question.work_item_id = services_.work_item_id;
    question.text = request.questions.front().question;
    question.row = core::JsonValue(value);
    question.row_sequence = written->sequence;
    question.registered_at = core::now();
    services_.question_state->register_adapter_question(prompt_id, std::move(question));
    publish_session_event(SessionEventKind::Message, core::JsonValue(std::move(value)), stamp_of(generation));
  }
  raise_waiting_status();
  engine::delegation::spawn_needs_input_update(services_.work_item_id, services_.permission_state,
                                               services_.question_state);
  if (services_.session_events) services_.session_events->tray_attention();
  log::info(kTarget, "Native question request id={} for work_item_id={}, prompt_id={}", request.request_id,
            id_text_, prompt_id);
}

void StdoutReader::handle_request_cancelled(const std::string& request_id) {
  if (!services_.question_state) return;
  auto prompt_id = services_.question_state->take_adapter_question(services_.work_item_id, request_id);
  if (!prompt_id) return;
  if (services_.session_writer) {
    auto written = services_.session_writer->append(engine::prompts::prompt_resolved_row(
        *prompt_id, core::PromptKind::Question, core::PromptResolution::Cancelled, "agent_cancelled"));
    if (written)
      publish_session_event(SessionEventKind::MessageUpdated, core::JsonValue(written->row.to_value()),
                            kNoStamp);
  }
  if (services_.work_items) {
    core::LockGuard item_lock = services_.work_items->lock_item(services_.work_item_id);
    auto item = services_.work_items->load(services_.work_item_id);
    if (item && item->status == core::WorkItemStatus::Waiting) {
      item->status = core::WorkItemStatus::Running;
      item->last_active_at = core::now();
      persist(*item);
      publish_work_item(*item);
    }
  }
  if (services_.session_events) services_.session_events->tray_attention();
}

// ---- The agents' own question tools ----

void StdoutReader::open_tool_prompt(const core::SessionRow& row) {
  const auto* use = std::get_if<core::ToolUseContent>(&row.content);
  if (!use || !services_.session_writer) return;
  auto written = services_.session_writer->append(engine::prompts::prompt_pending_row(
      use->tool_id, core::PromptKind::Question, core::PromptSource::ToolUse,
      core::JsonValue(core::json_object_of(use->input))));
  if (!written) return;
  pending_tool_prompts_.with([&](auto& open) { open.insert(use->tool_id); });
  publish_session_event(SessionEventKind::Message, core::JsonValue(written->row.to_value()), kNoStamp);
}

void StdoutReader::close_tool_prompt(const core::SessionRow& row) {
  const auto* result = std::get_if<core::ToolResultContent>(&row.content);
  if (!result) return;
  const bool was_open =
      pending_tool_prompts_.with([&](auto& open) { return open.erase(result->tool_id) > 0; });
  if (!was_open || !services_.session_writer) return;
  auto written = services_.session_writer->append(engine::prompts::prompt_resolved_row(
      result->tool_id, core::PromptKind::Question, core::PromptResolution::Answered));
  if (written)
    publish_session_event(SessionEventKind::MessageUpdated, core::JsonValue(written->row.to_value()),
                          kNoStamp);
}

}  // namespace tavrin::engine::sessions::reader
