#pragma once

// The small records that the GitHub hub's rows, cached snapshots and replies
// embed: an item's author and labels, the forge repository, the local project
// a repository matches.

#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace tavrin::engine::git {

struct HubUser {
  std::string login;
  std::optional<std::string> avatar_url;
  friend bool operator==(const HubUser&, const HubUser&) = default;
};

struct HubLabel {
  std::string name;
  std::optional<std::string> color;
  friend bool operator==(const HubLabel&, const HubLabel&) = default;
};

struct HubRepoRef {
  std::string instance_id;
  std::string slug;
  friend bool operator==(const HubRepoRef&, const HubRepoRef&) = default;
};

struct HubLocalProject {
  std::string project_id;
  std::string root_dir;
  friend bool operator==(const HubLocalProject&, const HubLocalProject&) = default;
};

/// Keys in declaration order; absent values written as null.
void to_json(nlohmann::ordered_json& json, const HubUser& user);
void to_json(nlohmann::ordered_json& json, const HubLabel& label);
void to_json(nlohmann::ordered_json& json, const HubRepoRef& repo);
void to_json(nlohmann::ordered_json& json, const HubLocalProject& project);

}  // namespace tavrin::engine::git
