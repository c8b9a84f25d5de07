#include "adapters/stderr_tail.hpp"

#include <thread>

#include "core/text.hpp"

namespace tavrin::adapters {

std::string StderrTail::text() const {
  std::lock_guard lock(mutex_);
  return core::to_utf8_lossy(bytes_);
}

void StderrTail::append(std::string_view bytes) {
  std::lock_guard lock(mutex_);
  bytes_.append(bytes);
  if (bytes_.size() > kCapacity) bytes_.erase(0, bytes_.size() - kCapacity);
}

StderrTap start_stderr_tail(core::OwnedFd pipe) {
  auto tail = std::make_shared<StderrTail>();
  auto [sender, receiver] = core::unbounded_channel<std::string>();
  std::thread([pipe = std::move(pipe), tail, sender = std::move(sender)]() mutable {
    std::string pending;
    char chunk[4096];
    while (true) {
      auto got = pipe.read_some(chunk);
      if (!got || *got == 0) break;
      const std::string_view bytes(chunk, *got);
      tail->append(bytes);
      pending.append(bytes);
      std::size_t newline;
      while ((newline = pending.find('\n')) != std::string::npos) {
        std::string line = pending.substr(0, newline);
        pending.erase(0, newline + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        (void)sender.send(core::to_utf8_lossy(line));
      }
    }
    if (!pending.empty()) (void)sender.send(core::to_utf8_lossy(pending));
  }).detach();
  return StderrTap{std::move(tail), std::move(receiver)};
}

}  // namespace tavrin::adapters
