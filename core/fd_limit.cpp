#include "core/fd_limit.hpp"

#include <sys/resource.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include <fmt/format.h>

namespace tavrin::core {

namespace {

std::uint64_t from_rlim(rlim_t value) {
  return value == RLIM_INFINITY ? UINT64_MAX : static_cast<std::uint64_t>(value);
}

// The kernel's ceiling for one process when the hard limit says "unlimited".
rlim_t kernel_open_file_ceiling() {
  std::ifstream in("/proc/sys/fs/nr_open");
  unsigned long long value = 0;
  if (in >> value && value > 0) return static_cast<rlim_t>(value);
  return 1048576;
}

}  // namespace

OpenFileLimit open_file_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return {};
  return {from_rlim(limit.rlim_cur), from_rlim(limit.rlim_max)};
}

Result<std::uint64_t, std::string> raise_open_file_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
    return unexpected(fmt::format("getrlimit: {}", std::strerror(errno)));
  const rlim_t target = limit.rlim_max == RLIM_INFINITY ? kernel_open_file_ceiling() : limit.rlim_max;
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur >= target) return from_rlim(limit.rlim_cur);
  if (limit.rlim_cur == RLIM_INFINITY) return from_rlim(limit.rlim_cur);
  limit.rlim_cur = target;
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
    return unexpected(fmt::format("setrlimit: {}", std::strerror(errno)));
  return from_rlim(limit.rlim_cur);
}

}  // namespace tavrin::core
