#pragma once

// The Java tools the language-server service keeps installed under its
// folder: the JDT language server and the Java debug plug-in it loads.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/managed_tools/managed_install.hpp"

namespace tavrin::engine::lsp {

/// The bound of one Java tool download.
inline constexpr std::chrono::seconds kJavaToolsDownloadTimeout{1800};

/// The JDT language server's install check: none when a launcher jar
/// `plugins/org.eclipse.equinox.launcher_*.jar` is there, else
/// "no plugins/org.eclipse.equinox.launcher_*.jar".
std::optional<std::string> jdtls_launcher_check(const std::filesystem::path& install);

/// `jdtls` 1.53.0 (archive, entry `plugins`, the launcher check), then
/// `java-debug` 0.53.1 (a jar under the name its address ends with).
std::vector<managed_tools::ManagedArtifact> managed_java_tools();

}  // namespace tavrin::engine::lsp
