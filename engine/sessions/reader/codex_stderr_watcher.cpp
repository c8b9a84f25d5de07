#include "engine/sessions/reader/codex_stderr_watcher.hpp"

#include <vector>

#include <nlohmann/json.hpp>

#include "core/log.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"
#include "engine/dispatcher.hpp"
#include "engine/sessions/reader/file_activity.hpp"
#include "engine/sessions/reader/stdout_reader.hpp"
#include "engine/sessions/session_writer.hpp"

namespace tavrin::engine::sessions::reader {

namespace {

constexpr std::string_view kTarget = kReaderLogTarget;
constexpr std::string_view kRouter = "codex_core::tools::router";

bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

std::vector<std::string_view> split_words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && is_ascii_space(text[at])) ++at;
    const std::size_t start = at;
    while (at < text.size() && !is_ascii_space(text[at])) ++at;
    if (at > start) words.push_back(text.substr(start, at - start));
  }
  return words;
}

bool contains(std::string_view text, std::string_view needle) {
  return text.find(needle) != std::string_view::npos;
}

bool is_log_level(std::string_view word) {
  return word == "INFO" || word == "WARN" || word == "TRACE" || word == "DEBUG" || word == "ERROR";
}

// A line of Codex's own log: an RFC 3339 time stamp, then a level.
bool is_log_header(std::string_view line) {
  auto words = split_words(line);
  return words.size() >= 2 && core::parse_rfc3339(words[0]).has_value() && is_log_level(words[1]);
}

bool is_models_timeout_line(std::string_view line) {
  auto words = split_words(line);
  if (words.size() < 3 || !core::parse_rfc3339(words[0]) || words[1] != "ERROR") return false;
  std::string_view source = words[2];
  if (source.ends_with(':')) source.remove_suffix(1);
  if (source != "codex_models_manager::manager") return false;
  // The rest of the line after the third word.
  const std::size_t rest_at = static_cast<std::size_t>(words[2].data() + words[2].size() - line.data());
  return words_equal(line.substr(rest_at),
                     "failed to refresh available models: timeout waiting for child process to exit");
}

bool is_noise(std::string_view line) {
  for (std::string_view text :
       {"YOLO mode is enabled", "Loaded cached credentials", "Hook registry initialized",
        "state db missing rollout path", "worker quit with fatal: Transport channel closed"}) {
    if (contains(line, text)) return true;
  }
  if (contains(line, kRouter)) {
    for (std::string_view text :
         {"write_stdin failed: Unknown process id", "timeout_ms must be at least 10000",
          "collab tool failed: agent thread limit reached",
          "collab spawn failed: agent thread limit reached"}) {
      if (contains(line, text)) return true;
    }
  }
  return is_models_timeout_line(line);
}

struct PrestartFailure {
  std::string command;
  std::string error;
};

std::optional<PrestartFailure> prestart_failure(std::string_view line) {
  constexpr std::string_view kFailed = "error=exec_command failed for `";
  constexpr std::string_view kCreate = "`: CreateProcess { message:";
  const std::size_t failed_at = line.find(kFailed);
  if (failed_at == std::string_view::npos) return std::nullopt;
  const std::size_t router_at = line.find(kRouter);
  if (router_at == std::string_view::npos || router_at >= failed_at) return std::nullopt;
  const std::size_t command_at = failed_at + kFailed.size();
  const std::size_t create_at = line.find(kCreate, command_at);
  if (create_at == std::string_view::npos) return std::nullopt;
  const std::string_view command = core::trim(line.substr(command_at, create_at - command_at));
  if (command.empty()) return std::nullopt;
  return PrestartFailure{std::string(command),
                         "CreateProcess { message:" + std::string(line.substr(create_at + kCreate.size()))};
}

void publish_row(const StderrWatch& watch, const core::SessionRow& row) {
  if (watch.dispatcher)
    (void)watch.dispatcher->dispatch(
        SessionEvent{SessionEventKind::Message, watch.work_item_id, core::JsonValue(row.to_value())});
}

// The failed tool call; false when a row could not be appended.
bool record_prestart_failure(const StderrWatch& watch, const PrestartFailure& failure) {
  const std::string tool_id = "codex-prestart-" + core::Uuid::new_v4().to_string();
  core::ToolUseContent use;
  use.tool_id = tool_id;
  use.tool_name = "CommandExecution";
  use.input.emplace("command", core::JsonValue(nlohmann::json(failure.command)));
  core::ToolResultContent result;
  result.tool_id = tool_id;
  result.success = false;
  result.error = failure.error;
  core::SessionRow rows[] = {core::SessionRow::make(core::RowType::ToolUse, std::move(use)),
                             core::SessionRow::make(core::RowType::ToolResult, std::move(result))};
  for (core::SessionRow& row : rows) {
    stamp_tool_use_family(row, adapters::AdapterFamily::Codex);
    if (!watch.session_writer) return false;
    auto written = watch.session_writer->append(std::move(row));
    if (!written) {
      log::warn(kTarget, "Failed to persist Codex pre-start command failure for {}: {}",
                watch.work_item_id.to_string(), written.error().display());
      return false;
    }
    publish_row(watch, written->row);
  }
  return true;
}

}  // namespace

bool words_equal(std::string_view a, std::string_view b) {
  return split_words(a) == split_words(b);
}

std::string strip_ansi_colors(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  std::size_t at = 0;
  while (at < line.size()) {
    if (line[at] == '\x1b' && at + 1 < line.size() && line[at + 1] == '[') {
      std::size_t end = at + 2;
      while (end < line.size() && ((line[end] >= '0' && line[end] <= '9') || line[end] == ';')) ++end;
      if (end < line.size() && line[end] == 'm') {
        at = end + 1;
        continue;
      }
    }
    out += line[at++];
  }
  return out;
}

void watch_codex_stderr(core::Receiver<std::string> lines, const StderrWatch& watch) {
  const std::string id = watch.work_item_id.to_string();
  bool in_patch_block = false;
  std::size_t suppressed = 0;
  while (auto raw = lines.recv()) {
    if (watch.superseded && watch.superseded->load()) {
      log::debug(kTarget, "[stderr {}] dropped from superseded reader", id);
      continue;
    }
    const std::string stripped = strip_ansi_colors(*raw);
    const std::string_view line = core::trim(stripped);
    if (line.empty()) continue;

    if (auto failure = prestart_failure(line)) {
      if (record_prestart_failure(watch, *failure)) {
        log::debug(kTarget, "[stderr {}] converted pre-start command failure into tool result", id);
        continue;
      }
    }

    bool suppress = false;
    if (contains(line, kRouter) && contains(line, "apply_patch verification failed")) {
      in_patch_block = true;
      suppressed = 0;
      suppress = true;
    } else if (in_patch_block) {
      if (is_log_header(line)) {
        in_patch_block = false;
        suppressed = 0;
      } else if (suppressed < kPatchBlockLines) {
        ++suppressed;
        suppress = true;
      } else {
        in_patch_block = false;
        suppressed = 0;
      }
    }
    if (!suppress) suppress = is_noise(line);
    if (suppress) {
      log::debug(kTarget, "[stderr {}] (suppressed) {}", id, line);
      continue;
    }
    log::warn(kTarget, "[stderr {}] {}", id, line);
    publish_row(watch,
                core::SessionRow::make(core::RowType::System,
                                       core::SystemContent{std::string(line), core::SystemLevel::Warning}));
  }
}

}  // namespace tavrin::engine::sessions::reader
