#include "cli/daemon/api_key_mask.hpp"

namespace tavrin::cli::daemon {

std::string mask_api_key(std::string_view key) {
  // Seven characters name the key's kind and environment; the rest is the secret.
  if (key.size() < 8) return "***";
  return std::string(key.substr(0, 7)) + "...";
}

}  // namespace tavrin::cli::daemon
