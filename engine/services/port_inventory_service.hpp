#pragma once

// The listening-port inventory with hints and manual entries. Built empty with
// one callback; its scans come with the ports subsystem. Also the path
// normaliser the engine compares working directories with.

#include <filesystem>
#include <functional>

namespace tavrin::engine::services {

/// The canonical form of `path`, or, when that fails (the path does not
/// exist), the path made absolute against the current directory with "." and
/// ".." resolved lexically.
std::filesystem::path canonicalize_or_normalize(const std::filesystem::path& path);

class PortInventoryService {
 public:
  using ChangeCallback = std::function<void()>;
  explicit PortInventoryService(ChangeCallback on_change) : on_change_(std::move(on_change)) {}

 private:
  ChangeCallback on_change_;
};

}  // namespace tavrin::engine::services
