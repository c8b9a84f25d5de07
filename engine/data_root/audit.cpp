#include "engine/data_root/audit.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/time.hpp"

namespace tavrin::engine::data_root {

namespace {

Result<void, core::IoError> append_line(const std::filesystem::path& audit_dir, const std::string& line) {
  std::error_code error;
  std::filesystem::create_directories(audit_dir, error);
  if (error) return unexpected(core::IoError::from_errno("create directory", audit_dir, error.value()));
  const auto path = audit_dir / "global.jsonl";
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return unexpected(core::IoError::from_errno("open", path, errno));
  if (::flock(fd, LOCK_EX) != 0) {
    const int saved = errno;
    ::close(fd);
    return unexpected(core::IoError::from_errno("lock", path, saved));
  }
  std::string_view rest = line;
  while (!rest.empty()) {
    const auto written = ::write(fd, rest.data(), rest.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      const int saved = written < 0 ? errno : EIO;
      ::close(fd);
      return unexpected(core::IoError::from_errno("write", path, saved));
    }
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
  (void)::flock(fd, LOCK_UN);
  ::close(fd);
  return {};
}

template <class Json>
Result<void, core::IoError> append_entry(const std::filesystem::path& audit_dir, std::string_view event,
                                         const Json& details) {
  nlohmann::ordered_json entry;
  entry["timestamp"] = core::format_rfc3339_z(core::now());
  entry["event"] = std::string(event);
  entry["details"] = details;
  std::string line = entry.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  line.push_back('\n');
  return append_line(audit_dir, line);
}

}  // namespace

Result<void, core::IoError> append_audit_record(const std::filesystem::path& audit_dir,
                                                std::string_view event,
                                                const nlohmann::ordered_json& details) {
  return append_entry(audit_dir, event, details);
}

Result<void, core::IoError> append_audit_record(const std::filesystem::path& audit_dir,
                                                std::string_view event, const nlohmann::json& details) {
  return append_entry(audit_dir, event, details);
}

nlohmann::ordered_json tool_audit_details(std::string_view work_item_id, std::string_view request_id,
                                          std::string_view tool_name, std::string_view action,
                                          std::string_view error) {
  nlohmann::ordered_json details;
  details["work_item_id"] = std::string(work_item_id);
  details["request_id"] = std::string(request_id);
  details["tool_name"] = std::string(tool_name);
  details["action"] = std::string(action);
  details["error"] = std::string(error);
  return details;
}

}  // namespace tavrin::engine::data_root
