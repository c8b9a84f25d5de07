#include "cli/commands/host_key.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/log.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace tavrin::cli::commands {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

mode_t mode_of(const std::filesystem::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 0777;
}

TEST(HostKey, StoresIntoAFreshOwnerOnlyFile) {
  TempDir root;
  CredentialsLocation location{"production", root.path()};
  ASSERT_TRUE(store_cli_api_key(location, "cli-key-1"));
  EXPECT_EQ(root.read("credentials.toml"), "api_key = \"\"\napi_key_cli = \"cli-key-1\"\n");
  EXPECT_EQ(mode_of(root.path() / "credentials.toml"), 0600);
  auto loaded = CredentialsFile::load(location).value();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->api_key_cli, "cli-key-1");
}

TEST(HostKey, OnlyTheCommandLinesKeyChanges) {
  TempDir root;
  const std::string original =
      "api_key = \"desk-key\"\napi_key_cli = \"old\"\n\n[cluster]\nid = \"c1\"\nws_url = "
      "\"wss://a\"\nhttp_base_url = "
      "\"https://a\"\n\n[cluster_cli]\nid = \"c2\"\nws_url = \"wss://b\"\nhttp_base_url = \"https://b\"\n";
  root.write("credentials.staging.toml", original);
  CredentialsLocation location{"staging", root.path()};
  ASSERT_TRUE(store_cli_api_key(location, "new \"key\""));
  auto loaded = *CredentialsFile::load(location).value();
  EXPECT_EQ(loaded.api_key, "desk-key");
  EXPECT_EQ(loaded.api_key_cli, "new \"key\"");
  EXPECT_EQ(loaded.cluster->ws_url, "wss://a");
  EXPECT_EQ(loaded.cluster_cli->id, "c2");
  auto once = root.read("credentials.staging.toml");
  ASSERT_TRUE(store_cli_api_key(location, "new \"key\""));
  EXPECT_EQ(root.read("credentials.staging.toml"), once) << "storing the same key twice changes nothing";
}

TEST(HostKey, AnUnreadableFileIsNeverOverwritten) {
  TempDir root;
  root.write("credentials.toml", "api_key = \"desk\"\nthis is not toml");
  CredentialsLocation location{"production", root.path()};
  auto stored = store_cli_api_key(location, "k");
  ASSERT_FALSE(stored);
  EXPECT_TRUE(stored.error().starts_with("Failed to parse credentials file ")) << stored.error();
  EXPECT_EQ(root.read("credentials.toml"), "api_key = \"desk\"\nthis is not toml");
}

TEST(HostKey, ResolveApiKeyOrder) {
  TempDir root;
  ScopedEnv env("TAVRIN_API_KEY", std::nullopt);
  EXPECT_EQ(resolve_api_key("production", root.path()), std::nullopt);
  root.write("credentials.toml", "api_key = \"desk\"\napi_key_cli = \"\"\n");
  EXPECT_EQ(resolve_api_key("production", root.path()), "desk");
  root.write("credentials.toml", "api_key = \"desk\"\napi_key_cli = \"cli\"\n");
  EXPECT_EQ(resolve_api_key("production", root.path()), "cli");
  EXPECT_EQ(resolve_api_key("staging", root.path()), std::nullopt);
  ScopedEnv set("TAVRIN_API_KEY", "from-env");
  EXPECT_EQ(resolve_api_key("production", root.path()), "from-env");
  ScopedEnv empty("TAVRIN_API_KEY", "");
  EXPECT_EQ(resolve_api_key("production", root.path()), "cli");
}

TEST(IdentityReset, RemovesTheMirrorAndTenantFiles) {
  TempDir root;
  root.write("channel_read_state.cli.json", "{}");
  root.write("channel_read_state.desktop.json", "{}");
  root.write("assistant-teams/team.yaml", "x");
  root.write("org-constitution.md", "x");
  root.write("org-permissions.yaml", "x");
  reset_cli_identity_state(root.path(), true);
  EXPECT_FALSE(std::filesystem::exists(root.path() / "channel_read_state.cli.json"));
  EXPECT_TRUE(std::filesystem::exists(root.path() / "channel_read_state.desktop.json"));
  EXPECT_FALSE(std::filesystem::exists(root.path() / "assistant-teams"));
  EXPECT_FALSE(std::filesystem::exists(root.path() / "org-constitution.md"));
  EXPECT_FALSE(std::filesystem::exists(root.path() / "org-permissions.yaml"));
}

TEST(IdentityReset, KeepsTenantFilesWhileAnEngineRuns) {
  TempDir root;
  root.write("org-constitution.md", "x");
  ASSERT_TRUE(core::log::init({.filter = "info", .to_stderr = false}));
  core::log::ScopedCapture capture;
  reset_cli_identity_state(root.path(), false);
  EXPECT_TRUE(std::filesystem::exists(root.path() / "org-constitution.md"));
  EXPECT_TRUE(capture.contains(core::log::Level::Info, "leaving the root-shared team and governance files"));
  EXPECT_FALSE(capture.contains(core::log::Level::Warn, "channel_read_state"));
}

TEST(HostKey, AnUnverifiedActivationShowsTheKeyOnlyMasked) {
  const std::string key = "tvk_prod_0123456789abcdef";
  const std::string message = unverified_activation_message(key, "staging");
  EXPECT_EQ(message, "Stored API key tvk_pro... for environment 'staging' (server verification skipped).");
  EXPECT_EQ(message.find(key.substr(7)), std::string::npos);
  EXPECT_EQ(unverified_activation_message("short", "production"),
            "Stored API key *** for environment 'production' (server verification skipped).");
}

}  // namespace
}  // namespace tavrin::cli::commands
