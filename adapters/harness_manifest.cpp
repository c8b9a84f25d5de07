#include "adapters/harness_manifest.hpp"

#include <set>

#include "adapters/builtin_harnesses.hpp"
#include "core/record.hpp"

namespace tavrin::adapters {

namespace {

using EnvPairs = std::vector<std::pair<std::string, std::string>>;

// `cli_env` is a list of [name, value] pairs.
Result<EnvPairs, core::ReadError> read_env_pairs(const core::Node& node) {
  auto pairs = core::read_node<std::vector<std::vector<std::string>>>(node);
  if (!pairs) return unexpected(std::move(pairs.error()));
  EnvPairs out;
  for (auto& pair : *pairs) {
    if (pair.size() != 2) {
      return unexpected(core::ReadError{
          "invalid length " + std::to_string(pair.size()) + ", expected a tuple of size 2", node.mark()});
    }
    out.emplace_back(std::move(pair[0]), std::move(pair[1]));
  }
  return out;
}

core::Node write_env_pairs(const EnvPairs& pairs) {
  core::Node array = core::Node::array();
  for (const auto& [name, value] : pairs) {
    core::Node pair = core::Node::array();
    pair.push_item(core::Node::string(name));
    pair.push_item(core::Node::string(value));
    array.push_item(std::move(pair));
  }
  return array;
}

}  // namespace

void HarnessManifestEntry::fields(auto& f, auto& self) {
  f.field("id", self.id);
  f.field("provider", self.provider);
  f.field("display_name", self.display_name);
  f.field("abbreviation", self.abbreviation);
  f.field("is_default", self.is_default);
  f.field("default_color", self.default_color);
  f.field("default_color_var", self.default_color_var);
  f.field("default_model", self.default_model);
  f.field("cli_binary", self.cli_binary);
  f.defaulted("cli_args", self.cli_args);
  f.custom_defaulted("cli_env", self.cli_env, read_env_pairs, write_env_pairs);
  f.field("skills_user_dir", self.skills_user_dir);
  f.defaulted("reads_shared_agents_dir", self.reads_shared_agents_dir);
  f.field("min_version", self.min_version);
  f.field("installation_instructions", self.installation_instructions);
  f.field("caps", self.caps);
  f.defaulted("factory", self.factory);
  f.defaulted("detection", self.detection);
  f.defaulted("is_dynamic", self.is_dynamic);
  f.field("icon", self.icon);
  f.field("model_setter_method", self.model_setter_method);
  f.field("latest_version_source", self.latest_version_source);
}

Result<std::vector<HarnessDescriptor>, std::string> load_manifest_text(std::string_view text) {
  auto manifest = core::read_json<HarnessManifest>(text);
  if (!manifest) return unexpected("harness-descriptors.json failed to parse: " + manifest.error().display());
  if (manifest->schema_version != kHarnessManifestSchema) {
    return unexpected("harness-descriptors.json schema_version " + std::to_string(manifest->schema_version) +
                      " not supported (expected " + std::to_string(kHarnessManifestSchema) + ")");
  }

  // Every built-in constructor must be declared by exactly the Builtin entries.
  std::set<std::string, std::less<>> factory_ids;
  for (const auto& harness : builtin_harnesses()) {
    if (harness.factory) factory_ids.emplace(harness.id);
  }
  std::set<std::string, std::less<>> builtin_ids;
  for (const auto& entry : manifest->harnesses) {
    if (entry.factory == "Builtin") builtin_ids.insert(entry.id);
  }
  for (const auto& id : factory_ids) {
    if (!builtin_ids.contains(id))
      return unexpected("harness manifest/factory mismatch (Builtin arm): " + id);
  }
  for (const auto& id : builtin_ids) {
    if (!factory_ids.contains(id))
      return unexpected("harness manifest/factory mismatch (Builtin arm): " + id);
  }

  std::size_t defaults = 0;
  for (const auto& entry : manifest->harnesses) defaults += entry.is_default ? 1 : 0;
  if (defaults != 1) {
    return unexpected("harness manifest must have exactly one is_default=true entry; found " +
                      std::to_string(defaults));
  }

  std::vector<HarnessDescriptor> descriptors;
  for (auto& entry : manifest->harnesses) {
    HarnessDescriptor d;
    if (entry.factory == "Builtin") {
      d.factory = find_factory(entry.id);
      if (!d.factory) {
        return unexpected("manifest declares Builtin factory for " + entry.id + " but no entry in FACTORIES");
      }
    } else if (entry.factory != "Acp") {
      return unexpected("unknown factory discriminant " + entry.factory + " for harness " + entry.id);
    }
    auto version = core::Semver::parse(entry.min_version);
    if (!version) {
      return unexpected("harness " + entry.id + " min_version " + entry.min_version +
                        " is not valid semver: " + version.error().message);
    }
    d.id = std::move(entry.id);
    d.provider = std::move(entry.provider);
    d.display_name = std::move(entry.display_name);
    d.abbreviation = std::move(entry.abbreviation);
    d.is_default = entry.is_default;
    d.default_color = std::move(entry.default_color);
    d.default_color_var = std::move(entry.default_color_var);
    d.default_model = std::move(entry.default_model);
    d.cli_binary = std::move(entry.cli_binary);
    d.cli_args = std::move(entry.cli_args);
    d.cli_env = std::move(entry.cli_env);
    d.skills_user_dir = std::move(entry.skills_user_dir);
    d.reads_shared_agents_dir = entry.reads_shared_agents_dir;
    d.min_version = std::move(*version);
    d.installation_instructions = std::move(entry.installation_instructions);
    d.caps = entry.caps;
    d.detection = entry.detection;
    d.is_dynamic = entry.is_dynamic;
    d.icon = std::move(entry.icon);
    d.model_setter_method = entry.model_setter_method;
    d.latest_version_source = entry.latest_version_source.value_or(NoVersionSource{});
    d.profile = builtin_profile(d.id);
    descriptors.push_back(std::move(d));
  }
  return descriptors;
}

}  // namespace tavrin::adapters
