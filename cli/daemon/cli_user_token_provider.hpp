#pragma once

// A daemon host works with the machine's API key only: it never holds a
// signed-in user's token, so every feature that needs one is told so, and
// the user's relay link never starts on a daemon.

#include "engine/cloud/user_token_provider.hpp"

namespace tavrin::cli::daemon {

class CliUserTokenProvider final : public engine::cloud::UserTokenProvider {
 public:
  /// Fails with "no user token available on this host".
  Result<std::string, engine::cloud::UserTokenError> access_token() override { return no_token(); }
  /// Fails with "no user token available on this host".
  Result<std::string, engine::cloud::UserTokenError> force_refresh() override { return no_token(); }
  /// Succeeds without a record.
  Result<std::optional<core::JsonValue>, engine::cloud::UserTokenError> token_record() override {
    return std::nullopt;
  }

 private:
  static unexpected<engine::cloud::UserTokenError> no_token() {
    return unexpected(engine::cloud::UserTokenError{engine::cloud::UserTokenError::Kind::NoUserToken, {}});
  }
};

}  // namespace tavrin::cli::daemon
