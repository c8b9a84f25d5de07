// The host-control operations: the families handed to the engine's
// handlers, the refused application update, the three service handles, and
// the terminal presets with their revision and change event.

#include <nlohmann/json.hpp>

#include "engine/debug/debug_service.hpp"
#include "engine/git/fetch_gate.hpp"
#include "engine/host_ops/engine_host_ops.hpp"
#include "engine/lsp/lsp_service.hpp"
#include "engine/plugins/plugin_control.hpp"
#include "engine/tasks/task_runner.hpp"
#include "engine/testing/context_fixture.hpp"

namespace tavrin::engine::host_ops {
namespace {

// A debug service with no session at all.
class NoSessions final : public engine::debug::DebugService {
 public:
  std::vector<engine::debug::DebugSessionSummary> listable_summaries() override { return {}; }
  Result<std::vector<engine::debug::DebugThread>, engine::debug::DebugError> threads(
      const std::string&) override {
    return unexpected(engine::debug::DebugError{true, "no session"});
  }
  Result<std::vector<engine::debug::DebugStackFrame>, engine::debug::DebugError> stack_trace(
      const std::string&, std::int64_t) override {
    return unexpected(engine::debug::DebugError{true, "no session"});
  }
  Result<std::vector<engine::debug::DebugScope>, engine::debug::DebugError> scopes(const std::string&,
                                                                                   std::int64_t) override {
    return unexpected(engine::debug::DebugError{true, "no session"});
  }
  Result<std::vector<engine::debug::DebugVariable>, engine::debug::DebugError> variables(
      const std::string&, std::int64_t) override {
    return unexpected(engine::debug::DebugError{true, "no session"});
  }
  Result<std::vector<engine::debug::DebugOutputEntry>, engine::debug::DebugError> output_tail(
      const std::string&, std::size_t) override {
    return unexpected(engine::debug::DebugError{true, "no session"});
  }
};

class HostOpsControlTest : public engine::testing::ContextTest {
 protected:
  void SetUp() override { build(); }

  static nlohmann::json value_of(const engine::host_ops::HostOpResult& outcome) {
    EXPECT_TRUE(outcome.has_value()) << (outcome ? "" : outcome.error());
    if (!outcome || !*outcome) return nullptr;
    return (*outcome)->get();
  }
  static std::string error_of(const engine::host_ops::HostOpResult& outcome) {
    EXPECT_FALSE(outcome.has_value()) << "unexpected success";
    return outcome ? std::string() : outcome.error();
  }
  static nlohmann::json control_error(const engine::host_ops::HostOpResult& outcome) {
    return nlohmann::json::parse(error_of(outcome));
  }
  engine::host_ops::HostOpResult presets(std::string subtype, nlohmann::json params = nullptr) {
    return ops_->terminal_preset_control(*ctx_, std::move(subtype), core::JsonValue(std::move(params)));
  }

  std::shared_ptr<engine::tasks::TaskRunner> runner_ = std::make_shared<engine::tasks::TaskRunner>(nullptr);
  std::shared_ptr<engine::debug::DebugService> debug_ = std::make_shared<NoSessions>();
  std::shared_ptr<engine::lsp::LspService> lsp_ =
      std::make_shared<engine::lsp::LspService>(nullptr, paths_.root);
  std::shared_ptr<EngineHostOps> ops_ =
      std::make_shared<EngineHostOps>(*runtime_, git::FetchGate::create(),
                                      std::make_shared<adapters::HarnessRegistry>(), runner_, debug_, lsp_);
};

TEST_F(HostOpsControlTest, TheDaemonNeverUpdatesItself) {
  for (bool force : {true, false}) {
    EXPECT_EQ(error_of(ops_->trigger_app_update(*ctx_, force)),
              "trigger_app_update is not supported on this host");
  }
}

TEST_F(HostOpsControlTest, HandlesAreTheServicesTheControlsUse) {
  EXPECT_EQ(ops_->lsp_handle(), lsp_);
  EXPECT_EQ(ops_->task_runner_handle(), runner_);
  EXPECT_EQ(ops_->debug_handle(), debug_);

  // With a debug service the request reaches the debug operations.
  auto reached = ops_->debug_control(*ctx_, "debug_sessions", core::JsonValue());
  ASSERT_FALSE(reached);
  EXPECT_EQ(reached.error(), "debug_sessions is not available in this build");

  EngineHostOps without(*runtime_, git::FetchGate::create(), nullptr);
  EXPECT_EQ(
      value_of(without.debug_control(*ctx_, "debug_sessions", core::JsonValue())),
      nlohmann::json::parse(
          R"({"ok":false,"error":{"code":"debug_unavailable","message":"this host has no debugger"}})"));
  EXPECT_EQ(without.lsp_handle(), nullptr);
}

TEST_F(HostOpsControlTest, FamiliesAnswerWhatTheirEngineHandlersAnswer) {
  EXPECT_EQ(error_of(ops_->schedule_control(*ctx_, "schedule_list", core::JsonValue())),
            error_of(ops_->schedule_control(*ctx_, "list", core::JsonValue())));
  EXPECT_EQ(error_of(ops_->schedule_control(*ctx_, "schedule_bogus", core::JsonValue())),
            "Unknown schedule subtype: bogus");
  EXPECT_EQ(error_of(ops_->assistant_control(*ctx_, "assistant_nope", core::JsonValue())),
            "Unknown assistant control subtype: assistant_nope");
  EXPECT_EQ(error_of(ops_->project_control(*ctx_, "project_nope", core::JsonValue())),
            "Unknown project control subtype: project_nope");
  EXPECT_EQ(error_of(ops_->agent_control(*ctx_, "agent_nope", core::JsonValue())),
            "Unknown agent control subtype: agent_nope");
  EXPECT_TRUE(value_of(ops_->agent_control(*ctx_, "agent_list", core::JsonValue(nlohmann::json::object())))
                  .is_object());
}

TEST_F(HostOpsControlTest, PluginsAnswerEveryKnownSubtypeAsASuccess) {
  for (std::string_view subtype : engine::plugins::plugin_control_subtypes()) {
    auto reply = value_of(ops_->plugins_control(*ctx_, std::string(subtype), core::JsonValue()));
    EXPECT_TRUE(reply.is_object()) << subtype;
  }
  EXPECT_EQ(error_of(ops_->plugins_control(*ctx_, "plugins_nope", core::JsonValue())),
            "unknown plugins control subtype: plugins_nope");
}

// ---- terminal presets ----

TEST_F(HostOpsControlTest, PresetListsKeepTheRevision) {
  auto first = value_of(presets("terminal_preset_list"));
  EXPECT_EQ(first["revision"], 0);
  EXPECT_EQ(first["items"], nlohmann::json::array());
  EXPECT_TRUE(first["boot_id"].is_string());
  EXPECT_EQ(value_of(presets("terminal_preset_list", {{"anything", 1}})), first);
}

TEST_F(HostOpsControlTest, SavesTrimValidateAndAnnounceEachChangeOnce) {
  auto events = ctx_->subscribe_cloud_state();
  auto saved =
      value_of(presets("terminal_preset_save", {{"name", "  My Build (prod) "}, {"command", " make all "}}));
  EXPECT_EQ(saved["revision"], 1);
  ASSERT_EQ(saved["items"].size(), 1u);
  EXPECT_EQ(saved["items"][0],
            nlohmann::json({{"id", "my-build-prod"}, {"name", "My Build (prod)"}, {"command", "make all"}}));

  auto announced = events.try_recv();
  ASSERT_TRUE(announced);
  auto* update = std::get_if<engine::cloud::TerminalPresetsUpdated>(&*announced);
  ASSERT_NE(update, nullptr);
  EXPECT_EQ(update->payload.get(), saved);
  EXPECT_FALSE(events.try_recv());

  // The same name again is a duplicate, but not for the preset itself.
  auto duplicate =
      control_error(presets("terminal_preset_save", {{"name", "my build (PROD)"}, {"command", "x"}}));
  EXPECT_EQ(duplicate, nlohmann::json({{"code", "duplicate_name"},
                                       {"message", "A preset with that name already exists on this host."}}));
  auto edited = value_of(presets(
      "terminal_preset_save", {{"id", "my-build-prod"}, {"name", "My Build (prod)"}, {"command", "make"}}));
  EXPECT_EQ(edited["revision"], 2);
  EXPECT_EQ(edited["items"][0]["command"], "make");

  EXPECT_EQ(control_error(presets("terminal_preset_save", {{"name", "Shell"}, {"command", "sh"}}))["code"],
            "duplicate_name");
  EXPECT_EQ(control_error(presets("terminal_preset_save", {{"name", "x"}, {"command", "a\nb"}}))["code"],
            "command_has_newline");
  EXPECT_EQ(control_error(
                presets("terminal_preset_save", {{"name", "x"}, {"command", std::string(401, 'c')}}))["code"],
            "command_too_long");
  EXPECT_EQ(control_error(presets("terminal_preset_save", {{"id", "gone"}, {"name", "x"}, {"command", "y"}})),
            nlohmann::json({{"code", "not_found"}, {"message", "That preset is no longer available."}}));
  EXPECT_EQ(value_of(presets("terminal_preset_list"))["revision"], 2);
  EXPECT_TRUE(events.try_recv());  // the edit's event
  EXPECT_FALSE(events.try_recv());
}

TEST_F(HostOpsControlTest, UndecodableSaveInputIsAnInternalError) {
  for (const nlohmann::json& params : {nlohmann::json("text"), nlohmann::json(7), nlohmann::json::object()}) {
    auto refused = control_error(presets("terminal_preset_save", params));
    EXPECT_EQ(refused["code"], "internal");
    EXPECT_TRUE(std::string(refused["message"]).starts_with("Invalid terminal preset input: ")) << refused;
  }
  // The array form holds id, name and command in that order.
  auto saved =
      value_of(presets("terminal_preset_save", nlohmann::json::array({nullptr, "Tests", "make test"})));
  EXPECT_EQ(saved["items"][0]["id"], "tests");
  EXPECT_EQ(saved["revision"], 1);
}

TEST_F(HostOpsControlTest, DeletesNeedAnExistingTextualId) {
  value_of(presets("terminal_preset_save", {{"name", "Only"}, {"command", "true"}}));
  for (const nlohmann::json& params : {nlohmann::json(nullptr), nlohmann::json::object(),
                                       nlohmann::json({{"id", 3}}), nlohmann::json({{"id", "missing"}})}) {
    EXPECT_EQ(control_error(presets("terminal_preset_delete", params))["code"], "not_found") << params;
  }
  auto deleted = value_of(presets("terminal_preset_delete", {{"id", "only"}}));
  EXPECT_EQ(deleted["items"], nlohmann::json::array());
  EXPECT_EQ(deleted["revision"], 2);
  EXPECT_EQ(control_error(presets("terminal_preset_delete", {{"id", "only"}}))["code"], "not_found");
}

TEST_F(HostOpsControlTest, UnknownPresetSubtypesTouchNothing) {
  auto refused = control_error(presets("Terminal_Preset_List"));
  EXPECT_EQ(refused,
            nlohmann::json({{"code", "unknown_subtype"},
                            {"message", "Unknown terminal preset control subtype: Terminal_Preset_List"}}));
  EXPECT_FALSE(std::filesystem::exists(paths_.terminal_presets_file));
  // The error text is compact JSON with the code first.
  EXPECT_TRUE(error_of(presets("x")).starts_with("{\"code\":\"unknown_subtype\",\"message\":"));
}

TEST_F(HostOpsControlTest, AnUnreadablePresetsFileFailsEveryRequest) {
  tavrin::testing::write_file(paths_.terminal_presets_file, "schema_version: 1\npresets: [\n");
  auto refused = control_error(presets("terminal_preset_list"));
  EXPECT_EQ(refused["code"], "internal");
  EXPECT_TRUE(std::string(refused["message"]).starts_with("Failed to parse terminal presets file: "))
      << refused;
}

}  // namespace
}  // namespace tavrin::engine::host_ops
