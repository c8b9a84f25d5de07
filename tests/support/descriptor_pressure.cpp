#include "descriptor_pressure.hpp"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace tavrin::testing {

std::size_t open_descriptor_count() {
  std::size_t count = 0;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (::readdir(dir)) ++count;
    ::closedir(dir);
  }
  return count;
}

void hold_loopback_connections_in_child(std::uint16_t port, int connections, std::chrono::milliseconds hold) {
  const pid_t child = ::fork();
  if (child == 0) {
    // Plain system calls only after a fork.
    ::close_range(3, ~0U, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < connections; ++i) {
      const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      if (fd >= 0) (void)::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    const auto ms = hold.count();
    const timespec pause{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    ::nanosleep(&pause, nullptr);
    ::_exit(0);
  }
  ASSERT_GT(child, 0);
  int status = 0;
  ::waitpid(child, &status, 0);
}

}  // namespace tavrin::testing
