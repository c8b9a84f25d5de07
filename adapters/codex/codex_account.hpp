#pragma once

// Who is signed in to a Codex home, read from its `auth.json`: the account
// of the ID token (e-mail and plan), or the presence of an API key.

#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json_fwd.hpp>

namespace tavrin::adapters::codex {

/// What `auth.json` says of its account.
struct CodexAccount {
  /// Signed in with OAuth: the ID token's e-mail and plan type.
  struct Token {
    std::optional<std::string> email;
    std::optional<std::string> plan_type;
    friend bool operator==(const Token&, const Token&) = default;
  };
  /// A non-empty `OPENAI_API_KEY`.
  struct ApiKey {
    friend bool operator==(const ApiKey&, const ApiKey&) = default;
  };
  /// An ID token that is not a readable JSON Web Token.
  struct Malformed {
    std::string reason;
    friend bool operator==(const Malformed&, const Malformed&) = default;
  };
  /// Nothing to go by.
  struct None {
    friend bool operator==(const None&, const None&) = default;
  };
  std::variant<Token, ApiKey, Malformed, None> value;
  friend bool operator==(const CodexAccount&, const CodexAccount&) = default;
};

/// Reads the parsed `auth.json`: a string `/tokens/id_token` is decoded (its
/// middle part, base64url without padding, as JSON; claims `email` and the
/// provider's plan type); else a non-empty `OPENAI_API_KEY` string. No I/O.
CodexAccount read_codex_account(const nlohmann::json& auth);

}  // namespace tavrin::adapters::codex
