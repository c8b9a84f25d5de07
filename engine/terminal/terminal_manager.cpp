#include "engine/terminal/terminal_manager.hpp"

namespace tavrin::engine::terminal {

TerminalCountWatch::Receiver::Receiver(std::shared_ptr<const TerminalCountWatch> watch)
    : watch_(std::move(watch)) {
  std::lock_guard lock(watch_->mutex_);
  seen_version_ = watch_->version_;
}

std::uint64_t TerminalCountWatch::Receiver::current() const {
  std::lock_guard lock(watch_->mutex_);
  return watch_->count_;
}

bool TerminalCountWatch::Receiver::wait_changed(std::chrono::milliseconds limit) {
  std::unique_lock lock(watch_->mutex_);
  if (!watch_->changed_.wait_for(lock, limit, [&] { return watch_->version_ != seen_version_; }))
    return false;
  seen_version_ = watch_->version_;
  return true;
}

TerminalCountWatch::Receiver TerminalCountWatch::subscribe() const {
  return Receiver(shared_from_this());
}

void TerminalCountWatch::publish(std::uint64_t count) {
  {
    std::lock_guard lock(mutex_);
    if (count == count_) return;
    count_ = count;
    ++version_;
  }
  changed_.notify_all();
}

std::shared_ptr<TerminalManager> TerminalManager::start(std::shared_ptr<TerminalPersistence> persistence) {
  auto manager = std::make_shared<TerminalManager>(std::move(persistence));
  manager->refresh_terminal_count();
  return manager;
}

TerminalManager::TerminalManager(std::shared_ptr<TerminalPersistence> persistence, TerminalSettings settings)
    : persistence_(std::move(persistence)), settings_(settings) {}

void TerminalManager::refresh_terminal_count() {
  const std::size_t saved =
      persistence_ ? persistence_->unrestored_count([this](const TerminalKey& key) { return is_live(key); })
                   : 0;
  count_->publish(live_count() + saved);
}

bool TerminalManager::is_live(const TerminalKey& /*key*/) const {
  return false;
}

Result<OpenedTerminal, std::string> TerminalManager::create(TerminalCreateRequest /*request*/) {
  return unexpected(std::string("opening terminals is not available in this build"));
}

Result<void, std::string> TerminalManager::write(const TerminalKey& key, std::string_view /*bytes*/) {
  return unexpected(not_found(key));
}

Result<void, std::string> TerminalManager::resize(const TerminalKey& key, std::uint16_t, std::uint16_t) {
  return unexpected(not_found(key));
}

Result<void, std::string> TerminalManager::close(const TerminalKey& key) {
  return unexpected(not_found(key));
}

Result<std::vector<TerminalListRow>, std::string> TerminalManager::list(const TerminalScope& scope) {
  std::vector<TerminalListRow> rows;
  if (!persistence_) return rows;
  // With no live terminal, the scope's terminals are its saved checkpoints.
  for (const auto& saved : persistence_->saved_in(scope)) {
    TerminalListRow row;
    row.terminal_id = saved.key.terminal_id;
    row.shell = saved.shell.value_or("");
    row.title = saved.title;
    row.cwd = saved.cwd;
    row.restore_state = persistence_->restore_state(saved.key);
    row.stream_id = saved.stream_id;
    row.cols = saved.cols;
    row.rows = saved.rows;
    rows.push_back(std::move(row));
  }
  return rows;
}

Result<void, std::string> TerminalManager::rename(const TerminalKey& key, std::string_view /*title*/) {
  return unexpected(not_found(key));
}

Result<ReplaySnapshot, std::string> TerminalManager::snapshot(const TerminalKey& key) {
  return unexpected(not_found(key));
}

Result<std::vector<GapFillChunk>, std::string> TerminalManager::gap_fill(const TerminalKey& key,
                                                                         std::uint64_t, std::uint64_t) {
  return unexpected(not_found(key));
}

Result<void, std::string> TerminalManager::wiggle_size(const TerminalKey& key) {
  return unexpected(not_found(key));
}

Result<void, std::string> TerminalManager::clear_buffer(const TerminalKey& key) {
  return unexpected(not_found(key));
}

Result<std::uint64_t, std::string> TerminalManager::latest_seq(const TerminalKey& key) {
  return unexpected(not_found(key));
}

}  // namespace tavrin::engine::terminal
