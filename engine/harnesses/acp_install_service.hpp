#pragma once

// Installing ACP agents from the ACP registry as dynamic harnesses: the
// install error, the request, the id check and the install pipeline's seam.
// The pipeline itself (resolve, download, unpack, register, persist, roll
// back) comes with the harness installation subsystem; until then the
// default service refuses every install as not available.

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/result.hpp"
#include "engine/harnesses/installed_harness_storage.hpp"

namespace tavrin::engine::harnesses {

struct AcpInstallError {
  /// The variants in tag order.
  enum class Kind {
    AlreadyInstalled,
    AlreadyInstalledUpToDate,
    AlreadyInstalledIncomparable,
    BuiltinCollision,
    InvalidIdForFilesystem,
    UnsupportedPlatform,
    DistributionMissing,
    RunnerNotFound,
    DownloadFailed,
    ExtractionFailed,
    ArchivePathUnsafe,
    PreWarmFailed,
    PersistFailed,
    Storage,
    Registry,
    AgentsFile,
    ReferencedByAssistants,
    UninstallNotInstalled,
    NotDynamic,
    RunnerNoLongerOnPath,
    EnvKeyInvalid,
    NotAnAdoptionCandidate,
    AdoptionSuppressed,
    AdoptedManualUpdate,
    /// A remote caller named an environment variable that changes how
    /// programs are loaded (`LD_*`, `DYLD_*`, `NODE_OPTIONS`, `PATH`, ...).
    EnvKeyNotAllowed,
  };
  Kind kind;
  std::string text;                        ///< the id, name or cause the message carries
  std::string second;                      ///< NotAnAdoptionCandidate: the harness
  std::vector<std::string> assistant_ids;  ///< ReferencedByAssistants

  /// The wire code: "AlreadyInstalled" (for all three of its forms), "BuiltinCollision", ...
  std::string_view code() const;
  /// The message, e.g. "{} is already installed".
  std::string display() const;
  /// `{"assistant_ids": [...]}` for ReferencedByAssistants; an empty object otherwise.
  nlohmann::json details() const;
};

/// Succeeds for 1 to 64 bytes of ASCII letters, digits, "-", "." and "_"
/// other than "." and ".."; otherwise InvalidIdForFilesystem.
Result<void, AcpInstallError> validate_installed_harness_id(std::string_view id);

/// True for a name that may be set in an agent's environment: not empty, an
/// ASCII letter or "_" first, then ASCII letters, digits or "_".
bool is_valid_env_name(std::string_view name);

/// True for a name that changes how programs are found or loaded (`PATH`,
/// `LD_*`, `DYLD_*`, `NODE_OPTIONS`, interpreter start-up variables, ...),
/// compared without regard to letter case. Remote callers may not set these.
bool is_loader_env_name(std::string_view name);

/// The registry entry an install is made from.
struct AcpRegistryAgent {
  std::string id;
  std::string version;
};

struct AcpInstallRequest {
  AcpRegistryAgent agent;
  /// Which distribution of the entry to install ("npx", "uvx", "binary", ...).
  std::string distribution;
  std::map<std::string, std::string> extra_env;
  bool allow_upgrade = false;
};

/// Receives install progress lines.
using AcpInstallProgress = std::function<void(std::string_view)>;

class AcpInstallService {
 public:
  virtual ~AcpInstallService() = default;
  /// Installs (or upgrades, with `previous`) and registers the harness with
  /// the merged environment, rolling everything back on failure.
  virtual Result<InstalledHarness, AcpInstallError> install(const AcpInstallRequest& request,
                                                            const std::vector<EnvPair>& env,
                                                            const std::optional<InstalledHarness>& previous,
                                                            const AcpInstallProgress& progress) = 0;
};

/// The service of this build: every install is refused as not available.
class UnavailableAcpInstallService final : public AcpInstallService {
 public:
  Result<InstalledHarness, AcpInstallError> install(const AcpInstallRequest& request,
                                                    const std::vector<EnvPair>& env,
                                                    const std::optional<InstalledHarness>& previous,
                                                    const AcpInstallProgress& progress) override;
};

}  // namespace tavrin::engine::harnesses
