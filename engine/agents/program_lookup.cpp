#include "engine/agents/program_lookup.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <system_error>

#include "core/process_run.hpp"
#include "core/text.hpp"

namespace tavrin::engine::agents {

namespace {

// `which` answers at once; a hung one must not hold detection up.
constexpr std::chrono::seconds kWhichLimit{10};

std::size_t component_count(std::string_view text) {
  std::size_t count = 0;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('/', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view part = text.substr(start, end - start);
    if (!part.empty() && (part != "." || start == 0)) ++count;
    start = end + 1;
  }
  return count;
}

}  // namespace

bool is_regular_file(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_executable_file(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
}

std::optional<std::string> executable_file_path(const std::filesystem::path& path) {
  std::filesystem::path absolute = path;
  if (path.is_relative()) {
    std::error_code error;
    auto cwd = std::filesystem::current_path(error);
    if (error) return std::nullopt;
    absolute = cwd / path;
  }
  if (!is_executable_file(absolute)) return std::nullopt;
  return absolute.string();
}

bool is_path_like(std::string_view text) {
  return text.starts_with('/') || component_count(text) >= 2;
}

std::optional<std::string> locate_with_which(std::string_view name_or_path) {
  if (is_path_like(name_or_path)) return executable_file_path(std::filesystem::path(name_or_path));
  core::SpawnOptions options("which", {std::string(name_or_path)});
  core::RunLimits limits;
  limits.wait_limit = kWhichLimit;
  auto run = core::run_with_limit(options, limits);
  if (!run || !run->status.success()) return std::nullopt;
  const std::string out = core::to_utf8_lossy(run->out);
  const std::string_view text = core::trim(out);
  if (text.empty()) return std::nullopt;
  const std::string_view first = core::trim(text.substr(0, text.find('\n')));
  if (first.empty()) return std::nullopt;
  return std::string(first);
}

std::optional<std::string> find_program(std::string_view default_name,
                                        const std::optional<std::string>& override_path) {
  const std::string name = override_path ? *override_path : std::string(default_name);
  if (is_path_like(name)) return executable_file_path(name);
  if (auto found = locate_with_which(name)) {
    if (auto checked = executable_file_path(*found)) return checked;
  }
  const char* path_env = std::getenv("PATH");
  if (!path_env || !core::is_valid_utf8(path_env)) return std::nullopt;
  const std::string_view entries = path_env;
  std::size_t start = 0;
  while (start <= entries.size()) {
    std::size_t end = entries.find(':', start);
    if (end == std::string_view::npos) end = entries.size();
    const std::string_view dir = entries.substr(start, end - start);
    const std::filesystem::path candidate =
        dir.empty() ? std::filesystem::path(name) : std::filesystem::path(dir) / name;
    if (auto found = executable_file_path(candidate)) return found;
    start = end + 1;
  }
  return std::nullopt;
}

}  // namespace tavrin::engine::agents
