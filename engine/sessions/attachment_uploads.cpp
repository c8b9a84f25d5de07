#include "engine/sessions/attachment_uploads.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <limits>
#include <optional>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "adapters/prompt_attachments.hpp"
#include "core/io_error.hpp"
#include "core/log.hpp"
#include "core/owned_fd.hpp"
#include "core/text.hpp"
#include "core/token.hpp"
#include "engine/sessions/message_attachments.hpp"

namespace tavrin::engine::sessions {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::string_view kTarget = "tavrin_engine::services::attachment_uploads";
constexpr std::size_t kSniffBytes = 16;

std::string error(std::string_view code, std::string_view message) {
  return fmt::format("{}: {}", code, message);
}

bool valid_upload_id(std::string_view id) {
  if (id.size() < 8 || id.size() > 64) return false;
  for (char c : id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return false;
  }
  return true;
}

const json* member(const json& params, const char* key) {
  if (!params.is_object()) return nullptr;
  auto it = params.find(key);
  if (it == params.end() || it->is_null()) return nullptr;
  return &*it;
}

std::string missing(const char* key) {
  return error("validation_error", fmt::format("missing required field '{}'", key));
}

Result<std::string, std::string> text_param(const json& params, const char* key) {
  const json* value = member(params, key);
  if (!value) return unexpected(missing(key));
  if (!value->is_string())
    return unexpected(error("validation_error", fmt::format("field '{}' must be a string", key)));
  return value->get<std::string>();
}

Result<std::uint64_t, std::string> number_param(const json& params, const char* key, std::uint64_t max) {
  const json* value = member(params, key);
  if (!value) return unexpected(missing(key));
  const bool unsigned_number =
      value->is_number_unsigned() || (value->is_number_integer() && value->get<std::int64_t>() >= 0);
  if (!unsigned_number || value->get<std::uint64_t>() > max)
    return unexpected(
        error("validation_error", fmt::format("field '{}' must be an integer in 0..={}", key, max)));
  return value->get<std::uint64_t>();
}

Result<std::string, std::string> upload_id_param(const json& params) {
  auto id = text_param(params, "upload_id");
  if (!id) return id;
  if (!valid_upload_id(*id))
    return unexpected(error("invalid_upload_id", "upload_id must be 8-64 chars of [A-Za-z0-9-]"));
  return id;
}

// Appends the bytes to the staged file; the file must already be a regular
// file of ours (O_NOFOLLOW refuses a link put in its place). A failed write
// is cut back so the staged bytes stay exactly the chunks accepted so far.
Result<void, std::string> append_chunk(const fs::path& file, std::uint64_t at, std::string_view bytes,
                                       bool create) {
  const int flags = O_WRONLY | O_NOFOLLOW | O_CLOEXEC | (create ? O_CREAT | O_EXCL : 0);
  core::OwnedFd fd(::open(file.c_str(), flags, 0600));
  if (!fd) return unexpected(std::string(core::os_error_text(errno)));
  if (::lseek(fd.get(), static_cast<off_t>(at), SEEK_SET) < 0)
    return unexpected(std::string(core::os_error_text(errno)));
  if (auto written = fd.write_all(bytes); !written) {
    (void)::ftruncate(fd.get(), static_cast<off_t>(at));
    return unexpected(written.error().message);
  }
  if (fd.close() != 0) return unexpected(std::string(core::os_error_text(errno)));
  return {};
}

Result<std::string, std::string> read_staged(const fs::path& file) {
  core::OwnedFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return unexpected(std::string(core::os_error_text(errno)));
  std::string bytes;
  std::array<char, 65536> buffer{};
  for (;;) {
    auto n = fd.read_some(buffer);
    if (!n) return unexpected(n.error().display());
    if (*n == 0) break;
    bytes.append(buffer.data(), *n);
  }
  return bytes;
}

struct ExtensionType {
  std::string_view extension;
  std::string_view media_type;
};

// Media types of common text and document files; image extensions are not
// here because only the bytes make an image.
constexpr std::array<ExtensionType, 24> kExtensionTypes{{
    {"md", "text/markdown"},
    {"markdown", "text/markdown"},
    {"txt", "text/plain"},
    {"log", "text/plain"},
    {"csv", "text/csv"},
    {"tsv", "text/tab-separated-values"},
    {"json", "application/json"},
    {"xml", "application/xml"},
    {"yaml", "application/yaml"},
    {"yml", "application/yaml"},
    {"toml", "application/toml"},
    {"html", "text/html"},
    {"htm", "text/html"},
    {"css", "text/css"},
    {"js", "text/javascript"},
    {"ts", "text/typescript"},
    {"py", "text/x-python"},
    {"rs", "text/x-rust"},
    {"c", "text/x-c"},
    {"cpp", "text/x-c++"},
    {"h", "text/x-c"},
    {"sh", "application/x-sh"},
    {"pdf", "application/pdf"},
    {"zip", "application/zip"},
}};

}  // namespace

AttachmentClassification mime_type_for_extension(std::string_view filename, std::string_view bytes) {
  AttachmentClassification out;
  out.name = sanitize_attachment_name(filename);
  if (const auto dot = out.name.rfind('.'); dot != std::string::npos && dot + 1 < out.name.size())
    out.extension = core::ascii_lower(std::string_view(out.name).substr(dot + 1));
  if (auto image = sniff_image_media_type(bytes)) {
    out.media_type = std::move(*image);
    out.is_image = true;
    return out;
  }
  out.media_type = "application/octet-stream";
  for (const auto& [extension, media_type] : kExtensionTypes) {
    if (extension == out.extension) out.media_type = std::string(media_type);
  }
  return out;
}

Result<fs::path, std::string> AttachmentUploadRegistry::default_folder() {
  auto folder = adapters::ensure_attachment_folder(adapters::AttachmentFolder::Uploads);
  if (!folder) return unexpected(folder.error().display());
  return std::move(*folder);
}

AttachmentUploadRegistry::AttachmentUploadRegistry(FolderProvider folder, std::chrono::seconds max_age)
    : folder_(std::move(folder)), max_age_(max_age) {}

std::size_t AttachmentUploadRegistry::size() const {
  std::lock_guard lock(mutex_);
  return uploads_.size();
}

void AttachmentUploadRegistry::erase_locked(std::map<std::string, Upload>::iterator it) {
  std::error_code ec;
  fs::remove(it->second.file, ec);
  uploads_.erase(it);
}

// Old uploads leave the registry with their files, and files of the folder
// that no upload holds go once they are old (a previous run's leftovers).
void AttachmentUploadRegistry::sweep_locked(const fs::path& folder) {
  const auto now = std::chrono::steady_clock::now();
  for (auto it = uploads_.begin(); it != uploads_.end();) {
    auto next = std::next(it);
    if (it->second.state != State::Claimed && now - it->second.touched > max_age_) erase_locked(it);
    it = next;
  }
  std::error_code ec;
  const auto cutoff = fs::file_time_type::clock::now() - max_age_;
  for (fs::directory_iterator entry(folder, ec), end; !ec && entry != end; entry.increment(ec)) {
    bool held = false;
    for (const auto& [id, upload] : uploads_) held = held || upload.file == entry->path();
    std::error_code entry_ec;
    const auto written = fs::last_write_time(entry->path(), entry_ec);
    if (!held && !entry_ec && written < cutoff) fs::remove_all(entry->path(), entry_ec);
  }
}

Result<json, std::string> AttachmentUploadRegistry::upload_chunk(const std::string& owner,
                                                                 const json& params) {
  const std::string upload_id = TAVRIN_TRY_VALUE(upload_id_param(params));
  const std::uint64_t chunk_index =
      TAVRIN_TRY_VALUE(number_param(params, "chunk_index", std::numeric_limits<std::uint32_t>::max()));
  const std::uint64_t chunk_count =
      TAVRIN_TRY_VALUE(number_param(params, "chunk_count", std::numeric_limits<std::uint32_t>::max()));
  const std::uint64_t total_size =
      TAVRIN_TRY_VALUE(number_param(params, "total_size", std::numeric_limits<std::uint64_t>::max()));
  const std::string filename = TAVRIN_TRY_VALUE(text_param(params, "filename"));
  const std::string kind = TAVRIN_TRY_VALUE(text_param(params, "kind"));
  const std::string data = TAVRIN_TRY_VALUE(text_param(params, "data"));

  if (chunk_count == 0 || chunk_index >= chunk_count)
    return unexpected(error("invalid_chunk_index", fmt::format("chunk {} is outside 0..{} of the upload",
                                                               chunk_index, chunk_count)));
  if (total_size > kUploadTotalCap)
    return unexpected(error("upload_too_large", fmt::format("{} bytes exceeds the {} byte attachment cap",
                                                            total_size, kUploadTotalCap)));
  auto decoded = core::base64_decode(data, core::Base64::Standard);
  if (!decoded) return unexpected(error("invalid_chunk_data", decoded.error().message));
  if (decoded->empty()) return unexpected(error("invalid_chunk_data", "empty chunk"));
  if (decoded->size() > kUploadChunkCap)
    return unexpected(error("chunk_too_large", fmt::format("{} bytes exceeds the {} byte chunk cap",
                                                           decoded->size(), kUploadChunkCap)));
  const std::string_view bytes(reinterpret_cast<const char*>(decoded->data()), decoded->size());
  const bool completes = chunk_index + 1 >= chunk_count;

  auto folder = folder_();
  if (!folder) return unexpected(error("write_failed", folder.error()));

  std::lock_guard lock(mutex_);
  sweep_locked(*folder);
  auto it = uploads_.find(upload_id);
  if (chunk_index == 0) {
    if (it != uploads_.end()) {
      // Starting over is the owner's to do, and only while nothing was completed.
      if (it->second.owner != owner)
        return unexpected(error("upload_scope_mismatch",
                                fmt::format("upload '{}' was minted for a different target", upload_id)));
      if (it->second.state != State::Receiving)
        return unexpected(error("upload_not_in_progress", "upload already completed"));
      erase_locked(it);
    }
    Upload upload;
    upload.owner = owner;
    upload.filename = filename;
    upload.kind = kind;
    upload.total_size = total_size;
    upload.chunk_count = static_cast<std::uint32_t>(chunk_count);
    upload.file = *folder / (core::Uuid::new_v4().to_string() + ".part");
    upload.touched = std::chrono::steady_clock::now();
    it = uploads_.emplace(upload_id, std::move(upload)).first;
  } else if (it == uploads_.end()) {
    return unexpected(
        completes ? error("upload_not_found", "no in-flight upload for final chunk")
                  : error("upload_not_found", fmt::format("no in-flight upload for chunk {}", chunk_index)));
  }

  Upload& upload = it->second;
  if (upload.owner != owner)
    return unexpected(error("upload_scope_mismatch",
                            fmt::format("upload '{}' was minted for a different target", upload_id)));
  if (upload.state != State::Receiving)
    return unexpected(error("upload_not_in_progress", "upload already completed"));
  if (chunk_index != upload.next_chunk)
    return unexpected(error("chunk_out_of_order",
                            fmt::format("expected chunk {}, got {}", upload.next_chunk, chunk_index)));
  if (chunk_count != upload.chunk_count || total_size != upload.total_size)
    return unexpected(
        error("validation_error", "chunk_count and total_size must not change during an upload"));
  if (upload.received + bytes.size() > upload.total_size)
    return unexpected(error("size_mismatch", fmt::format("received {} bytes, expected {}",
                                                         upload.received + bytes.size(), upload.total_size)));

  if (auto written = append_chunk(upload.file, upload.received, bytes, chunk_index == 0); !written) {
    if (chunk_index == 0) erase_locked(it);
    return unexpected(error("write_failed", written.error()));
  }
  if (upload.head.size() < kSniffBytes) upload.head.append(bytes.substr(0, kSniffBytes - upload.head.size()));
  upload.received += bytes.size();
  upload.next_chunk = static_cast<std::uint32_t>(chunk_index + 1);
  upload.touched = std::chrono::steady_clock::now();

  if (!completes) return json{{"upload_id", upload_id}, {"received", chunk_index}};
  if (upload.received != upload.total_size) {
    const auto received = upload.received;
    return unexpected(
        error("size_mismatch", fmt::format("received {} bytes, expected {}", received, upload.total_size)));
  }
  upload.state = State::Completed;
  const AttachmentClassification classified = mime_type_for_extension(upload.filename, upload.head);
  upload.filename = classified.name;
  log::info(kTarget, "attachment upload {} completed ({} bytes)", core::for_log(upload_id), upload.received);
  return json{{"upload_id", upload_id},
              {"size", upload.received},
              {"name", classified.name},
              {"kind", classified.is_image ? "image" : "file"},
              {"media_type", classified.media_type}};
}

Result<json, std::string> AttachmentUploadRegistry::cancel(const json& params) {
  const std::string upload_id = TAVRIN_TRY_VALUE(upload_id_param(params));
  std::lock_guard lock(mutex_);
  auto it = uploads_.find(upload_id);
  const bool found = it != uploads_.end();
  if (found) erase_locked(it);
  return json{{"upload_id", upload_id}, {"cancelled", found}};
}

Result<ClaimedUpload, std::string> AttachmentUploadRegistry::claim(const std::string& upload_id,
                                                                   const std::vector<std::string>& owners,
                                                                   const core::Uuid& claim_id) {
  std::lock_guard lock(mutex_);
  auto it = uploads_.find(upload_id);
  if (it == uploads_.end())
    return unexpected(error("unknown_upload",
                            fmt::format("no staged upload for '{}' (expired or never uploaded)", upload_id)));
  Upload& upload = it->second;
  bool owned = false;
  for (const auto& owner : owners) owned = owned || owner == upload.owner;
  if (!owned)
    return unexpected(error("upload_scope_mismatch",
                            fmt::format("upload '{}' was minted for a different target", upload_id)));
  if (upload.state == State::Receiving)
    return unexpected(error("upload_incomplete", fmt::format("upload '{}' is still in progress", upload_id)));
  if (upload.state == State::Claimed)
    return unexpected(
        error("upload_already_claimed", fmt::format("upload '{}' is already being promoted", upload_id)));
  upload.state = State::Claimed;
  upload.claim_id = claim_id;
  upload.touched = std::chrono::steady_clock::now();
  return ClaimedUpload{upload.file, upload.filename, upload.received};
}

void AttachmentUploadRegistry::consume(const std::string& upload_id) {
  std::lock_guard lock(mutex_);
  if (auto it = uploads_.find(upload_id); it != uploads_.end()) erase_locked(it);
}

void AttachmentUploadRegistry::release(const std::string& upload_id) {
  std::lock_guard lock(mutex_);
  auto it = uploads_.find(upload_id);
  if (it == uploads_.end() || it->second.state != State::Claimed) return;
  it->second.state = State::Completed;
  it->second.touched = std::chrono::steady_clock::now();
}

Result<json, std::string> handle_attachment_upload_request(AttachmentUploadRegistry& registry,
                                                           std::string_view subtype, const json& params) {
  if (subtype == "session_upload_attachment") {
    std::string owner = "session:pending";
    if (const json* session = member(params, "session_id"); session && session->is_string()) {
      auto id = core::Uuid::parse(session->get<std::string>());
      if (!id) return unexpected(error("invalid_session_id", "must be a UUID"));
      owner = "session:" + id->to_string();
    }
    return registry.upload_chunk(owner, params);
  }
  if (subtype == "session_upload_cancel") return registry.cancel(params);
  return unexpected(error("unsupported_subtype", core::for_log(subtype, 64)));
}

Result<std::string, std::string> read_claimed_upload(const ClaimedUpload& claimed) {
  return read_staged(claimed.path);
}

}  // namespace tavrin::engine::sessions
