#include "engine/git/fetch_gate.hpp"

#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "core/io_error.hpp"
#include "core/log.hpp"
#include "engine/git/repository.hpp"

namespace tavrin::engine::git {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLogTarget = "tavrin_engine::git_operations";

// Whole seconds × 1000 plus whole milliseconds of the rest, saturating; an
// instant in the past is zero.
std::uint64_t to_retry_ms(FetchClock::duration left) {
  if (left <= FetchClock::duration::zero()) return 0;
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(left).count();
  return static_cast<std::uint64_t>(ms);
}

std::chrono::seconds failure_backoff(std::uint32_t failures) {
  std::uint32_t n = failures - 1;
  if (n < 4) return FetchGate::kFirstBackoff * (1 << n);
  return FetchGate::kMaxBackoff;
}

}  // namespace

std::shared_ptr<FetchCancelToken> FetchCancelToken::create() {
  return std::shared_ptr<FetchCancelToken>(new FetchCancelToken());
}

FetchCancelToken::FetchCancelToken() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

FetchCancelToken::~FetchCancelToken() {
  if (fd_ >= 0) ::close(fd_);
}

void FetchCancelToken::cancel() {
  if (cancelled_.exchange(true)) return;
  std::uint64_t one = 1;
  if (fd_ >= 0) (void)::write(fd_, &one, sizeof one);
}

// ---- guard -------------------------------------------------------------------

FetchGateGuard::FetchGateGuard(fs::path key, std::shared_ptr<FetchGate> gate,
                               std::shared_ptr<FetchCancelToken> token)
    : key_(std::move(key)), gate_(std::move(gate)), token_(std::move(token)) {}

FetchGateGuard::FetchGateGuard(FetchGateGuard&& other) noexcept
    : key_(std::move(other.key_)),
      gate_(std::move(other.gate_)),
      token_(std::move(other.token_)),
      finished_(other.finished_) {
  other.finished_ = true;
}

FetchGateGuard::~FetchGateGuard() {
  if (!finished_) finish_without_outcome();
}

void FetchGateGuard::finish(FetchOutcome outcome, FetchClock::time_point instant) {
  if (finished_) return;
  finished_ = true;
  gate_->release(key_, token_ != nullptr, std::make_pair(outcome, instant));
}

void FetchGateGuard::finish_without_outcome() {
  if (finished_) return;
  finished_ = true;
  gate_->release(key_, token_ != nullptr, std::nullopt);
}

// ---- gate --------------------------------------------------------------------

std::shared_ptr<FetchGate> FetchGate::create(Options options) {
  return std::shared_ptr<FetchGate>(new FetchGate(std::move(options)));
}

FetchGateGuard FetchGate::acquire(const fs::path& key) {
  std::unique_lock lock(mutex_);
  FetchGateEntry& entry = entries_[key];
  ++entry.active;
  if (auto token = entry.in_flight_token) {
    token->cancel();
    // Measured on the real clock: this is a wait, not a recorded time.
    auto deadline = FetchClock::now() + options_.wait_limit;
    released_.wait_until(lock, deadline, [&] { return entries_[key].in_flight_token == nullptr; });
  }
  return FetchGateGuard(key, shared_from_this(), nullptr);
}

BackgroundAttempt FetchGate::try_begin_background(const fs::path& key) {
  auto now = options_.now();
  std::lock_guard lock(mutex_);
  FetchGateEntry& entry = entries_[key];
  if (entry.active > 0) return FetchSkipped{FetchSkipReason::InFlight, std::nullopt};
  if (entry.backoff_until && now < *entry.backoff_until) {
    return FetchSkipped{FetchSkipReason::Backoff, to_retry_ms(*entry.backoff_until - now)};
  }
  if (entry.last_success) {
    auto elapsed = now - *entry.last_success;
    if (elapsed < FetchClock::duration::zero()) elapsed = FetchClock::duration::zero();
    if (std::chrono::duration_cast<std::chrono::seconds>(elapsed) < kRecentWindow) {
      return FetchSkipped{FetchSkipReason::Recent, to_retry_ms(kRecentWindow - elapsed)};
    }
  }
  auto token = FetchCancelToken::create();
  ++entry.active;
  entry.in_flight_token = token;
  return FetchGateGuard(key, shared_from_this(), std::move(token));
}

void FetchGate::release(const fs::path& key, bool holds_token,
                        std::optional<std::pair<FetchOutcome, FetchClock::time_point>> outcome) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(key);
  if (it == entries_.end()) return;
  FetchGateEntry& entry = it->second;
  if (entry.active > 0) --entry.active;
  if (holds_token) {
    entry.in_flight_token.reset();
    released_.notify_all();
  }
  if (!outcome) return;
  auto [kind, at] = *outcome;
  auto count_failure = [&] {
    if (entry.consecutive_failures < std::numeric_limits<std::uint32_t>::max()) ++entry.consecutive_failures;
  };
  switch (kind) {
    case FetchOutcome::Success:
      entry.last_success = at;
      entry.backoff_until.reset();
      entry.consecutive_failures = 0;
      break;
    case FetchOutcome::AuthFailure:
      count_failure();
      entry.backoff_until = at + kAuthBackoff;
      break;
    case FetchOutcome::Failure:
      count_failure();
      entry.backoff_until = at + failure_backoff(entry.consecutive_failures);
      break;
  }
}

std::optional<FetchGateEntry> FetchGate::entry(const fs::path& key) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

FetchGateGuard fetch_gate_for_path(FetchGate& gate, const fs::path& path) {
  return gate.acquire(git::repository_identity_path(path));
}

void signal_fetch_process_group(pid_t group, int signal) {
  if (::kill(-group, signal) == 0 || errno == ESRCH) return;
  log::debug(kLogTarget, "git fetch: could not signal the fetch process group: {}",
             core::os_error_text(errno));
}

}  // namespace tavrin::engine::git
