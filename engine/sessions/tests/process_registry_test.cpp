#include "engine/sessions/process_manager.hpp"

#include <gtest/gtest.h>

#include "engine/orchestration/orchestration_context.hpp"

namespace tavrin::engine::sessions {
namespace {

class CountingObserver : public ProcessActivityObserver {
 public:
  void on_process_started(std::size_t running) override { last = running; }
  void on_process_stopped(std::size_t running) override { last = running; }
  std::size_t last = 99;
};

TEST(ProcessRegistry, GenerationsRetirementAndMarks) {
  auto observer = std::make_shared<CountingObserver>();
  ProcessManager manager(observer);
  const core::Uuid id = core::Uuid::new_v4();
  manager.with_registry([&](ProcessRegistry& registry) {
    EXPECT_EQ(registry.next_generation(id), 0u);
    EXPECT_EQ(registry.next_generation(id), 1u);
    registry.insert(id, ManagedProcess{42, 1, std::make_shared<ProcessState>(), false});
    registry.store_orchestration_context(id, 0, std::make_shared<orchestration::OrchestrationContext>());
    EXPECT_FALSE(registry.orchestration.contains(id)) << "only for the entry's own generation";
    registry.store_orchestration_context(id, 1, std::make_shared<orchestration::OrchestrationContext>());
    EXPECT_TRUE(registry.orchestration.contains(id));
  });
  EXPECT_EQ(observer->last, 1u);
  EXPECT_EQ(manager.process_generation(id), 1u);

  // A stale generation retires nothing; the right one marks the exit expected.
  EXPECT_FALSE(manager.with_registry([&](ProcessRegistry& registry) { return registry.retire(id, 0); }));
  EXPECT_TRUE(manager.with_registry([&](ProcessRegistry& registry) { return registry.retire(id, 1); }));
  EXPECT_EQ(observer->last, 0u);
  EXPECT_FALSE(manager.contains(id));
  EXPECT_EQ(manager.with_registry([&](ProcessRegistry& registry) { return registry.expected_exit(id, 1); }),
            0);
  EXPECT_FALSE(
      manager.with_registry([&](ProcessRegistry& registry) { return registry.orchestration.contains(id); }));
}

}  // namespace
}  // namespace tavrin::engine::sessions
