#include "adapters/codex/cli_detection.hpp"

#include <cstdlib>
#include <system_error>

#include "adapters/codex/detection.hpp"
#include "adapters/codex/model_list.hpp"
#include "core/log.hpp"
#include "core/process.hpp"

namespace tavrin::adapters::codex {

namespace {

constexpr std::string_view kTarget = "tavrin_adapters::codex::detection";

}  // namespace

DetectionOutcome detect_codex_cli(const std::optional<std::string>& cli_path_override,
                                  const core::Semver& minimum, const std::optional<std::string>& path) {
  std::string program;
  if (cli_path_override) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(*cli_path_override, ec))
      return detection_failed_outcome(AdapterError::cli_not_found(
          "Custom CLI path does not exist or is not a file: " + *cli_path_override));
    log::info(kTarget, "Using custom CLI path override: {}", *cli_path_override);
    program = *cli_path_override;
  } else {
    std::optional<std::string> search = path;
    if (!search) {
      if (const char* own = std::getenv("PATH")) search = own;
    }
    auto found = search ? core::find_program_in_path("codex", *search)
                        : Result<std::string, core::ProcessError>(unexpected(core::ProcessError{}));
    if (!found) return detection_failed_outcome(AdapterError::cli_not_found(std::string(kCodexNotFound)));
    program = std::move(*found);
  }
  auto version = detect_codex_version(program);
  if (!version) return detection_failed_outcome(version.error());
  return version_outcome("Codex", *version, minimum);
}

}  // namespace tavrin::adapters::codex
