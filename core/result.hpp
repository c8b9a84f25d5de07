#pragma once

// Results and errors shared by every subsystem.
//
// Operations return `Result<T, E>`; nothing is thrown across a subsystem
// boundary. Each service defines its own error type after this pattern:
//
//   struct GitError {
//     enum class Kind { NotARepository, CommandFailed };
//     Kind kind;
//     std::string message;                      // display text, exactly as shown to users
//     std::string_view code() const;             // snake_case wire code
//     const std::string& display() const { return message; }
//   };
//
// and becomes the wire form (`code`, `message`, `details`) with `to_wire`.

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json_fwd.hpp>

namespace tavrin {

template <class T, class E>
using Result = std::expected<T, E>;

using std::unexpected;

/// The error form that crosses process boundaries: a snake_case `code`, a
/// readable `message` and optional structured `details`.
class WireError {
 public:
  WireError() = default;
  WireError(std::string code, std::string message);
  WireError(std::string code, std::string message, nlohmann::json details);

  const std::string& code() const { return code_; }
  const std::string& message() const { return message_; }
  /// True when details were given.
  bool has_details() const { return details_ != nullptr; }
  /// The details; an empty object when none were given.
  const nlohmann::json& details() const;

  /// `{"code": ..., "message": ..., "details": ...}`; details left out when unset.
  nlohmann::json to_json() const;
  /// Reads the form written by `to_json`; a value that is not an object or lacks
  /// `code` becomes an `internal` error carrying the value as text.
  static WireError from_json(const nlohmann::json& value);

  friend bool operator==(const WireError& a, const WireError& b);

 private:
  std::string code_;
  std::string message_;
  std::shared_ptr<const nlohmann::json> details_;
};

/// Any error type of the house pattern: a wire code and a display text.
template <class E>
concept ServiceError = requires(const E& e) {
  { e.code() } -> std::convertible_to<std::string_view>;
  { e.display() } -> std::convertible_to<std::string_view>;
};

/// Turns a service error into its wire form. An error type that carries
/// structured details offers `nlohmann::json details() const`; those go along.
template <ServiceError E>
WireError to_wire(const E& error) {
  if constexpr (requires { error.details(); }) {
    return WireError(std::string(error.code()), std::string(error.display()), error.details());
  } else {
    return WireError(std::string(error.code()), std::string(error.display()));
  }
}

/// Returns early from the enclosing function with the error of a failed result.
/// Usage: `TRY(write_file(path, text));`
#define TAVRIN_TRY(expr)                                       \
  do {                                                         \
    auto&& tavrin_try_result_ = (expr);                        \
    if (!tavrin_try_result_) {                                 \
      return ::std::unexpected(std::move(tavrin_try_result_).error()); \
    }                                                          \
  } while (false)

/// Evaluates to the value of a successful result, or returns its error from
/// the enclosing function. Usage: `auto text = TAVRIN_TRY_VALUE(read_file(path));`
#define TAVRIN_TRY_VALUE(expr)                                 \
  ({                                                           \
    auto&& tavrin_try_result_ = (expr);                        \
    if (!tavrin_try_result_) {                                 \
      return ::std::unexpected(std::move(tavrin_try_result_).error()); \
    }                                                          \
    std::move(*tavrin_try_result_);                            \
  })

}  // namespace tavrin
