#pragma once

// A temporary work-items folder and sample records for the work-item tests.

#include <filesystem>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "core/atomic_file.hpp"
#include "core/work_item.hpp"
#include "tests/support/temp_dir.hpp"

namespace tavrin::engine::testing {

/// A fresh folder under the system's temporary folder, removed afterwards.
class WorkItemFolderTest : public ::testing::Test {
 protected:
  void SetUp() override { folder_ = root_ / "work-items"; }

  /// Writes `text` to `name` inside the work-items folder.
  std::filesystem::path put(std::string_view name, std::string_view text) {
    auto path = folder_ / name;
    EXPECT_TRUE(core::atomic_write(path, text));
    return path;
  }

  tavrin::testing::TempDir temp_{"tavrin-work-items"};
  std::filesystem::path root_ = temp_.path();
  std::filesystem::path folder_;
};

inline core::Uuid uuid(std::string_view text) {
  return *core::Uuid::parse(text);
}
inline core::SystemTime at(std::string_view rfc3339) {
  return *core::parse_rfc3339(rfc3339);
}

inline constexpr std::string_view kProject = "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee";

/// An interactive item with only the required members set.
inline core::WorkItemFull sample_item(std::string_view id,
                                      std::string_view created_at = "2024-05-06T07:08:09Z") {
  core::WorkItemFull item;
  item.id = uuid(id);
  item.project_id = uuid(kProject);
  item.name = "Fix the build";
  item.status = core::WorkItemStatus::Ready;
  item.created_at = at(created_at);
  item.kind = core::InteractiveKind{core::AgentBinding{"claude-code", std::nullopt, {}}};
  return item;
}

}  // namespace tavrin::engine::testing
