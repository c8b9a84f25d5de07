#pragma once

// The small records that the GitHub hub's rows, cached snapshots and replies
// embed: an item's author and labels, the forge repository, the local project
// a repository matches. Every key is written; absent values as null.

#include <optional>
#include <string>
#include <string_view>

namespace tavrin::engine::git {

struct HubUser {
  std::string login;
  std::optional<std::string> avatar_url;
  static constexpr std::string_view record_name = "HubUser";
  static void fields(auto& f, auto& self) {
    f.field("login", self.login);
    f.nullable("avatar_url", self.avatar_url);
  }
  friend bool operator==(const HubUser&, const HubUser&) = default;
};

struct HubLabel {
  std::string name;
  std::optional<std::string> color;
  static constexpr std::string_view record_name = "HubLabel";
  static void fields(auto& f, auto& self) {
    f.field("name", self.name);
    f.nullable("color", self.color);
  }
  friend bool operator==(const HubLabel&, const HubLabel&) = default;
};

struct HubRepoRef {
  std::string instance_id;
  std::string slug;
  static constexpr std::string_view record_name = "HubRepoRef";
  static void fields(auto& f, auto& self) {
    f.field("instance_id", self.instance_id);
    f.field("slug", self.slug);
  }
  friend bool operator==(const HubRepoRef&, const HubRepoRef&) = default;
};

struct HubLocalProject {
  std::string project_id;
  std::string root_dir;
  static constexpr std::string_view record_name = "HubLocalProject";
  static void fields(auto& f, auto& self) {
    f.field("project_id", self.project_id);
    f.field("root_dir", self.root_dir);
  }
  friend bool operator==(const HubLocalProject&, const HubLocalProject&) = default;
};

}  // namespace tavrin::engine::git
