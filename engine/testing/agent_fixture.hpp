#pragma once

// An engine context whose PATH holds a private bin folder, where tests place
// links to the fake agent program under the names the harnesses look for,
// and helpers for agents.yaml and dynamically registered ACP harnesses.

#include <fstream>
#include <sstream>

#include "adapters/agents_file.hpp"
#include "adapters/registry.hpp"
#include "engine/testing/context_fixture.hpp"
#include "tests/support/fake_agent.hpp"

namespace tavrin::engine::testing {

class AgentTest : public ContextTest {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(bin_);
    build();
    events_ = ctx_->subscribe_cloud_state();
  }

  /// A link named `name` in the private bin folder to the fake agent.
  std::filesystem::path link(const std::string& name) {
    const auto path = bin_ / name;
    std::filesystem::create_symlink(tavrin::testing::fake_agent(), path);
    return path;
  }

  /// Registers a dynamic ACP harness for the rest of the test.
  void register_acp(const std::string& id, std::string cli_binary,
                    std::vector<std::pair<std::string, std::string>> env,
                    std::optional<std::string> resolved = std::nullopt) {
    adapters::HarnessDescriptor d;
    d.id = id;
    d.provider = "acp";
    d.display_name = id;
    d.cli_binary = std::move(cli_binary);
    d.cli_env = std::move(env);
    d.detection = adapters::DetectionMethod::AcpInitializeHandshake;
    d.latest_version_source = adapters::AcpCatalogVersionSource{};
    d.resolved_cli_binary = std::move(resolved);
    d.is_dynamic = true;
    ASSERT_TRUE(
        registry_->register_dynamic(std::make_shared<const adapters::HarnessDescriptor>(std::move(d))));
  }

  /// Saves agents.yaml with the default entries, changed by `change`.
  void save_agents(const std::function<void(adapters::AgentsFile&)>& change) {
    auto file = adapters::default_agents_file(*registry_);
    change(file);
    ASSERT_TRUE(adapters::save_agents_file(paths_.agents_file, file));
  }
  adapters::AgentsFile agents() { return adapters::load_agents_file(paths_.agents_file, *registry_).value(); }

  /// The names of the cloud-state events sent so far.
  std::vector<std::string> sent_events() {
    std::vector<std::string> names;
    while (auto event = events_.try_recv()) names.emplace_back(cloud::window_event_name(*event));
    return names;
  }

  /// Lines the fake agent logged (one per start).
  std::size_t starts() const {
    std::ifstream in(start_log_);
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
  }

  tavrin::testing::TempDir scratch_{"tavrin-agents"};
  std::filesystem::path bin_ = scratch_ / "bin";
  std::filesystem::path start_log_ = scratch_ / "starts.log";
  tavrin::testing::ScopedEnv path_{"PATH", (scratch_ / "bin").string() + ":/usr/bin:/bin"};
  tavrin::testing::ScopedEnv log_{"FAKE_AGENT_LOG", (scratch_ / "starts.log").string()};
  core::BroadcastReceiver<cloud::CloudStateEvent> events_;
};

}  // namespace tavrin::engine::testing
