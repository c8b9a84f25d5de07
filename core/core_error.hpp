#pragma once

// The one error of the shared core: storage routines, record readers and
// writers, the stores, and every engine operation that only passes such
// failures on. Its display texts are observable output.

#include <optional>
#include <string>
#include <string_view>

#include "core/io_error.hpp"

namespace tavrin::core {

class CoreError {
 public:
  /// The variants, in the order of their tags (0 to 12).
  enum class Kind {
    Io,
    Serialization,
    Yaml,
    Toml,
    WorkItemNotFound,
    AgentNotFound,
    InvalidStateTransition,
    Configuration,
    Migration,
    Storage,
    TavrinNotFound,
    WorkflowRunNotFound,
    ValidationError,
  };

  /// An I/O failure; its payload text is the system's text ("No such file or
  /// directory (os error 2)"), not the step and path around it.
  static CoreError io(IoError error);
  /// A JSON reader or writer failure with its text (position included).
  static CoreError serialization(std::string text);
  /// A YAML reader or writer failure with its text.
  static CoreError yaml(std::string text);
  static CoreError toml(std::string text);
  static CoreError work_item_not_found(std::string id);
  static CoreError agent_not_found(std::string id);
  static CoreError invalid_state_transition(std::string text);
  static CoreError configuration(std::string text);
  static CoreError migration(std::string text);
  static CoreError storage(std::string text);
  static CoreError tavrin_not_found(std::string id);
  static CoreError workflow_run_not_found(std::string id);
  static CoreError validation(std::string text);

  Kind kind() const { return kind_; }
  /// The payload's own text: the id, the message, or the system's I/O text.
  const std::string& payload() const { return payload_; }
  /// The I/O error behind an `Io` variant.
  const std::optional<IoError>& io_error() const { return io_; }

  /// "IO error: {}", "Work item not found: {}", ... with the payload in place.
  std::string display() const;
  /// snake_case name of the variant: "io", "work_item_not_found", ...
  std::string_view code() const;
  /// Diagnostic form: the variant name with the payload, e.g. `WorkItemNotFound("abc")`.
  std::string debug() const;

  friend bool operator==(const CoreError& a, const CoreError& b) {
    return a.kind_ == b.kind_ && a.payload_ == b.payload_;
  }

 private:
  CoreError(Kind kind, std::string payload) : kind_(kind), payload_(std::move(payload)) {}

  Kind kind_;
  std::string payload_;
  std::optional<IoError> io_;
};

}  // namespace tavrin::core
