#include "adapters/registry.hpp"

#include <gtest/gtest.h>

#include "adapters/acp/acp_adapter.hpp"
#include "adapters/traits.hpp"

namespace tavrin::adapters {
namespace {

SharedDescriptor dynamic(std::string id, std::string name = "Agent") {
  HarnessDescriptor d;
  d.id = std::move(id);
  d.provider = "acp";
  d.display_name = std::move(name);
  d.cli_binary = "agent-bin";
  d.detection = DetectionMethod::AcpInitializeHandshake;
  d.latest_version_source = AcpCatalogVersionSource{};
  d.is_dynamic = true;
  return std::make_shared<const HarnessDescriptor>(std::move(d));
}

std::vector<std::string> ids(const HarnessRegistry& registry) {
  std::vector<std::string> out;
  for (const auto& d : registry.snapshot()) out.push_back(d->id);
  return out;
}

TEST(HarnessRegistry, LookupIsExact) {
  HarnessRegistry registry;
  ASSERT_TRUE(registry.get("claude-code"));
  EXPECT_EQ(registry.get("claude-code")->display_name, "Claude Code");
  EXPECT_FALSE(registry.get("Claude-Code"));
  EXPECT_FALSE(registry.get("claude-code "));
  EXPECT_EQ(registry.default_harness()->id, "claude-code");
}

TEST(HarnessRegistry, SnapshotListsTableThenRegistrationOrder) {
  HarnessRegistry registry;
  EXPECT_EQ(ids(registry), (std::vector<std::string>{"claude-code", "codex", "gemini"}));
  ASSERT_TRUE(registry.register_dynamic(dynamic("b")));
  ASSERT_TRUE(registry.register_dynamic(dynamic("a")));
  EXPECT_EQ(ids(registry), (std::vector<std::string>{"claude-code", "codex", "gemini", "b", "a"}));
  EXPECT_TRUE(registry.is_dynamic("a"));
  EXPECT_TRUE(registry.is_builtin("codex"));
}

TEST(HarnessRegistry, RegisterRefusals) {
  HarnessRegistry registry;
  auto collision = registry.register_dynamic(dynamic("codex"));
  ASSERT_FALSE(collision);
  EXPECT_EQ(collision.error().kind, RegistryError::Kind::BuiltinCollision);
  EXPECT_EQ(collision.error().display(), "id codex collides with a built-in harness");

  ASSERT_TRUE(registry.register_dynamic(dynamic("x")));
  auto twice = registry.register_dynamic(dynamic("x"));
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().kind, RegistryError::Kind::AlreadyRegistered);
  EXPECT_EQ(twice.error().display(), "already registered: x");

  HarnessDescriptor plain = *dynamic("y");
  plain.is_dynamic = false;
  auto not_dynamic = registry.register_dynamic(std::make_shared<const HarnessDescriptor>(plain));
  ASSERT_FALSE(not_dynamic);
  EXPECT_EQ(not_dynamic.error().kind, RegistryError::Kind::AlreadyRegistered);
  EXPECT_EQ(not_dynamic.error().display(),
            "already registered: register_dynamic called with non-dynamic descriptor for id y");
  EXPECT_FALSE(registry.get("y"));
}

TEST(HarnessRegistry, RefreshKeepsPlaceAndRefusesMismatches) {
  HarnessRegistry registry;
  for (const char* id : {"p", "q", "r"}) ASSERT_TRUE(registry.register_dynamic(dynamic(id)));
  ASSERT_TRUE(registry.refresh_dynamic("q", dynamic("q", "Renamed")));
  EXPECT_EQ(ids(registry), (std::vector<std::string>{"claude-code", "codex", "gemini", "p", "q", "r"}));
  EXPECT_EQ(registry.get("q")->display_name, "Renamed");

  auto mismatch = registry.refresh_dynamic("q", dynamic("y"));
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().display(),
            "already registered: refresh_dynamic mismatch: id=q new.id=y new.is_dynamic=true");
  EXPECT_EQ(registry.get("q")->display_name, "Renamed");

  HarnessDescriptor builtin = *registry.get("gemini");
  builtin.is_dynamic = true;
  auto immutable = registry.refresh_dynamic("gemini", std::make_shared<const HarnessDescriptor>(builtin));
  ASSERT_FALSE(immutable);
  EXPECT_EQ(immutable.error().display(), "harness gemini is a built-in (immutable)");
  auto missing = registry.refresh_dynamic("zz", dynamic("zz"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "harness not found: zz");
}

TEST(HarnessRegistry, UnregisterKeepsOrderAndHoldersKeepTheirCopy) {
  HarnessRegistry registry;
  for (const char* id : {"p", "q", "r"})
    ASSERT_TRUE(registry.register_dynamic(dynamic(id, std::string("Name ") + id)));
  auto held = registry.get("q");
  ASSERT_TRUE(registry.unregister_dynamic("q"));
  EXPECT_EQ(ids(registry), (std::vector<std::string>{"claude-code", "codex", "gemini", "p", "r"}));
  EXPECT_EQ(held->display_name, "Name q");
  EXPECT_EQ(held->cli_binary, "agent-bin");

  auto builtin = registry.unregister_dynamic("gemini");
  ASSERT_FALSE(builtin);
  EXPECT_EQ(builtin.error().kind, RegistryError::Kind::BuiltinImmutable);
  EXPECT_EQ(builtin.error().text, "gemini");
  auto missing = registry.unregister_dynamic("q");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, RegistryError::Kind::NotFound);
}

TEST(HarnessRegistry, InstantiateUsesTheConstructorOrTheAcpAdapter) {
  HarnessRegistry registry;
  auto claude = HarnessRegistry::instantiate_adapter(registry.get("claude-code"), "/bin/claude");
  auto codex = HarnessRegistry::instantiate_adapter(registry.get("codex"), "/bin/codex");
  auto gemini = HarnessRegistry::instantiate_adapter(registry.get("gemini"), "/bin/gemini");
  EXPECT_EQ(claude->id(), "claude-code");
  EXPECT_EQ(claude->display_name(), "Claude Code");
  EXPECT_EQ(codex->id(), "codex");
  EXPECT_EQ(gemini->id(), "gemini");
  EXPECT_EQ(gemini->display_name(), "Gemini");
  auto* acp = dynamic_cast<acp::AcpAdapter*>(gemini.get());
  ASSERT_NE(acp, nullptr);
  EXPECT_EQ(acp->config().cli_args, (std::vector<std::string>{"--acp", "--skip-trust"}));
  EXPECT_EQ(acp->config().cli_path, "/bin/gemini");
}

TEST(HarnessRegistry, EachHarnessCarriesItsFamilyAndProfile) {
  HarnessRegistry registry;
  ASSERT_TRUE(registry.register_dynamic(dynamic("installed")));
  struct Case {
    std::string id;
    std::optional<AdapterFamily> family;
    std::string_view session_log_dir;
    std::string_view account_config_env;
    bool own_update_service;
    bool model_set_at_spawn;
  };
  const std::vector<Case> cases = {
      {"claude-code", AdapterFamily::Claude, "claude/sessions", "CLAUDE_CONFIG_DIR", false, true},
      {"codex", AdapterFamily::Codex, "codex/sessions", "CODEX_HOME", true, false},
      {"gemini", AdapterFamily::Acp, "sessions", "", false, false},
      {"installed", AdapterFamily::Acp, "sessions", "", false, false},
  };
  for (const Case& c : cases) {
    auto descriptor = registry.get(c.id);
    ASSERT_TRUE(descriptor) << c.id;
    EXPECT_EQ(registry.adapter_family(c.id), c.family) << c.id;
    EXPECT_EQ(descriptor->profile.session_log_dir, c.session_log_dir) << c.id;
    EXPECT_EQ(descriptor->profile.account_config_env, c.account_config_env) << c.id;
    EXPECT_EQ(descriptor->profile.own_update_service, c.own_update_service) << c.id;
    EXPECT_EQ(descriptor->profile.model_set_at_spawn, c.model_set_at_spawn) << c.id;
  }
  EXPECT_EQ(registry.adapter_family("unknown"), std::nullopt);

  // A built-in adapter speaks only for the harness it was made for.
  HarnessDescriptor fork = *registry.get("claude-code");
  fork.id = "claude-fork";
  EXPECT_EQ(fork.adapter_family(), std::nullopt);
}

TEST(AdapterFamily, NamesAreExactBothWays) {
  for (auto family : {AdapterFamily::Claude, AdapterFamily::Codex, AdapterFamily::Acp})
    EXPECT_EQ(adapter_family_named(adapter_family_name(family)), family);
  EXPECT_EQ(adapter_family_name(AdapterFamily::Claude), "claude");
  EXPECT_EQ(adapter_family_name(AdapterFamily::Codex), "codex");
  EXPECT_EQ(adapter_family_name(AdapterFamily::Acp), "acp");
  EXPECT_EQ(adapter_family_named("Claude"), std::nullopt);
  EXPECT_EQ(adapter_family_named("unknown"), std::nullopt);
}

}  // namespace
}  // namespace tavrin::adapters
