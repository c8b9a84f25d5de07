#include "adapters/prompt_attachments.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "core/io_error.hpp"
#include "core/process.hpp"
#include "core/record.hpp"
#include "core/storage_paths.hpp"
#include "core/text.hpp"
#include "core/token.hpp"
#include "core/uuid.hpp"

namespace tavrin::adapters {

namespace {

AdapterError not_private(const std::filesystem::path& path) {
  return AdapterError::process_io("attachment folder " + path.string() +
                                  " is not a private directory of this user");
}

// Makes `path` an owner-only directory of ours, or refuses one that is not.
Result<void, AdapterError> make_private_dir(const std::filesystem::path& path) {
  if (::mkdir(path.c_str(), 0700) == 0) return {};
  if (errno != EEXIST) return unexpected(AdapterError::process_io(core::os_error_text(errno)));
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0)
    return unexpected(AdapterError::process_io(core::os_error_text(errno)));
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return unexpected(not_private(path));
  if ((st.st_mode & 077) != 0 && ::chmod(path.c_str(), 0700) != 0)
    return unexpected(AdapterError::process_io(core::os_error_text(errno)));
  return {};
}

}  // namespace

std::string_view attachment_folder_name(AttachmentFolder folder) {
  switch (folder) {
    case AttachmentFolder::Images:
      return "tavrin-images";
    case AttachmentFolder::Files:
      return "tavrin-files";
    case AttachmentFolder::Uploads:
      return "tavrin-attachment-uploads";
  }
  return "tavrin-files";
}

std::optional<std::filesystem::path> attachment_staging_root() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/')
    return std::filesystem::path(runtime) / "tavrin";
  if (auto root = core::storage_root()) return *root / "attachments";
  return std::nullopt;
}

std::optional<std::filesystem::path> attachment_folder_path(AttachmentFolder folder) {
  auto root = attachment_staging_root();
  if (!root) return std::nullopt;
  return *root / attachment_folder_name(folder);
}

Result<std::filesystem::path, AdapterError> ensure_attachment_folder(AttachmentFolder folder) {
  auto root = attachment_staging_root();
  if (!root)
    return unexpected(
        AdapterError::process_io("no folder to stage attachments in (no runtime folder, no data root)"));
  // The parent (the runtime folder or the data root) is the user's own; only
  // the data root may still be missing.
  std::error_code ec;
  std::filesystem::create_directories(root->parent_path(), ec);
  if (ec) return unexpected(AdapterError::process_io(ec.message()));
  if (auto made = make_private_dir(*root); !made) return unexpected(std::move(made.error()));
  const std::filesystem::path path = *root / attachment_folder_name(folder);
  if (auto made = make_private_dir(path); !made) return unexpected(std::move(made.error()));
  return path;
}

std::string_view image_extension(const std::optional<std::string>& media_type) {
  if (!media_type) return "png";
  if (*media_type == "image/jpeg" || *media_type == "image/jpg") return "jpg";
  if (*media_type == "image/gif") return "gif";
  if (*media_type == "image/webp") return "webp";
  if (*media_type == "image/bmp") return "bmp";
  return "png";
}

Result<PreparedAttachments, AdapterError> prepare_prompt_attachments(
    const std::vector<core::AttachmentInput>& attachments) {
  PreparedAttachments prepared;
  for (const auto& attachment : attachments) {
    if (attachment.type == core::AttachmentType::File) {
      if (!attachment.path.empty())
        prepared.files.push_back(PromptFileRef{attachment.offset, attachment.path});
      continue;
    }
    if (!attachment.image_data) {
      if (!attachment.path.empty()) prepared.image_paths.push_back(attachment.path);
      continue;
    }
    auto folder = ensure_attachment_folder(AttachmentFolder::Images);
    if (!folder) return unexpected(std::move(folder.error()));
    const std::filesystem::path path = *folder / (core::Uuid::new_v4().to_string() + "." +
                                                  std::string(image_extension(attachment.media_type)));
    auto bytes = core::base64_decode(*attachment.image_data);
    if (!bytes)
      return unexpected(
          AdapterError::protocol("Failed to decode base64 image data: " + bytes.error().message));
    core::OwnedFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file) return unexpected(AdapterError::process_io(core::os_error_text(errno)));
    const std::string_view data(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    if (auto written = file.write_all(data); !written)
      return unexpected(AdapterError::process_io(written.error().message));
    prepared.image_paths.push_back(core::to_utf8_lossy(path.string()));
  }
  return prepared;
}

Result<PreparedAttachments, AdapterError> prepare_prompt_attachments(
    const std::vector<std::string>& image_paths, const core::JsonValue& attachments) {
  std::vector<core::AttachmentInput> inputs;
  if (attachments->is_array()) {
    for (const auto& value : *attachments) {
      if (auto attachment = core::read_json_value<core::AttachmentInput>(value))
        inputs.push_back(std::move(*attachment));
    }
  }
  auto prepared = prepare_prompt_attachments(inputs);
  if (!prepared) return prepared;
  prepared->image_paths.insert(prepared->image_paths.begin(), image_paths.begin(), image_paths.end());
  return prepared;
}

std::vector<core::ContextItem> read_context_items(const core::JsonValue& items) {
  std::vector<core::ContextItem> list;
  if (!items->is_array()) return list;
  for (const auto& value : *items) {
    if (auto item = core::read_json_value<core::ContextItem>(value)) list.push_back(std::move(*item));
  }
  return list;
}

Result<std::string, AdapterError> compose_prompt_text(const std::string& message,
                                                      const std::vector<std::string>& image_paths,
                                                      const core::JsonValue& attachments,
                                                      const core::JsonValue& context_items) {
  auto prepared = prepare_prompt_attachments(image_paths, attachments);
  if (!prepared) return unexpected(std::move(prepared.error()));
  return build_prompt_attachments(message, prepared->image_paths, prepared->files,
                                  read_context_items(context_items));
}

}  // namespace tavrin::adapters
