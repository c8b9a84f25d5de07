#pragma once

// The listening-port inventory with hints and manual entries. Built empty with
// one callback; its scans come with the ports subsystem.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::engine::host {

/// The ports a line of text names, distinct and ascending: every "port N"
/// (any case, N of 2 to 5 digits standing alone) and every loopback URL's
/// port (http or https to localhost, 127.0.0.1, 0.0.0.0, [::] or [::1]),
/// counted only from 1024 to 65535.
std::vector<std::uint16_t> extract_port_hints(std::string_view line);

/// Told about ports that agents' tool output mentions.
class PortHintObserver {
 public:
  virtual ~PortHintObserver() = default;
  /// Records `port` as seen in agent output, labelled with the session's name
  /// (or "session") and its working directory.
  virtual void observe_port_hint(std::uint16_t port, std::string label, std::string directory) = 0;
};

class PortInventoryService {
 public:
  using ChangeCallback = std::function<void()>;
  explicit PortInventoryService(ChangeCallback on_change) : on_change_(std::move(on_change)) {}

 private:
  ChangeCallback on_change_;
};

}  // namespace tavrin::engine::host
