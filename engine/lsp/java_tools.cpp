#include "engine/lsp/java_tools.hpp"

namespace tavrin::engine::lsp {

namespace fs = std::filesystem;

namespace {

// The digests are recorded once these exact builds have been vetted. Until
// then the pins are empty, so the digest check refuses every download and
// nothing unvetted is ever installed.
constexpr std::string_view kJdtlsSha256 = "";
constexpr std::string_view kJavaDebugSha256 = "";

}  // namespace

std::optional<std::string> jdtls_launcher_check(const fs::path& install) {
  std::error_code error;
  fs::directory_iterator it(install / "plugins", error), end;
  for (; !error && it != end; it.increment(error)) {
    const auto name = it->path().filename().string();
    if (name.starts_with("org.eclipse.equinox.launcher_") && name.ends_with(".jar")) return std::nullopt;
  }
  return std::string("no plugins/org.eclipse.equinox.launcher_*.jar");
}

std::vector<managed_tools::ManagedArtifact> managed_java_tools() {
  managed_tools::ManagedArtifact jdtls;
  jdtls.id = "jdtls";
  jdtls.version = "1.53.0";
  jdtls.url = "https://download.eclipse.org/jdtls/milestones/1.53.0/jdt-language-server-1.53.0.tar.gz";
  jdtls.sha256 = std::string(kJdtlsSha256);
  jdtls.archive_kind = managed_tools::ArchiveKind::TarGz;
  jdtls.entry = "plugins";
  jdtls.layout_check = jdtls_launcher_check;

  managed_tools::ManagedArtifact java_debug;
  java_debug.id = "java-debug";
  java_debug.version = "0.53.1";
  java_debug.url =
      "https://repo1.maven.org/maven2/com/microsoft/java/com.microsoft.java.debug.plugin/0.53.1/"
      "com.microsoft.java.debug.plugin-0.53.1.jar";
  java_debug.sha256 = std::string(kJavaDebugSha256);
  java_debug.archive_kind = managed_tools::ArchiveKind::Jar;
  const auto jar = managed_tools::jar_file_name(java_debug.url);
  java_debug.entry = jar.empty() ? "plugin.jar" : jar;
  return {std::move(jdtls), std::move(java_debug)};
}

}  // namespace tavrin::engine::lsp
