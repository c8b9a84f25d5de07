#include "engine/cloud/terminal_frames.hpp"

#include <nlohmann/json.hpp>

#include "core/json_value.hpp"
#include "core/log.hpp"

namespace tavrin::engine::cloud {

namespace {

void put_scope(nlohmann::ordered_json& frame, const terminal::TerminalScope& scope,
               const std::string& host_id) {
  if (const auto* project = std::get_if<terminal::ProjectScope>(&scope)) {
    frame["project_id"] = project->project_id.to_string();
  } else {
    frame["host_id"] = host_id;
  }
}

}  // namespace

std::optional<SealedText> seal_terminal_cwd(const EncryptionManager* encryption, const std::string& cwd) {
  auto sealed =
      encryption ? encryption->encrypt(cwd) : Result<SealedText, std::string>(unexpected(std::string()));
  if (!sealed) {
    log::debug("tavrin_engine::cloud::terminal_frames", "terminal cwd envelope omitted for {}", cwd);
    return std::nullopt;
  }
  return std::move(*sealed);
}

std::string terminal_list_response(const terminal::TerminalScope& scope, const std::string& host_id,
                                   const std::vector<RelayTerminalInfo>& terminals) {
  nlohmann::ordered_json frame;
  frame["type"] = "terminal_list_response";
  put_scope(frame, scope, host_id);
  auto rows = nlohmann::ordered_json::array();
  for (const auto& info : terminals) {
    nlohmann::ordered_json row;
    if (info.restore_state) row["restore_state"] = *info.restore_state;
    row["stream_id"] =
        info.stream_id ? nlohmann::ordered_json(*info.stream_id) : nlohmann::ordered_json(nullptr);
    row["terminal_id"] = info.terminal_id;
    row["shell"] = info.shell;
    row["pid"] = info.pid;
    row["title"] = info.title;
    row["cols"] = info.cols;
    row["rows"] = info.rows;
    if (info.cwd) {
      row["encrypted"] = true;
      row["content"] = info.cwd->ciphertext;
      row["nonce"] = info.cwd->nonce;
    }
    rows.push_back(std::move(row));
  }
  frame["terminals"] = std::move(rows);
  return core::dump_json(frame);
}

std::string terminal_exited_frame(const terminal::TerminalScope& scope, const std::string& host_id,
                                  const std::string& terminal_id, std::optional<std::int32_t> exit_code) {
  nlohmann::ordered_json frame;
  frame["type"] = "terminal_exited";
  put_scope(frame, scope, host_id);
  frame["terminal_id"] = terminal_id;
  frame["exit_code"] = exit_code ? nlohmann::ordered_json(*exit_code) : nlohmann::ordered_json(nullptr);
  return core::dump_json(frame);
}

}  // namespace tavrin::engine::cloud
