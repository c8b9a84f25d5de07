#include "adapters/builtin_harnesses.hpp"

#include "adapters/claude/claude_harness.hpp"
#include "adapters/codex/codex_harness.hpp"
#include "adapters/gemini/gemini_harness.hpp"
#include "adapters/opencode/opencode_harness.hpp"

namespace tavrin::adapters {

std::span<const BuiltinHarness> builtin_harnesses() {
  static const BuiltinHarness kHarnesses[] = {
      claude::claude_harness(),
      codex::codex_harness(),
      gemini::gemini_harness(),
      opencode::opencode_harness(),
  };
  return kHarnesses;
}

std::optional<AdapterFactory> find_factory(std::string_view id) {
  for (const auto& harness : builtin_harnesses()) {
    if (harness.id == id) return harness.factory;
  }
  return std::nullopt;
}

HarnessProfile builtin_profile(std::string_view id) {
  for (const auto& harness : builtin_harnesses()) {
    if (harness.id == id) return harness.profile;
  }
  return {};
}

std::optional<AdapterFamily> builtin_adapter_family(std::string_view id) {
  auto factory = find_factory(id);
  return factory ? factory->family : std::nullopt;
}

}  // namespace tavrin::adapters
