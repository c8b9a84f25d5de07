#include "core/methodology/spec_root_entry.hpp"

#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/methodology/self_write_set.hpp"

namespace tavrin::core::methodology {
namespace {

TEST(SpecRootEntry, WritesCompactObjectsAndArrays) {
  EXPECT_EQ(write_spec_root_entries_json({}), "[]");
  const std::vector<SpecRootEntry> entries = {{"/home/ada/app", "App"}, {"/srv/\"quoted\"", "Q"}};
  EXPECT_EQ(write_spec_root_entry_json(entries[0]), R"({"path":"/home/ada/app","name":"App"})");
  EXPECT_EQ(write_spec_root_entries_json(entries),
            R"([{"path":"/home/ada/app","name":"App"},{"path":"/srv/\"quoted\"","name":"Q"}])");
}

TEST(SelfWriteSet, OneMarkHidesExactlyOneEvent) {
  SelfWriteSet set;
  const std::filesystem::path spec = "/p/specs/login/spec.md";
  mark_self_write(set, spec);
  mark_self_write(set, spec);
  EXPECT_EQ(set.size(), 1u);
  EXPECT_TRUE(set.take(spec));   // first change event: dropped
  EXPECT_FALSE(set.take(spec));  // second: handled normally
  EXPECT_FALSE(set.take("/p/specs/login/plan.md"));
}

TEST(SelfWriteSet, PathsCompareByComponent) {
  SelfWriteSet set;
  mark_self_write(set, "/p/specs//login/spec.md");
  mark_self_write(set, "/p/specs/login/spec.md");
  EXPECT_EQ(set.size(), 1u);
  EXPECT_TRUE(set.contains("/p//specs/login/spec.md"));
  EXPECT_FALSE(set.contains("/p/specs/login/Spec.md"));
}

TEST(SelfWriteSet, MarksAndTakesFromSeveralThreads) {
  SelfWriteSet set;
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([&set, t] {
      for (int i = 0; i < 500; ++i) mark_self_write(set, "/p/f" + std::to_string(t * 1000 + i));
    });
  }
  for (auto& writer : writers) writer.join();
  EXPECT_EQ(set.size(), 2000u);
  std::atomic<int> taken = 0;
  std::vector<std::thread> watchers;
  for (int t = 0; t < 4; ++t) {
    watchers.emplace_back([&] {
      for (int i = 0; i < 4000; ++i) taken += set.take("/p/f" + std::to_string(i)) ? 1 : 0;
    });
  }
  for (auto& watcher : watchers) watcher.join();
  EXPECT_EQ(taken, 2000);
  EXPECT_EQ(set.size(), 0u);
}

}  // namespace
}  // namespace tavrin::core::methodology
