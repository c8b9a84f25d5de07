#include "cli/commands/credentials_file.hpp"

#include <fmt/core.h>
#include <fmt/std.h>

#include <cstdlib>

#include "core/atomic_file.hpp"
#include "core/record.hpp"
#include "core/storage_paths.hpp"
#include "core/text.hpp"
#include "core/toml_text.hpp"

namespace tavrin::cli::commands {

namespace {

struct ClusterRecord : StoredCluster {
  static constexpr std::string_view record_name = "StoredCluster";
  static void fields(auto& f, auto& self) {
    f.field("id", self.id);
    f.field("ws_url", self.ws_url);
    f.field("http_base_url", self.http_base_url);
  }
};

struct CredentialsRecord {
  std::string api_key;
  std::optional<std::string> api_key_cli;
  std::optional<ClusterRecord> cluster;
  std::optional<ClusterRecord> cluster_cli;
  static constexpr std::string_view record_name = "CredentialsFile";
  static void fields(auto& f, auto& self) {
    f.defaulted("api_key", self.api_key);
    f.field("api_key_cli", self.api_key_cli);
    f.field("cluster", self.cluster);
    f.field("cluster_cli", self.cluster_cli);
  }
};

std::string toml_string(std::string_view text) {
  return core::toml_basic_string(text);
}

void append_cluster(std::string& out, std::string_view name, const std::optional<StoredCluster>& cluster) {
  if (!cluster) return;
  out += fmt::format("\n[{}]\nid = {}\nws_url = {}\nhttp_base_url = {}\n", name, toml_string(cluster->id),
                     toml_string(cluster->ws_url), toml_string(cluster->http_base_url));
}

}  // namespace

std::optional<std::filesystem::path> CredentialsFile::path_of(const CredentialsLocation& location) {
  std::filesystem::path folder;
  if (location.root) {
    folder = *location.root;
  } else {
    auto home = core::home_dir();
    if (!home) return std::nullopt;
    folder = *home / ".tavrin";
  }
  auto name = location.environment == "production" ? std::string("credentials.toml")
                                                   : fmt::format("credentials.{}.toml", location.environment);
  return folder / name;
}

Result<std::optional<CredentialsFile>, std::string> CredentialsFile::load(
    const CredentialsLocation& location) {
  auto path = path_of(location);
  if (!path) return unexpected(std::string("Could not determine credentials directory"));
  auto text = core::read_file_if_exists(*path);
  if (!text) {
    return unexpected(
        fmt::format("Failed to read credentials file {}: {}", path->string(), text.error().reason));
  }
  if (!*text) return std::optional<CredentialsFile>();
  auto record = core::read_toml<CredentialsRecord>(**text);
  if (!record) {
    return unexpected(
        fmt::format("Failed to parse credentials file {}: {}", path->string(), record.error().display()));
  }
  CredentialsFile credentials;
  credentials.api_key = std::move(record->api_key);
  credentials.api_key_cli = std::move(record->api_key_cli);
  if (record->cluster) credentials.cluster = static_cast<StoredCluster&>(*record->cluster);
  if (record->cluster_cli) credentials.cluster_cli = static_cast<StoredCluster&>(*record->cluster_cli);
  return std::optional<CredentialsFile>(std::move(credentials));
}

std::string CredentialsFile::to_toml() const {
  std::string out = "api_key = " + toml_string(api_key) + "\n";
  if (api_key_cli) out += "api_key_cli = " + toml_string(*api_key_cli) + "\n";
  append_cluster(out, "cluster", cluster);
  append_cluster(out, "cluster_cli", cluster_cli);
  return out;
}

Result<void, std::string> CredentialsFile::save(const CredentialsLocation& location,
                                                const CredentialsFile& credentials) {
  auto path = path_of(location);
  if (!path) return unexpected(std::string("Could not determine home directory"));
  std::error_code error;
  std::filesystem::create_directories(path->parent_path(), error);
  if (error) return unexpected(fmt::format("Failed to create directory: {}", error.message()));
  auto written =
      core::atomic_write_locked(*path, credentials.to_toml(), core::AtomicWriteOptions{.owner_only = true});
  if (!written)
    return unexpected(fmt::format("Failed to write credentials file: {}", written.error().display()));
  return {};
}

std::optional<std::string> resolve_api_key(std::string_view environment,
                                           const std::optional<std::filesystem::path>& root) {
  if (const char* key = std::getenv("TAVRIN_API_KEY");
      key != nullptr && *key != '\0' && core::is_valid_utf8(key)) {
    return std::string(key);
  }
  auto loaded = CredentialsFile::load({std::string(environment), root});
  if (!loaded || !*loaded) return std::nullopt;
  const auto& credentials = **loaded;
  if (credentials.api_key_cli && !credentials.api_key_cli->empty()) return credentials.api_key_cli;
  if (!credentials.api_key.empty()) return credentials.api_key;
  return std::nullopt;
}

}  // namespace tavrin::cli::commands
