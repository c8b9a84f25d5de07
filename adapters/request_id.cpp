#include "adapters/request_id.hpp"

#include <atomic>

namespace tavrin::adapters {

std::uint64_t next_request_id() {
  static std::atomic<std::uint64_t> counter{0};
  return ++counter;
}

}  // namespace tavrin::adapters
