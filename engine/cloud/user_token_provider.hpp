#pragma once

// Where the engine gets the signed-in user's access token when a feature
// needs the user rather than the host (the user's own relay link, calls made
// on the user's behalf). The desktop answers from its sign-in store; a host
// without a user answers that there is none.

#include <optional>
#include <string>
#include <string_view>

#include "core/json_value.hpp"
#include "core/result.hpp"

namespace tavrin::engine::cloud {

struct UserTokenError {
  enum class Kind { NoUserToken, NotAuthenticated, RefreshFailed, Provider };
  Kind kind = Kind::NoUserToken;
  std::string cause;

  /// "no user token available on this host", "user is not authenticated",
  /// "failed to refresh user token: {}", "user token provider error: {}".
  std::string display() const;
  std::string_view code() const;
};

class UserTokenProvider {
 public:
  virtual ~UserTokenProvider() = default;
  /// The user's access token.
  virtual Result<std::string, UserTokenError> access_token() = 0;
  /// A new access token from a forced refresh.
  virtual Result<std::string, UserTokenError> force_refresh() = 0;
  /// The stored sign-in record, or none.
  virtual Result<std::optional<core::JsonValue>, UserTokenError> token_record() = 0;
};

inline std::string UserTokenError::display() const {
  switch (kind) {
    case Kind::NoUserToken:
      return "no user token available on this host";
    case Kind::NotAuthenticated:
      return "user is not authenticated";
    case Kind::RefreshFailed:
      return "failed to refresh user token: " + cause;
    case Kind::Provider:
      return "user token provider error: " + cause;
  }
  return "user token provider error: " + cause;
}

inline std::string_view UserTokenError::code() const {
  switch (kind) {
    case Kind::NoUserToken:
      return "no_user_token";
    case Kind::NotAuthenticated:
      return "not_authenticated";
    case Kind::RefreshFailed:
      return "refresh_failed";
    case Kind::Provider:
      return "provider_error";
  }
  return "provider_error";
}

}  // namespace tavrin::engine::cloud
