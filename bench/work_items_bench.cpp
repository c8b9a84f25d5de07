// get_work_items over a thousand stored items: every record file is read and
// parsed, the derived fields are filled, and the branch look-ups of the items
// that lack a branch run as git processes fanned out over the blocking pool.
// Budget: well under 50 ms per listing.

#include <stdlib.h>

#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "core/atomic_file.hpp"
#include "engine/app_context.hpp"
#include "engine/cloud/encryption_manager.hpp"
#include "engine/cloud/relay_connection.hpp"
#include "engine/cloud/sequence_manager.hpp"
#include "engine/git/command.hpp"
#include "engine/work_items/work_item_listing.hpp"

namespace tavrin::engine {
namespace {

namespace fs = std::filesystem;

class NoopSink : public EventSink {
 public:
  Result<void, EmitError> emit(EngineEvent) override { return {}; }
};

void git_in(const fs::path& dir, std::initializer_list<std::string_view> args) {
  auto out = git::git_command().current_dir(dir).args(args).output();
  if (!out || !out->success()) std::abort();
}

// A repository with one empty commit on "main".
void make_repo(const fs::path& dir) {
  fs::create_directories(dir);
  git_in(dir, {"init", "-q", "-b", "main"});
  git_in(dir, {"-c", "user.name=bench", "-c", "user.email=bench@example.com", "commit", "-q", "--allow-empty",
               "-m", "start"});
}

struct Fixture {
  // `without_branch` items lack a branch, each in a repository of its own.
  explicit Fixture(int without_branch) {
    std::string pattern = (fs::temp_directory_path() / "tavrin-bench-listing-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    root = pattern;
    HostHandles host;
    host.projects_dir = root / "projects";
    host.relay_connection = std::make_shared<cloud::SharedRelayConnection>("desktop");
    host.encryption_manager = std::make_shared<cloud::EncryptionManager>();
    host.sequence_manager = std::make_shared<cloud::SequenceManager>();
    host.runtime = &runtime;
    ctx = AppContext::create(ContextConfig{core::StoragePaths::create(root), {}},
                             std::make_shared<NoopSink>(), std::move(host));
    const auto project = core::Uuid::new_v4();
    for (int n = 0; n < 1000; ++n) {
      core::WorkItemFull item;
      item.id = core::Uuid::new_v4();
      item.project_id = project;
      item.name = "Session " + std::to_string(n);
      item.status = core::WorkItemStatus::Ready;
      item.created_at = core::SystemTime(std::chrono::seconds(1'700'000'000 + n));
      const fs::path dir = root / "repos" / std::to_string(n);
      item.working_directory = dir.string();
      if (n < without_branch) {
        make_repo(dir);
      } else {
        item.branch = "tavrin/session-" + std::to_string(n);
      }
      const fs::path log = root / "logs" / (std::to_string(n) + ".jsonl");
      std::string lines;
      for (int row = 0; row < 10; ++row) {
        lines += R"({"type":"user","content":{"text":"please tidy the build scripts of module )" +
                 std::to_string(row) + "\"}}\n";
      }
      if (!core::atomic_write(log, lines)) std::abort();
      item.kind = core::InteractiveKind{core::AgentBinding{"claude-code", log.string(), {}}};
      if (!ctx->work_items->save(item)) std::abort();
    }
  }
  ~Fixture() {
    ctx.reset();
    fs::remove_all(root);
  }

  core::Runtime runtime;
  fs::path root;
  std::shared_ptr<AppContext> ctx;
};

void BM_GetWorkItems(benchmark::State& state) {
  Fixture fixture(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto items = engine::work_items::get_work_items(*fixture.ctx, {});
    if (!items || items->size() != 1000) std::abort();
    benchmark::DoNotOptimize(items);
  }
}
// Arg: how many of the thousand items need a git branch look-up.
BENCHMARK(BM_GetWorkItems)->Arg(0)->Arg(50)->Arg(200)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tavrin::engine
