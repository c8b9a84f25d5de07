#pragma once

// The error of the git layer. Its operations fail with one human-readable text
// that names the operation ("git stage_files failed: {git's message}"); the
// boundary that answers a request turns it into a wire code with
// `classify_git_error`, which also needs the request's operation name.

#include <string>
#include <string_view>
#include <utility>

namespace tavrin::engine::git {

/// A failed git operation, carried as its display text.
struct GitError {
  std::string message;

  GitError() = default;
  explicit GitError(std::string text) : message(std::move(text)) {}

  /// "git {label} failed: {detail}", the usual form.
  static GitError failed(std::string_view label, std::string_view detail);

  /// The wire code `classify_git_error` gives the text for an operation it does
  /// not single out; a boundary that knows the operation classifies itself.
  std::string_view code() const;
  const std::string& display() const { return message; }

  friend bool operator==(const GitError&, const GitError&) = default;
};

}  // namespace tavrin::engine::git
