#include "engine/sessions/row_images.hpp"

#include <system_error>

#include "core/atomic_file.hpp"
#include "core/log.hpp"
#include "core/token.hpp"

namespace tavrin::engine::sessions {

namespace {

constexpr std::string_view kTarget = "tavrin_engine::services::session_service";

std::string_view extension_for(const std::optional<std::string>& media_type) {
  if (!media_type) return "png";
  if (*media_type == "image/gif") return "gif";
  if (*media_type == "image/bmp") return "bmp";
  if (*media_type == "image/jpeg") return "jpg";
  if (*media_type == "image/webp") return "webp";
  return "png";
}

}  // namespace

std::vector<core::AttachmentInput> store_attachment_images(
    const std::vector<core::AttachmentInput>& attachments, const std::filesystem::path& session_log,
    std::uint64_t sequence) {
  const std::string stem = session_log.has_filename() ? session_log.stem().string() : "unknown";
  const std::filesystem::path images_dir = session_log.parent_path() / (stem + "_images");
  std::vector<core::AttachmentInput> stored;
  stored.reserve(attachments.size());
  for (std::size_t index = 0; index < attachments.size(); ++index) {
    const core::AttachmentInput& input = attachments[index];
    core::AttachmentInput entry;
    entry.type = input.type;
    entry.path = input.path;
    entry.name = input.name;
    entry.media_type = input.media_type;
    entry.offset = input.offset;
    if (input.type == core::AttachmentType::Image && input.image_data) {
      std::error_code ec;
      std::filesystem::create_directories(images_dir, ec);
      if (ec) {
        log::warn(kTarget, "Failed to create images dir {}: {}", images_dir.string(),
                  core::os_error_text(ec.value()));
      } else if (auto bytes = core::base64_decode(*input.image_data); !bytes) {
        log::warn(kTarget, "Failed to decode base64 image data: {}", bytes.error().display());
      } else {
        const std::filesystem::path file =
            images_dir / ("seq" + std::to_string(sequence) + "_" + std::to_string(index) + "." +
                          std::string(extension_for(input.media_type)));
        const std::string_view data(reinterpret_cast<const char*>(bytes->data()), bytes->size());
        if (auto written = core::atomic_write(file, data); !written) {
          log::warn(kTarget, "Failed to save image to {}: {}", file.string(), written.error().reason);
        } else {
          entry.path = file.string();
        }
      }
    }
    stored.push_back(std::move(entry));
  }
  return stored;
}

}  // namespace tavrin::engine::sessions
