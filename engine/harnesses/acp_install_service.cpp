#include "engine/harnesses/acp_install_service.hpp"

#include <nlohmann/json.hpp>

namespace tavrin::engine::harnesses {

std::string_view AcpInstallError::code() const {
  switch (kind) {
    case Kind::AlreadyInstalled:
    case Kind::AlreadyInstalledUpToDate:
    case Kind::AlreadyInstalledIncomparable:
      return "AlreadyInstalled";
    case Kind::BuiltinCollision:
      return "BuiltinCollision";
    case Kind::InvalidIdForFilesystem:
      return "InvalidIdForFilesystem";
    case Kind::UnsupportedPlatform:
      return "UnsupportedPlatform";
    case Kind::DistributionMissing:
      return "DistributionMissing";
    case Kind::RunnerNotFound:
      return "RunnerNotFound";
    case Kind::DownloadFailed:
      return "DownloadFailed";
    case Kind::ExtractionFailed:
      return "ExtractionFailed";
    case Kind::ArchivePathUnsafe:
      return "ArchivePathUnsafe";
    case Kind::PreWarmFailed:
      return "PreWarmFailed";
    case Kind::PersistFailed:
      return "PersistFailed";
    case Kind::Storage:
      return "Storage";
    case Kind::Registry:
      return "Registry";
    case Kind::AgentsFile:
      return "AgentsFile";
    case Kind::ReferencedByAssistants:
      return "ReferencedByAssistants";
    case Kind::UninstallNotInstalled:
      return "UninstallNotInstalled";
    case Kind::NotDynamic:
      return "NotDynamic";
    case Kind::RunnerNoLongerOnPath:
      return "RunnerNoLongerOnPath";
    case Kind::EnvKeyInvalid:
      return "EnvKeyInvalid";
    case Kind::NotAnAdoptionCandidate:
      return "NotAnAdoptionCandidate";
    case Kind::AdoptionSuppressed:
      return "AdoptionSuppressed";
    case Kind::AdoptedManualUpdate:
      return "AdoptedManualUpdate";
    case Kind::EnvKeyNotAllowed:
      return "EnvKeyInvalid";
  }
  return "Registry";
}

std::string AcpInstallError::display() const {
  switch (kind) {
    case Kind::AlreadyInstalled:
      return text + " is already installed";
    case Kind::AlreadyInstalledUpToDate:
      return text + " is already installed and up to date";
    case Kind::AlreadyInstalledIncomparable:
      return text + " is already installed; catalog and installed versions cannot be compared";
    case Kind::BuiltinCollision:
      return text + " collides with a built-in id";
    case Kind::InvalidIdForFilesystem:
      return text + " is not a safe id";
    case Kind::UnsupportedPlatform:
      return "Distribution " + text + " is not available on this platform";
    case Kind::DistributionMissing:
      return "Distribution " + text + " missing from registry entry";
    case Kind::RunnerNotFound:
      return text + " is not on PATH";
    case Kind::DownloadFailed:
      return "Failed to download archive: " + text;
    case Kind::ExtractionFailed:
      return "Failed to extract archive: " + text;
    case Kind::ArchivePathUnsafe:
      return "Archive contained unsafe path: " + text;
    case Kind::PreWarmFailed:
      return "Pre-warm initialize handshake failed";
    case Kind::PersistFailed:
      return "Failed to persist installed-harnesses.yaml: " + text;
    case Kind::Storage:
    case Kind::Registry:
      return text;
    case Kind::AgentsFile:
      return "Failed to update agents.yaml: " + text;
    case Kind::ReferencedByAssistants:
      return "One or more assistants still use this harness";
    case Kind::UninstallNotInstalled:
      return text + " is not installed";
    case Kind::NotDynamic:
      return text + " is a built-in";
    case Kind::RunnerNoLongerOnPath:
      return text + " is no longer on PATH";
    case Kind::EnvKeyInvalid:
      return "env key '" + text + "' is not a valid identifier";
    case Kind::NotAnAdoptionCandidate:
      return text + " is not an adoptable command for " + second;
    case Kind::AdoptionSuppressed:
      return "automatic adoption of " + text + " is currently suppressed";
    case Kind::AdoptedManualUpdate:
      return text + " was adopted from your PATH; update it with the tool that installed it";
    case Kind::EnvKeyNotAllowed:
      return "env key '" + text + "' cannot be set remotely: it changes how programs are loaded";
  }
  return text;
}

nlohmann::json AcpInstallError::details() const {
  if (kind == Kind::ReferencedByAssistants) return {{"assistant_ids", assistant_ids}};
  return nlohmann::json::object();
}

Result<void, AcpInstallError> validate_installed_harness_id(std::string_view id) {
  bool ok = !id.empty() && id.size() <= 64 && id != "." && id != "..";
  for (unsigned char c : id) {
    if (!ok) break;
    ok = (c < 0x80 && std::isalnum(c)) || c == '-' || c == '.' || c == '_';
  }
  if (!ok) return unexpected(AcpInstallError{AcpInstallError::Kind::InvalidIdForFilesystem, std::string(id)});
  return {};
}

bool is_valid_env_name(std::string_view name) {
  if (name.empty()) return false;
  const auto first = static_cast<unsigned char>(name.front());
  if (!((first < 0x80 && std::isalpha(first)) || first == '_')) return false;
  return std::all_of(name.begin() + 1, name.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return (c < 0x80 && std::isalnum(c)) || c == '_';
  });
}

bool is_loader_env_name(std::string_view name) {
  std::string upper(name);
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  for (std::string_view prefix : {"LD_", "DYLD_"}) {
    if (upper.starts_with(prefix)) return true;
  }
  for (std::string_view exact :
       {"PATH", "NODE_OPTIONS", "NODE_PATH", "PYTHONPATH", "PYTHONHOME", "PYTHONSTARTUP", "PERL5OPT",
        "PERL5LIB", "RUBYOPT", "RUBYLIB", "BASH_ENV", "ENV", "JAVA_TOOL_OPTIONS", "_JAVA_OPTIONS",
        "JDK_JAVA_OPTIONS", "GCONV_PATH", "NPM_CONFIG_PREFIX", "NPM_CONFIG_NODE_OPTIONS"}) {
    if (upper == exact) return true;
  }
  return false;
}

Result<InstalledHarness, AcpInstallError> UnavailableAcpInstallService::install(
    const AcpInstallRequest& request, const std::vector<EnvPair>&, const std::optional<InstalledHarness>&,
    const AcpInstallProgress&) {
  return unexpected(AcpInstallError{AcpInstallError::Kind::Registry,
                                    "installing " + request.agent.id + " is not available in this build"});
}

}  // namespace tavrin::engine::harnesses
