#pragma once

// What travels with a prompt besides its text, on its way to the agent and
// into the user row: the cap on its entries, the staging of attachments that
// carry bytes (inline file data becomes a private file the agent can read),
// the checks on host paths named by a caller that is not the window, the
// user row's metadata and the saved image paths copied back after the write.
//
// Staged files go under the per-user staging root of the adapters
// (`tavrin-files`, owner-only, never through a link), not into the shared
// temporary folder where another local user could read or plant them.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_value.hpp"
#include "core/result.hpp"
#include "core/session_row.hpp"
#include "core/uuid.hpp"
#include "engine/sessions/session_service_error.hpp"

namespace tavrin::engine::sessions {

class AttachmentUploadRegistry;

/// Most attachments plus context items one message may carry.
inline constexpr std::size_t kMessageEntryCap = 32;
/// Most entries with inline data or an upload id one message may carry.
inline constexpr std::size_t kByteCarryingEntryCap = 6;
/// Largest staged attachment, in bytes (20 MiB).
inline constexpr std::size_t kMaxStagedAttachmentBytes = 20 * 1024 * 1024;
/// Age after which entries of the staged-files folder are swept.
inline constexpr std::chrono::seconds kStagedFileMaxAge{86400};

/// Validation on "attachments", "too many message entries: {} exceeds the
/// {} total cap", when attachments and context items together pass 32.
Result<void, SessionServiceError> check_message_entry_cap(
    const std::optional<std::vector<core::AttachmentInput>>& attachments,
    const std::optional<std::vector<core::ContextItem>>& context_items);

/// The window's attachment records made ready for the engine: an image
/// without data gets its file's bytes inline (base64) and a media type from
/// its suffix when it has none; a file that cannot be read is logged and the
/// image goes on without data.
std::vector<core::AttachmentInput> attachments_from_input(std::vector<core::AttachmentInput> inputs);

/// The media type of an image path's suffix (case ignored), or none.
std::optional<std::string> image_media_type_for_path(const std::filesystem::path& path);

/// What the leading bytes say: the image media type of a PNG, JPEG, GIF,
/// WebP or BMP, or none.
std::optional<std::string> sniff_image_media_type(std::string_view bytes);

/// A name safe as one file name: its last path component, control
/// characters and separators replaced by "_", leading dots dropped, at most
/// 255 bytes; "attachment" when nothing is left.
std::string sanitize_attachment_name(std::string_view name);

/// Stages the attachments in place: at most 6 byte-carrying entries
/// (Validation "too many attachments: {} byte-carrying entries exceeds the {}
/// per-message cap"); inline file data decoded (Validation "invalid
/// attachment data for '{}': {}"), 1..=20 MiB ("attachment '{}' is {} bytes;
/// must be 1..={} bytes"); image bytes stay inline with their sniffed type,
/// other bytes are written to a fresh folder under the staged-files folder
/// and passed by path. An upload id claims that completed upload from
/// `uploads` for "session:{session_id}" or "session:pending" (a refused claim
/// is Validation with the claim's text), reads its bytes and consumes it; a
/// failed read releases it again (Internal "failed to read staged attachment
/// '{}': {}"). Without a registry an upload id is refused as not available.
/// The first failure ends staging.
Result<void, SessionServiceError> stage_message_attachments(
    const core::Uuid& session_id, std::optional<std::vector<core::AttachmentInput>>& attachments,
    AttachmentUploadRegistry* uploads = nullptr);

/// For prompts from callers other than the window: every attachment path and
/// file context item path must resolve (links followed) inside the session's
/// working directory or the attachment staging root. Validation on
/// "attachments" or "context" naming the path otherwise.
Result<void, SessionServiceError> confine_host_paths(
    const std::optional<std::vector<core::AttachmentInput>>& attachments,
    const std::optional<std::vector<core::ContextItem>>& context_items,
    const std::filesystem::path& working_directory);

/// The user row's metadata: the sender metadata (or an empty map) with
/// `turn_input_kind` set to `kind` and `client_user_message_id` set to
/// `default_message_id` unless it already holds a non-empty string.
core::JsonMap set_user_row_metadata(std::optional<core::JsonMap> sender_metadata, std::string_view kind,
                                    const std::string& default_message_id);

/// Where both lists exist, each live image entry takes the path of the
/// stored image entry at the same position.
void copy_saved_image_paths(std::optional<std::vector<core::AttachmentInput>>& live,
                            const std::optional<std::vector<core::AttachmentInput>>& stored);

/// True when the mode is "plan" or "default" and the metadata is absent or
/// says `sender_type` "user": the prompt is a person's own plan response.
bool is_user_sender_in_mode(const std::optional<std::string>& collaboration_mode,
                            const std::optional<core::JsonMap>& sender_metadata);

}  // namespace tavrin::engine::sessions
