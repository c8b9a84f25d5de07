#include "engine/sessions/session_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/text.hpp"
#include "core/time.hpp"
#include "engine/sessions/session_log.hpp"

namespace tavrin::engine::sessions {

namespace {

// The log's id: the file stem, unless it is not valid text.
std::string log_id_of(const std::filesystem::path& path, std::string_view fallback) {
  const std::string stem = path.stem().string();
  if (!stem.empty() && core::is_valid_utf8(stem)) return stem;
  return std::string(fallback);
}

}  // namespace

std::filesystem::path agent_session_dir(const core::StoragePaths& paths,
                                        const adapters::HarnessDescriptor& harness) {
  return paths.root / harness.profile.session_log_dir;
}

Result<SessionFile, core::CoreError> create_session_log_file(
    const std::filesystem::path& session_dir, std::string_view uuid_text, std::string_view agent_id,
    const std::optional<std::string>& agent_version) {
  auto failed = [](int error_number) {
    return unexpected(
        core::CoreError::storage("Failed to create session file: " + core::os_error_text(error_number)));
  };
  std::error_code ec;
  std::filesystem::create_directories(session_dir, ec);
  if (ec) return failed(ec.value());

  const std::filesystem::path path = session_dir / (std::string(uuid_text) + ".jsonl");
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return failed(errno);
  ::close(fd);

  auto file = core::storage::JsonlFile::open(path);
  if (!file) return failed(file.error().os_error);
  const SessionLogHeader header = make_session_log_header(std::string(agent_id), agent_version, core::now());
  if (auto written = file->append_line(to_json_line(header)); !written)
    return failed(written.error().os_error);
  return SessionFile{log_id_of(path, uuid_text), path, std::move(*file)};
}

Result<SessionFile, core::CoreError> open_session_log_for_resume(const std::filesystem::path& session_dir,
                                                                 const std::filesystem::path& recorded_path,
                                                                 std::string_view work_item_id) {
  const std::filesystem::path path = session_dir / (recorded_path.stem().string() + ".jsonl");
  std::error_code ec;
  if (!std::filesystem::exists(path, ec))
    return unexpected(core::CoreError::storage("Session file not found: " + path.string()));
  auto file = core::storage::JsonlFile::open(path);
  if (!file)
    return unexpected(core::CoreError::storage("Failed to open session file: " +
                                               core::os_error_text(file.error().os_error)));
  return SessionFile{log_id_of(path, work_item_id), path, std::move(*file)};
}

}  // namespace tavrin::engine::sessions
