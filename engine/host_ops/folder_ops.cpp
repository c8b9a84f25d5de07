#include "engine/host_ops/folder_ops.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <exception>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/io_error.hpp"
#include "core/record.hpp"
#include "core/storage_paths.hpp"
#include "core/text.hpp"
#include "engine/git/clone.hpp"
#include "engine/git/directory_listing.hpp"
#include "engine/host_ops/host_op_frame.hpp"

namespace tavrin::engine::host_ops {

Result<std::string, std::string> create_folder_job(const std::string& path,
                                                   const std::optional<std::filesystem::path>& home) {
  if (path.empty()) return unexpected(std::string("A folder path is required"));
  const auto expanded = git::expand_tilde(path, home);
  const std::string text = expanded.string();
  if (core::to_utf8_lossy(text) != text) return unexpected(std::string("Path is not valid UTF-8"));
  if (!text.starts_with('/')) return unexpected("Folder path must be absolute: " + text);
  std::error_code error;
  if (std::filesystem::symlink_status(expanded, error).type() != std::filesystem::file_type::not_found &&
      !error)
    return unexpected("A file or folder already exists at " + text);
  const auto parent = expanded.parent_path();
  if (!parent.empty() && !std::filesystem::is_directory(parent, error))
    return unexpected("Parent folder does not exist: " + parent.string());
  if (::mkdir(expanded.c_str(), 0777) != 0) {
    const int failure = errno;
    if (failure == EEXIST) return unexpected("A file or folder already exists at " + text);
    if (failure == ENOENT)
      return unexpected("Parent folder does not exist: " + (parent.empty() ? text : parent.string()));
    return unexpected("Failed to create folder " + text + ": " + core::os_error_text(failure));
  }
  return text;
}

HostOpResult browse_directory(core::Runtime& runtime, std::string path, bool show_hidden) {
  auto listed = pool_job(
      runtime, [path = std::move(path), show_hidden] { return git::list_directory(path, show_hidden); });
  if (!listed) return unexpected(std::move(listed.error()));
  if (!*listed) return unexpected(std::move(listed->error().message));
  try {
    return with_value(core::JsonValue(nlohmann::json::parse(core::write_json(**listed))));
  } catch (const std::exception& error) {
    return unexpected(std::string("Serialize error: ") + error.what());
  }
}

HostOpResult create_directory(core::Runtime& runtime, std::string path) {
  auto created =
      pool_job(runtime, [path = std::move(path)] { return create_folder_job(path, core::home_dir()); });
  if (!created) return unexpected(std::move(created.error()));
  if (!*created) return unexpected(std::move(created->error()));
  return with_value(core::JsonValue(nlohmann::json{{"path", **created}}));
}

}  // namespace tavrin::engine::host_ops
