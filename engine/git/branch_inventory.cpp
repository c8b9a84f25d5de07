#include "engine/git/branch_inventory.hpp"

#include <algorithm>
#include <charconv>
#include <future>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/text.hpp"
#include "engine/git/command.hpp"
#include "engine/git/runners.hpp"
#include "engine/git/validation.hpp"
#include "engine/git/worktrees/worktree_list.hpp"

namespace tavrin::engine::git {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLogTarget = "tavrin_engine::git_operations";
constexpr std::string_view kHeads = "refs/heads/";
constexpr std::string_view kRemotes = "refs/remotes/";

struct RefLine {
  std::string refname;
  std::string objectname;
  std::optional<std::string> upstream;
  std::optional<std::string> symref;
  std::optional<std::string> track;
  std::int64_t committer_unix = 0;
};

std::optional<std::int64_t> parse_i64(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::string> nonempty(std::string_view text) {
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

std::optional<RefLine> parse_ref_line(std::string_view line) {
  auto first = line.find('\0');
  if (first == std::string_view::npos) return std::nullopt;
  auto second = line.find('\0', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  RefLine ref;
  ref.refname = std::string(core::trim(line.substr(0, first)));
  ref.objectname = std::string(core::trim(line.substr(first + 1, second - first - 1)));
  if (ref.refname.empty() || ref.objectname.empty()) return std::nullopt;

  std::string_view rest = line.substr(second + 1);
  auto next_field = [&]() {
    auto nul = rest.find('\0');
    std::string_view field = rest.substr(0, nul);
    rest = nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);
    return core::trim(field);
  };
  auto date = parse_i64(next_field());
  if (!date) return std::nullopt;
  ref.committer_unix = *date;
  ref.upstream = nonempty(next_field());
  ref.symref = nonempty(next_field());
  ref.track = nonempty(next_field());
  return ref;
}

// "ahead 2, behind 1" and the like; none when any part breaks the form.
std::optional<std::uint32_t> ahead_from_track(std::string_view track) {
  track = core::trim(track);
  if (track.empty() || track == "gone") return std::nullopt;
  std::optional<std::uint32_t> ahead;
  while (!track.empty()) {
    auto comma = track.find(',');
    std::string_view part = track.substr(0, comma);
    track = comma == std::string_view::npos ? std::string_view() : track.substr(comma + 1);
    std::vector<std::string_view> tokens;
    std::string_view p = part;
    while (!p.empty()) {
      p = core::trim_start(p);
      if (p.empty()) break;
      auto space = p.find_first_of(" \t\r\n");
      tokens.push_back(p.substr(0, space));
      p = space == std::string_view::npos ? std::string_view() : p.substr(space);
    }
    if (tokens.size() < 2 || (tokens[0] != "ahead" && tokens[0] != "behind")) return std::nullopt;
    auto count = parse_u32(tokens[1]);
    if (!count) return std::nullopt;
    if (tokens[0] == "ahead") ahead = *count;
  }
  return ahead.value_or(0);
}

// "refs/heads/x\0<ahead> <behind>" per branch; absent when git cannot count
// this way (git before 2.41 has no ahead-behind atom) or any line breaks the form.
std::optional<std::unordered_map<std::string, std::uint32_t>> ahead_map(const fs::path& dir,
                                                                        const std::string& default_head) {
  auto output = git_stdout(dir, {"for-each-ref", "refs/heads",
                                 fmt::format("--format=%(refname)%00%(ahead-behind:{})", default_head)});
  if (!output) return std::nullopt;
  std::unordered_map<std::string, std::uint32_t> map;
  for (std::string_view line : core::split_lines(*output, core::CarriageReturns::DropAtLineEnd)) {
    auto nul = line.find('\0');
    if (nul == std::string_view::npos) return std::nullopt;
    std::string_view name = line.substr(0, nul);
    if (!name.starts_with(kHeads)) return std::nullopt;
    std::string_view counts = core::trim_start(line.substr(nul + 1));
    auto count = parse_u32(counts.substr(0, counts.find_first_of(" \t")));
    if (!count) return std::nullopt;
    map[std::string(name.substr(kHeads.size()))] = *count;
  }
  return map;
}

// Splits "refs/remotes/<rest>" into remote and branch, preferring the longest
// configured remote name that prefixes it.
std::optional<std::pair<std::string, std::string>> split_remote_ref(std::string_view rest,
                                                                    const std::vector<std::string>& remotes) {
  const std::string* winner = nullptr;
  for (const std::string& r : remotes) {
    if (rest.size() > r.size() + 1 && rest.starts_with(r) && rest[r.size()] == '/') {
      if (!winner || r.size() > winner->size()) winner = &r;
    }
  }
  if (winner) return std::make_pair(*winner, std::string(rest.substr(winner->size() + 1)));
  auto slash = rest.find('/');
  if (slash == std::string_view::npos || slash == 0 || slash + 1 == rest.size()) return std::nullopt;
  return std::make_pair(std::string(rest.substr(0, slash)), std::string(rest.substr(slash + 1)));
}

}  // namespace

Result<BranchInventory, GitError> branch_inventory(const std::string& working_dir) {
  const fs::path dir = working_dir;
  // The independent reads run beside the main listing.
  auto remotes_task = std::async(std::launch::async, [&] { return list_remotes(dir); });
  auto current_task = std::async(std::launch::async, [&] { return symbolic_head_branch(dir); });
  auto worktrees_task = std::async(std::launch::async, [&] { return worktree_list_porcelain(dir); });
  auto origin_head_task = std::async(std::launch::async, [&] { return origin_head_branch(dir); });

  auto main =
      git_command()
          .current_dir(dir)
          .args(
              {"for-each-ref", "refs/heads", "refs/remotes",
               "--format=%(refname)%00%(objectname)%00%(committerdate:unix)%00%(upstream:short)%00%(symref)%"
               "00%(upstream:track,nobracket)"})
          .output();

  BranchInventory inventory;
  inventory.working_dir = working_dir;
  inventory.remotes_configured = remotes_task.get();
  inventory.current_branch = current_task.get();
  auto worktree_text = worktrees_task.get();
  auto origin_head = origin_head_task.get();

  if (!main) return unexpected(GitError::failed("for-each-ref", main.error().message));
  if (!main->success()) return unexpected(GitError::failed("for-each-ref", core::trim(main->stderr_text())));

  std::vector<RefLine> refs;
  const std::string listing = main->stdout_text();
  for (std::string_view line : core::split_lines(listing, core::CarriageReturns::DropAtLineEnd)) {
    auto ref = parse_ref_line(line);
    if (ref && !ref->symref) refs.push_back(std::move(*ref));
  }

  std::unordered_map<std::string, std::string> worktree_of;
  if (worktree_text) {
    for (const git::worktrees::WorktreeInfo& worktree :
         git::worktrees::parse_worktree_list_porcelain(*worktree_text)) {
      if (worktree.branch) worktree_of.try_emplace(*worktree.branch, worktree.path);
    }
  }

  std::vector<const RefLine*> local_refs;
  for (const RefLine& ref : refs) {
    std::string_view name = ref.refname;
    if (name.starts_with(kHeads)) {
      if (name.size() > kHeads.size()) local_refs.push_back(&ref);
    } else if (name.starts_with(kRemotes)) {
      auto split = split_remote_ref(name.substr(kRemotes.size()), inventory.remotes_configured);
      if (!split) continue;
      auto& [remote, branch] = *split;
      if (branch == "HEAD" || branch.ends_with("/HEAD")) continue;
      std::string full = remote + "/" + branch;
      inventory.remotes.push_back(RemoteBranchInfo{std::move(remote), std::move(branch), std::move(full),
                                                   ref.objectname, ref.committer_unix});
    }
  }

  // The default branch and its tip.
  std::optional<std::string> default_head;
  if (!local_refs.empty()) {
    std::unordered_map<std::string_view, const RefLine*> by_name;
    for (const RefLine* ref : local_refs)
      by_name.emplace(std::string_view(ref->refname).substr(kHeads.size()), ref);
    std::optional<std::string> chosen;
    if (origin_head && by_name.contains(*origin_head)) {
      chosen = *origin_head;
      inventory.default_source = DefaultBranchSource::OriginHead;
    } else if (by_name.contains("main")) {
      chosen = "main";
      inventory.default_source = DefaultBranchSource::LocalMain;
    } else if (by_name.contains("master")) {
      chosen = "master";
      inventory.default_source = DefaultBranchSource::LocalMaster;
    }
    if (chosen && !is_safe_user_ref(*chosen)) {
      chosen.reset();
      inventory.default_source = DefaultBranchSource::None;
    }
    if (chosen) {
      default_head = by_name.at(*chosen)->objectname;
      inventory.default_branch = std::move(chosen);
    }
  }

  std::optional<std::unordered_map<std::string, std::uint32_t>> ahead;
  if (default_head && is_safe_user_ref(*default_head)) ahead = ahead_map(dir, *default_head);

  std::unordered_set<std::string> merged;
  if (ahead) {
    for (const auto& [name, count] : *ahead) {
      if (count == 0) merged.insert(name);
    }
  } else if (inventory.default_branch) {
    auto listing =
        git_stdout(dir, {"branch", "--merged", *inventory.default_branch, "--format=%(refname:short)"})
            .value_or("");
    for (std::string& name : trimmed_lines(listing)) merged.insert(std::move(name));
  }

  std::unordered_set<std::string> remote_refs;
  for (const RemoteBranchInfo& remote : inventory.remotes) remote_refs.insert(remote.ref);

  for (const RefLine* ref : local_refs) {
    LocalBranchInfo local;
    local.name = ref->refname.substr(kHeads.size());
    local.head = ref->objectname;
    local.committer_unix = ref->committer_unix;
    local.upstream = ref->upstream;
    local.is_default = inventory.default_branch == local.name;
    local.merged_into_default = merged.contains(local.name);
    if (ahead && !ahead->empty() && !local.is_default && !local.merged_into_default) {
      if (auto it = ahead->find(local.name); it != ahead->end()) local.ahead_of_default = it->second;
    }
    if (local.merged_into_default && !local.is_default && local.upstream &&
        remote_refs.contains(*local.upstream) && ref->track) {
      local.ahead_of_upstream = ahead_from_track(*ref->track);
    }
    if (auto it = worktree_of.find(local.name); it != worktree_of.end()) local.worktree_path = it->second;
    local.is_current = inventory.current_branch == local.name;
    inventory.locals.push_back(std::move(local));
  }

  // Without git's own counts, count the most recently committed unmerged
  // branches one by one, a few at a time.
  if (!ahead && default_head) {
    std::vector<LocalBranchInfo*> candidates;
    for (LocalBranchInfo& local : inventory.locals) {
      if (!local.is_default && !local.merged_into_default) candidates.push_back(&local);
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const LocalBranchInfo* a, const LocalBranchInfo* b) {
                       if (a->committer_unix != b->committer_unix)
                         return a->committer_unix > b->committer_unix;
                       return a->name < b->name;
                     });
    std::vector<std::pair<std::string, std::string>> jobs;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      if (i < kMaxAheadCounts) {
        jobs.emplace_back(*default_head, candidates[i]->head);
      } else {
        candidates[i]->ahead_truncated = true;
      }
    }
    auto counts = rev_list_counts(dir, std::move(jobs), kAheadCountWorkers);
    for (std::size_t i = 0; i < counts.size(); ++i) {
      if (counts[i]) {
        candidates[i]->ahead_of_default = *counts[i];
      } else {
        log::warn(kLogTarget, "branch inventory could not count commits ahead error={} branch={}",
                  counts[i].error().message, candidates[i]->name);
      }
    }
  }
  return inventory;
}

}  // namespace tavrin::engine::git
