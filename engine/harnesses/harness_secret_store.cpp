#include "engine/harnesses/harness_secret_store.hpp"

#include <nlohmann/json.hpp>

#include "core/atomic_file.hpp"
#include "core/json_value.hpp"

namespace tavrin::engine::harnesses {

std::optional<HarnessSecret> HarnessSecretStore::get(std::string_view agent_id) const {
  std::lock_guard lock(mutex_);
  auto text = core::read_file_if_exists(path_);
  if (!text || !*text) return std::nullopt;
  auto document = core::parse_json_value(**text);
  if (!document || !document->is_object()) return std::nullopt;
  auto entry = document->find(std::string(agent_id));
  if (entry == document->end() || !entry->is_object()) return std::nullopt;
  auto key = entry->find("env_key");
  auto value = entry->find("value");
  if (key == entry->end() || !key->is_string() || value == entry->end() || !value->is_string())
    return std::nullopt;
  return HarnessSecret{key->get<std::string>(), value->get<std::string>()};
}

}  // namespace tavrin::engine::harnesses
