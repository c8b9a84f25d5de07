#pragma once

// The per-session registries of the session outline that the session log
// writer keeps up to date: the outline maintainers and their snapshots.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace tavrin::engine::services {

/// One session's outline state; its contents come with the outline subsystem.
struct SessionOutlineMaintainer {};
struct SessionOutlineSnapshot {};

class SessionOutlineRegistries {
 public:
  /// The session's maintainer, created on first use.
  std::shared_ptr<SessionOutlineMaintainer> maintainer(std::string_view session_id);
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

}  // namespace tavrin::engine::services
