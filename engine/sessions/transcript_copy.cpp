#include "engine/sessions/transcript_copy.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "adapters/claude/claude_transcripts.hpp"
#include "core/atomic_file.hpp"
#include "core/storage_paths.hpp"
#include "core/text.hpp"
#include "core/uuid.hpp"

namespace tavrin::engine::sessions {

namespace {

namespace fs = std::filesystem;

const std::string kOutsideStore = "Refused a transcript path outside the session store.";
const std::string kCannotWrite = "Could not write the transcript into that account.";
const std::string kNoTranscript = "No saved transcript for this session under the current account.";

SessionAccountSwitchError failure(std::string code, std::string message,
                                  std::optional<nlohmann::json> details = std::nullopt) {
  SessionAccountSwitchError error{std::move(code), std::move(message), std::nullopt};
  if (details) error.details_value = core::JsonValue(std::move(*details));
  return error;
}

SessionAccountSwitchError internal(const std::string& message) {
  return failure("internal", message);
}

bool is_directory(const fs::path& path, bool follow_links) {
  std::error_code ec;
  const fs::file_status status = follow_links ? fs::status(path, ec) : fs::symlink_status(path, ec);
  return !ec && status.type() == fs::file_type::directory;
}

// The entries of `dir` that are folders (not links) named by a 32-bit number,
// by number and then by name.
std::vector<fs::path> numbered_folders(const fs::path& dir) {
  std::vector<std::pair<std::uint32_t, fs::path>> found;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return {};
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    std::uint32_t number = 0;
    auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), number);
    if (error != std::errc() || end != name.data() + name.size() || name.empty()) continue;
    if (!is_directory(it->path(), false)) continue;
    found.emplace_back(number, it->path());
  }
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first < b.first
                              : a.second.filename().string() < b.second.filename().string();
  });
  std::vector<fs::path> folders;
  for (auto& [number, path] : found) folders.push_back(std::move(path));
  return folders;
}

// True when `prefix` is a leading whole-component prefix of `path` with at
// least one component after it.
bool strictly_inside(const fs::path& prefix, const fs::path& path) {
  auto p = path.begin();
  for (auto q = prefix.begin(); q != prefix.end(); ++q, ++p) {
    if (p == path.end() || *p != *q) return false;
  }
  return p != path.end();
}

std::optional<fs::path> relative_below(const fs::path& base, const fs::path& path) {
  if (!strictly_inside(base, path)) return std::nullopt;
  fs::path relative;
  auto p = path.begin();
  for (auto q = base.begin(); q != base.end(); ++q) ++p;
  for (; p != path.end(); ++p) relative /= *p;
  return relative;
}

bool write_all_and_sync(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  int synced;
  do {
    synced = ::fsync(fd);
  } while (synced != 0 && errno == EINTR);
  return synced == 0;
}

bool exists_following(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec) && !ec;
}

Result<CopyOutcome, SessionAccountSwitchError> compare_with_existing(std::string_view agent_id,
                                                                     const fs::path& target_dir,
                                                                     const fs::path& target,
                                                                     const std::string& bytes) {
  if (!is_transcript_inside_store(agent_id, target_dir, target)) return unexpected(internal(kOutsideStore));
  auto existing = core::read_file(target);
  if (!existing) return unexpected(internal(kCannotWrite));
  if (*existing == bytes) return CopyOutcome::AlreadyPresent;
  return unexpected(failure("transcript_conflict",
                            "That account already has a different transcript for this session.",
                            nlohmann::json{{"mode", "copy"}}));
}

Result<CopyOutcome, SessionAccountSwitchError> publish(std::string_view agent_id, const fs::path& target_dir,
                                                       const fs::path& target, const std::string& bytes) {
  if (!target.has_parent_path()) return unexpected(internal(kOutsideStore));
  std::string hex = core::Uuid::new_v4().to_string();
  std::erase(hex, '-');
  const fs::path temp = target.parent_path() / (".tv-copy-" + hex + ".tmp");
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return unexpected(internal(kCannotWrite));
  struct RemoveTemp {
    const fs::path& path;
    ~RemoveTemp() {
      std::error_code ec;
      fs::remove(path, ec);
    }
  } remove_temp{temp};
  const bool written = write_all_and_sync(fd, bytes);
  ::close(fd);
  if (!written) return unexpected(internal(kCannotWrite));

  if (::link(temp.c_str(), target.c_str()) == 0) return CopyOutcome::Copied;
  if (exists_following(target)) return compare_with_existing(agent_id, target_dir, target, bytes);
  // A file system without hard links: create the target itself, exclusively.
  const int direct = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (direct < 0) {
    if (exists_following(target)) return compare_with_existing(agent_id, target_dir, target, bytes);
    return unexpected(internal(kCannotWrite));
  }
  const bool direct_written = write_all_and_sync(direct, bytes);
  ::close(direct);
  if (!direct_written) {
    std::error_code ec;
    fs::remove(target, ec);
    return unexpected(internal(kCannotWrite));
  }
  return CopyOutcome::Copied;
}

}  // namespace

nlohmann::json SessionAccountSwitchError::details() const {
  return details_value ? details_value->get() : nlohmann::json::object();
}

std::optional<fs::path> harness_config_home(std::string_view agent_id, std::string_view account_id,
                                            const fs::path& accounts_root) {
  const bool claude = agent_id == "claude-code";
  if (!claude && agent_id != "codex") return std::nullopt;
  if (account_id != "system") return accounts_root / std::string(agent_id) / std::string(account_id);
  if (const char* value = std::getenv(claude ? "CLAUDE_CONFIG_DIR" : "CODEX_HOME")) {
    if (core::is_valid_utf8(value) && !core::trim(value).empty()) return fs::path(value);
  }
  auto home = core::home_dir();
  if (!home) return std::nullopt;
  return *home / (claude ? ".claude" : ".codex");
}

std::optional<fs::path> transcript_store_root(const fs::path& config_dir, std::string_view agent_id) {
  if (agent_id == "claude-code") return config_dir / "projects";
  if (agent_id == "codex") return config_dir / "sessions";
  return std::nullopt;
}

bool is_valid_conversation_id(std::string_view id) {
  if (id.empty() || id.size() > 128) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

std::optional<std::pair<fs::path, fs::path>> find_codex_rollout(const fs::path& sessions_dir,
                                                                std::string_view conversation_id) {
  std::vector<fs::path> candidates;
  for (const auto& year : numbered_folders(sessions_dir)) {
    for (const auto& month : numbered_folders(year)) {
      for (const auto& day : numbered_folders(month)) {
        std::vector<fs::path> files;
        std::error_code ec;
        fs::directory_iterator it(day, ec);
        if (ec) continue;
        for (; it != fs::directory_iterator(); it.increment(ec)) {
          if (ec) break;
          const std::string name = it->path().filename().string();
          if (name.size() < 8 || !name.starts_with("rollout-") || !name.ends_with(".jsonl")) continue;
          std::error_code type_ec;
          if (fs::symlink_status(it->path(), type_ec).type() != fs::file_type::regular) continue;
          files.push_back(it->path());
        }
        std::sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) {
          return a.filename().string() < b.filename().string();
        });
        candidates.insert(candidates.end(), files.begin(), files.end());
      }
    }
  }
  auto result = [&](const fs::path& found) -> std::optional<std::pair<fs::path, fs::path>> {
    auto relative = relative_below(sessions_dir, found);
    if (!relative) return std::nullopt;
    return std::pair{found, *relative};
  };
  for (const auto& candidate : candidates) {
    if (candidate.filename().string().find(conversation_id) != std::string::npos) return result(candidate);
  }
  for (const auto& candidate : candidates) {
    const int fd = ::open(candidate.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    std::string head(65536, '\0');
    std::size_t got = 0;
    while (got < head.size()) {
      const ssize_t n = ::read(fd, head.data() + got, head.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    head.resize(got);
    const std::size_t newline = head.find('\n');
    if (newline == std::string::npos) continue;
    if (core::to_utf8_lossy(std::string_view(head).substr(0, newline)).find(conversation_id) !=
        std::string::npos)
      return result(candidate);
  }
  return std::nullopt;
}

bool is_transcript_inside_store(std::string_view agent_id, const fs::path& config_dir, const fs::path& path) {
  const fs::path name = path.filename();
  if (name.empty() || name == ".." || name == ".") return false;
  if (name.extension() != ".jsonl") return false;
  auto store = transcript_store_root(config_dir, agent_id);
  if (!store) return false;
  std::error_code ec;
  const fs::path canonical_store = fs::canonical(*store, ec);
  if (ec) return false;
  fs::path canonical_path = fs::canonical(path, ec);
  if (ec) {
    std::error_code parent_ec;
    const fs::path parent = fs::canonical(path.parent_path(), parent_ec);
    if (parent_ec) return false;
    canonical_path = parent / name;
  }
  return strictly_inside(canonical_store, canonical_path);
}

Result<CopyOutcome, SessionAccountSwitchError> copy_transcript(std::string_view agent_id,
                                                               const fs::path& source_dir,
                                                               const fs::path& source,
                                                               const fs::path& target_dir,
                                                               const fs::path& target) {
  if (!is_transcript_inside_store(agent_id, source_dir, source)) return unexpected(internal(kOutsideStore));
  auto bytes = core::read_file(source);
  if (!bytes) return unexpected(internal("Could not read this session's transcript."));

  Result<CopyOutcome, SessionAccountSwitchError> outcome = CopyOutcome::Copied;
  std::error_code ec;
  (void)fs::status(target, ec);
  if (ec || !fs::exists(target, ec)) {
    if (!target.has_parent_path()) return unexpected(internal(kOutsideStore));
    fs::create_directories(target.parent_path(), ec);
    if (ec) return unexpected(internal(kCannotWrite));
    if (!is_transcript_inside_store(agent_id, target_dir, target)) return unexpected(internal(kOutsideStore));
    outcome = publish(agent_id, target_dir, target, *bytes);
  } else {
    outcome = compare_with_existing(agent_id, target_dir, target, *bytes);
  }
  if (!outcome) return outcome;
  auto again = core::read_file(source);
  if (!again || *again != *bytes)
    return unexpected(internal("The source transcript changed during the copy."));
  return outcome;
}

Result<CopyOutcome, SessionAccountSwitchError> copy_session_transcript(
    std::string_view agent_id, std::string_view source_account, std::string_view target_account,
    const fs::path& accounts_root, std::string_view working_directory, std::string_view conversation_id) {
  auto source_dir = harness_config_home(agent_id, source_account, accounts_root);
  auto target_dir = harness_config_home(agent_id, target_account, accounts_root);
  std::optional<fs::path> source_store, target_store;
  if (source_dir) source_store = transcript_store_root(*source_dir, agent_id);
  if (target_dir) target_store = transcript_store_root(*target_dir, agent_id);
  if (!source_store || !target_store) return unexpected(internal(kOutsideStore));
  if (!is_directory(*source_store, true))
    return unexpected(failure("transcript_not_found", kNoTranscript, nlohmann::json{{"mode", "copy"}}));
  std::error_code ec;
  fs::create_directories(*target_store, ec);
  if (ec) return unexpected(internal(kCannotWrite));

  fs::path source, target;
  if (agent_id == "codex") {
    auto found = find_codex_rollout(*source_store, conversation_id);
    if (!found)
      return unexpected(failure("transcript_not_found", kNoTranscript, nlohmann::json{{"mode", "copy"}}));
    source = found->first;
    target = *target_store / found->second;
  } else {
    auto found = adapters::claude::find_claude_transcript(*source_dir, working_directory, conversation_id);
    if (!found)
      return unexpected(failure("transcript_not_found", kNoTranscript, nlohmann::json{{"mode", "copy"}}));
    source = *found;
    target = *target_store / adapters::claude::claude_project_folder_name(working_directory) /
             (std::string(conversation_id) + ".jsonl");
  }
  return copy_transcript(agent_id, *source_dir, source, *target_dir, target);
}

}  // namespace tavrin::engine::sessions
