#include "core/methodology/self_write_set.hpp"

namespace tavrin::core::methodology {

void SelfWriteSet::mark(const std::filesystem::path& path) {
  std::lock_guard lock(mutex_);
  paths_.insert(path);
}

bool SelfWriteSet::take(const std::filesystem::path& path) {
  std::lock_guard lock(mutex_);
  return paths_.erase(path) > 0;
}

bool SelfWriteSet::contains(const std::filesystem::path& path) const {
  std::lock_guard lock(mutex_);
  return paths_.contains(path);
}

std::size_t SelfWriteSet::size() const {
  std::lock_guard lock(mutex_);
  return paths_.size();
}

void mark_self_write(SelfWriteSet& set, const std::filesystem::path& path) {
  set.mark(path);
}

}  // namespace tavrin::core::methodology
