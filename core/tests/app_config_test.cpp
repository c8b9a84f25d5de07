#include "core/app_config.hpp"

#include <signal.h>
#include <sys/resource.h>

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "core/log.hpp"
#include "tests/support/files.hpp"
#include "tests/support/temp_dir.hpp"

namespace tavrin::core {
namespace {

class AppConfigTest : public ::testing::Test {
 protected:
  void SetUp() override { path_ = dir_ / "config.toml"; }

  void write(std::string_view text) {
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out << text;
  }
  std::string text() const { return tavrin::testing::read_file(path_); }

  tavrin::testing::TempDir temp_{"tavrin-app-config"};
  std::filesystem::path dir_ = temp_.path();
  std::filesystem::path path_;
};

constexpr std::string_view kDefaultDocument = R"(schema_version = 2

[appearance]
theme = "dark"
accent_color = "neutral"
font_size = "medium"

[work_items]
history_retention_days = 90

[execution]
max_concurrent_work_items = 5
max_concurrent_workflow_steps = 3
default_step_timeout_seconds = 1800

[editor]
editor = "vscode"
auto_open_modified = false
format_on_save = false

[notifications]
enabled = true
on_permission_request = true
on_question = true
on_workflow_failure = true
on_workflow_completion = true
sound_enabled = false

[file_security]
path_restriction = "strict"

[bash_security]
security_level = "strict"
command_allowlist = [
    "npm",
    "npx",
    "yarn",
    "pnpm",
    "git",
    "cargo",
    "rustc",
    "python",
    "pip",
    "pytest",
    "node",
    "tsc",
    "eslint",
    "prettier",
    "go",
    "make",
    "cmake",
    "docker",
    "docker-compose",
    "cat",
    "ls",
    "echo",
    "grep",
    "find",
]
command_timeout_seconds = 600

[cloud]
environment = "production"

[keep_awake]
enabled = true
only_when_sessions_running = true

[mobile_emulator]

[terminal_hooks]
enabled = true

[launch]
launch_on_login = false
open_window_on_launch = true

[auto_update]
enabled = true
window_start = "02:00"
window_end = "05:00"

[privacy]
telemetry_enabled = true

[delegation]
accept_remote_spawns = true

[computer_use]
enabled = false
approval = "ask"
always_allowed_apps = []
)";

TEST_F(AppConfigTest, FreshRecordHasEveryDefault) {
  const AppConfig c;
  EXPECT_EQ(c.schema_version, 2u);
  EXPECT_EQ(c.appearance.theme, "dark");
  EXPECT_EQ(c.work_items.history_retention_days, 90u);
  EXPECT_EQ(c.execution.max_concurrent_work_items, 5u);
  EXPECT_EQ(c.execution.max_concurrent_workflow_steps, 3u);
  EXPECT_EQ(c.execution.default_step_timeout_seconds, 1800u);
  EXPECT_EQ(c.bash_security.command_timeout_seconds, 600u);
  ASSERT_EQ(c.bash_security.command_allowlist.size(), 24u);
  EXPECT_EQ(c.bash_security.command_allowlist.front(), "npm");
  EXPECT_EQ(c.bash_security.command_allowlist.back(), "find");
  EXPECT_FALSE(c.notifications.sound_enabled);
  EXPECT_TRUE(c.notifications.enabled && c.notifications.on_permission_request &&
              c.notifications.on_question && c.notifications.on_workflow_failure &&
              c.notifications.on_workflow_completion);
  EXPECT_FALSE(c.launch.launch_on_login);
  EXPECT_TRUE(c.launch.open_window_on_launch);
  EXPECT_FALSE(c.computer_use.enabled);
  EXPECT_EQ(c.computer_use.approval, ComputerUseApproval::Ask);
  EXPECT_TRUE(c.computer_use.always_allowed_apps.empty());
  EXPECT_FALSE(c.telemetry_alias || c.last_run_version || c.context_window_overrides ||
               c.notifications.paused_until || c.editor.custom_command ||
               c.mobile_emulator.android_sdk_path || c.work_items.default_agent ||
               c.work_items.default_working_directory);
}

TEST_F(AppConfigTest, MissingFileGivesDefaultsWithoutCreatingIt) {
  auto loaded = load_app_config(path_);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, AppConfig{});
  EXPECT_FALSE(std::filesystem::exists(path_));
}

TEST_F(AppConfigTest, DefaultRecordIsWrittenInTheExactLayout) {
  ASSERT_TRUE(save_app_config(path_, AppConfig{}));
  EXPECT_EQ(text(), kDefaultDocument);
  auto loaded = load_app_config(path_);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, AppConfig{});
}

TEST_F(AppConfigTest, OptionalValuesTakeTheirPlaces) {
  AppConfig c;
  c.last_run_version = "0.9.1";
  c.mobile_emulator.android_sdk_path = "";
  c.notifications.paused_until = from_epoch_ms(1'700'000'000'120);
  c.telemetry_alias = TelemetryAliasMarker{"u-1", "h\"1"};
  c.context_window_overrides =
      std::map<std::string, std::uint64_t>{{"claude/opus", 200000}, {"plain_key", 1}};
  c.computer_use.always_allowed_apps = {"Finder"};
  c.computer_use.approval = ComputerUseApproval::AllowAll;
  ASSERT_TRUE(save_app_config(path_, c));
  const std::string t = text();
  EXPECT_TRUE(t.starts_with("schema_version = 2\nlast_run_version = \"0.9.1\"\n\n[appearance]\n")) << t;
  EXPECT_NE(t.find("[mobile_emulator]\nandroid_sdk_path = \"\"\n"), std::string::npos);
  EXPECT_NE(t.find("paused_until = \"2023-11-14T22:13:20.120Z\"\n"), std::string::npos) << t;
  EXPECT_NE(t.find("approval = \"allow_all\"\nalways_allowed_apps = [\"Finder\"]\n"), std::string::npos);
  EXPECT_TRUE(
      t.ends_with("\n[telemetry_alias]\nuser_id = \"u-1\"\nmachine_hash = \"h\\\"1\"\n\n"
                  "[context_window_overrides]\n\"claude/opus\" = 200000\nplain_key = 1\n"))
      << t;
  auto loaded = load_app_config(path_);
  ASSERT_TRUE(loaded) << loaded.error().display();
  EXPECT_EQ(*loaded, c);

  c.context_window_overrides = std::map<std::string, std::uint64_t>{};
  c.telemetry_alias.reset();
  ASSERT_TRUE(save_app_config(path_, c));
  EXPECT_TRUE(text().ends_with("always_allowed_apps = [\"Finder\"]\n\n[context_window_overrides]\n"));
  loaded = load_app_config(path_);
  ASSERT_TRUE(loaded->context_window_overrides);
  EXPECT_TRUE(loaded->context_window_overrides->empty());
}

TEST_F(AppConfigTest, UnrepresentableValueFailsAndWritesNothing) {
  AppConfig c;
  c.context_window_overrides = std::map<std::string, std::uint64_t>{{"big", 9'223'372'036'854'775'808ull}};
  auto saved = save_app_config(path_, c);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().kind(), CoreError::Kind::Toml);
  EXPECT_FALSE(std::filesystem::exists(path_));
}

TEST_F(AppConfigTest, OldSchemasAreMigratedAndRewritten) {
  struct Case {
    std::string file;
    std::string theme;
    bool rewritten;
  };
  const std::vector<Case> cases = {
      {"", "slate", true},
      {"schema_version = 1\n[appearance]\ntheme = \"graphite\"\n", "dark", true},
      {"schema_version = 0\n[appearance]\ntheme = \"Dark\"\n", "Dark", true},
      {"schema_version = 2\n[appearance]\ntheme = \"graphite\"\n", "graphite", false},
      {"schema_version = 7\n[appearance]\ntheme = \"dark\"\n", "dark", false},
  };
  for (const auto& c : cases) {
    write(c.file);
    auto loaded = load_app_config(path_);
    ASSERT_TRUE(loaded) << c.file << ": " << loaded.error().display();
    EXPECT_EQ(loaded->appearance.theme, c.theme) << c.file;
    if (c.rewritten) {
      EXPECT_EQ(loaded->schema_version, 2u);
      EXPECT_TRUE(text().starts_with("schema_version = 2\n")) << c.file;
      EXPECT_NE(text().find("theme = \"" + c.theme + "\""), std::string::npos);
    } else {
      EXPECT_EQ(text(), c.file);
    }
  }
  write("schema_version = 7\n");
  EXPECT_EQ(load_app_config(path_)->schema_version, 7u);
}

TEST_F(AppConfigTest, ReadingNeverWritesAndMigratesInMemoryOnly) {
  // A reader beside the engine that owns the file must leave the user's text.
  const std::string cases[] = {
      "# my own note\n[appearance]\ntheme = \"dark\"\n",
      "schema_version = 0\n[appearance]\ntheme = \"graphite\"\n",
  };
  for (const auto& file : cases) {
    write(file);
    auto read = read_app_config(path_);
    ASSERT_TRUE(read) << read.error().display();
    EXPECT_EQ(read->schema_version, 2u);
    EXPECT_EQ(read->appearance.theme, file.find("graphite") == std::string::npos ? "slate" : "dark");
    EXPECT_EQ(text(), file);
  }
  std::filesystem::remove(path_);
  ASSERT_TRUE(read_app_config(path_));
  EXPECT_FALSE(std::filesystem::exists(path_));
}

TEST_F(AppConfigTest, FailedMigrationSaveStillGivesTheMigratedRecord) {
  write("[appearance]\ntheme = \"graphite\"\n");
  // Writes beyond 64 bytes fail, also for root.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction old_action {};
  ::sigaction(SIGXFSZ, &ignore, &old_action);
  rlimit old_limit{};
  ::getrlimit(RLIMIT_FSIZE, &old_limit);
  rlimit small = old_limit;
  small.rlim_cur = 64;
  ::setrlimit(RLIMIT_FSIZE, &small);
  log::ScopedCapture capture;
  auto loaded = load_app_config(path_);
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  ::sigaction(SIGXFSZ, &old_action, nullptr);

  ASSERT_TRUE(loaded) << loaded.error().display();
  EXPECT_EQ(loaded->appearance.theme, "dark");
  EXPECT_EQ(loaded->schema_version, 2u);
  EXPECT_TRUE(capture.contains(log::Level::Warn, "Failed to save migrated settings"));
  EXPECT_EQ(text(), "[appearance]\ntheme = \"graphite\"\n");
}

TEST_F(AppConfigTest, SectionsMergeKeyByKeyAndIgnoreUnknownKeys) {
  write(
      "schema_version = 2\n[appearance]\nfont_size = \"large\"\nsparkle = true\n[bash_security]\n"
      "command_allowlist = []\n[mystery]\nx = 1\n[computer_use]\napproval = \" allow_all \"\n");
  auto loaded = load_app_config(path_);
  ASSERT_TRUE(loaded) << loaded.error().display();
  EXPECT_EQ(loaded->appearance.theme, "dark");
  EXPECT_EQ(loaded->appearance.accent_color, "neutral");
  EXPECT_EQ(loaded->appearance.font_size, "large");
  EXPECT_TRUE(loaded->bash_security.command_allowlist.empty());
  EXPECT_EQ(loaded->bash_security.command_timeout_seconds, 600u);
  EXPECT_EQ(loaded->computer_use.approval, ComputerUseApproval::AllowAll);
  ASSERT_TRUE(save_app_config(path_, *loaded));
  EXPECT_EQ(text().find("sparkle"), std::string::npos);
  EXPECT_EQ(text().find("mystery"), std::string::npos);

  write("schema_version = 2\nappearance = [\"light\"]\n");
  loaded = load_app_config(path_);
  ASSERT_TRUE(loaded) << loaded.error().display();
  EXPECT_EQ(loaded->appearance.theme, "light");
  EXPECT_EQ(loaded->appearance.accent_color, "neutral");
}

TEST_F(AppConfigTest, ApprovalReadingIsLenient) {
  const std::vector<std::pair<std::string, ComputerUseApproval>> cases = {
      {"\" allow_all \"", ComputerUseApproval::AllowAll},
      {"\"ALLOW_ALL\"", ComputerUseApproval::Ask},
      {"true", ComputerUseApproval::Ask},
      {"\"ask\"", ComputerUseApproval::Ask},
      {"[1, 2]", ComputerUseApproval::Ask},
      {"{ a = 1 }", ComputerUseApproval::Ask},
  };
  for (const auto& [value, expected] : cases) {
    write("schema_version = 2\n[computer_use]\napproval = " + value + "\n");
    auto loaded = load_app_config(path_);
    ASSERT_TRUE(loaded) << value;
    EXPECT_EQ(loaded->computer_use.approval, expected) << value;
  }
}

TEST_F(AppConfigTest, BadValuesFailWithTomlErrorsAndLeaveTheFile) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"[execution]\nmax_concurrent_work_items = -1\n", "invalid value: integer `-1`, expected u32"},
      {"[execution]\nmax_concurrent_work_items = 4294967296\n", "expected u32"},
      {"[keep_awake]\nenabled = \"true\"\n", "invalid type: string \"true\", expected a boolean"},
      {"[privacy]\ntelemetry_enabled = \"true\"\n", "expected a boolean"},
      {"appearance = 5\n", "expected struct AppearanceConfig"},
      {"[telemetry_alias]\nuser_id = \"u\"\n", "missing field `machine_hash`"},
      {"[notifications]\npaused_until = 2024-01-01T00:00:00Z\n", "invalid type"},
      {"[notifications]\npaused_until = \"tomorrow\"\n", ""},
      {"[cloud]\nenvironment = \"a\"\nenvironment = \"b\"\n", ""},
      {"schema_version = \n", ""},
  };
  for (const auto& [body, needle] : cases) {
    const std::string file = "schema_version = 2\n" + body;
    write(body.starts_with("schema_version") ? body : file);
    const std::string before = text();
    auto loaded = load_app_config(path_);
    ASSERT_FALSE(loaded) << body;
    EXPECT_EQ(loaded.error().kind(), CoreError::Kind::Toml) << body;
    EXPECT_TRUE(loaded.error().display().starts_with("TOML parsing error: ")) << loaded.error().display();
    EXPECT_NE(loaded.error().display().find(needle), std::string::npos) << loaded.error().display();
    EXPECT_EQ(text(), before);
  }
}

TEST_F(AppConfigTest, PausedUntilIsReadAsUtc) {
  write("schema_version = 2\n[notifications]\npaused_until = \"2024-05-01T12:00:00+02:00\"\n");
  auto loaded = load_app_config(path_);
  ASSERT_TRUE(loaded) << loaded.error().display();
  ASSERT_TRUE(loaded->notifications.paused_until);
  EXPECT_EQ(format_rfc3339_z(*loaded->notifications.paused_until), "2024-05-01T10:00:00Z");
}

TEST_F(AppConfigTest, UnreadableFilesAreIoErrors) {
  write("schema_version = 2\ntheme = \"\xff\"\n");
  auto invalid = load_app_config(path_);
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().kind(), CoreError::Kind::Io);
  EXPECT_TRUE(invalid.error().display().starts_with("IO error: "));
  std::filesystem::remove(path_);
  std::filesystem::create_directory(path_);
  auto directory = load_app_config(path_);
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error().kind(), CoreError::Kind::Io);
}

TEST_F(AppConfigTest, ConcurrentUpdatesOfThisProcessAllLand) {
  std::vector<std::thread> writers;
  for (int i = 0; i < 8; ++i) {
    writers.emplace_back([this, i] {
      auto updated = update_app_config(path_, [i](AppConfig& c) {
        c.computer_use.always_allowed_apps.push_back("app" + std::to_string(i));
      });
      EXPECT_TRUE(updated);
    });
  }
  for (auto& t : writers) t.join();
  auto loaded = load_app_config(path_);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->computer_use.always_allowed_apps.size(), 8u);
}

}  // namespace
}  // namespace tavrin::core
