#include "engine/work_items/work_item_listing.hpp"

#include <gtest/gtest.h>

#include "engine/sessions/process_manager.hpp"
#include "engine/testing/context_fixture.hpp"

namespace tavrin::engine::work_items {
namespace {

namespace fs = std::filesystem;
using tavrin::testing::TestRepo;
using tavrin::testing::write_file;

class WorkItemListing : public testing::ContextTest {
 protected:
  void SetUp() override { build(); }

  core::WorkItemFull stored(std::string name, std::chrono::seconds age,
                            core::WorkItemStatus status = core::WorkItemStatus::Ready) {
    core::WorkItemFull w = item(std::move(name), "", status);
    w.created_at = base_ - age;
    EXPECT_TRUE(ctx_->work_items->save(w));
    return w;
  }

  static std::vector<std::string> names(const std::vector<core::WorkItemFull>& items) {
    std::vector<std::string> out;
    for (const auto& i : items) out.push_back(i.name);
    return out;
  }

  core::SystemTime base_ = core::now();
};

TEST_F(WorkItemListing, EmptyOrMissingFolderAnswersAnEmptyArray) {
  auto items = get_work_items(*ctx_, {});
  ASSERT_TRUE(items);
  EXPECT_EQ(work_items_json(*items), "[]");
  EXPECT_EQ(work_items_json(*get_archived_work_items(*ctx_, {})), "[]");
}

TEST_F(WorkItemListing, FiltersAndOrder) {
  stored("old", std::chrono::seconds(30));
  stored("new", std::chrono::seconds(10), core::WorkItemStatus::Running);
  stored("mid", std::chrono::seconds(20), core::WorkItemStatus::Running);
  core::WorkItemFull other = item("other project");
  other.project_id = core::Uuid::new_v4();
  other.created_at = base_;
  ASSERT_TRUE(ctx_->work_items->save(other));
  core::WorkItemFull gone = item("archived");
  gone.archived = true;
  ASSERT_TRUE(ctx_->work_items->save(gone));

  struct Case {
    WorkItemListArgs args;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {{}, {"other project", "new", "mid", "old"}},
      {{project_.to_string(), std::nullopt, std::nullopt}, {"new", "mid", "old"}},
      {{"{" + project_.to_string() + "}", std::nullopt, std::nullopt}, {"new", "mid", "old"}},
      {{"not-a-uuid", std::nullopt, std::nullopt}, {"other project", "new", "mid", "old"}},
      {{std::nullopt, std::nullopt, "Running"}, {"new", "mid"}},
      {{std::nullopt, std::nullopt, "active"}, {"other project", "new", "mid", "old"}},
      {{std::nullopt, "interactive", std::nullopt}, {"other project", "new", "mid", "old"}},
      {{std::nullopt, "Interactive", std::nullopt}, {}},
  };
  for (const auto& c : cases) {
    auto items = get_work_items(*ctx_, c.args);
    ASSERT_TRUE(items);
    EXPECT_EQ(names(*items), c.expected)
        << c.args.project_id.value_or("-") << " " << c.args.status.value_or("-");
  }
}

TEST_F(WorkItemListing, HiddenItemsAreListedByNeitherCommand) {
  auto visible = stored("visible", std::chrono::seconds(1));
  auto hidden = stored("legacy", std::chrono::seconds(2));
  auto hidden_archived = item("legacy archived");
  hidden_archived.archived = true;
  ASSERT_TRUE(ctx_->work_items->save(hidden_archived));
  ctx_->replace_hidden_work_item_ids({hidden.id, hidden_archived.id});
  EXPECT_EQ(names(*get_work_items(*ctx_, {})), std::vector<std::string>{"visible"});
  EXPECT_TRUE(get_archived_work_items(*ctx_, {})->empty());
}

TEST_F(WorkItemListing, ArchivedMostRecentFirstThoseWithoutTimeLast) {
  auto make = [&](std::string name, std::optional<std::chrono::seconds> archived_ago,
                  std::chrono::seconds created_ago) {
    core::WorkItemFull w = item(std::move(name));
    w.archived = true;
    w.created_at = base_ - created_ago;
    if (archived_ago) w.archived_at = base_ - *archived_ago;
    ASSERT_TRUE(ctx_->work_items->save(w));
  };
  make("no time, newer", std::nullopt, std::chrono::seconds(1));
  make("archived long ago", std::chrono::seconds(100), std::chrono::seconds(2));
  make("archived just now", std::chrono::seconds(5), std::chrono::seconds(3));
  make("no time, older", std::nullopt, std::chrono::seconds(4));
  stored("active", std::chrono::seconds(0));
  EXPECT_EQ(names(*get_archived_work_items(*ctx_, {})),
            (std::vector<std::string>{"archived just now", "archived long ago", "no time, newer",
                                      "no time, older"}));
}

TEST_F(WorkItemListing, UnreadableFolderIsAnIoError) {
  fs::remove_all(paths_.work_items);
  write_file(paths_.work_items, "not a folder");
  auto items = get_work_items(*ctx_, {});
  ASSERT_FALSE(items);
  EXPECT_EQ(items.error().kind(), core::CoreError::Kind::Io);
}

// ---- derived fields ----

TEST_F(WorkItemListing, DerivedFieldsFromProjectGitAndSessionLog) {
  TestRepo repo = TestRepo::with_commit();
  repo.git({"checkout", "-q", "-b", "feature/x"});
  TestRepo detached = TestRepo::with_commit();
  detached.git({"checkout", "-q", "--detach"});
  tavrin::testing::TempDir plain;

  // A project whose record gives the working directory.
  write_file(paths_.projects / (project_.to_string() + ".yaml"),
             "schema_version: 1\nid: " + project_.to_string() +
                 "\nname: p\nrepo_path: " + repo.work().string() + "\ncreated_at: 2024-01-01T00:00:00Z\n");

  core::WorkItemFull from_project = item("from project");
  core::WorkItemFull on_detached = item("detached", detached.work().string());
  core::WorkItemFull not_repo = item("not a repo", plain.path().string());
  core::WorkItemFull pinned = item("pinned", repo.work().string());
  pinned.branch = "main";
  core::WorkItemFull lost = item("lost project");
  lost.project_id = core::Uuid::new_v4();

  // The newest user prompt among the last 20 lines wins; other rows are passed over.
  const auto log = paths_.root / "sessions" / "a.jsonl";
  std::string lines = R"({"type":"user","content":{"text":"older prompt"}})"
                      "\n";
  lines += R"({"type":"user","content":{"text":")" + std::string(121, 'x') + "\"}}\n";
  lines += R"({"type":"user","content":"plain string"})"
           "\n";
  lines += R"({"type":"user","content":{"text":7}})"
           "\n";
  lines += R"({"type":"assistant","content":{"text":"answer"}})"
           "\n";
  write_file(log, lines);
  std::get<core::InteractiveKind>(from_project.kind).agent.session_path = log.string();

  int age = 0;
  for (auto* w : {&from_project, &on_detached, &not_repo, &pinned, &lost}) {
    w->created_at = base_ - std::chrono::seconds(++age);
    ASSERT_TRUE(ctx_->work_items->save(*w));
  }
  auto items = get_work_items(*ctx_, {});
  ASSERT_TRUE(items);
  ASSERT_EQ(items->size(), 5u);
  const auto& [p, d, n, pin, l] = std::tie((*items)[0], (*items)[1], (*items)[2], (*items)[3], (*items)[4]);
  EXPECT_EQ(p.working_directory, repo.work().string());
  EXPECT_EQ(p.branch, "feature/x");
  EXPECT_EQ(p.current_task, std::string(117, 'x') + "...");
  EXPECT_EQ(d.branch, "HEAD");
  EXPECT_FALSE(n.branch);
  EXPECT_EQ(pin.branch, "main");
  EXPECT_TRUE(l.working_directory.empty());
  EXPECT_FALSE(l.branch);

  // Nothing of it reaches the disk.
  auto stored_copy = ctx_->work_items->get(from_project.id);
  ASSERT_TRUE(stored_copy);
  EXPECT_TRUE(stored_copy->working_directory.empty());
  EXPECT_FALSE(stored_copy->branch);
}

TEST(CurrentTaskPreview, CutsOnCharacterBoundariesAndLooksOnlyAtTheTail) {
  tavrin::testing::TempDir dir;
  auto write_log = [&](const std::string& text, int filler_after) {
    std::string lines = R"({"type":"user","content":{"text":")" + text + "\"}}\n";
    for (int i = 0; i < filler_after; ++i)
      lines += R"({"type":"assistant","content":{"text":"x"}})"
               "\n";
    tavrin::testing::write_file(dir / "log.jsonl", lines);
    return current_task_preview(dir / "log.jsonl");
  };
  EXPECT_EQ(write_log(std::string(120, 'a'), 0), std::string(120, 'a'));
  EXPECT_EQ(write_log(std::string(121, 'a'), 0), std::string(117, 'a') + "...");
  // Bytes 117 and 118 are one two-byte character: the cut moves before it.
  EXPECT_EQ(write_log(std::string(116, 'a') + "\xc3\xa9" + std::string(10, 'b'), 0),
            std::string(116, 'a') + "...");
  EXPECT_EQ(write_log("early", 19), "early");
  EXPECT_FALSE(write_log("too early", 20));
  EXPECT_FALSE(current_task_preview(dir / "missing.jsonl"));
}

}  // namespace
}  // namespace tavrin::engine::work_items
