#pragma once

// Images of a user row are kept as files beside the session log, not inline
// in the row: the row then names the saved file.

#include <cstdint>
#include <filesystem>
#include <vector>

#include "core/session_row.hpp"

namespace tavrin::engine::sessions {

/// The attachments as a user row stores them. Each entry keeps its kind,
/// path, name, media type and offset, never inline data or an upload id. An
/// image with inline (standard base64) data is saved as
/// `seq<sequence>_<index>.<ext>` in the folder `<log stem>_images` beside the
/// log, and its entry's path names the saved file. Never fails: a folder,
/// decoding or write failure is logged and the entry is stored without data.
std::vector<core::AttachmentInput> store_attachment_images(
    const std::vector<core::AttachmentInput>& attachments, const std::filesystem::path& session_log,
    std::uint64_t sequence);

}  // namespace tavrin::engine::sessions
