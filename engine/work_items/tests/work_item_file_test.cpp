#include "engine/work_items/work_item_file.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/core.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/testing/work_item_fixture.hpp"

namespace tavrin::engine::work_items {
namespace {

using testing::at;
using ::testing::HasSubstr;
using testing::kProject;
using testing::sample_item;
using ::testing::StartsWith;
using testing::uuid;

constexpr std::string_view kId = "11111111-2222-4333-8444-555555555555";
constexpr std::string_view kOtherId = "99999999-2222-4333-8444-555555555555";

// A minimal valid file, with `extra` lines appended at the top level.
std::string minimal_file(std::string_view extra = "", std::string_view id = kId) {
  std::string text = "schema_version: 2\nid: " + std::string(id) +
                     "\nname: Fix it\nstatus: ready\nproject_id: " + std::string(kProject) +
                     "\ncreated_at: 2024-05-06T07:08:09Z\n"
                     "file_changes:\n  files_changed: 1\n  additions: 2\n  deletions: 3\n"
                     "kind:\n  type: interactive\n  agent_id: codex\n";
  text += extra;
  return text;
}

core::WorkItemFull every_member_set() {
  core::WorkItemFull item = sample_item(kId);
  item.client_operation_id = uuid("33333333-2222-4333-8444-555555555555");
  item.client_operation_fingerprint = "fp";
  item.client_operation_completed = true;
  item.client_operation_terminal_error = "gave up";
  item.branch = "feature/x";
  item.linked_task =
      core::LinkedTaskRef{"linear", "inst", "T-1", "ENG-1", "Title: with colon", "https://x", "board"};
  item.base_commit_sha = "0123456789abcdef";
  item.base_untracked_files = std::vector<std::string>{"a.txt", "dir/b yes.txt"};
  item.working_directory = "/tmp/work tree";
  item.current_task = "multi\nline\ntask";
  item.started_at = at("2024-05-06T07:08:10.5Z");
  item.completed_at = at("2024-05-06T07:08:11.123456Z");
  item.last_active_at = at("2024-05-06T07:08:12.123456789Z");
  item.archived = true;
  item.archived_at = at("2024-05-07T00:00:00Z");
  item.archived_reason = "parent_archived";
  item.error = "";
  item.file_changes = {4, 5, 6};
  core::AgentBinding agent{"codex", "/sessions/s.jsonl", {}};
  agent.harness_state.conversation_id = "thread-1";
  agent.harness_state.context_generation = 7;
  agent.harness_state.metadata["nested"] = nlohmann::json::parse(R"({"a":[1,"two",null,true,1.5],"b":{}})");
  agent.harness_state.metadata["number_like"] = nlohmann::json("123");
  item.kind = core::AssistantKind{agent, "44444444-2222-4333-8444-555555555555", "Helper", "cron"};
  item.permission_mode = "plan";
  item.collaboration_mode = "pair";
  item.current_model = "opus";
  item.harness_account_id = "acct";
  item.reasoning_effort = "high";
  item.triggering_user_id = "u1";
  item.triggering_user_name = "yes";
  item.forked_from = uuid("55555555-2222-4333-8444-555555555555");
  item.subagent_of = uuid("66666666-2222-4333-8444-555555555555");
  item.name_source = core::NameSource::Agent;
  return item;
}

class WorkItemFileTest : public testing::WorkItemFolderTest {};

TEST_F(WorkItemFileTest, EveryMemberSurvivesAWriteAndARead) {
  std::vector<core::WorkItemFull> items = {every_member_set(), sample_item(kId)};
  core::WorkItemFull automated = sample_item(kId);
  automated.kind = core::AutomatedKind{uuid(kOtherId), "nightly", 2, 5};
  items.push_back(automated);
  core::WorkItemFull interview = sample_item(kId);
  interview.kind = core::SpecInterviewKind{
      core::AgentBinding{"gemini", std::nullopt, {}}, "specs", "slug", "prd", "m", "1.0"};
  items.push_back(interview);

  for (const auto& item : items) {
    ASSERT_TRUE(write_work_item_file(folder_, item));
    auto back = read_work_item_file(folder_ / (std::string(kId) + ".yaml"));
    ASSERT_TRUE(back) << back.error().display();
    EXPECT_EQ(*back, item) << *core::read_file(folder_ / (std::string(kId) + ".yaml"));
  }
}

TEST_F(WorkItemFileTest, WritesKeysInOrderAndNeverNull) {
  ASSERT_TRUE(write_work_item_file(folder_, sample_item(kId)));
  EXPECT_EQ(*core::read_file(folder_ / (std::string(kId) + ".yaml")),
            "schema_version: 2\n"
            "id: 11111111-2222-4333-8444-555555555555\n"
            "name: Fix the build\n"
            "status: ready\n"
            "project_id: aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee\n"
            "created_at: 2024-05-06T07:08:09Z\n"
            "archived: false\n"
            "file_changes:\n"
            "  files_changed: 0\n"
            "  additions: 0\n"
            "  deletions: 0\n"
            "kind:\n"
            "  type: interactive\n"
            "  agent_id: claude-code\n"
            "  harness_state: {}\n");
}

TEST_F(WorkItemFileTest, MetadataKeepsNonFiniteNumbers) {
  core::WorkItemFull item = sample_item(kId);
  auto& metadata = item.agent()->harness_state.metadata;
  metadata["nan"] = nlohmann::json(std::numeric_limits<double>::quiet_NaN());
  metadata["inf"] = nlohmann::json(std::numeric_limits<double>::infinity());
  metadata["ninf"] = nlohmann::json(-std::numeric_limits<double>::infinity());
  ASSERT_TRUE(write_work_item_file(folder_, item));
  const auto path = folder_ / (std::string(kId) + ".yaml");
  const std::string text = *core::read_file(path);
  EXPECT_THAT(text, HasSubstr("nan: .nan"));
  EXPECT_THAT(text, HasSubstr("inf: .inf"));
  EXPECT_THAT(text, HasSubstr("ninf: -.inf"));
  auto back = read_work_item_file(path);
  ASSERT_TRUE(back) << back.error().display();
  const auto& read = back->agent()->harness_state.metadata;
  EXPECT_TRUE(std::isnan(read.at("nan")->get<double>()));
  EXPECT_EQ(read.at("inf")->get<double>(), std::numeric_limits<double>::infinity());
  EXPECT_EQ(read.at("ninf")->get<double>(), -std::numeric_limits<double>::infinity());
}

TEST_F(WorkItemFileTest, RefusesOtherSchemaVersions) {
  struct Case {
    std::string text;
    std::string found;
  };
  std::string without = minimal_file().substr(std::string("schema_version: 2\n").size());
  const Case cases[] = {
      {without, "1"},
      {"schema_version: 3\n" + without, "3"},
      {"schema_version: ~\n" + without, "1"},
      // Only the version is looked at before the refusal.
      {"schema_version: 1\nname: [1, 2]\n", "1"},
  };
  for (const auto& c : cases) {
    const auto path = put("v.yaml", c.text);
    auto read = read_work_item_file(path);
    ASSERT_FALSE(read) << c.text;
    EXPECT_EQ(read.error().kind(), core::CoreError::Kind::Configuration);
    EXPECT_EQ(read.error().payload(),
              "work item at " + path.string() + " has unsupported schema_version " + c.found +
                  " (expected 2). This launch made a clean break — clear staging data with: rm -rf "
                  "~/.tavrin/work-items/ ~/.tavrin/assistants/*/.tavrin/session.json");
  }
}

TEST_F(WorkItemFileTest, SchemaVersionThatCannotBeReadNamesThePath) {
  struct Case {
    std::string text;
    std::string reason;
  };
  const Case cases[] = {
      {"", "EOF while parsing a value"},
      {"# only a comment\n", "EOF while parsing a value"},
      {"- a\n- b\n", "invalid type: sequence, expected struct SchemaVersionProbe at line 1 column 1"},
      {"- 2\n", "invalid type: sequence, expected struct SchemaVersionProbe at line 1 column 1"},
      {"~\n", "invalid type: unit value, expected struct SchemaVersionProbe at line 1 column 1"},
      {"schema_version: two\n", "invalid type: string \"two\", expected u32 at line 1 column 17"},
      {"schema_version: -2\n", "invalid value: integer `-2`, expected u32 at line 1 column 17"},
      {"a: 1\n---\nb: 2\n", "deserializing from YAML containing more than one document is not supported"},
  };
  for (const auto& c : cases) {
    const auto path = put("bad.yaml", c.text);
    auto read = read_work_item_file(path);
    ASSERT_FALSE(read) << c.text;
    EXPECT_THAT(
        read.error().display(),
        StartsWith("Configuration error: failed to read schema_version from " + path.string() + ": "));
    EXPECT_EQ(read.error().payload(),
              "failed to read schema_version from " + path.string() + ": " + c.reason);
  }
}

TEST_F(WorkItemFileTest, RecordErrorsAreTheReaderText) {
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {"schema_version: 2\nid: x\n", "missing field `name`"},
      {minimal_file("name: again\n"), "duplicate field `name`"},
      {std::string(minimal_file()).replace(minimal_file().find("status: ready"), 13, "status: asleep"),
       "unknown variant `asleep`, expected one of `idle`, `stopped`, `ready`, `running`, `waiting`, "
       "`completed`, `failed`, `paused`, `interrupted`"},
      {std::string(minimal_file()).replace(minimal_file().find("type: interactive"), 17, "type: robot"),
       "unknown variant `robot`, expected one of `interactive`, `automated`, `spec_interview`, `scheduled`, "
       "`assistant`"},
      {std::string(minimal_file()).replace(minimal_file().find("  deletions: 3\n"), 15, ""),
       "missing field `deletions`"},
  };
  for (const auto& c : cases) {
    auto read = read_work_item_file(put("r.yaml", c.text));
    ASSERT_FALSE(read) << c.text;
    EXPECT_EQ(read.error().kind(), core::CoreError::Kind::Configuration);
    EXPECT_THAT(read.error().payload(), StartsWith(c.message)) << c.text;
  }

  // Without file_changes at all.
  std::string text = minimal_file();
  text.erase(text.find("file_changes:"),
             std::string("file_changes:\n  files_changed: 1\n  additions: 2\n  deletions: 3\n").size());
  auto read = read_work_item_file(put("r.yaml", text));
  ASSERT_FALSE(read);
  EXPECT_THAT(read.error().payload(), StartsWith("missing field `file_changes`"));
}

TEST_F(WorkItemFileTest, UuidTextIsChecked) {
  struct Case {
    std::string from;
    std::string to;
    std::string prefix;
  };
  const Case cases[] = {
      {"id: " + std::string(kId), "id: not-a-uuid", "Invalid UUID: "},
      {"project_id: " + std::string(kProject), "project_id: 12", "Invalid project UUID: "},
      {"name: Fix it", "name: Fix it\nclient_operation_id: zz", "Invalid client operation UUID: "},
      {"  type: interactive\n  agent_id: codex\n",
       "  type: automated\n  workflow_id: nope\n  workflow_name: w\n  current_step: 1\n  total_steps: 2\n",
       "Invalid workflow UUID: "},
  };
  for (const auto& c : cases) {
    std::string text = minimal_file();
    text.replace(text.find(c.from), c.from.size(), c.to);
    auto read = read_work_item_file(put("u.yaml", text));
    ASSERT_FALSE(read) << text;
    EXPECT_EQ(read.error().kind(), core::CoreError::Kind::Configuration);
    EXPECT_THAT(read.error().payload(), StartsWith(c.prefix));
    EXPECT_GT(read.error().payload().size(), c.prefix.size());
  }

  // Links to other items are only hints: bad text is dropped.
  auto read = read_work_item_file(put("u.yaml", minimal_file("forked_from: nope\nsubagent_of: 42\n")));
  ASSERT_TRUE(read) << read.error().display();
  EXPECT_FALSE(read->forked_from);
  EXPECT_FALSE(read->subagent_of);
}

TEST_F(WorkItemFileTest, LenientReadingAndCleanRewrite) {
  // Unknown keys, nulls for optional keys, `idle`, no working directory, no
  // archived flag and no harness state.
  std::string text = minimal_file(
      "branch: null\nlater_key: {deep: [1]}\ncurrent_task: ~\narchived: null\nworking_directory:\n"
      "name_source: user\n");
  text.replace(text.find("status: ready"), 13, "status: idle");
  const auto path = put(std::string(kId) + ".yaml", text);
  auto read = read_work_item_file(path);
  ASSERT_TRUE(read) << read.error().display();
  EXPECT_EQ(read->status, core::WorkItemStatus::Stopped);
  EXPECT_FALSE(read->branch);
  EXPECT_FALSE(read->current_task);
  EXPECT_FALSE(read->archived);
  EXPECT_EQ(read->working_directory, "");
  EXPECT_EQ(read->name_source, core::NameSource::User);
  EXPECT_EQ(read->file_changes, (core::FileChangeStats{1, 2, 3}));
  EXPECT_EQ(read->agent()->harness_state, core::HarnessConversationState{});

  ASSERT_TRUE(write_work_item_file(folder_, *read));
  const std::string rewritten = *core::read_file(path);
  EXPECT_THAT(rewritten, HasSubstr("status: stopped\n"));
  EXPECT_THAT(rewritten, ::testing::Not(HasSubstr("later_key")));
  EXPECT_THAT(rewritten, ::testing::Not(HasSubstr("working_directory")));
  EXPECT_THAT(rewritten, ::testing::Not(HasSubstr("null")));
  EXPECT_THAT(rewritten, ::testing::Not(HasSubstr("~")));
  EXPECT_EQ(*read_work_item_file(path), *read);
}

TEST_F(WorkItemFileTest, ScheduledReadsAsInteractiveAndIsRewrittenSo) {
  std::string text = minimal_file();
  text.replace(text.find("  type: interactive\n  agent_id: codex\n"),
               std::string("  type: interactive\n  agent_id: codex\n").size(),
               "  type: scheduled\n  agent_id: codex\n  session_path: /s.jsonl\n"
               "  harness_state:\n    context_generation: 3\n  schedule_id: s1\n  schedule_name: Nightly\n");
  const auto path = put(std::string(kId) + ".yaml", text);
  auto read = read_work_item_file(path);
  ASSERT_TRUE(read) << read.error().display();
  ASSERT_TRUE(std::holds_alternative<core::InteractiveKind>(read->kind));
  EXPECT_EQ(read->agent()->agent_id, "codex");
  EXPECT_EQ(read->session_path(), "/s.jsonl");
  EXPECT_EQ(read->context_generation(), 3u);

  ASSERT_TRUE(write_work_item_file(folder_, *read));
  const std::string rewritten = *core::read_file(path);
  EXPECT_THAT(rewritten, HasSubstr("  type: interactive\n"));
  EXPECT_THAT(rewritten, ::testing::Not(HasSubstr("schedule")));
}

TEST_F(WorkItemFileTest, ReadFailuresNameThePath) {
  const auto missing = folder_ / "gone.yaml";
  auto read = read_work_item_file(missing);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().payload(),
            "failed to read " + missing.string() + ": No such file or directory (os error 2)");

  const auto binary = put("bin.yaml", "schema_version: 2\nname: \xff\xfe\n");
  read = read_work_item_file(binary);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().payload(),
            "failed to read " + binary.string() + ": stream did not contain valid UTF-8");
}

TEST_F(WorkItemFileTest, LoadByIdGoesByFileNameOnly) {
  auto missing = load_work_item(folder_, uuid(kId));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), core::CoreError::Kind::WorkItemNotFound);
  EXPECT_EQ(missing.error().display(), "Work item not found: " + std::string(kId));

  put(std::string(kId) + ".yaml", minimal_file("", kOtherId));
  auto other = load_work_item(folder_, uuid(kId));
  ASSERT_TRUE(other) << other.error().display();
  EXPECT_EQ(other->id, uuid(kOtherId));
}

TEST_F(WorkItemFileTest, AFileThatIsThereButCannotBeReachedIsNotNotFound) {
  // Taken for absent, the item would be created anew over the stored one.
  const auto not_a_folder = put("plain-file", "not a folder");
  const auto looping = folder_ / (std::string(kId) + ".yaml");
  std::filesystem::create_symlink(looping, looping);
  struct Case {
    const char* name;
    std::filesystem::path folder;
    std::string reason;
  };
  const Case cases[] = {
      {"a file where the folder should be", not_a_folder, "Not a directory (os error 20)"},
      {"a link that loops", folder_, "Too many levels of symbolic links (os error 40)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto load = load_work_item(c.folder, uuid(kId));
    ASSERT_FALSE(load);
    EXPECT_EQ(load.error().kind(), core::CoreError::Kind::Configuration);
    EXPECT_EQ(load.error().payload(),
              "failed to read " + (c.folder / (std::string(kId) + ".yaml")).string() + ": " + c.reason);
  }
}

TEST_F(WorkItemFileTest, ScanTakesOnlyYamlFilesAndSkipsBadOnes) {
  auto missing = load_work_items_from_dir(folder_, {});
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->empty());

  put("a.yaml", minimal_file());
  for (std::string_view name : {"a.yml", ".b.yaml.123.4.tmp", "notes.txt", ".yaml", "c.YAML", "d.yaml.tmp"}) {
    put(name, minimal_file("", kOtherId));
  }
  put("broken.yaml", "schema_version: 3\n");
  std::filesystem::create_directories(folder_ / "dir.yaml");

  ::testing::internal::CaptureStderr();
  auto items = load_work_items_from_dir(folder_, {});
  const std::string warnings = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(items) << items.error().display();
  ASSERT_EQ(items->size(), 1u);
  EXPECT_EQ(items->front().id, uuid(kId));
  EXPECT_THAT(warnings,
              HasSubstr("Warning: Failed to load work item from " + (folder_ / "broken.yaml").string() +
                        ": Configuration error: work item at "));
  EXPECT_THAT(warnings, HasSubstr("Warning: Failed to load work item from " +
                                  (folder_ / "dir.yaml").string() + ": Configuration error: failed to read " +
                                  (folder_ / "dir.yaml").string() + ": Is a directory (os error 21)\n"));
}

TEST_F(WorkItemFileTest, ScanOfAFileIsAnIoError) {
  put("placeholder", "");
  auto items = load_work_items_from_dir(folder_ / "placeholder", {});
  ASSERT_FALSE(items);
  EXPECT_EQ(items.error().kind(), core::CoreError::Kind::Io);
  EXPECT_EQ(items.error().display(), "IO error: Not a directory (os error 20)");
}

TEST_F(WorkItemFileTest, EqualCreationTimesKeepFolderOrder) {
  const char* ids[] = {"00000001-2222-4333-8444-555555555555", "00000002-2222-4333-8444-555555555555",
                       "00000003-2222-4333-8444-555555555555", "00000004-2222-4333-8444-555555555555",
                       "00000005-2222-4333-8444-555555555555"};
  for (const char* id : ids) ASSERT_TRUE(write_work_item_file(folder_, sample_item(id)));
  core::WorkItemFull newest = sample_item("00000006-2222-4333-8444-555555555555", "2025-01-01T00:00:00Z");
  ASSERT_TRUE(write_work_item_file(folder_, newest));

  std::vector<core::Uuid> listing_order;
  for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
    auto id = uuid(entry.path().stem().string());
    if (id != newest.id) listing_order.push_back(id);
  }
  auto items = load_work_items_from_dir(folder_, {});
  ASSERT_TRUE(items);
  ASSERT_EQ(items->size(), 6u);
  EXPECT_EQ(items->front().id, newest.id);
  for (std::size_t i = 0; i < listing_order.size(); ++i) EXPECT_EQ((*items)[i + 1].id, listing_order[i]);
}

TEST_F(WorkItemFileTest, LargeFoldersAreReadInFolderOrderToo) {
  // Enough files that the scan spreads them over several threads.
  std::vector<std::filesystem::path> broken;
  for (int n = 0; n < 300; ++n) {
    const std::string id = fmt::format("00000000-0000-4000-8000-{:012x}", n);
    if (n % 50 == 7) {
      broken.push_back(put(id + ".yaml", "schema_version: 2\n"));
      continue;
    }
    ASSERT_TRUE(write_work_item_file(
        folder_, sample_item(id, n % 2 ? "2024-01-01T00:00:00Z" : "2024-02-01T00:00:00Z")));
  }
  std::vector<core::Uuid> expected_new, expected_old;
  std::vector<std::string> expected_warnings;
  for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
    if (std::find(broken.begin(), broken.end(), entry.path()) != broken.end()) {
      expected_warnings.push_back("Warning: Failed to load work item from " + entry.path().string() +
                                  ": Configuration error: missing field `id` at line 1 column 1");
      continue;
    }
    const std::string stem = entry.path().stem().string();
    (std::stoi(stem.substr(stem.size() - 3), nullptr, 16) % 2 ? expected_old : expected_new)
        .push_back(uuid(stem));
  }

  ::testing::internal::CaptureStderr();
  auto items = load_work_items_from_dir(folder_, {});
  const std::string warnings = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(items);
  std::vector<core::Uuid> got;
  for (const auto& item : *items) got.push_back(item.id);
  expected_new.insert(expected_new.end(), expected_old.begin(), expected_old.end());
  EXPECT_EQ(got, expected_new);
  std::string expected_text;
  for (const auto& line : expected_warnings) expected_text += line + "\n";
  EXPECT_EQ(warnings, expected_text);
}

TEST_F(WorkItemFileTest, FailedWriteIsAnIoErrorAndKeepsTheOldFile) {
  put("blocker", "x");
  auto written = write_work_item_file(folder_ / "blocker", sample_item(kId));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind(), core::CoreError::Kind::Io);

  // A folder in the way of the item's file: the rename fails, nothing else changes.
  std::filesystem::create_directories(work_item_path(folder_, uuid(kId)) / "inside");
  written = write_work_item_file(folder_, sample_item(kId));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind(), core::CoreError::Kind::Io);
  EXPECT_TRUE(std::filesystem::exists(work_item_path(folder_, uuid(kId)) / "inside"));
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder_)) ++entries;
  EXPECT_EQ(entries, 2u);  // blocker and the folder: no temporary file left behind
}

}  // namespace
}  // namespace tavrin::engine::work_items
