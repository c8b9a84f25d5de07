#include "cli/commands/agent_detect.hpp"

#include <fmt/core.h>

#include <cstdlib>
#include <exception>
#include <future>
#include <map>
#include <nlohmann/json.hpp>

#include "core/log.hpp"
#include "core/process.hpp"
#include "core/process_run.hpp"
#include "core/semver.hpp"
#include "core/text.hpp"

namespace tavrin::cli::commands {

namespace {

constexpr std::string_view kLogTarget = "tavrin_cli::commands::agent_detect";

}  // namespace

std::optional<std::string> companion_version(std::string_view output) {
  // The leftmost match of (\d+\.\d+\.\d+): only the start of a digit run can begin one.
  auto digits_at = [&](std::size_t i) {
    std::size_t n = 0;
    while (i + n < output.size() && output[i + n] >= '0' && output[i + n] <= '9') ++n;
    return n;
  };
  for (std::size_t i = 0; i < output.size(); ++i) {
    auto a = digits_at(i);
    if (a == 0 || (i > 0 && output[i - 1] >= '0' && output[i - 1] <= '9')) continue;
    auto at = i + a;
    std::size_t parts = 1;
    while (parts < 3 && at < output.size() && output[at] == '.') {
      auto n = digits_at(at + 1);
      if (n == 0) break;
      at += 1 + n;
      ++parts;
    }
    if (parts < 3) continue;
    auto version = core::Semver::parse(output.substr(i, at - i));
    if (!version) return std::nullopt;
    return version->to_string();
  }
  return std::nullopt;
}

CompanionRow detect_companion() {
  CompanionRow row;
  const char* path_env = std::getenv("PATH");
  auto found = core::find_program_in_path("tavrin-mcp", path_env ? path_env : "");
  if (!found) {
    row.status = "not found";
    return row;
  }
  row.status = "available";
  row.path = *found;
  core::SpawnOptions options(*found, {"--version"});
  auto ran = core::run_with_limit(options, {});
  if (ran && ran->status.success()) row.version = companion_version(core::to_utf8_lossy(ran->out));
  return row;
}

std::string render_detect_text(const std::vector<DetectedAgentRow>& rows, const CompanionRow& companion) {
  struct Cells {
    std::string name, id, status, version, auth, path;
  };
  std::vector<Cells> cells;
  std::size_t w_name = 5, w_id = 2, w_status = 6, w_version = 7, w_auth = 4;
  for (const auto& row : rows) {
    Cells c{sanitize_for_terminal(row.name),
            sanitize_for_terminal(row.id),
            row.status,
            row.version ? sanitize_for_terminal(*row.version) : "-",
            row.auth ? std::string(auth_status_word(row.auth->auth_status)) : "-",
            row.path ? sanitize_for_terminal(*row.path) : "-"};
    w_name = std::max(w_name, display_width(c.name));
    w_id = std::max(w_id, display_width(c.id));
    w_status = std::max(w_status, display_width(c.status));
    w_version = std::max(w_version, display_width(c.version));
    w_auth = std::max(w_auth, display_width(c.auth));
    cells.push_back(std::move(c));
  }
  auto line = [&](const Cells& c) {
    return fmt::format("{}  {}  {}  {}  {}  {}\n", pad_to_width(c.name, w_name), pad_to_width(c.id, w_id),
                       pad_to_width(c.status, w_status), pad_to_width(c.version, w_version),
                       pad_to_width(c.auth, w_auth), c.path);
  };
  std::string text = "\nAgent Detection Results\n=======================\n\nAI Coding Agents:\n";
  text += line({"AGENT", "ID", "STATUS", "VERSION", "AUTH", "PATH"});
  for (const auto& c : cells) text += line(c);

  std::string hints;
  for (const auto& row : rows) {
    if (row.status == "available" && row.auth && row.auth->auth_status == AuthStatus::LoggedOut) {
      hints += fmt::format("Run: tavrin agent login {}\n", sanitize_for_terminal(row.id));
    }
  }
  if (!hints.empty()) text += "\n" + hints;

  auto version = companion.version ? "v" + sanitize_for_terminal(*companion.version) : std::string("-");
  text +=
      fmt::format("\nCompanion Tools:\n  {}  {}  {}  {}\n\n", companion.name, companion.status,
                  pad_to_width(version, 12), companion.path ? sanitize_for_terminal(*companion.path) : "-");
  return text;
}

std::string render_detect_json(const std::vector<DetectedAgentRow>& rows, const CompanionRow& companion) {
  nlohmann::ordered_json agents = nlohmann::ordered_json::array();
  for (const auto& row : rows) {
    nlohmann::ordered_json item;
    item["id"] = row.id;
    item["name"] = row.name;
    item["provider"] = row.provider;
    item["enabled"] = row.enabled;
    item["dynamic"] = row.dynamic;
    item["status"] = row.status;
    if (row.version) item["version"] = *row.version;
    if (row.path) item["path"] = *row.path;
    if (row.message) item["message"] = *row.message;
    if (row.auth) item["auth"] = row.auth->write_json();
    agents.push_back(std::move(item));
  }
  nlohmann::ordered_json tool;
  tool["name"] = companion.name;
  tool["status"] = companion.status;
  if (companion.version) tool["version"] = *companion.version;
  if (companion.path) tool["path"] = *companion.path;
  nlohmann::ordered_json report;
  report["agents"] = std::move(agents);
  report["companions"] = nlohmann::ordered_json::array({std::move(tool)});
  return report.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

Result<void, std::string> run_agent_detect_with(const DetectArgs& args, AgentEngine& engine,
                                                OutputStreams& out) {
  auto format = TAVRIN_TRY_VALUE(parse_agent_output_format(args.format));
  auto agents = TAVRIN_TRY_VALUE(engine.read_agents_file());

  // Every detection starts before any is awaited; results are taken in file order.
  std::vector<bool> dynamic;
  std::vector<std::future<AgentDetection>> detections;
  for (const auto& agent : agents) {
    auto harness = engine.harness(agent.id);
    bool is_dynamic = harness && harness->dynamic;
    dynamic.push_back(is_dynamic);
    detections.push_back(std::async(std::launch::async, [&engine, id = agent.id, is_dynamic] {
      return engine.detect_agent(id, !is_dynamic);
    }));
  }
  std::vector<std::optional<AgentDetection>> detected;
  std::vector<std::string> failures;
  for (auto& detection : detections) {
    try {
      detected.push_back(detection.get());
      failures.emplace_back();
    } catch (const std::exception& error) {
      detected.push_back(std::nullopt);
      failures.push_back(fmt::format("agent detection task failed: {}", error.what()));
    }
  }

  std::map<std::string, AuthProbeResult> auth;
  if (!args.no_auth) {
    for (auto& probe : engine.probe_all_agent_auth()) auth.emplace(probe.agent_id, std::move(probe));
  }
  std::map<std::string, std::string> installed;
  if (auto list = engine.installed_harnesses()) {
    for (auto& harness : *list) installed.emplace(harness.id, harness.version);
  } else {
    log::warn(kLogTarget, "agent detect: installed harness version fallback unavailable: {}", list.error());
  }

  std::vector<DetectedAgentRow> rows;
  for (std::size_t i = 0; i < agents.size(); ++i) {
    const auto& agent = agents[i];
    DetectedAgentRow row{agent.id, agent.name, agent.provider, agent.enabled, dynamic[i]};
    if (!detected[i]) {
      row.status = "not_found";
      row.message = failures[i];
    } else {
      row.status = detected[i]->found ? "available" : "not_found";
      if (!detected[i]->found) row.message = detected[i]->message;
      row.version = detected[i]->version;
      row.path = detected[i]->path;
    }
    if (!row.version && row.dynamic) {
      if (auto it = installed.find(agent.id); it != installed.end()) row.version = it->second;
    }
    if (auto it = auth.find(agent.id); it != auth.end()) row.auth = it->second;
    rows.push_back(std::move(row));
  }

  auto companion = detect_companion();
  auto report = format == OutputFormat::Json ? render_detect_json(rows, companion)
                                             : render_detect_text(rows, companion);
  (void)out.write_out(report);
  return {};
}

Result<void, std::string> run_agent_detect(const DetectArgs& args, const CommandContext& context) {
  TAVRIN_TRY(parse_agent_output_format(args.format));
  auto engine = TAVRIN_TRY_VALUE(open_engine_context(context.root));
  return run_agent_detect_with(args, *engine, context.io());
}

}  // namespace tavrin::cli::commands
