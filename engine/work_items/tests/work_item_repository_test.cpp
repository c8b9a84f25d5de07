#include "engine/work_items/work_item_repository.hpp"

#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/testing/work_item_fixture.hpp"
#include "engine/work_items/work_item_repository_async.hpp"
#include "tests/support/async_test.hpp"

namespace tavrin::engine::work_items {
namespace {

using namespace std::chrono_literals;
using testing::sample_item;
using testing::uuid;

constexpr std::string_view kA = "00000000-0000-4000-8000-00000000000a";
constexpr std::string_view kB = "00000000-0000-4000-8000-00000000000b";
constexpr std::string_view kOtherProject = "bbbbbbbb-bbbb-4ccc-8ddd-eeeeeeeeeeee";

class WorkItemRepositoryTest : public testing::WorkItemFolderTest {
 protected:
  void SetUp() override {
    WorkItemFolderTest::SetUp();
    repository_ = std::make_shared<WorkItemRepository>(folder_);
  }

  // True when `future` is still waiting after a short while.
  template <class T>
  static bool still_waiting(std::future<T>& future) {
    return future.wait_for(50ms) == std::future_status::timeout;
  }

  std::shared_ptr<WorkItemRepository> repository_;
};

TEST_F(WorkItemRepositoryTest, GetOfAnUnsavedItemIsNotFoundUntilSaved) {
  core::WorkItemFull item = sample_item(kA);
  auto missing = repository_->get(item.id);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), core::CoreError::Kind::WorkItemNotFound);
  EXPECT_EQ(missing.error().display(), "Work item not found: " + std::string(kA));

  ASSERT_TRUE(repository_->save(item));
  auto found = repository_->get(item.id);
  ASSERT_TRUE(found) << found.error().display();
  EXPECT_EQ(*found, item);
  EXPECT_TRUE(std::filesystem::exists(folder_ / (std::string(kA) + ".yaml")));
}

TEST_F(WorkItemRepositoryTest, ListFiltersAndPutsNewestFirst) {
  auto make = [](std::string_view id, std::string_view created, auto&& change) {
    core::WorkItemFull item = sample_item(id, created);
    change(item);
    return item;
  };
  const std::vector<core::WorkItemFull> items = {
      make("00000000-0000-4000-8000-000000000001", "2024-01-01T00:00:00Z", [](core::WorkItemFull&) {}),
      make("00000000-0000-4000-8000-000000000002", "2024-01-03T00:00:00Z",
           [](core::WorkItemFull& i) { i.archived = true; }),
      make("00000000-0000-4000-8000-000000000003", "2024-01-02T00:00:00Z",
           [](core::WorkItemFull& i) { i.project_id = uuid(kOtherProject); }),
      make("00000000-0000-4000-8000-000000000004", "2024-01-04T00:00:00Z",
           [](core::WorkItemFull& i) {
             i.kind = core::AutomatedKind{uuid(kB), "nightly", 0, 2};
           }),
      make("00000000-0000-4000-8000-000000000005", "2024-01-05T00:00:00.5Z",
           [](core::WorkItemFull& i) { i.status = core::WorkItemStatus::Running; }),
  };
  for (const auto& item : items) ASSERT_TRUE(repository_->save(item));

  struct Case {
    const char* name;
    const char* kind;  // null: any kind
    std::optional<core::Uuid> project_id;
    bool include_archived;
    std::optional<core::WorkItemStatus> status;
    std::vector<int> expected;  // last byte of the ids, in order
  };
  const core::Uuid other = uuid(kOtherProject);
  const auto running = core::WorkItemStatus::Running;
  const Case cases[] = {
      {"not archived", nullptr, {}, false, {}, {5, 4, 3, 1}},
      {"archived too", nullptr, {}, true, {}, {5, 4, 2, 3, 1}},
      {"project", nullptr, other, false, {}, {3}},
      {"automated", "automated", {}, false, {}, {4}},
      {"kind compared exactly", "Automated", {}, false, {}, {}},
      {"interactive and archived", "interactive", {}, true, {}, {5, 2, 3, 1}},
      {"status", nullptr, {}, false, running, {5}},
      {"status and project", nullptr, other, false, running, {}},
  };
  for (const auto& c : cases) {
    WorkItemFilter filter;
    if (c.kind) filter.kind = c.kind;
    filter.project_id = c.project_id;
    filter.include_archived = c.include_archived;
    filter.status = c.status;
    auto listed = repository_->list(filter);
    ASSERT_TRUE(listed) << c.name << ": " << listed.error().display();
    std::vector<int> got;
    for (const auto& item : *listed) got.push_back(item.id.bytes().back());
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

TEST_F(WorkItemRepositoryTest, ABadFileFailsItsGetButNotTheList) {
  ASSERT_TRUE(repository_->save(sample_item(kA)));
  put(std::string(kB) + ".yaml", "schema_version: 2\nid: " + std::string(kB) + "\n");

  auto bad = repository_->get(uuid(kB));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), core::CoreError::Kind::Configuration);
  EXPECT_EQ(bad.error().display(), "Configuration error: missing field `name` at line 1 column 1");

  ::testing::internal::CaptureStderr();
  auto listed = repository_->list({});
  const std::string warnings = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(listed->front().id, uuid(kA));
  EXPECT_EQ(warnings, "Warning: Failed to load work item from " +
                          (folder_ / (std::string(kB) + ".yaml")).string() +
                          ": Configuration error: missing field `name` at line 1 column 1\n");
}

TEST_F(WorkItemRepositoryTest, LockedReadChangeWritesNeverInterleave) {
  core::WorkItemFull item = sample_item(kA);
  ASSERT_TRUE(repository_->save(item));

  constexpr int kWriters = 8;
  std::vector<std::thread> writers;
  for (int i = 0; i < kWriters; ++i) {
    writers.emplace_back([&] {
      auto guard = repository_->lock_item(item.id);
      auto current = repository_->get(item.id);
      ASSERT_TRUE(current);
      current->agent()->harness_state.context_generation += 1;
      std::this_thread::sleep_for(1ms);  // widen the window a lost update would need
      ASSERT_TRUE(repository_->save(*current));
    });
  }
  for (auto& writer : writers) writer.join();
  EXPECT_EQ(repository_->get(item.id)->context_generation(), static_cast<std::uint64_t>(kWriters));
}

TEST_F(WorkItemRepositoryTest, LocksOfDifferentItemsAreIndependent) {
  auto held = repository_->lock_item(uuid(kA));
  auto other = std::async(std::launch::async, [&] { return repository_->lock_item(uuid(kB)); });
  ASSERT_EQ(other.wait_for(5s), std::future_status::ready);

  auto same = std::async(std::launch::async, [&] { return repository_->lock_item(uuid(kA)); });
  EXPECT_TRUE(still_waiting(same));
  held.unlock();
  ASSERT_EQ(same.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(same.get().owns_lock());
}

TEST_F(WorkItemRepositoryTest, DeleteRemovesTheFileAndForgetsTheLock) {
  ASSERT_TRUE(repository_->save(sample_item(kA)));
  auto held = repository_->lock_item(uuid(kA));

  ASSERT_TRUE(repository_->delete_item(uuid(kA)));
  EXPECT_FALSE(std::filesystem::exists(folder_ / (std::string(kA) + ".yaml")));
  EXPECT_EQ(repository_->get(uuid(kA)).error().kind(), core::CoreError::Kind::WorkItemNotFound);

  // A new lock entry: not held back by the guard of the forgotten one.
  auto fresh = std::async(std::launch::async, [&] { return repository_->lock_item(uuid(kA)); });
  ASSERT_EQ(fresh.wait_for(5s), std::future_status::ready);

  // A file already gone is no error, and the lock is forgotten all the same.
  auto fresh_guard = fresh.get();
  ASSERT_TRUE(repository_->delete_item(uuid(kA)));
  auto again = std::async(std::launch::async, [&] { return repository_->lock_item(uuid(kA)); });
  EXPECT_EQ(again.wait_for(5s), std::future_status::ready);
}

TEST_F(WorkItemRepositoryTest, FailedDeleteKeepsTheLock) {
  // A folder where the file should be cannot be unlinked.
  std::filesystem::create_directories(folder_ / (std::string(kA) + ".yaml") / "inside");
  auto held = repository_->lock_item(uuid(kA));

  auto deleted = repository_->delete_item(uuid(kA));
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error().kind(), core::CoreError::Kind::Io);
  EXPECT_EQ(deleted.error().display(), "IO error: Is a directory (os error 21)");

  auto waiting = std::async(std::launch::async, [&] { return repository_->lock_item(uuid(kA)); });
  EXPECT_TRUE(still_waiting(waiting));
  held.unlock();
  EXPECT_EQ(waiting.wait_for(5s), std::future_status::ready);
}

TEST_F(WorkItemRepositoryTest, AsyncFormsRunOnThePoolAndShareTheItemLock) {
  core::Runtime runtime;
  core::WorkItemFull item = sample_item(kA);
  ASSERT_TRUE(tavrin::testing::run(runtime, async_save(runtime, repository_, item)));

  auto got = tavrin::testing::run(runtime, async_get(runtime, repository_, item.id));
  ASSERT_TRUE(got) << got.error().display();
  EXPECT_EQ(*got, item);
  auto missing = tavrin::testing::run(runtime, async_get(runtime, repository_, uuid(kB)));
  EXPECT_EQ(missing.error().kind(), core::CoreError::Kind::WorkItemNotFound);
  auto listed = tavrin::testing::run(runtime, async_list(runtime, repository_, WorkItemFilter{}));
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->size(), 1u);

  // A coroutine waits for a lock a thread holds, without blocking a worker.
  auto held = repository_->lock_item(item.id);
  auto repository = repository_;
  auto waiter = tavrin::testing::start(
      runtime,
      [](std::shared_ptr<WorkItemRepository> repository, core::Uuid id) -> boost::asio::awaitable<bool> {
        auto guard = co_await async_lock_item(*repository, id);
        co_return guard.owns_lock();
      }(repository, item.id));
  EXPECT_TRUE(still_waiting(waiter));
  held.unlock();
  EXPECT_TRUE(tavrin::testing::finish(waiter));
}

TEST_F(WorkItemRepositoryTest, BlockingWorkWithoutAResultIsAJoinError) {
  core::Runtime runtime;
  auto failed = tavrin::testing::run(runtime, engine::work_items::detail::join_blocking(
                                                  runtime,
                                                  []() -> Result<core::WorkItemFull, core::CoreError> {
                                                    throw std::runtime_error("worker failed");
                                                  },
                                                  "load"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display(), "Configuration error: load join error: worker failed");
}

}  // namespace
}  // namespace tavrin::engine::work_items
