#pragma once

// Prompt attachments as the agents' programs take them: files on disk. Image
// data that came inline (base64 from the front end or the relay) is written
// into a staging folder first, and the prompt then names files only. Both
// built-in adapters run every turn and steer through here.
//
// The staging folders belong to the user alone (0700): the per-user runtime
// folder `$XDG_RUNTIME_DIR/tavrin` when the session has one, else
// `attachments` under the data root. Fixed shared names under /tmp would let
// another local user read pasted images or plant files for the agent. The
// same two folders are the ones an agent is granted access to.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/adapter_error.hpp"
#include "adapters/attachments.hpp"
#include "core/json_value.hpp"
#include "core/result.hpp"
#include "core/session_row.hpp"

namespace tavrin::adapters {

/// The staging folders: pasted images, files handed over for a prompt, and
/// chunked uploads still waiting for the prompt that names them (the engine's
/// alone; agents are never pointed at it).
enum class AttachmentFolder { Images, Files, Uploads };

/// "tavrin-images", "tavrin-files" or "tavrin-attachment-uploads".
std::string_view attachment_folder_name(AttachmentFolder folder);

/// Where the staging folders live: `$XDG_RUNTIME_DIR/tavrin` when that
/// variable holds an absolute path, else `<data root>/attachments`; none when
/// neither can be determined. Creates nothing.
std::optional<std::filesystem::path> attachment_staging_root();

/// The folder's path under the staging root; none without a root. Creates nothing.
std::optional<std::filesystem::path> attachment_folder_path(AttachmentFolder folder);

/// Creates the staging root and the folder, each owner-only (0700), and
/// returns the folder. An existing folder must be a real directory owned by
/// this user (its mode is tightened to 0700); anything else is refused with
/// Io "attachment folder {} is not a private directory of this user".
Result<std::filesystem::path, AdapterError> ensure_attachment_folder(AttachmentFolder folder);

/// The file extension for an image's media type: "png", "jpg", "gif",
/// "webp", "bmp"; "png" for anything else or none (exact match).
std::string_view image_extension(const std::optional<std::string>& media_type);

/// A prompt's attachments as files: the image paths (inline data written to
/// the images folder under a fresh UUID name) and the file references.
struct PreparedAttachments {
  std::vector<std::string> image_paths;
  std::vector<PromptFileRef> files;
  friend bool operator==(const PreparedAttachments&, const PreparedAttachments&) = default;
};

/// Prepares the attachments in order: a file with a path becomes a file
/// reference (its offset kept); an image with data is written to a new file
/// (its own path ignored); an image without data contributes its path when it
/// has one. The first failure ends it (files already written stay): Io when
/// the folder cannot be made or the file written, Protocol "Failed to decode
/// base64 image data: {}" for data that is not strict base64.
Result<PreparedAttachments, AdapterError> prepare_prompt_attachments(
    const std::vector<core::AttachmentInput>& attachments);

/// The interface's forms: image files already stored, then the attachments
/// as a JSON array of the user row's attachment objects (unreadable entries
/// are skipped).
Result<PreparedAttachments, AdapterError> prepare_prompt_attachments(
    const std::vector<std::string>& image_paths, const core::JsonValue& attachments);

/// The context items of a JSON array (unreadable entries are skipped).
std::vector<core::ContextItem> read_context_items(const core::JsonValue& items);

/// The one text an agent gets for a user message: its attachments prepared
/// and named, its context items listed (`build_prompt_attachments`).
Result<std::string, AdapterError> compose_prompt_text(const std::string& message,
                                                      const std::vector<std::string>& image_paths,
                                                      const core::JsonValue& attachments,
                                                      const core::JsonValue& context_items);

}  // namespace tavrin::adapters
