#include "core/process_error.hpp"

#include "core/io_error.hpp"

namespace tavrin::core {

std::string_view ProcessError::code() const {
  switch (kind) {
    case Kind::SpawnFailed:
      return "spawn_failed";
    case Kind::SignalFailed:
      return "signal_failed";
    case Kind::WaitFailed:
      return "wait_failed";
    case Kind::IoFailed:
      return "io_failed";
    case Kind::NoOwnGroup:
      return "no_own_group";
  }
  return "internal";
}

ProcessError ProcessError::from_os(Kind kind, int errno_value) {
  return ProcessError{kind, os_error_text(errno_value), errno_value};
}

}  // namespace tavrin::core
