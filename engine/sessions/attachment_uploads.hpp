#pragma once

// Chunked attachment uploads: a file too large to travel inline with a
// prompt arrives chunk by chunk, is staged under the owner-only upload folder
// of the attachment staging root, and waits there until the prompt that names
// its upload id claims it. The registry keeps every in-flight and completed
// upload under one lock; chunks of different uploads may interleave.
//
// Errors are plain texts that begin with a snake_case code, a colon and a
// space ("upload_not_found: ..."), as the request handlers answer them.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/result.hpp"
#include "core/uuid.hpp"

namespace tavrin::engine::sessions {

/// Largest chunk of an upload, in decoded bytes (1 MiB).
inline constexpr std::size_t kUploadChunkCap = 1048576;
/// Largest whole upload, in bytes: the staged-attachment cap (20 MiB).
inline constexpr std::uint64_t kUploadTotalCap = 20 * 1024 * 1024;
/// Age after which uploads and their staged data are swept.
inline constexpr std::chrono::seconds kUploadMaxAge{3600};

/// What the bytes and the file name say about an attachment.
struct AttachmentClassification {
  std::string name;        ///< the sanitised file name
  std::string extension;   ///< lower-cased, without the dot; empty when none
  std::string media_type;  ///< sniffed for images, else from the extension
  bool is_image = false;
};

/// Images are recognised by their leading bytes only (PNG, JPEG, GIF, WebP,
/// BMP); other bytes take the media type of their lower-cased extension, else
/// "application/octet-stream", and are never images.
AttachmentClassification mime_type_for_extension(std::string_view filename, std::string_view bytes);

/// A claimed upload: its staged file, its file name and its size.
struct ClaimedUpload {
  std::filesystem::path path;
  std::string name;
  std::uint64_t size = 0;
};

class AttachmentUploadRegistry {
 public:
  /// Gives the upload folder, creating it owner-only; the error text says why not.
  using FolderProvider = std::function<Result<std::filesystem::path, std::string>()>;

  /// The upload folder of the attachment staging root (`tavrin-attachment-uploads`).
  static Result<std::filesystem::path, std::string> default_folder();

  explicit AttachmentUploadRegistry(FolderProvider folder = default_folder,
                                    std::chrono::seconds max_age = kUploadMaxAge);

  /// Stores one chunk for `owner` ("session:{id}", "session:pending", ...)
  /// with the parameters `upload_id`, `filename`, `kind`, `media_type`
  /// (optional), `total_size`, `chunk_index`, `chunk_count`, `data` (base64).
  /// Chunks arrive in order from 0; the one whose index plus one reaches
  /// `chunk_count` completes the upload. Reply `{upload_id, received}` for a
  /// chunk that does not complete it, `{upload_id, size, name, kind,
  /// media_type}` for the one that does.
  Result<nlohmann::json, std::string> upload_chunk(const std::string& owner, const nlohmann::json& params);

  /// Removes the upload named by the `upload_id` parameter and its staged
  /// data; reply `{upload_id, cancelled}`, `cancelled` false when there was none.
  Result<nlohmann::json, std::string> cancel(const nlohmann::json& params);

  /// Claims a completed upload for one of `owners` under `claim_id`: its age
  /// restarts and nobody else can claim it until it is released.
  Result<ClaimedUpload, std::string> claim(const std::string& upload_id,
                                           const std::vector<std::string>& owners,
                                           const core::Uuid& claim_id);
  /// Removes the upload and deletes its staged data.
  void consume(const std::string& upload_id);
  /// A claimed upload becomes claimable again; its age restarts.
  void release(const std::string& upload_id);

  /// Number of uploads held (in flight, completed or claimed).
  std::size_t size() const;

 private:
  enum class State { Receiving, Completed, Claimed };
  struct Upload {
    std::string owner;
    std::string filename;
    std::string kind;
    std::uint64_t total_size = 0;
    std::uint32_t chunk_count = 0;
    std::uint32_t next_chunk = 0;
    std::uint64_t received = 0;
    std::filesystem::path file;
    std::string head;  // the first bytes, for the image sniff
    State state = State::Receiving;
    core::Uuid claim_id;
    std::chrono::steady_clock::time_point touched;
  };

  void sweep_locked(const std::filesystem::path& folder);
  void erase_locked(std::map<std::string, Upload>::iterator it);

  FolderProvider folder_;
  std::chrono::seconds max_age_;
  mutable std::mutex mutex_;
  std::map<std::string, Upload> uploads_;
};

/// The whole staged file of a claimed upload (read without following links).
Result<std::string, std::string> read_claimed_upload(const ClaimedUpload& claimed);

/// The request handler of the upload traffic: "session_upload_attachment"
/// (owner "session:{session_id}", which must be a UUID, or "session:pending"
/// without a `session_id` string) and "session_upload_cancel"; any other
/// subtype gives "unsupported_subtype: {}".
Result<nlohmann::json, std::string> handle_attachment_upload_request(AttachmentUploadRegistry& registry,
                                                                     std::string_view subtype,
                                                                     const nlohmann::json& params);

}  // namespace tavrin::engine::sessions
