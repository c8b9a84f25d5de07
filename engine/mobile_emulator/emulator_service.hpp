#pragma once

// What the engine needs of the mobile emulator service: the device inventory,
// booting and shutting down, input, capture, the UI tree, the device log and
// app installation. The service itself (Android SDK tools, iOS simulators)
// belongs to the host; the loopback emulator routes are its HTTP face.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"

namespace tavrin::engine::mobile_emulator {

enum class Platform { Android, Ios };
/// "android" or "ios".
std::string_view platform_name(Platform platform);

enum class DeviceState { Shutdown, Booting, Booted };
/// "shutdown", "booting" or "booted".
std::string_view device_state_name(DeviceState state);

/// One device of the inventory.
struct EmulatorDevice {
  std::string id;
  std::string name;
  std::string detail;
  Platform platform = Platform::Android;
  bool available = true;
  DeviceState state = DeviceState::Shutdown;
};

/// A failure of the emulator service: one of its snake_case codes and the
/// display text shown to the caller.
struct EmulatorError {
  std::string code;
  std::string message;

  std::string_view display() const { return message; }
};

/// The reply status of an emulator error code (500 for a code outside the table).
std::uint16_t emulator_error_status(std::string_view code);

/// Which platforms a request accepts.
enum class PlatformFilter { Any, Android, Ios };

/// A device a request acts on.
struct ResolvedDevice {
  Platform platform = Platform::Android;
  std::string id;
  std::string name;
};

/// The entry whose id equals `device` when its platform passes the filter;
/// `platform_mismatch` when it is on the other platform; when absent,
/// `device_not_found` for the filter any, else an unlisted device named `device`.
Result<ResolvedDevice, EmulatorError> find_device_by_id(const std::vector<EmulatorDevice>& inventory,
                                                        PlatformFilter filter, std::string_view device);

/// The result of booting a device.
struct BootedDevice {
  ResolvedDevice device;
  bool launched_by_tavrin = false;
};

enum class Orientation { Portrait, LandscapeLeft, PortraitUpsideDown, LandscapeRight };
/// Exactly one of the four names, or none.
std::optional<Orientation> parse_orientation(std::string_view text);
std::string_view orientation_name(Orientation orientation);

enum class HardwareKey { Home, Back, Lock, Recents, AppSwitch, Power, VolumeUp, VolumeDown };
/// A key by its name or alias; `unknown_button` "Unknown hardware button: {}" otherwise.
Result<HardwareKey, EmulatorError> parse_hardware_key(std::string_view text);

struct Screenshot {
  std::string png;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct UiFrame {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

struct UiNode {
  std::optional<std::string> role;
  std::optional<std::string> type;
  std::optional<std::string> label;
  std::optional<std::string> value;
  std::optional<std::string> id;
  std::optional<std::string> package;
  bool enabled = true;
  std::optional<bool> clickable;
  std::optional<bool> focused;
  UiFrame frame;
  std::vector<UiNode> children;
  bool truncated = false;
};

struct UiTree {
  Platform platform = Platform::Android;
  std::string device_id;
  double screen_width = 0;
  double screen_height = 0;
  std::vector<UiNode> nodes;
  bool truncated = false;
};

struct LogEntry {
  std::optional<std::string> timestamp;
  std::optional<std::string> level;
  std::optional<std::string> tag;
  std::string message;
};

/// The emulator service of this host.
class EmulatorService {
 public:
  virtual ~EmulatorService() = default;

  /// The inventory in a stable order; a platform that cannot be listed is left out.
  virtual std::vector<EmulatorDevice> list_devices() = 0;
  virtual Result<BootedDevice, EmulatorError> boot(const ResolvedDevice& device) = 0;
  virtual Result<void, EmulatorError> shutdown(const ResolvedDevice& device) = 0;
  virtual Result<void, EmulatorError> tap(const ResolvedDevice& device, double x, double y) = 0;
  virtual Result<void, EmulatorError> swipe(const ResolvedDevice& device,
                                            const std::vector<std::pair<double, double>>& points,
                                            std::uint32_t duration_ms) = 0;
  virtual Result<void, EmulatorError> type_text(const ResolvedDevice& device, std::string_view text) = 0;
  virtual Result<void, EmulatorError> press_button(const ResolvedDevice& device, HardwareKey key) = 0;
  virtual Result<void, EmulatorError> rotate(const ResolvedDevice& device, Orientation orientation) = 0;
  virtual Result<Screenshot, EmulatorError> screenshot(const ResolvedDevice& device) = 0;
  virtual Result<UiTree, EmulatorError> read_ui_tree(const ResolvedDevice& device) = 0;
  virtual Result<std::vector<LogEntry>, EmulatorError> read_logcat(
      const ResolvedDevice& device, std::optional<std::uint32_t> lines,
      const std::vector<std::string>& filters) = 0;
  virtual Result<void, EmulatorError> install_apk(const ResolvedDevice& device,
                                                  const std::string& canonical_path, bool reinstall) = 0;
  virtual Result<void, EmulatorError> launch_app(const ResolvedDevice& device, std::string_view package,
                                                 const std::optional<std::string>& activity) = 0;
};

}  // namespace tavrin::engine::mobile_emulator
