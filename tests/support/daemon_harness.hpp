#pragma once

// The real `tavrin-cli run` as a child process on a temporary data root: its
// standard error is collected line by line so a test can wait for a log line,
// check the order of lines, send it signals and collect its exit status.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/process.hpp"

namespace tavrin::testing {

/// The program alone in a folder of its own (a hard link the build keeps), so
/// that it finds no sibling program beside itself: a test decides which
/// companions the daemon finds, on its PATH.
inline std::filesystem::path daemon_program() {
  static const auto program = [] {
    const char* build = std::getenv("TAVRIN_BUILD_DIR");
    return std::filesystem::absolute(std::filesystem::path(build ? build : "build") / "tests" / "lone" /
                                     "tavrin-cli");
  }();
  return program;
}

class DaemonProcess {
 public:
  using Env = std::vector<std::pair<std::string, std::optional<std::string>>>;

  /// Starts `tavrin-cli --root root run extra...` with HOME inside `home`.
  DaemonProcess(const std::filesystem::path& root, const std::filesystem::path& home,
                std::vector<std::string> extra = {}, Env env = {}) {
    core::SpawnOptions options(daemon_program().string());
    options.args = {"--root", root.string(), "run"};
    options.args.insert(options.args.end(), extra.begin(), extra.end());
    options.stdin_mode = core::Stdio::Null;
    options.stdout_mode = core::Stdio::Null;
    options.stderr_mode = core::Stdio::Pipe;
    options.env_set("HOME", home.string());
    options.env_set("PATH", "/usr/local/bin:/usr/bin:/bin");
    for (const char* name :
         {"TAVRIN_ROOT", "TAVRIN_ENV", "TAVRIN_API_KEY", "TAVRIN_CONTROL_PLANE_URL", "TAVRIN_RELAY_WS_URL",
          "TAVRIN_AUTH_BASE_URL", "TAVRIN_HTTP_BIND", "TAVRIN_NO_SHIM"}) {
      options.env_remove(name);
    }
    for (auto& [name, value] : env) {
      if (value) {
        options.env_set(name, *value);
      } else {
        options.env_remove(name);
      }
    }
    auto child = core::spawn(options);
    if (!child) {
      failed_ = child.error().message;
      return;
    }
    child_.emplace(std::move(*child));
    reader_ = std::thread([this, fd = child_->take_stderr()]() mutable { read_lines(std::move(fd)); });
  }

  ~DaemonProcess() {
    if (child_) {
      (void)child_->kill();
      (void)child_->wait();
    }
    if (reader_.joinable()) reader_.join();
  }

  DaemonProcess(const DaemonProcess&) = delete;
  DaemonProcess& operator=(const DaemonProcess&) = delete;

  bool started() const { return child_.has_value(); }
  const std::string& spawn_error() const { return failed_; }
  pid_t pid() const { return child_->pid(); }

  /// Waits until a line containing `needle` was written; that line, or none.
  std::optional<std::string> wait_for(std::string_view needle,
                                      std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    std::optional<std::string> found;
    changed_.wait_for(lock, limit, [&] {
      for (const auto& line : lines_) {
        if (line.find(needle) != std::string::npos) {
          found = line;
          return true;
        }
      }
      return closed_;
    });
    return found;
  }

  /// The value of `field=` in the first line containing `needle`.
  std::optional<std::string> field(std::string_view needle, std::string_view name) {
    auto line = wait_for(needle);
    if (!line) return std::nullopt;
    const std::string key = std::string(name) + "=";
    auto at = line->find(key);
    if (at == std::string::npos) return std::nullopt;
    auto end = line->find(' ', at);
    return line->substr(at + key.size(),
                        end == std::string::npos ? std::string::npos : end - at - key.size());
  }

  void signal(int number) { (void)child_->signal(number); }

  /// The exit code once the process ended (waits at most `limit`).
  std::optional<int> wait_exit(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    auto status = child_->wait_for(limit);
    if (!status || !*status) return std::nullopt;
    if (reader_.joinable()) reader_.join();
    return (*status)->code;
  }

  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

  /// The whole output so far, for failure messages.
  std::string output() {
    std::string out;
    for (const auto& line : lines()) out += line + "\n";
    return out;
  }

  /// The index of the first line at or after `from` containing `needle`; -1 when none.
  long index_of(std::string_view needle, long from = 0) {
    auto all = lines();
    for (std::size_t i = static_cast<std::size_t>(from); i < all.size(); ++i) {
      if (all[i].find(needle) != std::string::npos) return static_cast<long>(i);
    }
    return -1;
  }

 private:
  void read_lines(core::OwnedFd fd) {
    std::string partial;
    char buffer[4096];
    while (true) {
      auto read = fd.read_some(buffer);
      if (!read || *read == 0) break;
      partial.append(buffer, *read);
      std::size_t newline;
      while ((newline = partial.find('\n')) != std::string::npos) {
        std::lock_guard lock(mutex_);
        lines_.push_back(partial.substr(0, newline));
        partial.erase(0, newline + 1);
        changed_.notify_all();
      }
    }
    std::lock_guard lock(mutex_);
    if (!partial.empty()) lines_.push_back(partial);
    closed_ = true;
    changed_.notify_all();
  }

  std::optional<core::Child> child_;
  std::string failed_;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  bool closed_ = false;
};

/// One HTTP/1.1 exchange with "Connection: close" on 127.0.0.1; the whole reply.
inline std::string http_exchange(std::uint16_t port, const std::string& method, const std::string& target) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return {};
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return {};
  }
  const std::string request =
      method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  (void)::write(fd, request.data(), request.size());
  std::string reply;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) reply.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  return reply;
}

/// The body of an HTTP reply.
inline std::string http_body(const std::string& reply) {
  auto at = reply.find("\r\n\r\n");
  return at == std::string::npos ? std::string() : reply.substr(at + 4);
}

}  // namespace tavrin::testing
