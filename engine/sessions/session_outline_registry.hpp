#pragma once

// The per-session registries of the session outline that the session log
// writer keeps up to date: the outline maintainers and their snapshots.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::engine::sessions {

/// One session's live outline. The session writer feeds it every line it
/// appends; folding a line into the outline comes with the outline subsystem,
/// which marks the entry ready once it was built from the log. Until then the
/// lines are kept to be folded in afterwards.
class SessionOutlineMaintainer {
 public:
  /// Takes one appended line (the row's JSON text without newline): counts it
  /// when the entry is ready, otherwise keeps a copy for later.
  void ingest_line(std::string_view line);
  /// Marks the entry built and returns the lines that arrived meanwhile.
  std::vector<std::string> mark_ready();

  /// Bytes of the lines counted so far, each with its newline.
  std::uint64_t byte_count() const;
  /// Rows counted so far.
  std::uint64_t row_count() const;
  /// Lines kept while the entry is being built.
  std::size_t pending_count() const;

 private:
  mutable std::mutex mutex_;
  bool ready_ = false;
  std::uint64_t bytes_ = 0;
  std::uint64_t rows_ = 0;
  std::vector<std::string> pending_;
};
struct SessionOutlineSnapshot {};

class SessionOutlineRegistries {
 public:
  /// The session's maintainer, created on first use.
  std::shared_ptr<SessionOutlineMaintainer> maintainer(std::string_view session_id);
  /// The session's live maintainer, or null when it has none (nothing is created).
  std::shared_ptr<SessionOutlineMaintainer> lookup(std::string_view session_id) const;
  /// Removes and drops the session's maintainer entry.
  void evict(std::string_view session_id);
  /// True while the session has a maintainer entry.
  bool has_maintainer(std::string_view session_id) const;

 private:
  mutable std::mutex maintainers_mutex_;
  std::map<std::string, std::shared_ptr<SessionOutlineMaintainer>, std::less<>> maintainers_;
  std::mutex snapshots_mutex_;
  std::map<std::string, std::shared_ptr<SessionOutlineSnapshot>, std::less<>> snapshots_;
};

}  // namespace tavrin::engine::sessions
