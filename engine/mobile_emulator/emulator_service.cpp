#include "engine/mobile_emulator/emulator_service.hpp"

#include <array>

#include <fmt/format.h>

namespace tavrin::engine::mobile_emulator {

std::string_view platform_name(Platform platform) {
  return platform == Platform::Android ? "android" : "ios";
}

std::string_view device_state_name(DeviceState state) {
  switch (state) {
    case DeviceState::Shutdown:
      return "shutdown";
    case DeviceState::Booting:
      return "booting";
    case DeviceState::Booted:
      return "booted";
  }
  return "shutdown";
}

std::uint16_t emulator_error_status(std::string_view code) {
  static constexpr std::array<std::pair<std::string_view, std::uint16_t>, 28> kStatuses = {{
      {"android_sdk_not_found", 503},
      {"not_macos", 501},
      {"simctl_unavailable", 503},
      {"device_not_found", 404},
      {"boot_timeout", 504},
      {"unknown_button", 400},
      {"unsupported_text", 400},
      {"live_touch_unsupported", 500},
      {"command_failed", 502},
      {"spawn_failed", 502},
      {"timeout", 504},
      {"output_too_large", 502},
      {"process_exited", 502},
      {"stream_not_started", 502},
      {"helper_frozen", 500},
      {"stream_desynced", 502},
      {"forward_port_missing", 502},
      {"stream_bind_failed", 500},
      {"stream_session_not_found", 404},
      {"parse_failed", 400},
      {"unsupported", 501},
      {"no_running_device", 404},
      {"ambiguous_device", 409},
      {"path_not_allowed", 403},
      {"helper_request_failed", 502},
      {"ios_helper_missing", 503},
      {"simulator_kit_missing", 503},
      {"platform_mismatch", 400},
  }};
  for (const auto& [known, status] : kStatuses) {
    if (known == code) return status;
  }
  return 500;
}

Result<ResolvedDevice, EmulatorError> find_device_by_id(const std::vector<EmulatorDevice>& inventory,
                                                        PlatformFilter filter, std::string_view device) {
  for (const auto& entry : inventory) {
    if (entry.id != device) continue;
    const bool passes = filter == PlatformFilter::Any ||
                        (filter == PlatformFilter::Android) == (entry.platform == Platform::Android);
    if (passes) return ResolvedDevice{entry.platform, entry.id, entry.name};
    const Platform wanted = filter == PlatformFilter::Android ? Platform::Android : Platform::Ios;
    return unexpected(EmulatorError{"platform_mismatch",
                                    fmt::format("Device {} belongs to {}, not {}.", entry.id,
                                                platform_name(entry.platform), platform_name(wanted))});
  }
  if (filter == PlatformFilter::Any) {
    return unexpected(
        EmulatorError{"device_not_found", fmt::format("Emulator or simulator not found: {}", device)});
  }
  const Platform platform = filter == PlatformFilter::Android ? Platform::Android : Platform::Ios;
  return ResolvedDevice{platform, std::string(device), std::string(device)};
}

std::optional<Orientation> parse_orientation(std::string_view text) {
  if (text == "portrait") return Orientation::Portrait;
  if (text == "landscape_left") return Orientation::LandscapeLeft;
  if (text == "portrait_upside_down") return Orientation::PortraitUpsideDown;
  if (text == "landscape_right") return Orientation::LandscapeRight;
  return std::nullopt;
}

std::string_view orientation_name(Orientation orientation) {
  switch (orientation) {
    case Orientation::Portrait:
      return "portrait";
    case Orientation::LandscapeLeft:
      return "landscape_left";
    case Orientation::PortraitUpsideDown:
      return "portrait_upside_down";
    case Orientation::LandscapeRight:
      return "landscape_right";
  }
  return "portrait";
}

Result<HardwareKey, EmulatorError> parse_hardware_key(std::string_view text) {
  if (text == "home") return HardwareKey::Home;
  if (text == "back") return HardwareKey::Back;
  if (text == "lock") return HardwareKey::Lock;
  if (text == "recent" || text == "recents") return HardwareKey::Recents;
  if (text == "app_switch") return HardwareKey::AppSwitch;
  if (text == "power") return HardwareKey::Power;
  if (text == "volume_up" || text == "volup") return HardwareKey::VolumeUp;
  if (text == "volume_down" || text == "voldown") return HardwareKey::VolumeDown;
  return unexpected(EmulatorError{"unknown_button", fmt::format("Unknown hardware button: {}", text)});
}

}  // namespace tavrin::engine::mobile_emulator
