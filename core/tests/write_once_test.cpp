#include "core/write_once.hpp"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace tavrin::core {
namespace {

TEST(WriteOnceTest, FilledOnceAndNeverReplaced) {
  WriteOnce<std::string> slot;
  EXPECT_EQ(slot.get(), nullptr);
  EXPECT_FALSE(slot.is_set());
  EXPECT_FALSE(slot.set(nullptr));

  auto first = std::make_shared<std::string>("first");
  EXPECT_TRUE(slot.set(first));
  EXPECT_FALSE(slot.set(std::make_shared<std::string>("second")));
  EXPECT_EQ(slot.get(), first);
  EXPECT_TRUE(slot.is_set());
}

TEST(WriteOnceTest, RacingWritersLeaveExactlyOneWinnerThatEveryoneSees) {
  WriteOnce<int> slot;
  std::atomic<int> winners{0};
  std::vector<std::thread> writers;
  for (int i = 0; i < 8; ++i) {
    writers.emplace_back([&, i] {
      if (slot.set(std::make_shared<int>(i))) ++winners;
    });
  }
  for (auto& writer : writers) writer.join();
  EXPECT_EQ(winners, 1);
  auto value = slot.get();
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(slot.get(), value);
}

}  // namespace
}  // namespace tavrin::core
