#include "core/accept_throttle.hpp"

#include <cerrno>

namespace tavrin::core {

AcceptThrottle::AcceptThrottle(std::chrono::milliseconds pause, std::chrono::milliseconds report_every)
    : pause_(pause), report_every_(report_every) {}

bool AcceptThrottle::is_resource_exhaustion(int error_number) {
  return error_number == EMFILE || error_number == ENFILE || error_number == ENOBUFS ||
         error_number == ENOMEM;
}

AcceptThrottle::Step AcceptThrottle::on_failure(int error_number, Clock::time_point now) {
  Step step;
  if (is_resource_exhaustion(error_number)) step.pause = pause_;
  if (!reported_ || now - last_report_ >= report_every_) {
    step.report = true;
    step.suppressed = suppressed_;
    suppressed_ = 0;
    reported_ = true;
    last_report_ = now;
  } else {
    ++suppressed_;
  }
  return step;
}

}  // namespace tavrin::core
