#pragma once

// In-memory terminal operations and agent-status store for the loopback
// route tests: they record what the routes asked for.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/terminal/terminal_ops.hpp"

namespace tavrin::engine::testing {

class FakeTerminalOps : public terminal::TerminalOps {
 public:
  struct Terminal {
    std::string output;
    std::string input;
    std::string title;
    std::optional<std::uint32_t> exit_code;
  };

  Result<terminal::CreatedTerminal, std::string> create(const terminal::CreateTerminal& request) override {
    std::lock_guard lock(mutex);
    created.push_back(request);
    terminals[key(request.scope, request.terminal_id)] = Terminal{};
    return terminal::CreatedTerminal{request.shell.value_or("/bin/bash"), 4242,
                                     request.cwd.value_or("/home/u")};
  }
  Result<void, std::string> write(const terminal::TerminalScope& scope, std::string_view id,
                                  std::string_view bytes) override {
    std::lock_guard lock(mutex);
    auto it = terminals.find(key(scope, id));
    if (it == terminals.end()) return unexpected("Terminal not found: " + std::string(id));
    it->second.input.append(bytes);
    return {};
  }
  Result<std::optional<std::uint32_t>, std::string> close(const terminal::TerminalScope& scope,
                                                          std::string_view id) override {
    std::lock_guard lock(mutex);
    auto it = terminals.find(key(scope, id));
    if (it == terminals.end()) return unexpected("Terminal not found: " + std::string(id));
    auto code = it->second.exit_code;
    terminals.erase(it);
    return code;
  }
  core::JsonValue list(const terminal::TerminalScope& scope) override {
    std::lock_guard lock(mutex);
    nlohmann::json out = nlohmann::json::array();
    for (const auto& [k, t] : terminals) {
      if (k.first == scope_text(scope)) out.push_back({{"terminal_id", k.second}, {"title", t.title}});
    }
    return out;
  }
  Result<void, std::string> rename(const terminal::TerminalScope& scope, std::string_view id,
                                   std::string_view title) override {
    std::lock_guard lock(mutex);
    if (refuse_titles) return unexpected(std::string("titles are locked"));
    auto it = terminals.find(key(scope, id));
    if (it == terminals.end()) return unexpected("Terminal not found: " + std::string(id));
    it->second.title = std::string(title);
    return {};
  }
  Result<terminal::ReplaySnapshot, std::string> replay_snapshot(const terminal::TerminalScope& scope,
                                                                std::string_view id) override {
    std::lock_guard lock(mutex);
    auto it = terminals.find(key(scope, id));
    if (it == terminals.end()) return unexpected("Terminal not found: " + std::string(id));
    return terminal::ReplaySnapshot{it->second.output, it->second.output.size()};
  }

  static std::string scope_text(const terminal::TerminalScope& scope) {
    if (const auto* project = std::get_if<terminal::ProjectScope>(&scope))
      return project->project_id.to_string();
    return "host";
  }
  static std::pair<std::string, std::string> key(const terminal::TerminalScope& scope, std::string_view id) {
    return {scope_text(scope), std::string(id)};
  }

  std::mutex mutex;
  std::map<std::pair<std::string, std::string>, Terminal> terminals;
  std::vector<terminal::CreateTerminal> created;
  bool refuse_titles = false;
};

class FakeStatusStore : public terminal::TerminalAgentStatusStore {
 public:
  struct Event {
    std::string scope;
    std::string terminal_id;
    std::string host_id;
    std::string agent;
    std::string event_name;
    nlohmann::json body;
  };

  bool apply_hook_event(const terminal::TerminalScope& scope, std::string_view terminal_id,
                        std::string_view host_id, std::string_view agent, std::string_view event_name,
                        const nlohmann::json& body) override {
    std::lock_guard lock(mutex);
    events.push_back(Event{FakeTerminalOps::scope_text(scope), std::string(terminal_id), std::string(host_id),
                           std::string(agent), std::string(event_name), body});
    return terminal_id != "gone";
  }

  std::mutex mutex;
  std::vector<Event> events;
};

}  // namespace tavrin::engine::testing
