#include "adapters/registry.hpp"

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "adapters/acp/acp_adapter.hpp"
#include "adapters/harness_manifest.hpp"
#include "adapters/traits.hpp"
#include "core/log.hpp"

namespace tavrin::adapters {

namespace {

constexpr std::string_view kTarget = "tavrin_adapters::registry";

[[noreturn]] void fatal(std::string_view message) {
  log::error(kTarget, "{}", message);
  log::early(message);
  log::flush();
  std::abort();
}

}  // namespace

bool is_none(const LatestVersionSource& source) {
  return std::holds_alternative<NoVersionSource>(source);
}

std::string_view source_kind(const LatestVersionSource& source) {
  return std::visit([](const auto& s) { return std::remove_cvref_t<decltype(s)>::tag; }, source);
}

std::optional<AdapterFamily> HarnessDescriptor::adapter_family() const {
  if (!factory) return AdapterFamily::Acp;
  // A built-in adapter speaks for the harness it was made for only.
  if (factory->id != id) return std::nullopt;
  return factory->family;
}

std::string RegistryError::display() const {
  switch (kind) {
    case Kind::BuiltinCollision:
      return "id " + text + " collides with a built-in harness";
    case Kind::AlreadyRegistered:
      return "already registered: " + text;
    case Kind::NotFound:
      return "harness not found: " + text;
    case Kind::BuiltinImmutable:
      return "harness " + text + " is a built-in (immutable)";
  }
  return text;
}

std::string_view RegistryError::code() const {
  switch (kind) {
    case Kind::BuiltinCollision:
      return "builtin_collision";
    case Kind::AlreadyRegistered:
      return "already_registered";
    case Kind::NotFound:
      return "not_found";
    case Kind::BuiltinImmutable:
      return "builtin_immutable";
  }
  return "registry";
}

std::vector<HarnessDescriptor> HarnessRegistry::load_manifest() {
  auto descriptors = load_manifest_text(kHarnessDescriptorsJson);
  if (!descriptors) fatal(descriptors.error());
  return std::move(*descriptors);
}

HarnessRegistry::HarnessRegistry() {
  for (auto& descriptor : load_manifest()) {
    descriptors_.push_back(std::make_shared<const HarnessDescriptor>(std::move(descriptor)));
  }
}

SharedDescriptor HarnessRegistry::get(std::string_view id) const {
  std::shared_lock lock(mutex_);
  for (const auto& descriptor : descriptors_) {
    if (descriptor->id == id) return descriptor;
  }
  return nullptr;
}

std::vector<SharedDescriptor> HarnessRegistry::snapshot() const {
  std::shared_lock lock(mutex_);
  return descriptors_;
}

SharedDescriptor HarnessRegistry::default_harness() const {
  {
    std::shared_lock lock(mutex_);
    for (const auto& descriptor : descriptors_) {
      if (descriptor->is_default) return descriptor;
    }
  }
  fatal("no default harness - registry init should have panicked");
}

Result<void, RegistryError> HarnessRegistry::register_dynamic(SharedDescriptor descriptor) {
  if (!descriptor->is_dynamic) {
    return unexpected(
        RegistryError{RegistryError::Kind::AlreadyRegistered,
                      "register_dynamic called with non-dynamic descriptor for id " + descriptor->id});
  }
  std::unique_lock lock(mutex_);
  for (const auto& existing : descriptors_) {
    if (existing->id != descriptor->id) continue;
    return unexpected(RegistryError{
        existing->is_dynamic ? RegistryError::Kind::AlreadyRegistered : RegistryError::Kind::BuiltinCollision,
        descriptor->id});
  }
  descriptors_.push_back(std::move(descriptor));
  return {};
}

Result<void, RegistryError> HarnessRegistry::refresh_dynamic(std::string_view id,
                                                             SharedDescriptor descriptor) {
  if (!descriptor->is_dynamic || descriptor->id != id) {
    return unexpected(RegistryError{RegistryError::Kind::AlreadyRegistered,
                                    "refresh_dynamic mismatch: id=" + std::string(id) +
                                        " new.id=" + descriptor->id +
                                        " new.is_dynamic=" + (descriptor->is_dynamic ? "true" : "false")});
  }
  std::unique_lock lock(mutex_);
  for (auto& existing : descriptors_) {
    if (existing->id != id) continue;
    if (!existing->is_dynamic)
      return unexpected(RegistryError{RegistryError::Kind::BuiltinImmutable, std::string(id)});
    existing = std::move(descriptor);
    return {};
  }
  return unexpected(RegistryError{RegistryError::Kind::NotFound, std::string(id)});
}

Result<void, RegistryError> HarnessRegistry::unregister_dynamic(std::string_view id) {
  std::unique_lock lock(mutex_);
  auto it =
      std::find_if(descriptors_.begin(), descriptors_.end(), [&](const auto& d) { return d->id == id; });
  if (it == descriptors_.end())
    return unexpected(RegistryError{RegistryError::Kind::NotFound, std::string(id)});
  if (!(*it)->is_dynamic)
    return unexpected(RegistryError{RegistryError::Kind::BuiltinImmutable, std::string(id)});
  descriptors_.erase(it);
  return {};
}

bool HarnessRegistry::is_builtin(std::string_view id) const {
  auto descriptor = get(id);
  return descriptor && !descriptor->is_dynamic;
}

bool HarnessRegistry::is_dynamic(std::string_view id) const {
  auto descriptor = get(id);
  return descriptor && descriptor->is_dynamic;
}

std::optional<AdapterFamily> HarnessRegistry::adapter_family(std::string_view id) const {
  auto descriptor = get(id);
  return descriptor ? descriptor->adapter_family() : std::nullopt;
}

std::shared_ptr<AgentAdapter> HarnessRegistry::instantiate_adapter(SharedDescriptor descriptor,
                                                                   const std::string& cli_path) {
  std::shared_ptr<AgentAdapter> adapter;
  if (descriptor->factory) {
    adapter = descriptor->factory->construct(cli_path);
  } else {
    adapter = std::make_shared<acp::AcpAdapter>(acp::AcpAdapterConfig{
        descriptor->id, descriptor->display_name, descriptor->cli_binary, descriptor->cli_args,
        descriptor->cli_env, descriptor->model_setter_method, cli_path});
  }
  adapter->bind_descriptor(std::move(descriptor));
  return adapter;
}

}  // namespace tavrin::adapters
