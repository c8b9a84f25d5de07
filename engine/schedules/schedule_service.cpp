#include "engine/schedules/schedule_service.hpp"

#include <system_error>

#include "core/log.hpp"

namespace tavrin::engine::schedules {

namespace {
constexpr std::string_view kTarget = "tavrin_engine::services::schedule_service";
}

void ScheduleService::reload_schedules(const std::filesystem::path& path) {
  std::lock_guard lock(mutex_);
  count_ = 0;
  std::error_code error;
  if (std::filesystem::exists(path, error)) {
    log::warn(kTarget, "schedules are not available in this build; {} is not read", path.string());
  }
}

std::size_t ScheduleService::schedule_count() const {
  std::lock_guard lock(mutex_);
  return count_;
}

void startup_catch_up(ScheduleService& /*service*/, AppContext& /*ctx*/) {}

}  // namespace tavrin::engine::schedules
