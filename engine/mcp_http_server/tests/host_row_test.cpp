// The rows of POST /hosts/list and of another host's POST /hosts/projects/list
// as they go over the wire: every host key present, in byte order, with null
// where the inventory has no value; project rows leave missing keys out.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/cloud/relay_connection.hpp"
#include "engine/delegation/delegation.hpp"
#include "engine/testing/mcp_server_fixture.hpp"

namespace tavrin::engine::testing {
namespace {

using engine::delegation::DelegationError;
using engine::delegation::HostInventoryEntry;
using engine::delegation::RemoteProject;

/// Answers with a fixed inventory and project list, or with an error.
class FixedDelegation : public engine::delegation::DelegationService {
 public:
  Result<std::vector<HostInventoryEntry>, DelegationError> fetch_delegation_host_list() override {
    ++inventory_calls;
    if (error) return unexpected(*error);
    return hosts;
  }
  Result<std::vector<RemoteProject>, DelegationError> list_remote_host_projects(
      std::string_view host_id, const std::optional<engine::sessions::CallerIdentity>&) override {
    asked_hosts.emplace_back(host_id);
    if (error) return unexpected(*error);
    return projects;
  }
  Result<std::string, DelegationError> resolve_remote_project_ref(
      const std::optional<engine::sessions::CallerIdentity>&, std::string_view, std::string_view) override {
    return unexpected(DelegationError::not_connected());
  }
  Result<core::JsonValue, DelegationError> send_host_query(
      const std::optional<engine::sessions::CallerIdentity>&, std::string_view, const core::JsonValue&,
      std::string_view) override {
    return unexpected(DelegationError::not_connected());
  }

  std::vector<HostInventoryEntry> hosts;
  std::vector<RemoteProject> projects;
  std::optional<DelegationError> error;
  int inventory_calls = 0;
  std::vector<std::string> asked_hosts;
};

HostInventoryEntry full_host() {
  HostInventoryEntry host;
  host.host_id = "h-1";
  host.label = "Build box";
  host.hostname = "build.local";
  host.platform = "linux";
  host.status = "online";
  host.is_self = true;
  host.host_version = "1.13.0";
  host.supports_composer_context = true;
  host.supports_task_providers = true;
  host.supports_github_hub = true;
  host.supports_debugger = true;
  host.supports_delegation_spawn = true;
  host.supports_review_notes = true;
  host.avatar_color = "#336699";
  host.avatar_initials = "BB";
  host.avatar_icon = "server";
  host.host_type = "daemon";
  host.kind = "cli";
  return host;
}

HostInventoryEntry bare_host() {
  HostInventoryEntry host;
  host.host_id = "h-2";
  host.label = "";
  host.status = "offline";
  return host;
}

class HostRowTest : public McpServerTest {
 protected:
  void SetUp() override {
    mcp_http_server::ServerHost host;
    host.delegation = delegation_;
    start(host);
    relay_->connection.set_host_id("me");
    session_ = make_session();
  }

  nlohmann::json caller() const { return {{"session_id", session_.item.id.to_string()}}; }

  std::shared_ptr<FixedDelegation> delegation_ = std::make_shared<FixedDelegation>();
  Session session_;
};

TEST_F(HostRowTest, EveryHostKeyIsWrittenInByteOrderWithNullForMissingValues) {
  delegation_->hosts = {full_host(), bare_host()};
  auto listed = post("/hosts/list", nlohmann::json{{"caller", caller()}}.dump(), session_.token);
  ASSERT_EQ(listed.status, 200) << listed.body;
  EXPECT_EQ(
      listed.body,
      R"({"data":{"hosts":[)"
      R"({"avatar_color":"#336699","avatar_icon":"server","avatar_initials":"BB","host_id":"h-1",)"
      R"("host_type":"daemon","host_version":"1.13.0","hostname":"build.local","is_self":true,"kind":"cli",)"
      R"("label":"Build box","platform":"linux","status":"online","supports_composer_context":true,)"
      R"("supports_debugger":true,"supports_delegation_spawn":true,"supports_github_hub":true,)"
      R"("supports_review_notes":true,"supports_task_providers":true},)"
      R"({"avatar_color":null,"avatar_icon":null,"avatar_initials":null,"host_id":"h-2","host_type":null,)"
      R"("host_version":null,"hostname":null,"is_self":false,"kind":null,"label":"","platform":null,)"
      R"("status":"offline","supports_composer_context":false,"supports_debugger":false,)"
      R"("supports_delegation_spawn":false,"supports_github_hub":false,"supports_review_notes":false,)"
      R"("supports_task_providers":false}],"local_host_id":"me"}})");
  EXPECT_EQ(delegation_->inventory_calls, 1);

  // A local-only request does not ask the inventory.
  auto local =
      post("/hosts/list", nlohmann::json{{"caller", caller()}, {"local_only", true}}.dump(), session_.token);
  EXPECT_EQ(local.body, R"({"data":{"hosts":[],"local_host_id":"me"}})");
  EXPECT_EQ(delegation_->inventory_calls, 1);
}

TEST_F(HostRowTest, AnInventoryFailureIsAnsweredAsARemoteError) {
  struct Case {
    DelegationError error;
    int status;
    std::string code;
  };
  const std::vector<Case> cases = {
      {DelegationError::not_connected(), 503, "not_connected"},
      {DelegationError{DelegationError::Kind::HostNotFound}, 404, "host_not_found"},
  };
  for (const auto& c : cases) {
    delegation_->error = c.error;
    auto failed = post("/hosts/list", nlohmann::json{{"caller", caller()}}.dump(), session_.token);
    EXPECT_EQ(failed.status, c.status) << failed.body;
    EXPECT_EQ(failed.json()["code"], c.code);
    EXPECT_EQ(failed.json()["details"]["remote"], true) << failed.body;
  }
}

TEST_F(HostRowTest, AnotherHostsProjectRowsLeaveMissingKeysOut) {
  delegation_->projects = {{"p-1", "alpha", "/repos/alpha", "github.com/o/alpha", "o/alpha"},
                           {"p-2", "beta", "/repos/beta", std::nullopt, std::nullopt}};
  auto listed = post("/hosts/projects/list",
                     nlohmann::json{{"caller", caller()}, {"host_id", "other"}}.dump(), session_.token);
  ASSERT_EQ(listed.status, 200) << listed.body;
  EXPECT_EQ(listed.body,
            R"({"data":{"host_id":"other","projects":[)"
            R"({"display_name":"o/alpha","id":"p-1","name":"alpha","project_key":"github.com/o/alpha",)"
            R"("repo_path":"/repos/alpha"},)"
            R"({"id":"p-2","name":"beta","repo_path":"/repos/beta"}]}})");
  EXPECT_EQ(delegation_->asked_hosts, std::vector<std::string>{"other"});

  // This host's own id lists locally and asks no other host; a data root
  // without a projects folder has no projects.
  ASSERT_FALSE(std::filesystem::exists(paths_.projects));
  auto own = post("/hosts/projects/list", nlohmann::json{{"caller", caller()}, {"host_id", "me"}}.dump(),
                  session_.token);
  EXPECT_EQ(own.body, R"({"data":{"host_id":"me","projects":[]}})");
  EXPECT_EQ(delegation_->asked_hosts.size(), 1u);
}

}  // namespace
}  // namespace tavrin::engine::testing
