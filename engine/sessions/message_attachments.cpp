#include "engine/sessions/message_attachments.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "adapters/prompt_attachments.hpp"
#include "core/atomic_file.hpp"
#include "core/io_error.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "core/token.hpp"
#include "engine/sessions/attachment_uploads.hpp"

namespace tavrin::engine::sessions {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTarget = "tavrin_engine::services::session_service";

// A caller's text as a log line or message shows it: cut short, quoted, its
// control characters escaped.
std::string shown(std::string_view text) {
  constexpr std::size_t kShown = 256;
  if (text.size() <= kShown) return core::rust_debug_string(text);
  return core::rust_debug_string(core::to_utf8_lossy(text.substr(0, kShown))) + "...";
}

bool starts_with_bytes(std::string_view bytes, std::string_view prefix) {
  return bytes.substr(0, prefix.size()) == prefix;
}

// Removes entries of the staged-files folder older than the sweep age; an
// entry that cannot be read or removed is left for the next sweep.
void sweep_staged_files(const fs::path& folder) {
  std::error_code ec;
  const auto cutoff = fs::file_time_type::clock::now() - kStagedFileMaxAge;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code entry_ec;
    const auto written = fs::symlink_status(it->path(), entry_ec).type() == fs::file_type::not_found
                             ? cutoff
                             : fs::last_write_time(it->path(), entry_ec);
    if (!entry_ec && written < cutoff) fs::remove_all(it->path(), entry_ec);
  }
}

// Writes the bytes as a new owner-only file that must not exist yet; a link
// in its place is refused by O_EXCL|O_NOFOLLOW.
Result<void, std::string> write_new_private_file(const fs::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return unexpected(std::string(core::os_error_text(errno)));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const std::string error(core::os_error_text(errno));
      ::close(fd);
      return unexpected(error);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return unexpected(std::string(core::os_error_text(errno)));
  return {};
}

// Writes a staged file into a fresh folder of its own under the staged-files folder.
Result<fs::path, SessionServiceError> write_staged_file(const std::string& name, std::string_view bytes) {
  auto folder = adapters::ensure_attachment_folder(adapters::AttachmentFolder::Files);
  if (!folder)
    return unexpected(
        SessionServiceError::internal("failed to create attachment dir: " + folder.error().display()));
  sweep_staged_files(*folder);
  const fs::path dir = *folder / core::Uuid::new_v4().to_string();
  if (::mkdir(dir.c_str(), 0700) != 0)
    return unexpected(
        SessionServiceError::internal("failed to create attachment dir: " + core::os_error_text(errno)));
  const fs::path file = dir / name;
  if (auto written = write_new_private_file(file, bytes); !written)
    return unexpected(SessionServiceError::internal(
        fmt::format("failed to write attachment '{}': {}", name, written.error())));
  return file;
}

// The path with every link resolved, as far as it exists.
std::optional<fs::path> resolved(const fs::path& path) {
  std::error_code ec;
  fs::path canonical = fs::weakly_canonical(path, ec);
  if (ec) return std::nullopt;
  return canonical;
}

bool lies_within(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

bool is_allowed_host_path(const std::string& text, const std::vector<fs::path>& roots) {
  const fs::path path(text);
  if (!path.is_absolute()) return false;
  auto real = resolved(path);
  if (!real) return false;
  for (const auto& root : roots) {
    if (lies_within(*real, root)) return true;
  }
  return false;
}

}  // namespace

Result<void, SessionServiceError> check_message_entry_cap(
    const std::optional<std::vector<core::AttachmentInput>>& attachments,
    const std::optional<std::vector<core::ContextItem>>& context_items) {
  const std::size_t total =
      (attachments ? attachments->size() : 0) + (context_items ? context_items->size() : 0);
  if (total > kMessageEntryCap)
    return unexpected(SessionServiceError::validation(
        "attachments",
        fmt::format("too many message entries: {} exceeds the {} total cap", total, kMessageEntryCap)));
  return {};
}

std::optional<std::string> image_media_type_for_path(const fs::path& path) {
  const std::string ext = core::ascii_lower(path.extension().string());
  if (ext == ".png") return "image/png";
  if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
  if (ext == ".gif") return "image/gif";
  if (ext == ".webp") return "image/webp";
  if (ext == ".bmp") return "image/bmp";
  return std::nullopt;
}

std::vector<core::AttachmentInput> attachments_from_input(std::vector<core::AttachmentInput> inputs) {
  for (auto& input : inputs) {
    if (input.type != core::AttachmentType::Image) continue;
    if (!input.media_type) input.media_type = image_media_type_for_path(input.path);
    if (input.image_data) continue;
    auto bytes = core::read_file(input.path);
    if (!bytes) {
      log::warn(kTarget, "Failed to read image file {}: {}", shown(input.path), bytes.error().reason);
      input.media_type.reset();
      continue;
    }
    input.image_data = core::base64_encode(std::string_view(*bytes));
  }
  return inputs;
}

std::optional<std::string> sniff_image_media_type(std::string_view bytes) {
  if (starts_with_bytes(bytes, "\x89PNG\r\n\x1a\n")) return "image/png";
  if (starts_with_bytes(bytes, "\xff\xd8\xff")) return "image/jpeg";
  if (starts_with_bytes(bytes, "GIF87a") || starts_with_bytes(bytes, "GIF89a")) return "image/gif";
  if (bytes.size() >= 12 && starts_with_bytes(bytes, "RIFF") && bytes.substr(8, 4) == "WEBP")
    return "image/webp";
  if (bytes.size() >= 14 && starts_with_bytes(bytes, "BM")) return "image/bmp";
  return std::nullopt;
}

std::string sanitize_attachment_name(std::string_view name) {
  if (auto slash = name.find_last_of("/\\"); slash != std::string_view::npos) name.remove_prefix(slash + 1);
  std::string clean;
  clean.reserve(name.size());
  for (char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    clean.push_back(byte < 0x20 || byte == 0x7f ? '_' : c);
  }
  const std::size_t first = clean.find_first_not_of('.');
  clean.erase(0, first == std::string::npos ? clean.size() : first);
  if (clean.size() > 255) {
    std::size_t cut = 255;
    while (cut > 0 && (static_cast<unsigned char>(clean[cut]) & 0xC0) == 0x80) --cut;
    clean.resize(cut);
  }
  return clean.empty() ? std::string("attachment") : clean;
}

Result<void, SessionServiceError> stage_message_attachments(
    const core::Uuid& session_id, std::optional<std::vector<core::AttachmentInput>>& attachments,
    AttachmentUploadRegistry* uploads) {
  if (!attachments || attachments->empty()) return {};
  std::size_t carrying = 0;
  for (const auto& entry : *attachments) {
    if (entry.upload_id || entry.image_data) ++carrying;
  }
  if (carrying > kByteCarryingEntryCap)
    return unexpected(SessionServiceError::validation(
        "attachments",
        fmt::format("too many attachments: {} byte-carrying entries exceeds the {} per-message cap", carrying,
                    kByteCarryingEntryCap)));

  for (auto& entry : *attachments) {
    std::optional<std::string> upload = std::exchange(entry.upload_id, std::nullopt);
    std::string bytes;
    if (upload) {
      if (!uploads)
        return unexpected(SessionServiceError::validation(
            "attachments", "attachment uploads are not available in this build"));
      const std::vector<std::string> owners{"session:" + session_id.to_string(), "session:pending"};
      auto claimed = uploads->claim(*upload, owners, core::Uuid::new_v4());
      if (!claimed) return unexpected(SessionServiceError::validation("attachments", claimed.error()));
      auto read = read_claimed_upload(*claimed);
      if (!read) {
        uploads->release(*upload);
        return unexpected(SessionServiceError::internal(
            fmt::format("failed to read staged attachment '{}': {}", entry.name, read.error())));
      }
      uploads->consume(*upload);
      bytes = std::move(*read);
      entry.image_data.reset();
    } else {
      if (entry.type == core::AttachmentType::Image || !entry.image_data) continue;
      std::string data = *std::exchange(entry.image_data, std::nullopt);
      auto decoded = core::base64_decode(data, core::Base64::Standard);
      if (!decoded)
        return unexpected(SessionServiceError::validation(
            "attachments",
            fmt::format("invalid attachment data for '{}': {}", entry.name, decoded.error().message)));
      bytes.assign(reinterpret_cast<const char*>(decoded->data()), decoded->size());
    }

    if (bytes.empty() || bytes.size() > kMaxStagedAttachmentBytes)
      return unexpected(SessionServiceError::validation(
          "attachments", fmt::format("attachment '{}' is {} bytes; must be 1..={} bytes", entry.name,
                                     bytes.size(), kMaxStagedAttachmentBytes)));

    AttachmentClassification classified = mime_type_for_extension(entry.name, bytes);
    const std::string& name = classified.name;
    if (classified.is_image) {
      entry.type = core::AttachmentType::Image;
      entry.image_data = core::base64_encode(std::string_view(bytes));
      entry.media_type = std::move(classified.media_type);
      entry.name = name;
      continue;
    }
    auto file = write_staged_file(name, bytes);
    if (!file) return unexpected(std::move(file.error()));
    entry.type = core::AttachmentType::File;
    entry.path = file->string();
    entry.name = name;
    entry.media_type = std::move(classified.media_type);
  }
  return {};
}

Result<void, SessionServiceError> confine_host_paths(
    const std::optional<std::vector<core::AttachmentInput>>& attachments,
    const std::optional<std::vector<core::ContextItem>>& context_items, const fs::path& working_directory) {
  std::vector<fs::path> roots;
  if (!working_directory.empty()) {
    if (auto root = resolved(working_directory)) roots.push_back(*root);
  }
  if (auto staging = adapters::attachment_staging_root()) {
    if (auto root = resolved(*staging)) roots.push_back(*root);
  }
  auto refuse = [](std::string_view field, const std::string& path) {
    return unexpected(SessionServiceError::validation(
        std::string(field),
        fmt::format("path {} lies outside the session's working directory and the attachment folder",
                    shown(path))));
  };
  if (attachments) {
    for (const auto& entry : *attachments) {
      // Inline data names no host file; the path is only a label then.
      if (entry.image_data || entry.upload_id || entry.path.empty()) continue;
      if (!is_allowed_host_path(entry.path, roots)) return refuse("attachments", entry.path);
    }
  }
  if (context_items) {
    for (const auto& item : *context_items) {
      if (item.kind != "file" || !item.path || item.path->empty()) continue;
      if (!is_allowed_host_path(*item.path, roots)) return refuse("context", *item.path);
    }
  }
  return {};
}

core::JsonMap set_user_row_metadata(std::optional<core::JsonMap> sender_metadata, std::string_view kind,
                                    const std::string& default_message_id) {
  core::JsonMap map = std::move(sender_metadata).value_or(core::JsonMap{});
  map.insert_or_assign("turn_input_kind", core::JsonValue(nlohmann::json(std::string(kind))));
  auto it = map.find("client_user_message_id");
  const bool kept =
      it != map.end() && it->second->is_string() && !it->second->get_ref<const std::string&>().empty();
  if (!kept)
    map.insert_or_assign("client_user_message_id", core::JsonValue(nlohmann::json(default_message_id)));
  return map;
}

void copy_saved_image_paths(std::optional<std::vector<core::AttachmentInput>>& live,
                            const std::optional<std::vector<core::AttachmentInput>>& stored) {
  if (!live || !stored) return;
  const std::size_t n = std::min(live->size(), stored->size());
  for (std::size_t i = 0; i < n; ++i) {
    if ((*live)[i].type == core::AttachmentType::Image && (*stored)[i].type == core::AttachmentType::Image)
      (*live)[i].path = (*stored)[i].path;
  }
}

bool is_user_sender_in_mode(const std::optional<std::string>& collaboration_mode,
                            const std::optional<core::JsonMap>& sender_metadata) {
  if (!collaboration_mode || (*collaboration_mode != "plan" && *collaboration_mode != "default"))
    return false;
  if (!sender_metadata) return true;
  auto it = sender_metadata->find("sender_type");
  return it != sender_metadata->end() && it->second->is_string() &&
         it->second->get_ref<const std::string&>() == "user";
}

}  // namespace tavrin::engine::sessions
