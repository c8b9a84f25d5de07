#include "engine/data_root/tavrin_bin.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <vector>

#include "core/log.hpp"

namespace tavrin::engine::data_root {

namespace {

constexpr std::string_view kTarget = "tavrin_engine::tavrin_bin";

Result<void, std::string> restrict_to_owner(const std::filesystem::path& dir) {
  if (::chmod(dir.c_str(), 0700) != 0) return unexpected(core::os_error_text(errno));
  return {};
}

std::vector<std::string> split_path(std::string_view text) {
  std::vector<std::string> entries;
  std::size_t start = 0;
  while (true) {
    auto colon = text.find(':', start);
    entries.emplace_back(text.substr(start, colon == std::string_view::npos ? colon : colon - start));
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  return entries;
}

// Component-wise, so "/a/bin/" and "/a//bin" name the same folder.
bool same_dir(std::string_view entry, const std::filesystem::path& dir) {
  return std::filesystem::path(entry).lexically_normal().compare(dir.lexically_normal()) == 0 ||
         std::filesystem::path(std::string(entry) + "/").lexically_normal() ==
             std::filesystem::path(dir.string() + "/").lexically_normal();
}

}  // namespace

std::filesystem::path bin_dir(const std::filesystem::path& root) {
  return root / "bin";
}

Result<void, std::string> ensure_bin_dir(const std::filesystem::path& root) {
  const auto bin = bin_dir(root);
  std::error_code error;
  std::filesystem::create_directories(bin, error);
  if (error) return unexpected(core::os_error_text(error.value()));
  TAVRIN_TRY(restrict_to_owner(root));
  TAVRIN_TRY(restrict_to_owner(bin));
  return {};
}

std::optional<std::string> prepend_bin_to_path(const std::optional<std::string>& path,
                                               const std::filesystem::path& bin) {
  if (!path) return bin.string();
  auto entries = split_path(*path);
  if (!entries.empty() && same_dir(entries.front(), bin)) return std::nullopt;
  std::string joined = bin.string();
  for (const auto& entry : entries) {
    if (same_dir(entry, bin)) continue;
    joined += ':';
    joined += entry;
  }
  return joined;
}

void install_bin_dir_on_path(const std::filesystem::path& root) {
  const auto bin = bin_dir(root);
  if (auto ensured = ensure_bin_dir(root); !ensured) {
    log::warn(kTarget, "tavrin_bin: could not create {}: {}", bin.string(), ensured.error());
    return;
  }
  const char* current = std::getenv("PATH");
  auto updated = prepend_bin_to_path(current ? std::optional<std::string>(current) : std::nullopt, bin);
  if (!updated) return;
  ::setenv("PATH", updated->c_str(), 1);
  log::info(kTarget, "tavrin_bin: prepended {} to PATH", bin.string());
}

std::optional<std::filesystem::path> find_sibling_executable(std::string_view name) {
  std::error_code error;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  auto candidate = self.parent_path() / name;
  if (!std::filesystem::exists(candidate, error) || error) return std::nullopt;
  return candidate;
}

}  // namespace tavrin::engine::data_root
