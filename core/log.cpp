#include "core/log.hpp"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <shared_mutex>
#include <system_error>

#include <spdlog/logger.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include "core/text.hpp"
#include "core/time.hpp"

namespace tavrin::core::log {

namespace {

// The process-wide logging set-up. Lines are formatted here and the spdlog
// logger only carries them to its sinks, which serialise writers.
struct State {
  std::shared_mutex mutex;
  LevelFilter filter{Level::Warn};  // until init: warnings and errors on standard error
  std::shared_ptr<spdlog::logger> logger;
  std::atomic<std::uint8_t> max_level{static_cast<std::uint8_t>(Level::Warn)};

  std::mutex capture_mutex;
  std::shared_ptr<const CaptureFn> capture;

  State() {
    logger = std::make_shared<spdlog::logger>("tavrin", std::make_shared<spdlog::sinks::stderr_sink_mt>());
    configure(*logger);
  }

  static void configure(spdlog::logger& l) {
    l.set_pattern("%v");
    l.set_level(spdlog::level::trace);
    l.flush_on(spdlog::level::trace);
  }
};

// Never destroyed, so lines logged while other statics are torn down still work.
State& state() {
  static State* instance = new State();
  return *instance;
}

spdlog::level::level_enum to_spdlog(Level level) {
  switch (level) {
    case Level::Error:
      return spdlog::level::err;
    case Level::Warn:
      return spdlog::level::warn;
    case Level::Info:
      return spdlog::level::info;
    case Level::Debug:
      return spdlog::level::debug;
    case Level::Trace:
      return spdlog::level::trace;
    case Level::Off:
      break;
  }
  return spdlog::level::off;
}

std::optional<Level> parse_level(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (lower == "off") return Level::Off;
  if (lower == "error") return Level::Error;
  if (lower == "warn") return Level::Warn;
  if (lower == "info") return Level::Info;
  if (lower == "debug") return Level::Debug;
  if (lower == "trace") return Level::Trace;
  return std::nullopt;
}

// True when `target` is `prefix` or lies below it (`prefix::...`).
bool target_under(std::string_view target, std::string_view prefix) {
  if (!target.starts_with(prefix)) return false;
  return target.size() == prefix.size() || target.substr(prefix.size()).starts_with("::");
}

void write_all_stderr(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Off:
      return "OFF";
    case Level::Error:
      return "ERROR";
    case Level::Warn:
      return "WARN";
    case Level::Info:
      return "INFO";
    case Level::Debug:
      return "DEBUG";
    case Level::Trace:
      return "TRACE";
  }
  return "OFF";
}

std::string_view LogError::code() const {
  switch (kind) {
    case Kind::InvalidFilter:
      return "invalid_filter";
    case Kind::OpenFailed:
      return "open_failed";
  }
  return "invalid_filter";
}

Result<LevelFilter, LogError> LevelFilter::parse(std::string_view text) {
  LevelFilter filter(Level::Info);
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find(',', start), text.size());
    const std::string_view directive = trim(text.substr(start, end - start));
    start = end + 1;
    if (directive.empty()) continue;

    const std::size_t eq = directive.find('=');
    if (eq == std::string_view::npos) {
      if (const auto level = parse_level(directive)) {
        filter.default_level_ = *level;
      } else {
        filter.targets_.emplace_back(std::string(directive), Level::Trace);
      }
      continue;
    }
    const std::string_view target = trim(directive.substr(0, eq));
    const std::string_view level_text = trim(directive.substr(eq + 1));
    const auto level = parse_level(level_text);
    if (target.empty() || !level) {
      return unexpected(LogError{LogError::Kind::InvalidFilter,
                                 fmt::format("invalid log filter directive `{}`", directive)});
    }
    std::erase_if(filter.targets_, [&](const auto& entry) { return entry.first == target; });
    filter.targets_.emplace_back(std::string(target), *level);
  }
  return filter;
}

bool LevelFilter::enabled(Level level, std::string_view target) const {
  if (level == Level::Off) return false;
  Level limit = default_level_;
  std::size_t best = 0;
  bool matched = false;
  for (const auto& [prefix, prefix_level] : targets_) {
    if ((!matched || prefix.size() > best) && target_under(target, prefix)) {
      limit = prefix_level;
      best = prefix.size();
      matched = true;
    }
  }
  return level <= limit;
}

Level LevelFilter::max_level() const {
  Level most = default_level_;
  for (const auto& entry : targets_) most = std::max(most, entry.second);
  return most;
}

Result<void, LogError> init(const LogConfig& config) {
  auto filter = LevelFilter::parse(config.filter);
  if (!filter) return unexpected(filter.error());

  std::vector<spdlog::sink_ptr> sinks;
  if (config.to_stderr) sinks.push_back(std::make_shared<spdlog::sinks::stderr_sink_mt>());
  if (config.file) {
    std::error_code ec;
    if (config.file->has_parent_path()) std::filesystem::create_directories(config.file->parent_path(), ec);
    try {
      sinks.push_back(std::make_shared<spdlog::sinks::basic_file_sink_mt>(config.file->string(), false));
    } catch (const std::exception& e) {
      return unexpected(LogError{LogError::Kind::OpenFailed, fmt::format("cannot open log file {}: {}",
                                                                         config.file->string(), e.what())});
    }
  }
  std::shared_ptr<spdlog::logger> logger;
  if (!sinks.empty()) {
    logger = std::make_shared<spdlog::logger>("tavrin", sinks.begin(), sinks.end());
    State::configure(*logger);
  }

  State& s = state();
  std::shared_ptr<spdlog::logger> previous;
  {
    std::unique_lock lock(s.mutex);
    s.filter = std::move(*filter);
    previous = std::exchange(s.logger, std::move(logger));
    s.max_level.store(static_cast<std::uint8_t>(s.filter.max_level()));
  }
  if (previous) previous->flush();
  return {};
}

void flush() {
  State& s = state();
  std::shared_ptr<spdlog::logger> logger;
  {
    std::shared_lock lock(s.mutex);
    logger = s.logger;
  }
  if (logger) logger->flush();
}

bool enabled(Level level, std::string_view target) {
  State& s = state();
  if (static_cast<std::uint8_t>(level) > s.max_level.load(std::memory_order_relaxed)) return false;
  std::shared_lock lock(s.mutex);
  return s.filter.enabled(level, target);
}

void write(Level level, std::string_view target, std::string_view message) {
  State& s = state();
  if (static_cast<std::uint8_t>(level) > s.max_level.load(std::memory_order_relaxed)) return;
  std::shared_ptr<spdlog::logger> logger;
  {
    std::shared_lock lock(s.mutex);
    if (!s.filter.enabled(level, target)) return;
    logger = s.logger;
  }
  if (logger) {
    const std::string line = format_line(format_rfc3339_millis_z(now()), level, target, message);
    logger->log(to_spdlog(level), spdlog::string_view_t(line.data(), line.size()));
  }
  std::shared_ptr<const CaptureFn> capture;
  {
    std::lock_guard lock(s.capture_mutex);
    capture = s.capture;
  }
  if (capture) (*capture)(level, target, message);
}

std::string format_line(std::string_view timestamp, Level level, std::string_view target,
                        std::string_view message) {
  return fmt::format("{} {:>5} {}: {}", timestamp, level_name(level), target, message);
}

void early(std::string_view message) {
  early_with_prefix("[tavrin]", message);
}

void early_with_prefix(std::string_view prefix, std::string_view message) {
  std::string line;
  line.reserve(prefix.size() + message.size() + 2);
  line.append(prefix).append(" ").append(message).append("\n");
  write_all_stderr(line);
}

void set_capture(CaptureFn fn) {
  State& s = state();
  auto hook = fn ? std::make_shared<const CaptureFn>(std::move(fn)) : nullptr;
  std::lock_guard lock(s.capture_mutex);
  s.capture = std::move(hook);
}

struct ScopedCapture::State {
  mutable std::mutex mutex;
  std::vector<CapturedLine> lines;
};

ScopedCapture::ScopedCapture() : state_(std::make_shared<State>()) {
  set_capture([state = state_](Level level, std::string_view target, std::string_view message) {
    std::lock_guard lock(state->mutex);
    state->lines.push_back({level, std::string(target), std::string(message)});
  });
}

ScopedCapture::~ScopedCapture() {
  set_capture({});
}

std::vector<CapturedLine> ScopedCapture::lines() const {
  std::lock_guard lock(state_->mutex);
  return state_->lines;
}

bool ScopedCapture::contains(Level level, std::string_view needle) const {
  std::lock_guard lock(state_->mutex);
  for (const auto& line : state_->lines) {
    if (line.level == level && line.message.find(needle) != std::string::npos) return true;
  }
  return false;
}

}  // namespace tavrin::core::log
