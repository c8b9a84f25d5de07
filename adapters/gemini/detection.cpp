#include "adapters/gemini/detection.hpp"

#include <cstdlib>
#include <system_error>

#include "adapters/version_probe.hpp"
#include "core/process.hpp"

namespace tavrin::adapters::gemini {

DetectionOutcome detect_acp_cli(const AcpDetectionTarget& target, const core::Semver& minimum,
                                const std::optional<std::string>& path) {
  std::string program;
  if (target.custom_path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(*target.custom_path, ec))
      return DetectionOutcome{"Custom CLI path does not exist or is not a file: " + *target.custom_path,
                              std::nullopt, false};
    program = *target.custom_path;
  } else {
    std::optional<std::string> search = path;
    if (!search) {
      if (const char* own = std::getenv("PATH")) search = own;
    }
    auto found = search ? core::find_program_in_path(target.command, *search)
                        : Result<std::string, core::ProcessError>(unexpected(core::ProcessError{}));
    if (!found) return DetectionOutcome{target.command + " CLI not found on PATH", std::nullopt, false};
    program = std::move(*found);
  }
  core::Semver version;
  if (auto probed = probe_version(program)) {
    version = *probed;
  } else if (target.id == "gemini") {
    return detection_failed_outcome(probed.error());
  }
  return version_outcome(target.display_name, version, minimum);
}

}  // namespace tavrin::adapters::gemini
