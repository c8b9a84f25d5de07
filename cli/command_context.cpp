#include "cli/command_context.hpp"

#include <unistd.h>

#include <cerrno>

namespace tavrin::cli {

namespace {

Result<void, int> write_fd(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    auto written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return unexpected(errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

class ProcessStreams : public OutputStreams {
 public:
  Result<void, int> write_out(std::string_view bytes) override { return write_fd(STDOUT_FILENO, bytes); }
  Result<void, int> write_err_locked(std::string_view bytes) override {
    return write_fd(STDERR_FILENO, bytes);
  }
};

}  // namespace

OutputStreams& process_streams() {
  static ProcessStreams streams;
  return streams;
}

Result<void, int> CapturedStreams::write_out(std::string_view bytes) {
  std::lock_guard lock(mutex_);
  out_.append(bytes);
  return {};
}

Result<void, int> CapturedStreams::write_err_locked(std::string_view bytes) {
  std::lock_guard lock(mutex_);
  err_.append(bytes);
  return {};
}

std::string CapturedStreams::out() const {
  std::lock_guard lock(mutex_);
  return out_;
}

std::string CapturedStreams::err() const {
  std::lock_guard lock(mutex_);
  return err_;
}

CommandContext CommandContext::begin(std::string root) {
  CommandContext context;
  context.root = std::move(root);
  context.invocation_id = core::Uuid::new_v4();
  context.start = std::chrono::steady_clock::now();
  return context;
}

}  // namespace tavrin::cli
