#include "engine/data_root/boot_cleanups.hpp"

#include <gtest/gtest.h>

#include "core/file_lock.hpp"
#include "core/log.hpp"
#include "core/time.hpp"
#include "engine/harnesses/harness_account_store.hpp"
#include "engine/harnesses/installed_harness_registration.hpp"
#include "tests/support/git_repo.hpp"

namespace tavrin::engine::data_root {
namespace {

namespace fs = std::filesystem;
using engine::harnesses::AccountDirMarker;
using engine::harnesses::HarnessAccountStore;
using tavrin::testing::read_file;
using tavrin::testing::TempDir;
using tavrin::testing::write_file;

std::string ago(std::chrono::seconds age) {
  return core::format_rfc3339_z(core::now() - age);
}

// Info lines are asserted too.
void log_info_and_above() {
  ASSERT_TRUE(log::init({.filter = "info"}));
}

class AccountSweep : public ::testing::Test {
 protected:
  fs::path account(std::string_view agent, std::string_view id) {
    return root_ / "harness-accounts" / agent / id;
  }

  fs::path pending(std::string_view agent, std::string_view id, std::chrono::seconds age) {
    fs::path folder = account(agent, id);
    fs::create_directories(folder);
    EXPECT_TRUE(
        engine::harnesses::write_account_marker(folder, {std::string(id), std::string(agent), ago(age)}));
    return folder;
  }

  void register_account(std::string_view agent, std::string_view id) {
    registry_ +=
        "  - id: " + std::string(id) + "\n    agent_id: " + std::string(agent) +
        "\n    email: a@example.com\n    auth_method: oauth\n    created_at: '2024-01-01T00:00:00Z'\n";
    write_file(root_ / "harness-accounts.yaml", "schema_version: 1\naccounts:\n" + registry_);
  }

  std::vector<std::string> names(std::string_view agent) {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(root_ / "harness-accounts" / agent)) {
      out.push_back(entry.path().filename().string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  TempDir dir_;
  fs::path root_ = dir_.path();
  std::string registry_;
  HarnessAccountStore store{root_ / "harness-accounts.yaml", root_ / "harness-accounts",
                            engine::harnesses::managed_account_agents(adapters::HarnessRegistry())};
};

TEST_F(AccountSweep, NoAccountRootLogsNothing) {
  log::ScopedCapture capture;
  run_orphaned_account_sweep(store);
  EXPECT_TRUE(capture.lines().empty());
}

TEST_F(AccountSweep, PendingAccountsStayWhileYoungAndGoWhenStale) {
  register_account("codex", "known");
  fs::create_directories(account("codex", "known"));
  pending("codex", "abc", std::chrono::minutes(10));
  pending("codex", "old", std::chrono::hours(2));
  fs::path bad_time = pending("claude-code", "when", std::chrono::seconds(0));
  write_file(bad_time / ".tavrin-account.json",
             R"({"account_id":"when","agent_id":"claude-code","created_at":"yesterday"})");

  log::ScopedCapture capture;
  run_orphaned_account_sweep(store);
  EXPECT_EQ(names("codex"), (std::vector<std::string>{"abc", "known"}));
  EXPECT_TRUE(names("claude-code").empty());
  EXPECT_TRUE(capture.contains(log::Level::Warn, "recovered 2 orphaned account directory(s) at boot"));
}

TEST_F(AccountSweep, UnprovenFoldersAreRenamedAsideOnceAndThenLeftAlone) {
  register_account("codex", "known");
  fs::create_directories(account("claude-code", "x"));
  fs::create_directories(account("claude-code", "y.orphaned-"));
  fs::create_directories(account("claude-code", "under_score"));
  pending("claude-code", "other-agent", std::chrono::hours(2));
  write_file(account("claude-code", "other-agent") / ".tavrin-account.json",
             R"({"account_id":"other-agent","agent_id":"codex","created_at":"2020-01-01T00:00:00Z"})");

  ASSERT_EQ(store.sweep_orphaned_account_dirs(), 4u);
  auto after = names("claude-code");
  ASSERT_EQ(after.size(), 4u);
  for (const auto& name : after) EXPECT_NE(name.find(".orphaned-"), std::string::npos) << name;
  EXPECT_TRUE(
      std::any_of(after.begin(), after.end(), [](const auto& n) { return n.starts_with("x.orphaned-"); }));

  EXPECT_EQ(store.sweep_orphaned_account_dirs(), 0u);
  EXPECT_EQ(names("claude-code"), after);
}

TEST_F(AccountSweep, LinksAndFilesAreRefusedAndLeftInPlace) {
  register_account("codex", "known");
  fs::create_directories(account("codex", "real"));
  fs::create_directory_symlink(account("codex", "real"), account("codex", "link"));
  write_file(account("codex", "file"), "x");
  // A marker that is a link does not prove ownership either.
  fs::path linked_marker = account("codex", "marker-link");
  fs::create_directories(linked_marker);
  write_file(root_ / "elsewhere.json",
             R"({"account_id":"marker-link","agent_id":"codex","created_at":"2020-01-01T00:00:00Z"})");
  fs::create_symlink(root_ / "elsewhere.json", linked_marker / ".tavrin-account.json");

  log::ScopedCapture capture;
  auto swept = store.sweep_orphaned_account_dirs();
  ASSERT_TRUE(swept);
  EXPECT_TRUE(capture.contains(log::Level::Warn,
                               "refused unsafe orphan entry for " + account("codex", "link").string()));
  EXPECT_TRUE(capture.contains(log::Level::Warn,
                               "refused unsafe orphan entry for " + account("codex", "file").string()));
  EXPECT_TRUE(fs::is_symlink(account("codex", "link")));
  EXPECT_TRUE(fs::is_regular_file(account("codex", "file")));
  EXPECT_FALSE(fs::exists(account("codex", "marker-link")));  // renamed aside, not deleted
}

TEST_F(AccountSweep, DamagedRegistryTouchesNothing) {
  for (std::string text :
       {"accounts: [oops\n", "", "# only a comment\n", "accounts:\n  - id: a\n    agent_id: codex\n"}) {
    write_file(root_ / "harness-accounts.yaml", text);
    fs::create_directories(account("codex", "x"));
    pending("codex", "old", std::chrono::hours(2));
    log::ScopedCapture capture;
    run_orphaned_account_sweep(store);
    EXPECT_TRUE(capture.contains(
        log::Level::Warn, "orphaned pending account sweep failed: parse account registry for orphan sweep: "))
        << text;
    EXPECT_EQ(names("codex"), (std::vector<std::string>{"old", "x"})) << text;
  }
}

TEST_F(AccountSweep, MissingOrEmptyRegistryNeverDeletesAnAccount) {
  for (std::string registry :
       {std::string(), std::string("---\n"), std::string("schema_version: 1\naccounts: []\n")}) {
    TempDir fresh;
    HarnessAccountStore other(fresh / "harness-accounts.yaml", fresh / "harness-accounts",
                              store.managed_agents());
    if (!registry.empty()) write_file(fresh / "harness-accounts.yaml", registry);
    fs::path folder = fresh / "harness-accounts" / "codex" / "signed-in";
    fs::create_directories(folder);
    write_file(folder / "auth.json", "{}");
    ASSERT_TRUE(
        engine::harnesses::write_account_marker(folder, {"signed-in", "codex", ago(std::chrono::hours(5))}));

    ASSERT_EQ(other.sweep_orphaned_account_dirs(), 1u) << registry;
    std::vector<fs::path> left;
    for (const auto& e : fs::directory_iterator(fresh / "harness-accounts" / "codex"))
      left.push_back(e.path());
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(left[0].filename().string().starts_with("signed-in.orphaned-"));
    EXPECT_EQ(read_file(left[0] / "auth.json"), "{}");
  }
}

TEST_F(AccountSweep, SymlinkedAccountRootIsRefusedWhole) {
  TempDir real;
  fs::create_directories(real / "codex" / "x");
  fs::create_directory_symlink(real.path(), root_ / "harness-accounts");
  auto swept = store.sweep_orphaned_account_dirs();
  ASSERT_FALSE(swept);
  EXPECT_EQ(swept.error(), "refusing to sweep an unsafe account root");
  EXPECT_TRUE(fs::exists(real / "codex" / "x"));
}

TEST(HarnessAccountStore, CheckedRemovalRefusesWhatItCannotProve) {
  TempDir dir;
  HarnessAccountStore store(dir / "harness-accounts.yaml", dir / "harness-accounts",
                            engine::harnesses::managed_account_agents(adapters::HarnessRegistry()));
  EXPECT_TRUE(store.remove_account_dir_checked("codex", "missing"));

  fs::create_directories(dir / "harness-accounts" / "codex" / "nomarker");
  EXPECT_EQ(store.remove_account_dir_checked("codex", "nomarker").error(),
            "refusing to remove an account directory without a matching ownership marker");

  fs::create_directories(dir / "harness-accounts" / "codex" / "target");
  ASSERT_TRUE(engine::harnesses::write_account_marker(dir / "harness-accounts" / "codex" / "target",
                                                      {"target", "codex", "2020-01-01T00:00:00Z"}));
  fs::create_directory_symlink(dir / "harness-accounts" / "codex" / "target",
                               dir / "harness-accounts" / "codex" / "ln");
  EXPECT_EQ(store.remove_account_dir_checked("codex", "ln").error(),
            "refusing to remove a symlinked account directory");
  fs::create_directories(dir / "harness-accounts" / "codex" / "theirs");
  ASSERT_TRUE(engine::harnesses::write_account_marker(dir / "harness-accounts" / "codex" / "theirs",
                                                      {"theirs", "claude-code", "2020-01-01T00:00:00Z"}));
  EXPECT_EQ(store.remove_account_dir_checked("codex", "theirs").error(),
            "refusing to remove an account directory without a matching ownership marker");
  EXPECT_TRUE(store.remove_account_dir_checked("codex", "target"));
  EXPECT_FALSE(fs::exists(dir / "harness-accounts" / "codex" / "target"));
}

TEST(HarnessAccountStore, AccountIdRules) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "invalid account id: empty"},
      {std::string(65, 'a'), "invalid account id: longer than 64 bytes"},
      {"..", "invalid account id: relative path component"},
      {"system", "invalid account id: reserved system id"},
      {"a/b\\c", "invalid account id: contains forward slash"},
      {"a\\b", "invalid account id: contains backslash"},
      {std::string("a\0b", 3), "invalid account id: contains NUL"},
      {"a_b", "invalid account id: contains unsupported characters"},
      {"caf\xc3\xa9", "invalid account id: contains unsupported characters"},
  };
  for (const auto& [id, text] : cases)
    EXPECT_EQ(engine::harnesses::validate_account_id(id).error(), text) << id;
  EXPECT_TRUE(engine::harnesses::validate_account_id(std::string(64, 'a')));
  EXPECT_TRUE(engine::harnesses::validate_account_id("System"));
  EXPECT_TRUE(engine::harnesses::is_valid_account_id("system"));
}

TEST(RetiredFolders, AssistantTeamsFolderIsRemovedOnce) {
  log_info_and_above();
  TempDir root;
  write_file(root / "assistant-teams" / "team" / "a.yaml", "x");
  log::ScopedCapture capture;
  remove_retired_assistant_teams_dir(root.path());
  EXPECT_FALSE(fs::exists(root / "assistant-teams"));
  EXPECT_TRUE(capture.contains(log::Level::Info, "Removed the retired assistant-teams directory under"));
  log::ScopedCapture second;
  remove_retired_assistant_teams_dir(root.path());
  EXPECT_TRUE(second.lines().empty());
}

TEST(RetiredFolders, ForgetTenantFilesGoesOnAfterAFailure) {
  TempDir root;
  {
    log::ScopedCapture capture;
    forget_tenant_files(root.path());
    EXPECT_TRUE(capture.lines().empty());
  }
  write_file(root / "org-constitution.md" / "inside", "x");  // a folder: cannot be removed as a file
  write_file(root / "org-permissions.yaml", "x");
  log::ScopedCapture capture;
  forget_tenant_files(root.path());
  EXPECT_TRUE(capture.contains(log::Level::Warn, "forget_tenant_files: failed to remove"));
  EXPECT_FALSE(fs::exists(root / "org-permissions.yaml"));
}

// ---- installed-harness reconcile ----

engine::harnesses::InstalledHarness row(
    std::string id, std::string color,
    engine::harnesses::InstallState state = engine::harnesses::InstallState::Ready) {
  engine::harnesses::InstalledHarness h;
  h.id = std::move(id);
  h.display_name = h.id + " agent";
  h.abbreviation = "AG";
  h.color = std::move(color);
  h.registry_version = "1.0.0";
  h.runner = engine::harnesses::NpxRunner{"@acme/agent", {}, {{"A", "1"}, {"B", "2"}}};
  h.resolved_cli_binary = "/usr/bin/npx";
  h.resolved_cli_args = {"@acme/agent"};
  h.added_at = "2024-01-01T00:00:00Z";
  h.install_state = state;
  return h;
}

adapters::AgentsFile agents_with(std::vector<std::string> ids) {
  adapters::AgentsFile file;
  for (auto& id : ids) {
    adapters::AgentConfig agent;
    agent.id = id;
    agent.name = id;
    agent.provider = "acp";
    agent.color = "#000000";
    file.agents.push_back(agent);
  }
  return file;
}

std::vector<std::string> agent_ids(const fs::path& path) {
  std::vector<std::string> ids;
  auto file = adapters::load_agents_file(path, adapters::HarnessRegistry());
  for (const auto& a : file->agents) ids.push_back(a.id);
  return ids;
}

TEST(InstalledHarnessReconcile, RepaintsRegistersAndBringsAgentRowsInLine) {
  log_info_and_above();
  TempDir root;
  const auto path = engine::harnesses::installed_harnesses_path(root.path());
  engine::harnesses::InstalledHarnessFile file;
  file.harnesses = {row("claude-acp", "#000000"), row("gemini", "#123456"), row("mine", "#abcdef"),
                    row("broken", "#abcdef", engine::harnesses::InstallState::Failed)};
  ASSERT_TRUE(engine::harnesses::save_installed_harnesses(path, file));
  const auto agents = root / "agents.yaml";
  ASSERT_TRUE(
      adapters::save_agents_file(agents, agents_with({"claude-code", "broken", "uninstalled", "mine"})));

  adapters::HarnessRegistry registry;
  ASSERT_TRUE(
      registry.register_dynamic(engine::harnesses::dynamic_harness_descriptor(row("uninstalled", "#1"))));
  log::ScopedCapture capture;
  ASSERT_TRUE(engine::harnesses::reconcile_installed_harnesses(root.path(), agents, registry));

  auto reloaded = engine::harnesses::load_installed_harnesses(path);
  ASSERT_TRUE(reloaded);
  EXPECT_EQ(reloaded->harnesses[0].color, "#d97757");
  EXPECT_EQ(reloaded->harnesses[1].color, "#4285f4");
  EXPECT_EQ(engine::harnesses::runner_env(reloaded->harnesses[0].runner),
            (std::vector<engine::harnesses::EnvPair>{{"A", "1"}, {"B", "2"}}));
  EXPECT_TRUE(capture.contains(log::Level::Info, "repainting harness claude-acp color #000000 -> #d97757"));
  EXPECT_TRUE(capture.contains(log::Level::Warn, "installed-harness gemini collides with a built-in id"));
  EXPECT_TRUE(capture.contains(log::Level::Info, "dropping dynamic agent row uninstalled"));
  EXPECT_TRUE(capture.contains(log::Level::Info, "dropping orphan agent row broken"));
  EXPECT_TRUE(registry.is_dynamic("claude-acp"));
  EXPECT_TRUE(registry.is_dynamic("mine"));
  EXPECT_FALSE(registry.is_dynamic("broken"));
  EXPECT_TRUE(registry.is_builtin("gemini"));

  auto ids = agent_ids(agents);
  EXPECT_EQ(ids, (std::vector<std::string>{"claude-code", "mine", "codex", "gemini", "claude-acp"}));

  // A second start finds nothing to repaint or repair.
  const auto text_before = read_file(path);
  const auto agents_before = read_file(agents);
  log::ScopedCapture again;
  ASSERT_TRUE(engine::harnesses::reconcile_installed_harnesses(root.path(), agents, registry));
  EXPECT_EQ(read_file(path), text_before);
  EXPECT_EQ(read_file(agents), agents_before);
  EXPECT_FALSE(again.contains(log::Level::Info, "repainting"));
}

TEST(InstalledHarnessReconcile, LockHeldElsewhereRegistersButRepairsNothing) {
  TempDir root;
  const auto path = engine::harnesses::installed_harnesses_path(root.path());
  engine::harnesses::InstalledHarnessFile file;
  file.harnesses = {row("claude-acp", "#000000")};
  ASSERT_TRUE(engine::harnesses::save_installed_harnesses(path, file));
  const auto agents = root / "agents.yaml";
  ASSERT_TRUE(adapters::save_agents_file(agents, agents_with({"orphan"})));
  const auto agents_text = read_file(agents);
  const auto file_text = read_file(path);

  auto other = core::FileLock::acquire(root / "installed-harnesses.lock");
  ASSERT_TRUE(other);
  adapters::HarnessRegistry registry;
  log::ScopedCapture capture;
  ASSERT_TRUE(engine::harnesses::reconcile_installed_harnesses(root.path(), agents, registry));
  EXPECT_TRUE(capture.contains(log::Level::Warn,
                               "installed-harness lock is held; registering the unlocked snapshot"));
  EXPECT_TRUE(registry.is_dynamic("claude-acp"));
  EXPECT_EQ(read_file(agents), agents_text);
  EXPECT_EQ(read_file(path), file_text);
}

TEST(InstalledHarnessReconcile, FailuresAreLoggedWithTextAndCode) {
  TempDir root;
  write_file(engine::harnesses::installed_harnesses_path(root.path()), "schema_version: 3\nharnesses: []\n");
  adapters::HarnessRegistry registry;
  log::ScopedCapture capture;
  auto result = engine::harnesses::reconcile_installed_harnesses(root.path(), root / "agents.yaml", registry);
  ASSERT_FALSE(result);
  EXPECT_TRUE(capture.contains(log::Level::Warn,
                               "installed-harness reconciliation failed at boot: "
                               "installed-harnesses.yaml schema_version 3 not supported (max 2)"));
  EXPECT_TRUE(capture.contains(log::Level::Error,
                               "installed-harness reconciliation failed at boot (future_schema_version)"));
}

TEST(InstalledHarnessReconcile, EmptyDataRootRegistersNothingAndWritesNoAgentsFile) {
  TempDir root;
  adapters::HarnessRegistry registry;
  log::ScopedCapture capture;
  ASSERT_TRUE(engine::harnesses::reconcile_installed_harnesses(root.path(), root / "agents.yaml", registry));
  EXPECT_EQ(registry.snapshot().size(), 3u);
  EXPECT_FALSE(fs::exists(root / "agents.yaml"));
  EXPECT_TRUE(fs::exists(root / "installed-harnesses.lock"));
  EXPECT_EQ(fs::status(root / "installed-harnesses.lock").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

}  // namespace
}  // namespace tavrin::engine::data_root
