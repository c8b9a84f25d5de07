#include <fmt/format.h>
#include <gtest/gtest.h>

#include "engine/mobile_emulator/emulator_service.hpp"
#include "engine/testing/mcp_server_fixture.hpp"

namespace tavrin::engine::testing {
namespace {

namespace emu = mobile_emulator;

/// An inventory held in memory; every operation is recorded and succeeds.
class FakeEmulators : public emu::EmulatorService {
 public:
  std::vector<emu::EmulatorDevice> list_devices() override { return devices; }
  Result<emu::BootedDevice, emu::EmulatorError> boot(const emu::ResolvedDevice& device) override {
    calls.push_back("boot " + device.id);
    return emu::BootedDevice{device, true};
  }
  Result<void, emu::EmulatorError> shutdown(const emu::ResolvedDevice& d) override {
    return record("shutdown " + d.id);
  }
  Result<void, emu::EmulatorError> tap(const emu::ResolvedDevice& d, double, double) override {
    return record("tap " + d.id);
  }
  Result<void, emu::EmulatorError> swipe(const emu::ResolvedDevice& d,
                                         const std::vector<std::pair<double, double>>& p,
                                         std::uint32_t ms) override {
    return record(fmt::format("swipe {} {} {}", d.id, p.size(), ms));
  }
  Result<void, emu::EmulatorError> type_text(const emu::ResolvedDevice& d, std::string_view) override {
    return record("type " + d.id);
  }
  Result<void, emu::EmulatorError> press_button(const emu::ResolvedDevice& d, emu::HardwareKey) override {
    return record("button " + d.id);
  }
  Result<void, emu::EmulatorError> rotate(const emu::ResolvedDevice& d, emu::Orientation) override {
    return record("rotate " + d.id);
  }
  Result<emu::Screenshot, emu::EmulatorError> screenshot(const emu::ResolvedDevice&) override {
    return emu::Screenshot{"\x89PNG", 2, 3};
  }
  Result<emu::UiTree, emu::EmulatorError> read_ui_tree(const emu::ResolvedDevice& d) override {
    emu::UiTree tree;
    tree.device_id = d.id;
    emu::UiNode node;
    node.label = "OK";
    node.truncated = true;
    node.children.push_back(emu::UiNode{});
    tree.nodes.push_back(node);
    return tree;
  }
  Result<std::vector<emu::LogEntry>, emu::EmulatorError> read_logcat(
      const emu::ResolvedDevice&, std::optional<std::uint32_t>,
      const std::vector<std::string>& filters) override {
    return std::vector<emu::LogEntry>{{std::nullopt, "I", "tag", fmt::format("{} filters", filters.size())}};
  }
  Result<void, emu::EmulatorError> install_apk(const emu::ResolvedDevice& d, const std::string& path,
                                               bool) override {
    return record(fmt::format("install {} {}", d.id, path));
  }
  Result<void, emu::EmulatorError> launch_app(const emu::ResolvedDevice& d, std::string_view package,
                                              const std::optional<std::string>&) override {
    return record(fmt::format("launch {} {}", d.id, package));
  }

  Result<void, emu::EmulatorError> record(std::string call) {
    calls.push_back(std::move(call));
    return {};
  }

  std::vector<emu::EmulatorDevice> devices;
  std::vector<std::string> calls;
};

emu::EmulatorDevice device(std::string id, emu::Platform platform,
                           emu::DeviceState state = emu::DeviceState::Booted) {
  return emu::EmulatorDevice{id, "Name " + id, "detail", platform, true, state};
}

class EmulatorRoutesTest : public McpServerTest {
 protected:
  void SetUp() override {
    mcp_http_server::ServerHost host;
    host.emulator = emulators_;
    start(host);
    session_ = make_session();
  }
  HttpResponse call(std::string_view route, const nlohmann::json& body) {
    return post(fmt::format("/emulator/{}", route), body.dump(), session_.token);
  }

  std::shared_ptr<FakeEmulators> emulators_ = std::make_shared<FakeEmulators>();
  Session session_;
};

TEST_F(EmulatorRoutesTest, CredentialComesBeforeTheRoute) {
  std::string almost = ctx_->first_token();
  almost.back() = almost.back() == 'a' ? 'b' : 'a';
  for (const auto& token : {std::string("nope"), almost}) {
    auto refused = post("/emulator/nowhere", "{}", token);
    EXPECT_EQ(refused.status, 401);
    EXPECT_EQ(refused.json()["code"], "unauthorized");
  }
  EXPECT_EQ(post("/emulator/nowhere", "{}", ctx_->first_token()).json()["error"],
            "unknown emulator endpoint");
  EXPECT_EQ(post("/emulator/list", "", ctx_->first_token()).json()["code"], "invalid_request");
  EXPECT_EQ(post("/emulator/list", "{}", ctx_->first_token()).status, 200);
}

TEST_F(EmulatorRoutesTest, TargetingPicksTheOneBootedDeviceOrSaysWhyNot) {
  auto none = call("tap", {{"x", 0.5}, {"y", 0.5}, {"platform", "android"}});
  EXPECT_EQ(none.status, 404);
  EXPECT_EQ(none.json()["error"], "No booted Android emulator found. Boot one first with tv_emulator_boot.");

  emulators_->devices = {device("a1", emu::Platform::Android), device("a2", emu::Platform::Android),
                         device("i1", emu::Platform::Ios),
                         device("off", emu::Platform::Android, emu::DeviceState::Shutdown)};
  EXPECT_EQ(call("tap", {{"x", 1}, {"y", 0}, {"platform", "ios"}}).json()["data"]["deviceId"], "i1");
  auto ambiguous = call("tap", {{"x", 1}, {"y", 0}});
  EXPECT_EQ(ambiguous.status, 409);
  EXPECT_EQ(ambiguous.json()["code"], "ambiguous_device");
  EXPECT_EQ(ambiguous.json()["candidates"].size(), 3u);
  EXPECT_EQ(
      ambiguous.json()["error"],
      "More than one device is running; name one with the `device` parameter: Name a1 (a1), Name a2 (a2), "
      "Name i1 (i1)");

  EXPECT_EQ(call("tap", {{"x", 1}, {"y", 0}, {"device", "i1"}, {"platform", "android"}}).json()["code"],
            "platform_mismatch");
  auto unlisted = call("tap", {{"x", 1}, {"y", 0}, {"device", "emulator-5554"}, {"platform", "android"}});
  EXPECT_EQ(unlisted.json()["data"]["deviceName"], "emulator-5554");
  EXPECT_EQ(call("tap", {{"x", 1}, {"y", 0}, {"device", "Name a1"}}).json()["code"], "device_not_found");
  EXPECT_EQ(call("tap", {{"x", 1}, {"y", 0}, {"platform", "Android"}}).json()["error"],
            R"(platform must be "android" or "ios")");
}

TEST_F(EmulatorRoutesTest, RouteChecksComeBeforeTheDevice) {
  emulators_->devices = {device("a1", emu::Platform::Android)};
  struct Case {
    std::string route;
    nlohmann::json body;
    std::string error;  // empty: accepted
  };
  const std::string emoji = "\xF0\x9F\x98\x80";
  std::string emojis;
  for (int i = 0; i < 4096; ++i) emojis += emoji;
  nlohmann::json points64 = nlohmann::json::array();
  for (int i = 0; i < 64; ++i) points64.push_back({{"x", 0.1}, {"y", 0.2}});
  nlohmann::json points65 = points64;
  points65.push_back({{"x", 0.1}, {"y", 0.2}});
  const Case cases[] = {
      {"tap", {{"x", -0.0}, {"y", 1}}, ""},
      {"tap", {{"x", 1.0000001}, {"y", 0}}, "x and y must be finite normalized numbers between 0 and 1"},
      {"swipe", {{"points", points64}}, ""},
      {"swipe", {{"points", points65}}, "points must contain between 2 and 64 coordinates"},
      {"swipe",
       {{"points", {{{"x", 0}, {"y", 0}}}}, {"durationMs", 0}},
       "points must contain between 2 and 64 coordinates"},
      {"swipe", {{"points", points64}, {"durationMs", 10001}}, "durationMs must be between 1 and 10000"},
      {"swipe",
       {{"points", {{{"x", 0}, {"y", 2}}, {{"x", 0}, {"y", 0}}}}},
       "every swipe coordinate must be finite and between 0 and 1"},
      {"type", {{"text", emojis}}, ""},
      {"type", {{"text", ""}}, "text must contain between 1 and 4096 characters"},
      {"type", {{"text", std::string(4097, 'a')}}, "text must contain between 1 and 4096 characters"},
      {"button", {{"button", "recents"}}, ""},
      {"button", {{"button", "Home"}}, R"(button must be "home", "back", or "recents")"},
      {"rotate",
       {{"rotation", "landscape"}},
       "rotation must be portrait, landscape_left, portrait_upside_down, or landscape_right"},
      {"launch", {{"package", "com.example.app"}, {"activity", ".MainActivity"}}, ""},
      {"launch",
       {{"package", "-com.example"}},
       "package must be a valid dot-separated application identifier"},
      {"launch",
       {{"package", "com..example"}},
       "package must be a valid dot-separated application identifier"},
      {"launch", {{"package", "com.$$"}}, "package must be a valid dot-separated application identifier"},
      {"launch",
       {{"package", "com.example"}, {"activity", "."}},
       "activity must be a valid Android activity identifier"},
      {"launch",
       {{"package", "com.example"}, {"activity", "-x"}},
       "activity must be a valid Android activity identifier"},
      {"logcat", {{"filters", std::vector<std::string>(16, "x")}}, ""},
      {"logcat", {{"filters", std::vector<std::string>(17, "x")}}, "filters accepts at most 16 entries"},
      {"boot", {{"device", ""}}, "device is required for tv_emulator_boot"},
  };
  for (const auto& c : cases) {
    auto response = call(c.route, c.body);
    if (c.error.empty()) {
      EXPECT_EQ(response.status, 200) << c.route << " " << response.body;
    } else {
      EXPECT_EQ(response.status, 400) << c.route;
      EXPECT_EQ(response.json()["code"], "validation_error") << c.route;
      EXPECT_EQ(response.json()["error"], c.error) << c.route;
    }
  }
  EXPECT_EQ(call("logcat", {{"filters", nullptr}}).json()["code"], "invalid_request");
  EXPECT_EQ(call("swipe", {{"points", points64}, {"durationMs", 1.5}}).json()["code"], "invalid_request");
  EXPECT_EQ(call("swipe", {{"points", points64}}).json()["data"]["durationMs"], 300);
}

TEST_F(EmulatorRoutesTest, InstallAdmitsOnlyApksInsideTheCallersWorktree) {
  emulators_->devices = {device("a1", emu::Platform::Android)};
  const auto inside = root_dir_.path() / "app.APK";
  tavrin::testing::write_file(inside, "apk");
  tavrin::testing::TempDir outside_dir("tavrin-outside");
  tavrin::testing::write_file(outside_dir / "evil.apk", "apk");
  std::filesystem::create_symlink(outside_dir / "evil.apk", root_dir_.path() / "link.apk");

  struct Case {
    std::string path;
    std::string reason;
  };
  const Case refusals[] = {
      {"app.apk", "the path must be absolute"},
      {"/tmp/app.aab",
       "adb install cannot take an Android App Bundle; build an APK (bundletool build-apks) first"},
      {"/tmp/.apk", "the path must end in .apk"},
      {"/tmp/app", "the path must end in .apk"},
  };
  for (const auto& c : refusals) {
    auto response = call("install", {{"apkPath", c.path}, {"platform", "Android"}});
    EXPECT_EQ(response.status, 403) << c.path;
    EXPECT_EQ(response.json()["error"], fmt::format("{} is not an installable path: {}", c.path, c.reason));
  }
  auto linked = call("install", {{"apkPath", (root_dir_.path() / "link.apk").string()}});
  EXPECT_EQ(linked.status, 403);
  EXPECT_NE(
      linked.json()["error"].get<std::string>().find("the APK is outside the calling session's worktree"),
      std::string::npos);
  auto admitted = call("install", {{"apkPath", inside.string()}});
  ASSERT_EQ(admitted.status, 200) << admitted.body;
  EXPECT_EQ(admitted.json()["data"]["installed"], std::filesystem::canonical(inside).string());
  auto by_operator =
      post("/emulator/install", nlohmann::json{{"apkPath", (root_dir_.path() / "link.apk").string()}}.dump(),
           ctx_->first_token());
  EXPECT_EQ(by_operator.status, 200) << by_operator.body;
}

TEST_F(EmulatorRoutesTest, BootAndLaunchAnnounceTheAction) {
  emulators_->devices = {device("a1", emu::Platform::Android, emu::DeviceState::Shutdown)};
  auto receiver = ctx_->events.subscribe();
  auto booted = call("boot", {{"device", "a1"}});
  EXPECT_EQ(booted.json()["data"]["launchedByTavrin"], true);
  auto notice = receiver.try_recv();
  ASSERT_TRUE(notice);
  const auto& action = std::get<EmulatorActionNotice>(*notice);
  EXPECT_EQ(action.action, "boot");
  EXPECT_EQ(action.work_item_id, session_.item.id.to_string());
  EXPECT_EQ(action.project_id, session_.item.project_id.to_string());

  emulators_->devices[0].state = emu::DeviceState::Booted;
  (void)post("/emulator/launch", R"({"package":"com.example"})", ctx_->first_token());
  auto launched = receiver.try_recv();
  ASSERT_TRUE(launched);
  EXPECT_FALSE(std::get<EmulatorActionNotice>(*launched).work_item_id);
}

TEST_F(EmulatorRoutesTest, ObservationReplies) {
  emulators_->devices = {device("a1", emu::Platform::Android)};
  auto shot = call("screenshot", nlohmann::json::object()).json()["data"];
  EXPECT_EQ(shot["pngBase64"], "iVBORw==");
  EXPECT_EQ(shot["width"], 2);
  auto tree = call("ax", nlohmann::json::object()).json()["data"];
  EXPECT_FALSE(tree.contains("deviceName"));
  EXPECT_EQ(tree["nodes"][0]["truncated"], true);
  EXPECT_FALSE(tree["nodes"][0].contains("package"));
  EXPECT_FALSE(tree["nodes"][0]["children"][0].contains("truncated"));
  auto log = call("logcat", nlohmann::json::object()).json()["data"]["entries"][0];
  EXPECT_TRUE(log["timestamp"].is_null());
  EXPECT_EQ(log["message"], "0 filters");
}

TEST_F(EmulatorRoutesTest, WithoutAnEmulatorServiceTheRoutesSaySo) {
  start({});
  auto response = post("/emulator/list", "{}", ctx_->first_token());
  EXPECT_EQ(response.status, 501);
  EXPECT_EQ(response.json()["code"], "unsupported");
}

}  // namespace
}  // namespace tavrin::engine::testing
