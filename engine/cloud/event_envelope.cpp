#include "engine/cloud/event_envelope.hpp"

#include <string_view>

#include <fmt/format.h>

#include "core/json_text.hpp"
#include "core/log.hpp"
#include "core/time.hpp"

namespace tavrin::engine::cloud {

namespace {

void append_key(std::string& out, std::string_view key) {
  out.push_back(',');
  core::append_json_string(out, key);
  out.push_back(':');
}

void append_text(std::string& out, std::string_view key, const std::optional<std::string>& value) {
  if (!value) return;
  append_key(out, key);
  core::append_json_string(out, *value);
}

}  // namespace

std::string EventEnvelope::to_json() const {
  std::string out;
  out.reserve(128 + content.size());
  out.append("{\"type\":");
  core::append_json_string(out, type);
  append_key(out, "session_id");
  core::append_json_string(out, session_id);
  append_key(out, "sequence");
  fmt::format_to(std::back_inserter(out), "{}", sequence);
  append_key(out, "event_type");
  core::append_json_string(out, event_type);
  append_key(out, "timestamp");
  core::append_json_string(out, timestamp);
  append_key(out, "encrypted");
  out.append(encrypted ? "true" : "false");
  append_text(out, "nonce", nonce);
  append_key(out, "content");
  core::append_json_string(out, content);
  if (profile_version) {
    append_key(out, "profile_version");
    fmt::format_to(std::back_inserter(out), "{}", *profile_version);
  }
  if (context_generation) {
    append_key(out, "context_generation");
    fmt::format_to(std::back_inserter(out), "{}", *context_generation);
  }
  append_text(out, "session_encrypted_data", session_encrypted_data);
  append_text(out, "session_nonce", session_nonce);
  append_text(out, "project_id", project_id);
  append_text(out, "sender_type", sender_type);
  append_text(out, "message_id", message_id);
  out.push_back('}');
  return out;
}

Result<EventEnvelope, std::string> seal_event_envelope(std::string session_id, std::string_view event_type,
                                                       std::string_view content, std::uint64_t sequence,
                                                       EncryptionManager& encryption) {
  std::string timestamp = core::format_rfc3339(core::now());
  if (encryption.is_locked()) {
    // Fail closed: never an unsealed fallback. Clients gap-fill the sequence later.
    if (auto dropped = encryption.count_locked_drop(kLockedDropWarningInterval)) {
      log::warn(
          "tavrin_engine::cloud::envelope",
          "encryption manager locked: dropped {} outbound envelope(s) since the last warning (latest: {} for "
          "session {}) -- failing closed; sequenced events are recoverable via gap fill after unlock",
          *dropped, event_type, session_id);
    }
    return unexpected(
        fmt::format("encryption manager locked; dropping {} envelope (fail closed)", event_type));
  }
  auto sealed = encryption.encrypt(content);
  if (!sealed) return unexpected(std::move(sealed.error()));
  EventEnvelope envelope;
  envelope.type = "event_envelope";
  envelope.session_id = std::move(session_id);
  envelope.sequence = sequence;
  envelope.event_type = std::string(event_type);
  envelope.timestamp = std::move(timestamp);
  envelope.encrypted = true;
  envelope.content = std::move(sealed->ciphertext);
  envelope.nonce = std::move(sealed->nonce);
  return envelope;
}

}  // namespace tavrin::engine::cloud
