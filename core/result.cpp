#include "core/result.hpp"

#include <nlohmann/json.hpp>

namespace tavrin {

WireError::WireError(std::string code, std::string message)
    : code_(std::move(code)), message_(std::move(message)) {}

WireError::WireError(std::string code, std::string message, nlohmann::json details)
    : code_(std::move(code)),
      message_(std::move(message)),
      details_(std::make_shared<const nlohmann::json>(std::move(details))) {}

const nlohmann::json& WireError::details() const {
  static const nlohmann::json empty = nlohmann::json::object();
  return details_ ? *details_ : empty;
}

nlohmann::json WireError::to_json() const {
  nlohmann::json out = {{"code", code_}, {"message", message_}};
  if (details_) out["details"] = *details_;
  return out;
}

WireError WireError::from_json(const nlohmann::json& value) {
  if (!value.is_object() || !value.contains("code") || !value["code"].is_string()) {
    return WireError("internal", value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  }
  std::string message;
  if (auto it = value.find("message"); it != value.end() && it->is_string()) message = it->get<std::string>();
  if (auto it = value.find("details"); it != value.end() && !it->is_null()) {
    return WireError(value["code"].get<std::string>(), std::move(message), *it);
  }
  return WireError(value["code"].get<std::string>(), std::move(message));
}

bool operator==(const WireError& a, const WireError& b) {
  if (a.code_ != b.code_ || a.message_ != b.message_) return false;
  if (a.has_details() != b.has_details()) return false;
  return !a.has_details() || *a.details_ == *b.details_;
}

}  // namespace tavrin
