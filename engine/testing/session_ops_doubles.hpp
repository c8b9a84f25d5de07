#pragma once

// Stand-ins for the host's session operations in tests: a host without
// slash-command or model discovery, and a host whose every operation
// succeeds doing nothing. Tests derive from them and override only the
// operations they watch.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/sessions/lifecycle_session_ops.hpp"
#include "engine/sessions/session_ops.hpp"

namespace tavrin::engine::testing {

/// `Base` with no cached models, no slash commands and no descriptions.
template <class Base>
class WithoutDiscovery : public Base {
 public:
  using Base::Base;
  std::optional<nlohmann::json> seed_model_cache(const std::string&) override { return std::nullopt; }
  nlohmann::json discover_slash_commands(const std::string&) override { return nlohmann::json::array(); }
  std::optional<std::string> frontmatter_description(const std::string&) override { return std::nullopt; }
  std::vector<sessions::SlashCommandInfo> describe_slash_commands(const std::vector<std::string>&,
                                                                  const std::filesystem::path&) override {
    return {};
  }
};

/// The engine's own launching road, without discovery.
using LifecycleOpsWithoutDiscovery = WithoutDiscovery<sessions::LifecycleSessionOps>;

/// Every operation succeeds and does nothing.
class QuietSessionOps : public WithoutDiscovery<sessions::SessionOps> {
 public:
  Result<void, std::string> start_session(AppContext&, const core::Uuid&, std::string,
                                          sessions::MessageInputs, std::optional<std::string>,
                                          std::optional<std::string>) override {
    return {};
  }
  Result<void, std::string> resume_session(AppContext&, const core::Uuid&, std::optional<std::string>,
                                           std::optional<std::string>, std::optional<std::string>,
                                           std::optional<std::string>) override {
    return {};
  }
  Result<void, std::string> launch_lifecycle(AppContext&, const core::Uuid&, std::string,
                                             sessions::MessageInputs) override {
    return {};
  }
  Result<void, std::string> send_message(AppContext&, const core::Uuid&, std::string,
                                         sessions::MessageInputs) override {
    return {};
  }
  Result<void, std::string> clear_context(AppContext&, const core::Uuid&) override { return {}; }
  Result<void, std::string> interrupt_session(AppContext&, const core::Uuid&) override { return {}; }
  Result<void, sessions::SessionServiceError> steer_session(AppContext&, const core::Uuid&,
                                                            std::string) override {
    return {};
  }
};

}  // namespace tavrin::engine::testing
