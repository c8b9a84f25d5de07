#include "engine/harnesses/harness_account_store.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <system_error>
#include <utility>

#include "core/atomic_file.hpp"
#include "core/io_error.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "core/time.hpp"

namespace tavrin::engine::harnesses {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTarget = "tavrin_engine::harness_account_store";

enum class EntryType { Missing, Directory, Symlink, Other };

// Looks at a path without following a final symbolic link.
Result<EntryType, std::string> inspect(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return EntryType::Missing;
    return unexpected(core::os_error_text(errno));
  }
  if (S_ISLNK(st.st_mode)) return EntryType::Symlink;
  if (S_ISDIR(st.st_mode)) return EntryType::Directory;
  return EntryType::Other;
}

// True when `inner` lies strictly below `outer` (both canonical).
bool strictly_inside(const fs::path& inner, const fs::path& outer) {
  auto [o, i] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
  return o == outer.end() && i != inner.end();
}

bool has_content_line(std::string_view text) {
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = core::trim(text.substr(start, end - start));
    if (!line.empty() && line.front() != '#') return true;
    start = end + 1;
  }
  return false;
}

bool is_quarantined_name(std::string_view name) {
  const std::size_t at = name.find(".orphaned-");
  return at != std::string_view::npos && at + std::string_view(".orphaned-").size() < name.size();
}

}  // namespace

Result<HarnessAccountsFile, std::string> parse_account_registry(std::string_view text) {
  if (!has_content_line(text)) return unexpected(std::string("EOF while parsing a value"));
  auto node = core::parse_yaml(text);
  if (!node) return unexpected(node.error().display());
  if (node->is_null() && !node->is_plain()) return HarnessAccountsFile{};
  auto file = core::read_node<HarnessAccountsFile>(*node);
  if (!file) return unexpected(file.error().display());
  return std::move(*file);
}

Result<void, std::string> validate_account_id(std::string_view id) {
  if (id.empty()) return unexpected(std::string("invalid account id: empty"));
  if (id.size() > 64) return unexpected(std::string("invalid account id: longer than 64 bytes"));
  if (id == "." || id == "..") return unexpected(std::string("invalid account id: relative path component"));
  if (id == "system") return unexpected(std::string("invalid account id: reserved system id"));
  if (id.find('/') != std::string_view::npos)
    return unexpected(std::string("invalid account id: contains forward slash"));
  if (id.find('\\') != std::string_view::npos)
    return unexpected(std::string("invalid account id: contains backslash"));
  if (id.find('\0') != std::string_view::npos)
    return unexpected(std::string("invalid account id: contains NUL"));
  for (unsigned char c : id) {
    if (!(std::isalnum(c) && c < 0x80) && c != '-') {
      return unexpected(std::string("invalid account id: contains unsupported characters"));
    }
  }
  return {};
}

bool is_valid_account_id(std::string_view id) {
  return id == "system" || validate_account_id(id).has_value();
}

Result<void, std::string> write_account_marker(const fs::path& folder, const AccountDirMarker& marker) {
  const fs::path path = folder / kAccountMarkerFile;
  auto written = core::atomic_write(path, core::write_json(marker));
  if (!written) return unexpected("write marker " + path.string() + ": " + written.error().reason);
  return {};
}

Result<AccountDirMarker, std::string> read_account_marker(const fs::path& folder) {
  const fs::path path = folder / kAccountMarkerFile;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0)
    return unexpected("read marker " + path.string() + ": " + core::os_error_text(errno));
  if (!S_ISREG(st.st_mode)) return unexpected("read marker " + path.string() + ": not a regular file");
  auto text = core::read_file(path);
  if (!text) return unexpected("read marker " + path.string() + ": " + text.error().reason);
  auto marker = core::read_json<AccountDirMarker>(*text);
  if (!marker) return unexpected("parse marker " + path.string() + ": " + marker.error().display());
  return std::move(*marker);
}

std::vector<ManagedAccountAgent> managed_account_agents(const adapters::HarnessRegistry& registry) {
  std::vector<ManagedAccountAgent> agents;
  for (const auto& descriptor : registry.snapshot()) {
    if (descriptor->profile.account_config_env.empty()) continue;
    agents.push_back({descriptor->id, std::string(descriptor->profile.account_config_env)});
  }
  return agents;
}

HarnessAccountStore::HarnessAccountStore(fs::path registry_file, fs::path accounts_root,
                                         std::vector<ManagedAccountAgent> managed_agents)
    : registry_file_(std::move(registry_file)),
      accounts_root_(std::move(accounts_root)),
      managed_agents_(std::move(managed_agents)) {}

fs::path HarnessAccountStore::account_dir(std::string_view agent_id, std::string_view account_id) const {
  return accounts_root_ / agent_id / account_id;
}

Result<void, std::string> HarnessAccountStore::remove_account_dir_checked(std::string_view agent_id,
                                                                          std::string_view account_id) const {
  const fs::path folder = account_dir(agent_id, account_id);
  auto type = inspect(folder);
  if (!type) return unexpected("inspect " + folder.string() + ": " + type.error());
  if (*type == EntryType::Missing) return {};
  if (*type == EntryType::Symlink)
    return unexpected(std::string("refusing to remove a symlinked account directory"));
  if (*type != EntryType::Directory)
    return unexpected(std::string("refusing to remove a non-directory account path"));
  std::error_code ec_root, ec_folder;
  const fs::path root = fs::canonical(accounts_root_, ec_root);
  const fs::path canonical = fs::canonical(folder, ec_folder);
  if (ec_root || ec_folder || !strictly_inside(canonical, root)) {
    return unexpected(std::string("refusing to remove a path outside the accounts root"));
  }
  auto marker = read_account_marker(folder);
  if (!marker || marker->account_id != account_id || marker->agent_id != agent_id) {
    return unexpected(
        std::string("refusing to remove an account directory without a matching ownership marker"));
  }
  std::error_code ec;
  fs::remove_all(folder, ec);
  if (ec) return unexpected("remove " + folder.string() + ": " + core::os_error_text(ec.value()));
  return {};
}

Result<std::size_t, std::string> HarnessAccountStore::sweep_orphaned_account_dirs() const {
  // The registry, read directly: a damaged one stops the sweep before any folder is touched.
  auto text = core::read_file_if_exists(registry_file_);
  if (!text) return unexpected("read account registry for orphan sweep: " + text.error().reason);
  std::set<std::pair<std::string, std::string>> registered;
  if (*text) {
    auto registry = parse_account_registry(**text);
    if (!registry) return unexpected("parse account registry for orphan sweep: " + registry.error());
    for (const auto& account : registry->accounts) registered.emplace(account.agent_id, account.id);
  }
  // Without any registered account a lost or emptied registry cannot be told
  // from abandoned sign-ins, so nothing is deleted: stale folders are renamed aside.
  const bool may_delete = !registered.empty();

  // The accounts root itself must be a real folder.
  auto root_type = inspect(accounts_root_);
  if (!root_type) return unexpected("inspect account root for orphan sweep: " + root_type.error());
  if (*root_type == EntryType::Missing) return std::size_t{0};
  if (*root_type != EntryType::Directory)
    return unexpected(std::string("refusing to sweep an unsafe account root"));
  std::error_code ec;
  const fs::path root = fs::canonical(accounts_root_, ec);
  if (ec) return unexpected(std::string("refusing to sweep an unsafe account root"));
  const core::SystemTime started = core::now();

  std::size_t count = 0;
  auto quarantine = [&](const fs::path& entry) {
    const std::int64_t secs = core::to_epoch_ms(core::now()) / 1000;
    fs::path target = entry;
    target += ".orphaned-" + std::to_string(secs);
    std::error_code rename_ec;
    fs::rename(entry, target, rename_ec);
    if (rename_ec) {
      log::warn(kTarget, "harness_account_store: could not quarantine orphan entry for {}: {}",
                entry.string(),
                "rename orphaned account directory: " + core::os_error_text(rename_ec.value()));
      return;
    }
    ++count;
  };

  for (const ManagedAccountAgent& managed : managed_agents_) {
    const std::string_view agent = managed.agent_id;
    const fs::path agent_root = accounts_root_ / agent;
    auto agent_type = inspect(agent_root);
    if (!agent_type) {
      log::warn(kTarget, "harness_account_store: could not inspect orphan root for {}: {}",
                agent_root.string(), agent_type.error());
      continue;
    }
    if (*agent_type == EntryType::Missing) continue;
    if (*agent_type != EntryType::Directory) {
      log::warn(kTarget, "harness_account_store: refused unsafe orphan root for {}", agent_root.string());
      continue;
    }
    std::error_code list_ec;
    fs::directory_iterator it(agent_root, list_ec);
    if (list_ec) {
      log::warn(kTarget, "harness_account_store: could not scan orphan root for {}: {}", agent_root.string(),
                core::os_error_text(list_ec.value()));
      continue;
    }
    std::vector<fs::path> entries;
    for (; it != fs::directory_iterator(); it.increment(list_ec)) {
      if (list_ec) {
        log::warn(kTarget, "harness_account_store: could not inspect orphan entry for {}: {}",
                  agent_root.string(), core::os_error_text(list_ec.value()));
        break;
      }
      entries.push_back(it->path());
    }
    for (const fs::path& entry : entries) {
      const std::string raw_name = entry.filename().string();
      const std::string name = core::to_utf8_lossy(raw_name);
      if (is_quarantined_name(name)) continue;
      auto type = inspect(entry);
      if (!type) {
        log::warn(kTarget, "harness_account_store: could not inspect orphan entry for {}: {}", entry.string(),
                  type.error());
        continue;
      }
      if (*type != EntryType::Directory) {
        log::warn(kTarget, "harness_account_store: refused unsafe orphan entry for {}", entry.string());
        continue;
      }
      std::error_code canon_ec;
      const fs::path canonical = fs::canonical(entry, canon_ec);
      if (canon_ec || !strictly_inside(canonical, root)) {
        log::warn(kTarget, "harness_account_store: refused orphan entry outside the account root for {}",
                  entry.string());
        continue;
      }
      const bool valid_id = core::is_valid_utf8(raw_name) && validate_account_id(name).has_value();
      if (valid_id && registered.contains({std::string(agent), name})) continue;

      auto marker = read_account_marker(entry);
      if (marker && valid_id && marker->agent_id == agent && marker->account_id == name) {
        auto created = core::parse_rfc3339(marker->created_at);
        const bool stale = !created || (started - *created) >= std::chrono::seconds(kPendingAccountGraceSecs);
        if (!stale) continue;  // a sign-in may still be running
        if (!may_delete) {
          quarantine(entry);
          continue;
        }
        auto removed = remove_account_dir_checked(agent, name);
        if (removed) {
          ++count;
        } else {
          log::warn(kTarget, "harness_account_store: refused orphan cleanup for agent {} account {}: {}",
                    agent, name, removed.error());
        }
        continue;
      }
      quarantine(entry);
    }
  }
  return count;
}

}  // namespace tavrin::engine::harnesses

namespace tavrin::engine::harnesses {

HarnessAccountKey HarnessAccountKey::make(std::string_view agent_id,
                                          const std::optional<std::string>& account_id) {
  std::string_view account = account_id ? core::trim(*account_id) : std::string_view{};
  if (account.empty()) account = kSystemAccountId;
  return HarnessAccountKey{std::string(agent_id), std::string(account)};
}

HarnessAccountKey HarnessAccountKey::system(std::string_view agent_id) {
  return HarnessAccountKey{std::string(agent_id), std::string(kSystemAccountId)};
}

std::optional<HarnessAccount> HarnessAccountStore::find(std::string_view account_id) const {
  if (account_id == kSystemAccountId) return std::nullopt;
  auto text = core::read_file_if_exists(registry_file_);
  if (!text || !*text) return std::nullopt;
  auto registry = parse_account_registry(**text);
  if (!registry) return std::nullopt;
  for (auto& account : registry->accounts) {
    if (account.id == account_id) return std::move(account);
  }
  return std::nullopt;
}

}  // namespace tavrin::engine::harnesses

namespace tavrin::engine::harnesses {

std::optional<std::pair<std::string, std::string>> HarnessAccountStore::account_config_dir_env(
    std::string_view agent_id, std::string_view account_id) const {
  if (account_id == kSystemAccountId || !validate_account_id(account_id)) return std::nullopt;
  auto managed = std::find_if(managed_agents_.begin(), managed_agents_.end(),
                              [&](const ManagedAccountAgent& agent) { return agent.agent_id == agent_id; });
  if (managed == managed_agents_.end()) return std::nullopt;
  const std::string folder = account_dir(agent_id, account_id).string();
  if (!core::is_valid_utf8(folder)) return std::nullopt;
  return std::pair{managed->config_env, folder};
}

Result<void, std::string> finalize_account_reauth(const HarnessAccountStore& store, std::string_view,
                                                  std::string_view account_id, const std::filesystem::path&,
                                                  const std::optional<std::filesystem::path>&) {
  if (!store.find(account_id)) return unexpected(std::string("unknown account"));
  // Identity re-reads and the stamp come with the harness account subsystem.
  return unexpected(std::string("recording a re-authentication is not available in this build"));
}

}  // namespace tavrin::engine::harnesses
