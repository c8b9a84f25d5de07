#pragma once

// The names by which a harness's program is started outside a session: the
// command name shown with detection results and used in login command lines,
// the names allowed for command shims, and the login command line itself.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "adapters/registry.hpp"
#include "core/io_error.hpp"
#include "core/result.hpp"

namespace tavrin::engine::agents {

/// The command name of a harness: `cli_binary` of a built-in one; for a
/// dynamic one, its program's file name when it was installed (a valid shim
/// name), a bare `cli_binary` as it is, or the runner (`npx`, `uvx`) a path
/// names; none otherwise.
std::optional<std::string> harness_command_name(const adapters::HarnessDescriptor& harness);

/// The name when it may name a command shim; an invalid-input error "not a
/// bare command name: {}" or "reserved command name cannot be shimmed: {}".
Result<std::string, core::IoError> validate_shim_name(std::string_view name);

/// POSIX-shell quoting: plain words unchanged, anything else (the empty text
/// included) in single quotes.
std::string shell_quote(std::string_view text);

/// How an agent's login is started in a terminal: environment assignments and
/// arguments after the command name, in order.
struct LoginCommand {
  std::vector<std::pair<std::string, std::string>> env;
  std::vector<std::string> args;
};

/// "NAME=value ... command arg ...", quoted; none without a command name.
std::optional<std::string> login_command_line(const adapters::HarnessDescriptor& harness,
                                              const LoginCommand& login);

}  // namespace tavrin::engine::agents
