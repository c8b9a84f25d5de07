#include "adapters/codex/codex_account.hpp"

#include <nlohmann/json.hpp>

#include "core/token.hpp"

namespace tavrin::adapters::codex {

namespace {

using nlohmann::json;

std::optional<std::string> text_at(const json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

CodexAccount read_codex_account(const json& auth) {
  const json* tokens = auth.is_object() && auth.contains("tokens") ? &auth["tokens"] : nullptr;
  if (auto token = tokens ? text_at(*tokens, "id_token") : std::nullopt) {
    const std::size_t first = token->find('.');
    const std::size_t second = first == std::string::npos ? std::string::npos : token->find('.', first + 1);
    if (second == std::string::npos || token->find('.', second + 1) != std::string::npos)
      return {CodexAccount::Malformed{"id_token is not a JSON Web Token"}};
    auto payload = core::base64_decode(std::string_view(*token).substr(first + 1, second - first - 1),
                                       core::Base64::UrlSafeNoPad);
    if (!payload) return {CodexAccount::Malformed{payload.error().message}};
    const json claims = json::parse(std::string(payload->begin(), payload->end()), nullptr, false);
    if (claims.is_discarded() || !claims.is_object())
      return {CodexAccount::Malformed{"id_token claims are not JSON"}};
    CodexAccount::Token account;
    account.email = text_at(claims, "email");
    if (auto it = claims.find("https://api.openai.com/auth"); it != claims.end())
      account.plan_type = text_at(*it, "chatgpt_plan_type");
    if (!account.plan_type) account.plan_type = text_at(claims, "chatgpt_plan_type");
    return {std::move(account)};
  }
  if (auto key = text_at(auth, "OPENAI_API_KEY"); key && !key->empty()) return {CodexAccount::ApiKey{}};
  return {CodexAccount::None{}};
}

}  // namespace tavrin::adapters::codex
