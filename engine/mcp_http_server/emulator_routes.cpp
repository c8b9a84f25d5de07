// POST /emulator/...: agents (with their capability token) and operator tools
// (with the operator token) drive Android emulators and iOS simulators. The
// family authenticates itself, reads each route's record, checks it, picks
// the device and calls the emulator service.

#include <cmath>
#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <nlohmann/json.hpp>

#include "core/record.hpp"
#include "core/text.hpp"
#include "core/token.hpp"
#include "engine/app_context.hpp"
#include "engine/mcp_http_server/family_common.hpp"
#include "engine/mcp_http_server/routes.hpp"
#include "engine/mcp_http_server/server_context.hpp"
#include "engine/mobile_emulator/emulator_service.hpp"
#include "engine/sessions/launch/mcp_capability.hpp"

namespace tavrin::engine::mcp_http_server {

namespace {

namespace emu = mobile_emulator;

struct TargetFields {
  std::optional<std::string> device;
  std::optional<std::string> platform;

  static void fields(auto& f, auto& self) {
    f.field("device", self.device);
    f.field("platform", self.platform);
  }
};

struct EmulatorTarget {
  TargetFields target;
  static constexpr std::string_view record_name = "EmulatorTarget";
  static void fields(auto& f, auto& self) { TargetFields::fields(f, self.target); }
};

struct EmulatorInstallRequest {
  TargetFields target;
  std::string apk_path;
  bool reinstall = true;
  static constexpr std::string_view record_name = "EmulatorInstallRequest";
  static void fields(auto& f, auto& self) {
    TargetFields::fields(f, self.target);
    f.field("apkPath", self.apk_path);
    f.defaulted("reinstall", self.reinstall);
  }
};

struct EmulatorLaunchRequest {
  TargetFields target;
  std::string package;
  std::optional<std::string> activity;
  static constexpr std::string_view record_name = "EmulatorLaunchRequest";
  static void fields(auto& f, auto& self) {
    TargetFields::fields(f, self.target);
    f.field("package", self.package);
    f.field("activity", self.activity);
  }
};

struct EmulatorTapRequest {
  TargetFields target;
  double x = 0;
  double y = 0;
  static constexpr std::string_view record_name = "EmulatorTapRequest";
  static void fields(auto& f, auto& self) {
    TargetFields::fields(f, self.target);
    f.field("x", self.x);
    f.field("y", self.y);
  }
};

struct EmulatorPoint {
  double x = 0;
  double y = 0;
  static constexpr std::string_view record_name = "EmulatorPoint";
  static void fields(auto& f, auto& self) {
    f.field("x", self.x);
    f.field("y", self.y);
  }
};

struct EmulatorSwipeRequest {
  TargetFields target;
  std::vector<EmulatorPoint> points;
  std::uint32_t duration_ms = 300;
  static constexpr std::string_view record_name = "EmulatorSwipeRequest";
  static void fields(auto& f, auto& self) {
    TargetFields::fields(f, self.target);
    f.field("points", self.points);
    f.defaulted("durationMs", self.duration_ms);
  }
};

struct EmulatorTypeRequest {
  TargetFields target;
  std::string text;
  static constexpr std::string_view record_name = "EmulatorTypeRequest";
  static void fields(auto& f, auto& self) {
    TargetFields::fields(f, self.target);
    f.field("text", self.text);
  }
};

struct EmulatorButtonRequest {
  TargetFields target;
  std::string button;
  static constexpr std::string_view record_name = "EmulatorButtonRequest";
  static void fields(auto& f, auto& self) {
    TargetFields::fields(f, self.target);
    f.field("button", self.button);
  }
};

struct EmulatorRotateRequest {
  TargetFields target;
  std::string rotation;
  static constexpr std::string_view record_name = "EmulatorRotateRequest";
  static void fields(auto& f, auto& self) {
    TargetFields::fields(f, self.target);
    f.field("rotation", self.rotation);
  }
};

struct EmulatorLogcatRequest {
  TargetFields target;
  std::optional<std::uint32_t> lines;
  std::vector<std::string> filters;
  static constexpr std::string_view record_name = "EmulatorLogcatRequest";
  static void fields(auto& f, auto& self) {
    TargetFields::fields(f, self.target);
    f.field("lines", self.lines);
    f.defaulted("filters", self.filters);
  }
};

/// Who called: a session's capability, or the operator.
struct EmulatorCaller {
  std::optional<core::Uuid> work_item_id;
};

Reply validation_error(std::string_view message) {
  return respond_error(400, "validation_error", message);
}

Reply respond_emulator_error(const emu::EmulatorError& error) {
  return respond_error(emu::emulator_error_status(error.code), error.code, error.message);
}

Result<emu::PlatformFilter, Reply> parse_emulator_platform(const std::optional<std::string>& platform) {
  if (!platform) return emu::PlatformFilter::Any;
  if (*platform == "android") return emu::PlatformFilter::Android;
  if (*platform == "ios") return emu::PlatformFilter::Ios;
  return unexpected(validation_error(R"(platform must be "android" or "ios")"));
}

bool passes(emu::PlatformFilter filter, emu::Platform platform) {
  return filter == emu::PlatformFilter::Any ||
         (filter == emu::PlatformFilter::Android) == (platform == emu::Platform::Android);
}

nlohmann::json target_json(const emu::ResolvedDevice& device) {
  return nlohmann::json{{"platform", emu::platform_name(device.platform)},
                        {"deviceId", device.id},
                        {"deviceName", device.name}};
}

nlohmann::json device_json(const emu::EmulatorDevice& device) {
  return nlohmann::json{{"platform", emu::platform_name(device.platform)},
                        {"id", device.id},
                        {"name", device.name},
                        {"state", emu::device_state_name(device.state)},
                        {"detail", device.detail},
                        {"available", device.available}};
}

std::vector<emu::EmulatorDevice> booted_candidates(emu::EmulatorService& service,
                                                   emu::PlatformFilter filter) {
  std::vector<emu::EmulatorDevice> candidates;
  for (auto& device : service.list_devices()) {
    if (device.state == emu::DeviceState::Booted && passes(filter, device.platform))
      candidates.push_back(device);
  }
  return candidates;
}

// The device a request acts on, or the reply that says why there is none.
Result<emu::ResolvedDevice, Reply> resolve_emulator_target(emu::EmulatorService& service,
                                                           const TargetFields& target) {
  auto filter = parse_emulator_platform(target.platform);
  if (!filter) return unexpected(std::move(filter.error()));
  if (target.device) {
    auto found = emu::find_device_by_id(service.list_devices(), *filter, *target.device);
    if (!found) return unexpected(respond_emulator_error(found.error()));
    return std::move(*found);
  }
  auto candidates = booted_candidates(service, *filter);
  if (candidates.size() == 1) {
    return emu::ResolvedDevice{candidates[0].platform, candidates[0].id, candidates[0].name};
  }
  if (candidates.empty()) {
    const std::string_view kind = *filter == emu::PlatformFilter::Android ? "Android emulator"
                                  : *filter == emu::PlatformFilter::Ios   ? "iOS simulator"
                                                                          : "emulator or simulator";
    return unexpected(respond_emulator_error(
        {"no_running_device",
         fmt::format("No booted {} found. Boot one first with tv_emulator_boot.", kind)}));
  }
  std::vector<std::string> named;
  for (const auto& c : candidates) named.push_back(fmt::format("{} ({})", c.name, c.id));
  const std::string message = fmt::format(
      "More than one device is running; name one with the `device` parameter: {}", fmt::join(named, ", "));
  // The candidates are listed afresh for the reply.
  nlohmann::json listed = nlohmann::json::array();
  for (const auto& c : booted_candidates(service, *filter)) {
    listed.push_back(target_json({c.platform, c.id, c.name}));
  }
  return unexpected(json_response(
      409, nlohmann::json{{"error", message}, {"code", "ambiguous_device"}, {"candidates", listed}}));
}

bool is_valid_coordinate(double value) {
  return std::isfinite(value) && value >= 0.0 && value <= 1.0;
}

bool is_valid_dotted_identifier(std::string_view text) {
  if (text.empty()) return false;
  std::size_t start = 0;
  while (true) {
    auto end = text.find('.', start);
    auto segment = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (segment.empty()) return false;
    bool has_alnum = false;
    for (char c : segment) {
      const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
      if (!alnum && c != '$' && c != '-' && c != '_') return false;
      has_alnum = has_alnum || alnum;
    }
    if (!has_alnum) return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

bool is_valid_package(std::string_view text) {
  return !text.empty() && text.size() <= 255 && !text.starts_with('-') && is_valid_dotted_identifier(text);
}

bool is_valid_activity_identifier(std::string_view text) {
  if (text.empty() || text.size() > 255) return false;
  if (text.starts_with('.')) text.remove_prefix(1);
  return !text.starts_with('-') && is_valid_dotted_identifier(text);
}

std::size_t character_count(std::string_view text) {
  std::size_t count = 0;
  for (char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return count;
}

std::optional<std::string> apk_extension(const std::filesystem::path& name) {
  auto text = name.filename().string();
  auto dot = text.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  return text.substr(dot + 1);
}

// The canonical package file an install may use, or the `path_not_allowed` reply.
Result<std::filesystem::path, Reply> admit_apk_path(const ServerContext& server, const EmulatorCaller& caller,
                                                    const std::string& apk_path) {
  auto refuse = [](std::string_view path, std::string_view reason) {
    return respond_emulator_error(
        {"path_not_allowed", fmt::format("{} is not an installable path: {}", path, reason)});
  };
  if (apk_path.empty() || apk_path.front() != '/')
    return unexpected(refuse(apk_path, "the path must be absolute"));
  const std::filesystem::path path(apk_path);
  const auto name = path.filename();
  auto extension = name.empty() || name == ".." ? std::nullopt : apk_extension(name);
  if (!extension || !core::equals_ascii_ci(*extension, "apk")) {
    if (extension && core::equals_ascii_ci(*extension, "aab")) {
      return unexpected(refuse(
          apk_path,
          "adb install cannot take an Android App Bundle; build an APK (bundletool build-apks) first"));
    }
    return unexpected(refuse(apk_path, "the path must end in .apk"));
  }
  std::error_code error;
  auto canonical = std::filesystem::canonical(path, error);
  if (error) return unexpected(refuse(apk_path, error.message()));
  auto status = std::filesystem::status(canonical, error);
  if (error) return unexpected(refuse(apk_path, error.message()));
  if (!std::filesystem::is_regular_file(status)) {
    return unexpected(refuse(apk_path, "the canonical path is not a regular file"));
  }
  if (caller.work_item_id) {
    auto item = server.app->work_items->get(*caller.work_item_id);
    if (!item && item.error().kind() != core::CoreError::Kind::WorkItemNotFound) {
      return unexpected(refuse(apk_path, item.error().display()));
    }
    std::optional<std::filesystem::path> root;
    if (item && !item->working_directory.empty()) {
      auto resolved = std::filesystem::canonical(item->working_directory, error);
      if (!error) root = resolved;
    }
    if (!root) return unexpected(refuse(apk_path, "could not resolve the calling session's worktree"));
    if (!is_within(canonical, *root)) {
      return unexpected(
          refuse(canonical.string(),
                 fmt::format("the APK is outside the calling session's worktree {}", root->string())));
    }
  }
  return canonical;
}

void publish_emulator_action(const ServerContext& server, const EmulatorCaller& caller,
                             const emu::ResolvedDevice& device, std::string_view action) {
  EmulatorActionNotice notice;
  notice.platform = std::string(emu::platform_name(device.platform));
  notice.device_id = device.id;
  notice.device_name = device.name;
  notice.action = std::string(action);
  if (caller.work_item_id) {
    notice.work_item_id = caller.work_item_id->to_string();
    if (auto item = server.app->work_items->get(*caller.work_item_id)) {
      notice.project_id = item->project_id.to_string();
      notice.working_directory = core::to_utf8_lossy(item->working_directory);
    }
  }
  (void)server.app->events.send(std::move(notice));
}

template <class Body>
Result<Body, Reply> read_body(const RawRequest& request) {
  auto body = core::read_json<Body>(request.body);
  if (!body) return unexpected(respond_error(400, "invalid_request", body.error().display()));
  return std::move(*body);
}

Reply no_emulator_service() {
  return respond_emulator_error({"unsupported", "mobile emulators are not available on this host yet"});
}

// Reads the record, runs `check` (a validation reply or nothing), resolves
// the device and runs `act` on it.
template <class Body, class Check, class Act>
Reply targeted_route(ServerContext& server, const RawRequest& request, Check&& check, Act&& act) {
  auto body = read_body<Body>(request);
  if (!body) return std::move(body.error());
  if (std::optional<Reply> refused = check(*body)) return std::move(*refused);
  const auto& service = server.host.emulator;
  if (!service) return no_emulator_service();
  auto device = resolve_emulator_target(*service, body->target);
  if (!device) return std::move(device.error());
  return act(*service, *body, *device);
}

auto no_check = [](const auto&) -> std::optional<Reply> { return std::nullopt; };

Reply with_target(const emu::ResolvedDevice& device, nlohmann::json extra) {
  auto payload = target_json(device);
  payload.update(extra);
  return data_response(payload);
}

nlohmann::json ui_node_json(const emu::UiNode& node) {
  nlohmann::json out = nlohmann::json::object();
  auto put = [&](const char* key, const std::optional<std::string>& value) {
    if (value) out[key] = *value;
  };
  put("role", node.role);
  put("type", node.type);
  put("label", node.label);
  put("value", node.value);
  put("id", node.id);
  put("package", node.package);
  out["enabled"] = node.enabled;
  if (node.clickable) out["clickable"] = *node.clickable;
  if (node.focused) out["focused"] = *node.focused;
  out["frame"] = {
      {"x", node.frame.x}, {"y", node.frame.y}, {"width", node.frame.width}, {"height", node.frame.height}};
  out["children"] = nlohmann::json::array();
  for (const auto& child : node.children) out["children"].push_back(ui_node_json(child));
  if (node.truncated) out["truncated"] = true;
  return out;
}

auto optional_json = [](const std::optional<std::string>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
};

// ---- the caller ----

// A session's capability token or the operator token; the 401 reply for anything else.
Result<EmulatorCaller, Reply> authenticate_emulator_caller(const ServerContext& server,
                                                           std::string_view head) {
  auto token = engine::sessions::launch::read_bearer_token(head);
  std::optional<engine::sessions::launch::McpCapability> capability;
  if (token && !token->empty()) capability = server.capabilities->authenticate(*token);
  const bool operator_token =
      token && !token->empty() && sessions::launch::constant_time_equals(*token, server.operator_token());
  if (!capability && !operator_token) {
    return unexpected(respond_error(
        401, "unauthorized",
        "missing or invalid emulator credential; MCP callers present their session capability token "
        "and local operator tools present the operator token from the daemon's mcp-auth file"));
  }
  EmulatorCaller caller;
  if (capability) caller.work_item_id = capability->work_item_id;
  return caller;
}

// ---- the checks of each record (a validation reply, or nothing) ----

std::optional<Reply> launch_refusal(const EmulatorLaunchRequest& body) {
  if (!is_valid_package(body.package)) {
    return validation_error("package must be a valid dot-separated application identifier");
  }
  if (body.activity && !is_valid_activity_identifier(*body.activity)) {
    return validation_error("activity must be a valid Android activity identifier");
  }
  return std::nullopt;
}

std::optional<Reply> tap_refusal(const EmulatorTapRequest& body) {
  if (!is_valid_coordinate(body.x) || !is_valid_coordinate(body.y)) {
    return validation_error("x and y must be finite normalized numbers between 0 and 1");
  }
  return std::nullopt;
}

std::optional<Reply> swipe_refusal(const EmulatorSwipeRequest& body) {
  if (body.points.size() < 2 || body.points.size() > 64) {
    return validation_error("points must contain between 2 and 64 coordinates");
  }
  if (body.duration_ms < 1 || body.duration_ms > 10000) {
    return validation_error("durationMs must be between 1 and 10000");
  }
  for (const auto& point : body.points) {
    if (!is_valid_coordinate(point.x) || !is_valid_coordinate(point.y)) {
      return validation_error("every swipe coordinate must be finite and between 0 and 1");
    }
  }
  return std::nullopt;
}

std::optional<Reply> type_refusal(const EmulatorTypeRequest& body) {
  const auto count = character_count(body.text);
  if (count < 1 || count > 4096) return validation_error("text must contain between 1 and 4096 characters");
  return std::nullopt;
}

std::optional<Reply> button_refusal(const EmulatorButtonRequest& body) {
  if (body.button != "home" && body.button != "back" && body.button != "recents") {
    return validation_error(R"(button must be "home", "back", or "recents")");
  }
  return std::nullopt;
}

std::optional<Reply> rotate_refusal(const EmulatorRotateRequest& body) {
  if (!emu::parse_orientation(body.rotation)) {
    return validation_error(
        "rotation must be portrait, landscape_left, portrait_upside_down, or landscape_right");
  }
  return std::nullopt;
}

std::optional<Reply> logcat_refusal(const EmulatorLogcatRequest& body) {
  if (body.filters.size() > 16) return validation_error("filters accepts at most 16 entries");
  return std::nullopt;
}

// ---- the endpoints ----

// The devices, of one platform or all; no device is resolved.
Reply list_route(ServerContext& server, const RawRequest& request, const EmulatorCaller&) {
  auto body = read_body<EmulatorTarget>(request);
  if (!body) return std::move(body.error());
  auto filter = parse_emulator_platform(body->target.platform);
  if (!filter) return std::move(filter.error());
  const auto& service = server.host.emulator;
  if (!service) return no_emulator_service();
  nlohmann::json devices = nlohmann::json::array();
  for (const auto& device : service->list_devices()) {
    if (passes(*filter, device.platform)) devices.push_back(device_json(device));
  }
  return data_response(nlohmann::json{{"target", nullptr}, {"devices", devices}});
}

// Boots the named device, which need not be running yet.
Reply boot_route(ServerContext& server, const RawRequest& request, const EmulatorCaller& caller) {
  auto body = read_body<EmulatorTarget>(request);
  if (!body) return std::move(body.error());
  if (!body->target.device || body->target.device->empty()) {
    return validation_error("device is required for tv_emulator_boot");
  }
  auto filter = parse_emulator_platform(body->target.platform);
  if (!filter) return std::move(filter.error());
  const auto& service = server.host.emulator;
  if (!service) return no_emulator_service();
  auto target = emu::find_device_by_id(service->list_devices(), *filter, *body->target.device);
  if (!target) return respond_emulator_error(target.error());
  auto booted = service->boot(*target);
  if (!booted) return respond_emulator_error(booted.error());
  publish_emulator_action(server, caller, booted->device, "boot");
  return with_target(booted->device,
                     {{"launchedByTavrin", booted->launched_by_tavrin}, {"name", booted->device.name}});
}

Reply shutdown_route(ServerContext& server, const RawRequest& request, const EmulatorCaller&) {
  return targeted_route<EmulatorTarget>(server, request, no_check,
                                        [](auto& svc, const auto&, const auto& device) {
                                          if (auto done = svc.shutdown(device); !done)
                                            return respond_emulator_error(done.error());
                                          return with_target(device, {{"stopped", true}});
                                        });
}

// The package file is admitted before the device is resolved.
Reply install_route(ServerContext& server, const RawRequest& request, const EmulatorCaller& caller) {
  auto body = read_body<EmulatorInstallRequest>(request);
  if (!body) return std::move(body.error());
  auto admitted = admit_apk_path(server, caller, body->apk_path);
  if (!admitted) return std::move(admitted.error());
  const auto& service = server.host.emulator;
  if (!service) return no_emulator_service();
  auto device = resolve_emulator_target(*service, body->target);
  if (!device) return std::move(device.error());
  if (auto done = service->install_apk(*device, admitted->string(), body->reinstall); !done) {
    return respond_emulator_error(done.error());
  }
  return with_target(*device, {{"installed", admitted->string()}});
}

Reply launch_route(ServerContext& server, const RawRequest& request, const EmulatorCaller& caller) {
  return targeted_route<EmulatorLaunchRequest>(
      server, request, launch_refusal, [&](auto& svc, const EmulatorLaunchRequest& body, const auto& device) {
        if (auto done = svc.launch_app(device, body.package, body.activity); !done) {
          return respond_emulator_error(done.error());
        }
        publish_emulator_action(server, caller, device, "launch");
        nlohmann::json extra{{"launched", body.package}};
        if (body.activity) extra["activity"] = *body.activity;
        return with_target(device, extra);
      });
}

Reply tap_route(ServerContext& server, const RawRequest& request, const EmulatorCaller&) {
  return targeted_route<EmulatorTapRequest>(
      server, request, tap_refusal, [](auto& svc, const EmulatorTapRequest& body, const auto& device) {
        if (auto done = svc.tap(device, body.x, body.y); !done) {
          return respond_emulator_error(done.error());
        }
        return with_target(device, {{"tapped", {{"x", body.x}, {"y", body.y}}}});
      });
}

Reply swipe_route(ServerContext& server, const RawRequest& request, const EmulatorCaller&) {
  return targeted_route<EmulatorSwipeRequest>(
      server, request, swipe_refusal, [](auto& svc, const EmulatorSwipeRequest& body, const auto& device) {
        std::vector<std::pair<double, double>> points;
        for (const auto& point : body.points) points.emplace_back(point.x, point.y);
        if (auto done = svc.swipe(device, points, body.duration_ms); !done)
          return respond_emulator_error(done.error());
        return with_target(device, {{"points", points.size()}, {"durationMs", body.duration_ms}});
      });
}

Reply type_route(ServerContext& server, const RawRequest& request, const EmulatorCaller&) {
  return targeted_route<EmulatorTypeRequest>(
      server, request, type_refusal, [](auto& svc, const EmulatorTypeRequest& body, const auto& device) {
        if (auto done = svc.type_text(device, body.text); !done) {
          return respond_emulator_error(done.error());
        }
        return with_target(device, {{"characters", character_count(body.text)}});
      });
}

Reply button_route(ServerContext& server, const RawRequest& request, const EmulatorCaller&) {
  return targeted_route<EmulatorButtonRequest>(
      server, request, button_refusal, [](auto& svc, const EmulatorButtonRequest& body, const auto& device) {
        auto key = emu::parse_hardware_key(body.button);
        if (!key) return respond_emulator_error(key.error());
        if (auto done = svc.press_button(device, *key); !done) return respond_emulator_error(done.error());
        return with_target(device, {{"button", body.button}, {"applied", true}});
      });
}

Reply rotate_route(ServerContext& server, const RawRequest& request, const EmulatorCaller&) {
  return targeted_route<EmulatorRotateRequest>(
      server, request, rotate_refusal, [](auto& svc, const EmulatorRotateRequest& body, const auto& device) {
        const auto orientation = *emu::parse_orientation(body.rotation);
        if (auto done = svc.rotate(device, orientation); !done) return respond_emulator_error(done.error());
        return with_target(device, {{"rotation", emu::orientation_name(orientation)}});
      });
}

Reply screenshot_route(ServerContext& server, const RawRequest& request, const EmulatorCaller&) {
  return targeted_route<EmulatorTarget>(
      server, request, no_check, [](auto& svc, const auto&, const auto& device) {
        auto shot = svc.screenshot(device);
        if (!shot) return respond_emulator_error(shot.error());
        return with_target(device, {{"pngBase64", core::base64_encode(shot->png)},
                                    {"width", shot->width},
                                    {"height", shot->height}});
      });
}

// The accessibility tree; its reply names the tree's own platform and device.
Reply ui_tree_route(ServerContext& server, const RawRequest& request, const EmulatorCaller&) {
  return targeted_route<EmulatorTarget>(
      server, request, no_check, [](auto& svc, const auto&, const auto& device) {
        auto tree = svc.read_ui_tree(device);
        if (!tree) return respond_emulator_error(tree.error());
        nlohmann::json nodes = nlohmann::json::array();
        for (const auto& node : tree->nodes) nodes.push_back(ui_node_json(node));
        return data_response(
            nlohmann::json{{"platform", emu::platform_name(tree->platform)},
                           {"deviceId", tree->device_id},
                           {"screen", {{"width", tree->screen_width}, {"height", tree->screen_height}}},
                           {"nodes", nodes},
                           {"truncated", tree->truncated}});
      });
}

Reply logcat_route(ServerContext& server, const RawRequest& request, const EmulatorCaller&) {
  return targeted_route<EmulatorLogcatRequest>(
      server, request, logcat_refusal, [](auto& svc, const EmulatorLogcatRequest& body, const auto& device) {
        auto entries = svc.read_logcat(device, body.lines, body.filters);
        if (!entries) return respond_emulator_error(entries.error());
        nlohmann::json out = nlohmann::json::array();
        for (const auto& entry : *entries) {
          out.push_back({{"timestamp", optional_json(entry.timestamp)},
                         {"level", optional_json(entry.level)},
                         {"tag", optional_json(entry.tag)},
                         {"message", entry.message}});
        }
        return with_target(device, {{"entries", out}});
      });
}

// ---- the table ----

constexpr std::string_view kRoutePrefix = "POST /emulator/";

struct EmulatorRoute {
  std::string_view name;
  Reply (*run)(ServerContext& server, const RawRequest& request, const EmulatorCaller& caller);
};

// The first route whose name starts the rest of the head serves it.
constexpr EmulatorRoute kEmulatorRoutes[] = {
    {"list", list_route},
    {"boot", boot_route},
    {"shutdown", shutdown_route},
    {"install", install_route},
    {"launch", launch_route},
    {"tap", tap_route},
    {"swipe", swipe_route},
    {"type", type_route},
    {"button", button_route},
    {"rotate", rotate_route},
    {"screenshot", screenshot_route},
    {"ax", ui_tree_route},
    {"logcat", logcat_route},
};

}  // namespace

Reply handle_emulator_request(ServerContext& server, const RawRequest& request) {
  auto caller = authenticate_emulator_caller(server, request.head);
  if (!caller) return std::move(caller.error());
  const std::string_view head = request.head;
  if (head.starts_with(kRoutePrefix)) {
    const std::string_view rest = head.substr(kRoutePrefix.size());
    for (const auto& route : kEmulatorRoutes) {
      if (rest.starts_with(route.name)) return route.run(server, request, *caller);
    }
  }
  return respond_error(404, "not_found", "unknown emulator endpoint");
}

}  // namespace tavrin::engine::mcp_http_server
