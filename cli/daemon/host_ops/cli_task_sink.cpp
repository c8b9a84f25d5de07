#include "cli/daemon/host_ops/cli_task_sink.hpp"

#include "core/log.hpp"
#include "core/text.hpp"

namespace tavrin::cli::daemon {

namespace {
constexpr std::string_view kTarget = "tavrin::daemon::cli_task_sink";
}

CliTaskSink::CliTaskSink(std::shared_ptr<engine::lsp::IdeEventPublisher> publisher,
                         std::shared_ptr<engine::tasks::TaskStreamSink> stream,
                         std::shared_ptr<engine::worktrees::WorktreeRegistry> worktrees)
    : publisher_(std::move(publisher)),
      stream_(stream ? std::move(stream) : std::make_shared<engine::tasks::TaskStreamSink>()),
      worktrees_(std::move(worktrees)) {}

void CliTaskSink::run_state_changed(const engine::tasks::TaskRunState& state) {
  log::info(kTarget, "Task run state changed run_id={} task_id={} label={} status={}", state.run_id,
            state.task_id, state.label, engine::tasks::status_text(state.status));
  const std::string root = state.workspace_root.string();
  if (worktrees_ && engine::tasks::is_ended(state.status) && core::is_valid_utf8(root))
    worktrees_->mark_forge_dirty(root, true);
  const std::size_t estimate = state.run_id.size() + state.task_id.size() + state.label.size() + 128;
  stream_->push(engine::tasks::TaskStateEvent{state, false}, estimate);
}

void CliTaskSink::output_line(const engine::tasks::TaskOutputLine& line) {
  log::trace(kTarget, "Task output: {} run_id={} stream={} seq={}", line.text, line.run_id,
             engine::tasks::stream_name(line.stream), line.seq);
  // Output nobody watches is not copied, let alone sent.
  if (!publisher_ || !publisher_->has_live_lease(line.run_id)) return;
  const std::size_t estimate = line.run_id.size() + line.text.size() + 64;
  stream_->push(engine::tasks::TaskOutputEvent{line}, estimate);
}

void CliTaskSink::run_removed(const engine::tasks::TaskRunState& state) {
  log::info(kTarget, "Task run removed run_id={} task_id={}", state.run_id, state.task_id);
  const std::size_t estimate = state.run_id.size() + state.workspace_root.native().size() + 64;
  stream_->push(engine::tasks::TaskStateEvent{state, true}, estimate);
}

}  // namespace tavrin::cli::daemon
