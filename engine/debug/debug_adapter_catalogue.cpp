#include "engine/debug/debug_adapter_catalogue.hpp"

namespace tavrin::engine::debug {

namespace {

using managed_tools::ArchiveKind;
using managed_tools::ManagedArtifact;

// The pins are recorded once each build has been vetted; an empty pin makes
// the digest check refuse the download, so nothing unvetted is installed.
ManagedArtifact adapter(std::string id, std::string version, std::string url, ArchiveKind kind,
                        std::string entry, bool executable) {
  ManagedArtifact artifact;
  artifact.id = std::move(id);
  artifact.version = std::move(version);
  artifact.url = std::move(url);
  artifact.archive_kind = kind;
  artifact.entry = std::move(entry);
  artifact.executable_entry = executable;
  return artifact;
}

}  // namespace

std::vector<ManagedArtifact> managed_debug_adapters() {
  std::vector<ManagedArtifact> adapters;
  adapters.push_back(adapter(
      "js-debug", "1.140.0",
      "https://github.com/microsoft/vscode-js-debug/releases/download/v1.140.0/js-debug-dap-v1.140.0.tar.gz",
      ArchiveKind::TarGz, "js-debug/src/dapDebugServer.js", false));
  adapters.push_back(adapter("debugpy", "1.8.22",
                             "https://github.com/microsoft/debugpy/archive/refs/tags/v1.8.22.zip",
                             ArchiveKind::Zip, "debugpy/adapter", false));
  adapters.push_back(adapter(
      "delve", "1.27.2", "https://github.com/go-delve/delve/releases/download/v1.27.2/dlv-linux-amd64.tar.gz",
      ArchiveKind::TarGz, "dlv", true));
  adapters.push_back(adapter(
      "netcoredbg", "3.2.0-1092",
      "https://github.com/Samsung/netcoredbg/releases/download/3.2.0-1092/netcoredbg-linux-amd64.tar.gz",
      ArchiveKind::TarGz, "netcoredbg/netcoredbg", true));
  return adapters;
}

}  // namespace tavrin::engine::debug
