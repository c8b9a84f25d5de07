#pragma once

// The forge API clients, one per forge kind, keyed by kind: 0 GitHub, 1 GitLab.
// Their requests come with the forge clients; they hold no state.

#include <map>
#include <memory>
#include <string_view>

namespace tavrin::engine::forge {

class ForgeApi {
 public:
  virtual ~ForgeApi() = default;
  /// 0 for GitHub, 1 for GitLab.
  virtual int kind() const = 0;
  virtual std::string_view name() const = 0;
};

class GithubApi final : public ForgeApi {
 public:
  int kind() const override { return 0; }
  std::string_view name() const override { return "github"; }
};

class GitlabApi final : public ForgeApi {
 public:
  int kind() const override { return 1; }
  std::string_view name() const override { return "gitlab"; }
};

using ForgeApiTable = std::map<int, std::shared_ptr<const ForgeApi>>;

/// The table of both clients.
inline ForgeApiTable make_forge_api_table() {
  return {{0, std::make_shared<GithubApi>()}, {1, std::make_shared<GitlabApi>()}};
}

}  // namespace tavrin::engine::forge
