#include "engine/sessions/launch/harness_alignment.hpp"

#include <mutex>
#include <regex>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "adapters/managed_process.hpp"
#include "core/log.hpp"
#include "engine/testing/stub_adapter.hpp"
#include "tests/support/eventually.hpp"

namespace tavrin::engine::sessions::launch {
namespace {

using core::log::Level;

/// Writes each settings change to the agent as a request carrying its id; a
/// refusing adapter answers with an error instead. The forms without an id
/// are recorded as misuse.
class SettingsAdapter : public engine::testing::StubAdapter {
 public:
  explicit SettingsAdapter(bool refuse) : StubAdapter("settings", "Settings"), refuse_(refuse) {}

  struct Call {
    std::string what;
    std::string value;
    std::string request_id;
  };
  std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  bool used_form_without_id() const { return without_id_; }

  Result<void, adapters::AdapterError> set_permission_mode(adapters::ManagedProcess& process,
                                                           const std::string& mode,
                                                           const std::string& request_id) override {
    return change(process, "mode", mode, request_id);
  }
  Result<void, adapters::AdapterError> set_model(adapters::ManagedProcess& process,
                                                 const adapters::ModelChoice& model,
                                                 const std::string& request_id) override {
    return change(process, "model", model.model, request_id);
  }
  Result<void, adapters::AdapterError> set_permission_mode(adapters::ManagedProcess&,
                                                           const std::string&) override {
    without_id_ = true;
    return {};
  }
  Result<void, adapters::AdapterError> set_model(adapters::ManagedProcess&,
                                                 const adapters::ModelChoice&) override {
    without_id_ = true;
    return {};
  }

  Result<adapters::ConversationStart, adapters::AdapterError> begin_conversation(
      adapters::ManagedProcess&, const adapters::ConversationSettings&) override {
    return unexpected(adapters::AdapterError::unsupported("begin"));
  }
  std::vector<std::string> permission_modes() const override { return {"default", "plan"}; }

 private:
  Result<void, adapters::AdapterError> change(adapters::ManagedProcess& process, std::string what,
                                              const std::string& value, const std::string& request_id) {
    {
      std::lock_guard lock(mutex_);
      calls_.push_back({what, value, request_id});
    }
    if (refuse_) return unexpected(adapters::AdapterError::protocol("agent refused " + value));
    auto written = process.write_line(
        nlohmann::json{{"method", "set_" + what}, {"id", request_id}, {"value", value}}.dump());
    if (!written) return unexpected(adapters::AdapterError::process_io(written.error().display()));
    return {};
  }

  bool refuse_;
  mutable std::mutex mutex_;
  std::vector<Call> calls_;
  std::atomic<bool> without_id_{false};
};

class HarnessAlignmentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // `cat` plays the agent: what the adapter writes comes back on its output.
    core::SpawnOptions options("/bin/cat", {});
    options.stdin_mode = core::Stdio::Pipe;
    options.stdout_mode = core::Stdio::Pipe;
    auto child = core::spawn(options);
    ASSERT_TRUE(child);
    state_->process = std::make_shared<adapters::ManagedProcess>(std::move(*child));
  }
  void TearDown() override {
    if (state_->process) state_->process->close_stdin();
  }

  std::shared_ptr<ProcessState> state_ = std::make_shared<ProcessState>();
};

bool is_correlation_id(const std::string& text) {
  static const std::regex uuid_v4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  return std::regex_match(text, uuid_v4);
}

TEST_F(HarnessAlignmentTest, WaitsForTheTurnLockWithoutBlockingTheCaller) {
  struct Case {
    std::string what;
    void (*start)(std::shared_ptr<ProcessState>, std::shared_ptr<adapters::AgentAdapter>, std::string);
    std::string value;
  };
  const std::vector<Case> cases = {{"mode", &align_harness_mode, "plan"},
                                   {"model", &align_harness_model, "big-model"}};
  for (const auto& c : cases) {
    auto adapter = std::make_shared<SettingsAdapter>(false);
    // A turn holds the process lock: the start returns at once all the same.
    core::LockGuard turn = state_->lock->lock();
    c.start(state_, adapter, c.value);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(adapter->calls().empty()) << c.what << " ran inside the turn";

    turn.unlock();
    ASSERT_TRUE(tavrin::testing::eventually([&] { return !adapter->calls().empty(); })) << c.what;
    const auto call = adapter->calls().front();
    EXPECT_EQ(call.what, c.what);
    EXPECT_EQ(call.value, c.value);
    EXPECT_TRUE(is_correlation_id(call.request_id)) << call.request_id;
    EXPECT_FALSE(adapter->used_form_without_id());

    // The agent received the request under that id.
    auto line = state_->process->read_line(std::chrono::seconds(5));
    ASSERT_TRUE(line && *line) << c.what;
    const auto request = nlohmann::json::parse(**line);
    EXPECT_EQ(request["id"], call.request_id);
    EXPECT_EQ(request["method"], "set_" + c.what);
  }
}

TEST_F(HarnessAlignmentTest, EachTaskHasItsOwnCorrelationId) {
  auto adapter = std::make_shared<SettingsAdapter>(false);
  align_harness_mode(state_, adapter, "plan");
  align_harness_model(state_, adapter, "big-model");
  ASSERT_TRUE(tavrin::testing::eventually([&] { return adapter->calls().size() == 2; }));
  EXPECT_NE(adapter->calls()[0].request_id, adapter->calls()[1].request_id);
}

TEST_F(HarnessAlignmentTest, ARefusalIsLoggedWithTheCorrelationId) {
  core::log::ScopedCapture logs;
  auto adapter = std::make_shared<SettingsAdapter>(true);
  align_harness_mode(state_, adapter, "plan");
  align_harness_model(state_, adapter, "big-model");
  ASSERT_TRUE(tavrin::testing::eventually([&] {
    return logs.contains(Level::Warn, "ACP resume mode alignment") &&
           logs.contains(Level::Warn, "ACP resume model alignment");
  }));
  for (const auto& call : adapter->calls()) {
    const std::string expected = "ACP resume " + call.what + " alignment to '" + call.value +
                                 "' failed: Protocol error: agent refused " + call.value +
                                 " (correlation_id=" + call.request_id + ")";
    EXPECT_TRUE(logs.contains(Level::Warn, expected)) << expected;
  }
}

}  // namespace
}  // namespace tavrin::engine::sessions::launch
