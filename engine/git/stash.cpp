#include "engine/git/stash.hpp"

#include <fmt/format.h>

#include "core/text.hpp"
#include "engine/git/command.hpp"

namespace tavrin::engine::git {

namespace fs = std::filesystem;

namespace {

std::string stash_ref(std::uint64_t index) {
  return fmt::format("stash@{{{}}}", index);
}

Result<CommandOutput, GitError> run_stash(const fs::path& dir, std::initializer_list<std::string_view> args,
                                          std::string_view label) {
  GitCommand command = git_command();
  command.current_dir(dir).args(args);
  auto output = command.output();
  if (!output) return unexpected(GitError::failed(label, output.error().message));
  return output;
}

Result<void, GitError> bring_back(const fs::path& dir, std::string_view verb, std::uint64_t index) {
  auto output = TAVRIN_TRY_VALUE(
      run_stash(dir, {"stash", verb, stash_ref(index)}, verb == "pop" ? "stash pop" : "stash apply"));
  if (output.success()) return {};
  return unexpected(GitError(stash_apply_failure_text(output.stdout_text(), output.stderr_text())));
}

}  // namespace

std::optional<StashEntry> parse_stash_list_line(std::string_view line) {
  auto tab = line.find('\t');
  std::string_view reference = line.substr(0, tab);
  std::string_view rest = tab == std::string_view::npos ? std::string_view() : line.substr(tab + 1);
  auto second = rest.find('\t');
  std::string_view subject = rest.substr(0, second);
  std::string_view date =
      second == std::string_view::npos ? std::string_view() : core::trim(rest.substr(second + 1));

  constexpr std::string_view kPrefix = "stash@{";
  if (!reference.starts_with(kPrefix) || !reference.ends_with('}')) return std::nullopt;
  std::string_view digits = reference.substr(kPrefix.size(), reference.size() - kPrefix.size() - 1);
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t index = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (index > (UINT64_MAX - digit) / 10) return std::nullopt;
    index = index * 10 + digit;
  }

  StashEntry entry;
  entry.index = index;
  entry.ref_name = std::string(reference);
  entry.message = std::string(subject);
  for (std::string_view prefix : {"WIP on ", "On "}) {
    if (!subject.starts_with(prefix)) continue;
    std::string_view named = subject.substr(prefix.size());
    if (auto colon = named.find(':'); colon != std::string_view::npos)
      entry.branch = std::string(named.substr(0, colon));
    break;
  }
  if (!date.empty()) entry.timestamp = std::string(date);
  return entry;
}

std::string stash_apply_failure_text(std::string_view out, std::string_view err) {
  std::vector<std::string_view> conflicts;
  bool kept = false;
  for (std::string_view text : {out, err}) {
    for (std::string_view raw : core::split_lines(text, core::CarriageReturns::Keep)) {
      std::string_view line = core::trim(raw);
      if (line.starts_with("CONFLICT (") || line.ends_with(": needs merge")) conflicts.push_back(line);
      if (line.starts_with("The stash entry is kept")) kept = true;
    }
  }
  if (conflicts.empty()) {
    std::string_view trimmed = core::trim(err);
    return trimmed.empty() ? std::string("git stash apply failed") : std::string(trimmed);
  }
  std::string joined;
  for (std::size_t i = 0; i < conflicts.size(); ++i) {
    if (i > 0) joined += "; ";
    joined += conflicts[i];
  }
  while (joined.ends_with('.')) joined.pop_back();
  return fmt::format("stash applied with merge conflicts: {}.{}", joined,
                     kept ? " The stash entry is kept." : "");
}

Result<void, GitError> stash_push(const fs::path& dir, std::optional<std::string_view> message,
                                  bool include_untracked) {
  GitCommand command = git_command();
  command.current_dir(dir).args({"stash", "push"});
  if (include_untracked) command.arg("-u");
  if (message && !core::trim(*message).empty()) command.args({"-m", core::trim(*message)});
  auto output = command.output();
  if (!output) return unexpected(GitError::failed("stash push", output.error().message));
  constexpr std::string_view kNothing = "No local changes to save";
  if (output->success()) {
    if (output->stdout_text().find(kNothing) != std::string::npos)
      return unexpected(GitError("nothing to stash"));
    return {};
  }
  std::string err = output->stderr_text();
  if (err.find(kNothing) != std::string::npos) return unexpected(GitError("nothing to stash"));
  return unexpected(GitError::failed("stash push", core::trim(err)));
}

Result<std::vector<StashEntry>, GitError> stash_list(const fs::path& dir) {
  auto output =
      TAVRIN_TRY_VALUE(run_stash(dir, {"stash", "list", "--format=%gd%x09%s%x09%cI"}, "stash list"));
  if (!output.success()) return unexpected(GitError::failed("stash list", core::trim(output.stderr_text())));
  std::string text = output.stdout_text();
  std::vector<StashEntry> entries;
  for (std::string_view line : core::split_lines(text, core::CarriageReturns::Keep)) {
    if (auto entry = parse_stash_list_line(line)) entries.push_back(std::move(*entry));
  }
  return entries;
}

Result<std::vector<history::GitFileDiff>, GitError> stash_show(const fs::path& dir, std::uint64_t index) {
  const std::string reference = stash_ref(index);
  auto output = TAVRIN_TRY_VALUE(
      run_stash(dir, {"-c", "core.quotepath=false", "stash", "show", "-p", "--include-untracked", reference},
                "stash show"));
  if (!output.success()) {
    // A git that does not know the option gets one more try without it.
    std::string err = output.stderr_text();
    if (err.find("include-untracked") != std::string::npos ||
        err.find("unknown option") != std::string::npos) {
      output = TAVRIN_TRY_VALUE(
          run_stash(dir, {"-c", "core.quotepath=false", "stash", "show", "-p", reference}, "stash show"));
    }
  }
  if (!output.success()) return unexpected(GitError::failed("stash show", core::trim(output.stderr_text())));
  return history::parse_unified_diff(output.stdout_text());
}

Result<void, GitError> stash_apply(const fs::path& dir, std::uint64_t index) {
  return bring_back(dir, "apply", index);
}

Result<void, GitError> stash_pop(const fs::path& dir, std::uint64_t index) {
  return bring_back(dir, "pop", index);
}

Result<void, GitError> stash_drop(const fs::path& dir, std::uint64_t index) {
  auto output = TAVRIN_TRY_VALUE(run_stash(dir, {"stash", "drop", stash_ref(index)}, "stash drop"));
  if (!output.success()) return unexpected(GitError::failed("stash drop", core::trim(output.stderr_text())));
  return {};
}

}  // namespace tavrin::engine::git
