#pragma once

// The relay form of one session event: what a host sends its remote clients,
// usually sealed with the organisation key.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "engine/cloud/encryption_manager.hpp"

namespace tavrin::engine::cloud {

struct EventEnvelope {
  /// "event_envelope".
  std::string type;
  std::string session_id;
  std::uint64_t sequence = 0;
  std::string event_type;
  /// RFC 3339 text.
  std::string timestamp;
  bool encrypted = false;
  /// The payload: ciphertext when encrypted, else the JSON text itself.
  std::string content;
  std::optional<std::string> nonce;
  std::optional<std::uint16_t> profile_version;
  std::optional<std::uint64_t> context_generation;
  std::optional<std::string> session_encrypted_data;
  std::optional<std::string> session_nonce;
  std::optional<std::string> project_id;
  std::optional<std::string> sender_type;
  std::optional<std::string> message_id;

  /// Compact JSON: "type", "session_id", "sequence", "event_type",
  /// "timestamp", "encrypted", "nonce" when set, "content", then each of the
  /// other optional members when set, in declaration order.
  std::string to_json() const;

  friend bool operator==(const EventEnvelope&, const EventEnvelope&) = default;
};

/// How often a locked encryption manager's drops are reported at most.
inline constexpr std::chrono::seconds kLockedDropWarningInterval{10};

/// Seals `content` into an encrypted envelope stamped now: type
/// "event_envelope", `content` and `nonce` from the cipher, no other optional
/// member. Fails closed while the manager is locked: nothing is built, the
/// drop is counted and reported at most every ten seconds, and the error is
/// "encryption manager locked; dropping {} envelope (fail closed)". A failing
/// seal returns the cipher's text.
Result<EventEnvelope, std::string> seal_event_envelope(std::string session_id, std::string_view event_type,
                                                       std::string_view content, std::uint64_t sequence,
                                                       EncryptionManager& encryption);

}  // namespace tavrin::engine::cloud
