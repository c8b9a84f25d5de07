// Managed installs of pinned tools from local files: the digest decides, the
// stamp alone marks a finished install, and a refused download leaves
// nothing behind. Nothing here reaches the network.

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/atomic_file.hpp"
#include "engine/debug/debug_adapter_catalogue.hpp"
#include "engine/lsp/java_tools.hpp"
#include "engine/lsp/lsp_service.hpp"
#include "engine/managed_tools/managed_download.hpp"
#include "engine/managed_tools/managed_install.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/git_repo.hpp"

namespace tavrin::engine::managed_tools {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// SHA-256 of "plug-in bytes\n".
constexpr std::string_view kContent = "plug-in bytes\n";

std::string upper(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

struct ManagedInstallTest : ::testing::Test {
  tavrin::testing::TempDir dir;
  fs::path source = dir / "src" / "tool-plugin.jar";
  fs::path root = dir / "cache" / "lsp";
  std::string digest;

  void SetUp() override {
    fs::create_directories(source.parent_path());
    std::ofstream(source) << kContent;
    digest = sha256_file_hex(source).value();
  }

  ManagedArtifact jar(std::string pin) const {
    ManagedArtifact artifact;
    artifact.id = "java-debug";
    artifact.version = "0.53.1";
    artifact.url = "file://" + source.string();
    artifact.sha256 = std::move(pin);
    artifact.archive_kind = ArchiveKind::Jar;
    artifact.entry = "tool-plugin.jar";
    return artifact;
  }
};

TEST_F(ManagedInstallTest, ALocalJarWithItsPinnedDigestIsInstalledAndStamped) {
  // The pin in capitals matches the lowercase digest; the stamp keeps it as written.
  for (const std::string& pin : {digest, upper(digest)}) {
    fs::remove_all(root);
    auto install = std::make_shared<ManagedInstall>(root, std::vector{jar(pin)}, 1800s);
    install->install_missing();
    ASSERT_FALSE(install->status().error) << *install->status().error;

    const fs::path folder = root / "java-debug" / "0.53.1";
    EXPECT_EQ(ManagedInstall::installed_binary(root, install->artifacts()[0]), folder / "tool-plugin.jar");
    EXPECT_EQ(core::read_file(folder / "tool-plugin.jar").value(), kContent);
    EXPECT_FALSE(fs::exists(root / "downloads" / "java-debug-0.53.1.jar"));
    EXPECT_FALSE(fs::exists(root / "java-debug" / "0.53.1.tmp"));
    auto stamp = parse_install_stamp(core::read_file(folder / ".tavrin-install.json").value());
    ASSERT_TRUE(stamp);
    EXPECT_EQ(stamp->version, "0.53.1");
    EXPECT_EQ(stamp->sha256, pin);
    EXPECT_TRUE(stamp->installed_at.ends_with("+00:00")) << stamp->installed_at;

    auto status = status_json(install->status());
    EXPECT_EQ(status, nlohmann::json::parse(R"({"available":true,"installed":true,"version":"0.53.1",
                                                "inProgress":null,"error":null})"));
  }
}

TEST_F(ManagedInstallTest, ADigestMismatchRefusesToInstallAndLeavesNothing) {
  const std::string wrong(64, 'a');
  auto install = std::make_shared<ManagedInstall>(root, std::vector{jar(wrong)}, 1800s);
  install->install_missing();

  const std::string expected = "java-debug download did not match its pinned SHA-256 (expected " + wrong +
                               ", got " + digest + "); nothing was installed";
  auto status = install->status();
  EXPECT_FALSE(status.installed);
  EXPECT_FALSE(status.in_progress);
  EXPECT_EQ(status.error, expected);
  EXPECT_FALSE(fs::exists(root / "java-debug")) << "no folder of the artifact was touched";
  EXPECT_FALSE(fs::exists(root / "downloads" / "java-debug-0.53.1.jar")) << "the download is removed";

  // An empty pin (a build not vetted yet) is refused the same way.
  auto unpinned = std::make_shared<ManagedInstall>(root, std::vector{jar("")}, 1800s);
  auto refused = unpinned->install_artifact(unpinned->artifacts()[0]);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ManagedInstallError::Kind::DigestMismatch);
}

TEST_F(ManagedInstallTest, StartRunsInTheBackgroundOnceAndThenFindsNothingMissing) {
  auto install = std::make_shared<ManagedInstall>(root, std::vector{jar(digest)}, 1800s);
  auto started = install->start();
  if (started.in_progress) {
    EXPECT_EQ(started.in_progress->artifact, "java-debug");
    EXPECT_EQ(started.in_progress->phase, InstallPhase::Downloading);
  }
  ASSERT_TRUE(tavrin::testing::eventually([&] { return !install->status().in_progress; }, 10s));
  auto status = install->status();
  EXPECT_TRUE(status.installed);
  EXPECT_FALSE(status.error);

  auto again = install->start();
  EXPECT_FALSE(again.in_progress) << "nothing missing: no run";
  EXPECT_EQ(again.version, "0.53.1");

  // Without a shared owner the run happens at once, on the caller's thread.
  fs::remove_all(root);
  ManagedInstall owned_by_nobody(root, {jar(digest)}, 1800s);
  auto inline_run = owned_by_nobody.start();
  EXPECT_TRUE(inline_run.installed);
  EXPECT_FALSE(inline_run.in_progress);

  auto empty = std::make_shared<ManagedInstall>(root, std::vector<ManagedArtifact>{}, 600s);
  auto none = empty->start();
  EXPECT_FALSE(none.available);
  EXPECT_FALSE(none.installed);
  EXPECT_FALSE(none.in_progress);
}

TEST_F(ManagedInstallTest, FailuresBeforeAndAfterTheDigest) {
  struct Case {
    std::string name;
    std::function<void(ManagedArtifact&)> change;
    ManagedInstallError::Kind kind;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"network source", [](ManagedArtifact& a) { a.url = "https://example.invalid/tool.jar"; },
       ManagedInstallError::Kind::Download,
       "could not download java-debug from https://example.invalid/tool.jar: network downloads are not "
       "available in this build"},
      {"missing local source", [&](ManagedArtifact& a) { a.url = "file://" + (dir / "nope.jar").string(); },
       ManagedInstallError::Kind::Download,
       "could not download java-debug from file://" + (dir / "nope.jar").string() + ": source " +
           (dir / "nope.jar").string() + " cannot be read: No such file or directory"},
      {"archive", [](ManagedArtifact& a) { a.archive_kind = ArchiveKind::TarGz; },
       ManagedInstallError::Kind::Extract,
       "could not extract java-debug: tar.gz archives are not available in this build"},
      {"escaping entry", [](ManagedArtifact& a) { a.entry = "../tool-plugin.jar"; },
       ManagedInstallError::Kind::Layout,
       "java-debug archive did not have the expected layout: entry ../tool-plugin.jar is not a plain "
       "relative "
       "path"},
      {"missing entry", [](ManagedArtifact& a) { a.entry = "other.jar"; }, ManagedInstallError::Kind::Layout,
       "java-debug archive did not have the expected layout: missing other.jar"},
      {"executable without entry",
       [](ManagedArtifact& a) {
         a.entry.reset();
         a.executable_entry = true;
       },
       ManagedInstallError::Kind::Layout,
       "java-debug archive did not have the expected layout: executable_entry is set but the artifact names "
       "no entry"},
      {"layout check",
       [](ManagedArtifact& a) { a.layout_check = [](const fs::path&) { return "no launcher"; }; },
       ManagedInstallError::Kind::Layout, "java-debug archive did not have the expected layout: no launcher"},
  };
  for (const auto& c : cases) {
    fs::remove_all(root);
    auto artifact = jar(digest);
    c.change(artifact);
    ManagedInstall install(root, {artifact}, 1800s);
    auto installed = install.install_artifact(artifact);
    ASSERT_FALSE(installed) << c.name;
    EXPECT_EQ(installed.error().kind, c.kind) << c.name;
    EXPECT_EQ(installed.error().display(), c.text) << c.name;
    EXPECT_FALSE(ManagedInstall::installed_binary(root, artifact)) << c.name;
    if (c.kind == ManagedInstallError::Kind::Layout) {
      EXPECT_FALSE(fs::exists(install.staging_dir(artifact))) << c.name << ": staging removed";
    }
  }
}

TEST_F(ManagedInstallTest, AnExecutableEntryIsMadeExecutable) {
  auto artifact = jar(digest);
  artifact.executable_entry = true;
  ManagedInstall install(root, {artifact}, 600s);
  ASSERT_TRUE(install.install_artifact(artifact));
  const auto perms = fs::status(root / "java-debug" / "0.53.1" / "tool-plugin.jar").permissions();
  EXPECT_EQ(perms & fs::perms(0755), fs::perms(0755));
}

TEST(InstallStamp, WrittenOneKeyPerLineAndReadStrictly) {
  EXPECT_EQ(encode_install_stamp({"1.2", "ab\"c", "2026-01-02T03:04:05+00:00"}),
            "{\n  \"version\": \"1.2\",\n  \"sha256\": \"ab\\\"c\",\n  \"installed_at\": "
            "\"2026-01-02T03:04:05+00:00\"\n}");
  const std::pair<std::string, bool> cases[] = {
      {R"({"installed_at":"t","version":"1","sha256":"s"})", true},
      {R"({"version":"1","sha256":"s","installed_at":"t","extra":5})", true},
      {R"({"version":"1","sha256":"s"})", false},
      {R"({"version":"1","version":"1","sha256":"s","installed_at":"t"})", false},
      {R"({"version":1,"sha256":"s","installed_at":"t"})", false},
      {R"({"version":"1","sha256":"s","installed_at":"t"} x)", false},
      {"not json", false},
  };
  for (const auto& [text, readable] : cases)
    EXPECT_EQ(parse_install_stamp(text).has_value(), readable) << text;

  tavrin::testing::TempDir dir;
  EXPECT_FALSE(stamp_matches_version(dir.path(), "1"));
  ASSERT_TRUE(core::atomic_write(dir / ".tavrin-install.json", encode_install_stamp({"1", "s", "t"})));
  EXPECT_TRUE(stamp_matches_version(dir.path(), "1"));
  EXPECT_FALSE(stamp_matches_version(dir.path(), "1.0"));
}

TEST(ManagedInstallPaths, PlainEntriesAndJarNames) {
  const std::pair<std::string, std::optional<std::string>> entries[] = {
      {"dlv", "/i/dlv"},         {"js-debug/src/dapDebugServer.js", "/i/js-debug/src/dapDebugServer.js"},
      {"a//b/./c/", "/i/a/b/c"}, {"", std::nullopt},
      {"/abs", std::nullopt},    {"./a", std::nullopt},
      {"a/../b", std::nullopt},  {"..", std::nullopt},
  };
  for (const auto& [entry, expected] : entries) {
    auto joined = plain_entry_path("/i", entry);
    EXPECT_EQ(joined ? std::optional(joined->string()) : std::nullopt, expected) << entry;
  }
  EXPECT_EQ(jar_file_name("https://h/x/plugin-1.jar"), "plugin-1.jar");
  EXPECT_EQ(jar_file_name("plain.jar"), "plain.jar");
  EXPECT_EQ(jar_file_name("https://h/x/"), "");
}

TEST(ManagedTools, CataloguesAndTheJdtlsLauncherCheck) {
  auto java = lsp::managed_java_tools();
  ASSERT_EQ(java.size(), 2u);
  EXPECT_EQ(java[0].id, "jdtls");
  EXPECT_EQ(java[0].version, "1.53.0");
  EXPECT_EQ(java[0].entry, "plugins");
  EXPECT_EQ(java[1].id, "java-debug");
  EXPECT_EQ(java[1].version, "0.53.1");
  EXPECT_EQ(java[1].archive_kind, ArchiveKind::Jar);
  EXPECT_EQ(java[1].entry, "com.microsoft.java.debug.plugin-0.53.1.jar");

  std::vector<std::pair<std::string, std::string>> adapters;
  for (const auto& a : debug::managed_debug_adapters()) adapters.emplace_back(a.id, a.version);
  EXPECT_EQ(adapters, (std::vector<std::pair<std::string, std::string>>{{"js-debug", "1.140.0"},
                                                                        {"debugpy", "1.8.22"},
                                                                        {"delve", "1.27.2"},
                                                                        {"netcoredbg", "3.2.0-1092"}}));

  tavrin::testing::TempDir dir;
  EXPECT_EQ(lsp::jdtls_launcher_check(dir.path()), "no plugins/org.eclipse.equinox.launcher_*.jar");
  fs::create_directories(dir / "plugins");
  std::ofstream(dir / "plugins" / "org.eclipse.equinox.launcher.gtk_1.jar") << "x";
  EXPECT_EQ(lsp::jdtls_launcher_check(dir.path()), "no plugins/org.eclipse.equinox.launcher_*.jar");
  std::ofstream(dir / "plugins" / "org.eclipse.equinox.launcher_1.6.900.jar") << "x";
  EXPECT_EQ(lsp::jdtls_launcher_check(dir.path()), std::nullopt);

  lsp::LspService service(nullptr, "/home/u/.tavrin");
  EXPECT_EQ(service.folder(), fs::path("/home/u/.tavrin/cache/lsp"));
  EXPECT_EQ(service.java_tools()->root(), fs::path("/home/u/.tavrin/cache/lsp"));
  EXPECT_EQ(service.java_tools()->download_timeout(), 1800s);
  EXPECT_FALSE(service.java_tools()->status().in_progress) << "nothing is downloaded at construction";
}

}  // namespace
}  // namespace tavrin::engine::managed_tools
