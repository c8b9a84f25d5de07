#include "engine/data_root/boot_cleanups.hpp"

#include <system_error>

#include "core/io_error.hpp"
#include "core/log.hpp"
#include "engine/harnesses/harness_account_store.hpp"

namespace tavrin::engine::data_root {

namespace {

constexpr std::string_view kTarget = "tavrin_engine::app_context";

}  // namespace

void run_orphaned_account_sweep(const engine::harnesses::HarnessAccountStore& store) {
  auto swept = store.sweep_orphaned_account_dirs();
  if (!swept) {
    log::warn(kTarget, "harness_account_store: orphaned pending account sweep failed: {}", swept.error());
  } else if (*swept > 0) {
    log::warn(kTarget, "harness_account_store: recovered {} orphaned account directory(s) at boot", *swept);
  }
}

void remove_retired_assistant_teams_dir(const std::filesystem::path& root) {
  const auto folder = root / "assistant-teams";
  std::error_code ec;
  const auto removed = std::filesystem::remove_all(folder, ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) return;
    log::warn(kTarget, "Failed to remove the retired assistant-teams directory: {}",
              core::os_error_text(ec.value()));
    return;
  }
  if (removed > 0)
    log::info(kTarget, "Removed the retired assistant-teams directory under {}", root.string());
}

void forget_tenant_files(const std::filesystem::path& root) {
  remove_retired_assistant_teams_dir(root);
  for (const char* name : {"org-constitution.md", "org-permissions.yaml"}) {
    const auto path = root / name;
    std::error_code ec;
    std::filesystem::remove(path, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) {
      log::warn(kTarget, "forget_tenant_files: failed to remove {}: {}", path.string(),
                core::os_error_text(ec.value()));
    }
  }
}

}  // namespace tavrin::engine::data_root
