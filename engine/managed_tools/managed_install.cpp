#include "engine/managed_tools/managed_install.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "core/atomic_file.hpp"
#include "core/json_value.hpp"
#include "core/record.hpp"
#include "core/runtime.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"
#include "engine/managed_tools/managed_download.hpp"

namespace tavrin::engine::managed_tools {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kStampFile = ".tavrin-install.json";

struct StampRecord {
  std::string version;
  std::string sha256;
  std::string installed_at;
  static constexpr std::string_view record_name = "InstallStamp";
  static void fields(auto& f, auto& self) {
    f.field("version", self.version);
    f.field("sha256", self.sha256);
    f.field("installed_at", self.installed_at);
  }
};

ManagedInstallError io_error(std::string_view step, const std::error_code& error) {
  return {ManagedInstallError::Kind::Io, {}, fmt::format("{}: {}", step, error.message()), {}, {}};
}

ManagedInstallError io_error(std::string_view step, std::string_view text) {
  return {ManagedInstallError::Kind::Io, {}, fmt::format("{}: {}", step, text), {}, {}};
}

bool same_digest(std::string_view pin, std::string_view actual) {
  if (pin.size() != actual.size()) return false;
  for (std::size_t i = 0; i < pin.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(pin[i]) != lower(actual[i])) return false;
  }
  return true;
}

std::string json_string(std::string_view text) {
  return core::dump_json(nlohmann::json(std::string(text)));
}

// What is wrong with the unpacked content, or none.
std::optional<std::string> layout_detail(const ManagedArtifact& artifact, const fs::path& staging) {
  if (artifact.layout_check) {
    if (auto detail = artifact.layout_check(staging)) return detail;
  }
  if (!artifact.entry) {
    if (artifact.executable_entry)
      return std::string("executable_entry is set but the artifact names no entry");
    return std::nullopt;
  }
  auto path = plain_entry_path(staging, *artifact.entry);
  if (!path) return fmt::format("entry {} is not a plain relative path", *artifact.entry);
  std::error_code error;
  if (artifact.executable_entry) {
    if (!fs::is_regular_file(*path, error)) return fmt::format("missing executable {}", *artifact.entry);
  } else if (!fs::exists(*path, error)) {
    return fmt::format("missing {}", *artifact.entry);
  }
  return std::nullopt;
}

// Creates the temporary stamp exclusively, then renames it over the stamp.
Result<void, std::string> write_stamp(const fs::path& dir, const std::string& text) {
  const fs::path temporary = dir / fmt::format(".tavrin-install.{}.tmp", core::Uuid::new_v4().to_string());
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return unexpected(std::string(std::strerror(errno)));
  std::string_view rest = text;
  std::optional<std::string> failure;
  while (!rest.empty()) {
    const auto written = ::write(fd, rest.data(), rest.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      failure = std::strerror(errno);
      break;
    }
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
  if (!failure && ::fsync(fd) != 0) failure = std::strerror(errno);
  if (::close(fd) != 0 && !failure) failure = std::strerror(errno);
  std::error_code error;
  if (!failure) {
    fs::rename(temporary, dir / kStampFile, error);
    if (error) failure = error.message();
  }
  if (failure) {
    fs::remove(temporary, error);
    return unexpected(std::move(*failure));
  }
  return {};
}

}  // namespace

std::string_view archive_extension(ArchiveKind kind) {
  switch (kind) {
    case ArchiveKind::TarGz:
      return "tar.gz";
    case ArchiveKind::Zip:
      return "zip";
    case ArchiveKind::Jar:
      return "jar";
  }
  return "tar.gz";
}

std::string_view install_phase_name(InstallPhase phase) {
  switch (phase) {
    case InstallPhase::Downloading:
      return "downloading";
    case InstallPhase::Verifying:
      return "verifying";
    case InstallPhase::Extracting:
      return "extracting";
  }
  return "downloading";
}

nlohmann::json status_json(const ManagedInstallStatus& status) {
  nlohmann::json out = {{"available", status.available}, {"installed", status.installed}};
  out["version"] = status.version ? nlohmann::json(*status.version) : nlohmann::json(nullptr);
  if (status.in_progress) {
    const auto& p = *status.in_progress;
    out["inProgress"] = {
        {"artifact", p.artifact},
        {"phase", install_phase_name(p.phase)},
        {"bytesDone", p.bytes_done},
        {"bytesTotal", p.bytes_total ? nlohmann::json(*p.bytes_total) : nlohmann::json(nullptr)}};
  } else {
    out["inProgress"] = nullptr;
  }
  out["error"] = status.error ? nlohmann::json(*status.error) : nlohmann::json(nullptr);
  return out;
}

std::string_view ManagedInstallError::code() const {
  switch (kind) {
    case Kind::Download:
      return "download";
    case Kind::DigestMismatch:
      return "digest_mismatch";
    case Kind::Extract:
      return "extract";
    case Kind::Layout:
      return "layout";
    case Kind::Io:
      return "io";
  }
  return "io";
}

std::string ManagedInstallError::display() const {
  switch (kind) {
    case Kind::DigestMismatch:
      return fmt::format(
          "{} download did not match its pinned SHA-256 (expected {}, got {}); nothing was installed", id,
          expected, actual);
    case Kind::Extract:
      return fmt::format("could not extract {}: {}", id, message);
    case Kind::Layout:
      return fmt::format("{} archive did not have the expected layout: {}", id, message);
    case Kind::Download:
    case Kind::Io:
      return message;
  }
  return message;
}

std::string encode_install_stamp(const InstallStamp& stamp) {
  return fmt::format("{{\n  \"version\": {},\n  \"sha256\": {},\n  \"installed_at\": {}\n}}",
                     json_string(stamp.version), json_string(stamp.sha256), json_string(stamp.installed_at));
}

std::optional<InstallStamp> parse_install_stamp(std::string_view text) {
  auto read = core::read_json<StampRecord>(text);
  if (!read) return std::nullopt;
  return InstallStamp{std::move(read->version), std::move(read->sha256), std::move(read->installed_at)};
}

bool stamp_matches_version(const fs::path& dir, std::string_view version) {
  auto text = core::read_file(dir / kStampFile);
  if (!text) return false;
  auto stamp = parse_install_stamp(*text);
  return stamp && stamp->version == version;
}

std::optional<fs::path> plain_entry_path(const fs::path& dir, std::string_view entry) {
  if (entry.empty()) return std::nullopt;
  fs::path joined = dir;
  bool first = true;
  std::size_t start = 0;
  while (start <= entry.size()) {
    const auto slash = entry.find('/', start);
    const auto piece =
        entry.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (first) {
      // The first piece must be an ordinary name: not empty (a leading "/"), ".", or "..".
      if (piece.empty() || piece == "." || piece == "..") return std::nullopt;
      first = false;
    } else if (piece == "..") {
      return std::nullopt;
    }
    if (!piece.empty() && piece != ".") joined /= std::string(piece);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return joined;
}

std::string jar_file_name(std::string_view url) {
  const auto slash = url.rfind('/');
  return std::string(slash == std::string_view::npos ? url : url.substr(slash + 1));
}

ManagedInstall::ManagedInstall(fs::path root, std::vector<ManagedArtifact> artifacts,
                               std::chrono::seconds download_timeout, core::Runtime* runtime)
    : root_(std::move(root)),
      artifacts_(std::move(artifacts)),
      download_timeout_(download_timeout),
      runtime_(runtime) {}

fs::path ManagedInstall::install_dir(const ManagedArtifact& artifact) const {
  return root_ / artifact.id / artifact.version;
}

fs::path ManagedInstall::staging_dir(const ManagedArtifact& artifact) const {
  return root_ / artifact.id / (artifact.version + ".tmp");
}

std::optional<fs::path> ManagedInstall::installed_binary(const fs::path& root,
                                                         const ManagedArtifact& artifact) {
  const fs::path dir = root / artifact.id / artifact.version;
  if (!stamp_matches_version(dir, artifact.version)) return std::nullopt;
  if (!artifact.entry) return dir;
  auto candidate = plain_entry_path(dir, *artifact.entry);
  if (!candidate) return std::nullopt;
  std::error_code error;
  const bool present =
      artifact.executable_entry ? fs::is_regular_file(*candidate, error) : fs::exists(*candidate, error);
  if (!present) return std::nullopt;
  return candidate;
}

ManagedInstallStatus ManagedInstall::status_locked() const {
  ManagedInstallStatus status;
  status.available = !artifacts_.empty();
  status.installed = status.available;
  for (const auto& artifact : artifacts_) {
    if (!installed_binary(root_, artifact)) {
      status.installed = false;
      break;
    }
  }
  if (status.installed) status.version = artifacts_.front().version;
  status.in_progress = progress_;
  status.error = last_error_;
  return status;
}

ManagedInstallStatus ManagedInstall::status() const {
  std::lock_guard lock(mutex_);
  return status_locked();
}

ManagedInstallStatus ManagedInstall::start() {
  bool spawn = false;
  {
    std::lock_guard lock(mutex_);
    if (!progress_ && !artifacts_.empty()) {
      for (const auto& artifact : artifacts_) {
        if (!installed_binary(root_, artifact)) {
          spawn = true;
          break;
        }
      }
    }
    if (spawn) {
      last_error_.reset();
      progress_ = ManagedInstallProgress{artifacts_.front().id, InstallPhase::Downloading, 0, std::nullopt};
    }
  }
  if (spawn) {
    // The run keeps the install alive; one without a shared owner runs here.
    auto self = weak_from_this().lock();
    if (!self) {
      install_missing();
    } else {
      // The answer is the state the run starts from, whatever it reaches by
      // the time the caller reads it.
      ManagedInstallStatus starting = status();
      auto run = [self] { self->install_missing(); };
      if (!runtime_ || !runtime_->spawn(run)) std::thread(run).detach();
      return starting;
    }
  }
  return status();
}

void ManagedInstall::set_progress(ManagedInstallProgress progress) {
  std::lock_guard lock(mutex_);
  progress_ = std::move(progress);
}

void ManagedInstall::install_missing() {
  std::optional<std::string> failure;
  for (const auto& artifact : artifacts_) {
    if (installed_binary(root_, artifact)) continue;
    if (auto installed = install_artifact(artifact); !installed) {
      failure = installed.error().display();
      break;
    }
  }
  std::lock_guard lock(mutex_);
  progress_.reset();
  last_error_ = std::move(failure);
}

Result<void, ManagedInstallError> ManagedInstall::install_artifact(const ManagedArtifact& artifact) {
  using Kind = ManagedInstallError::Kind;
  std::error_code error;
  const fs::path downloads = root_ / "downloads";
  fs::create_directories(downloads, error);
  if (error) return unexpected(io_error("create downloads directory", error));
  const fs::path destination = downloads / fmt::format("{}-{}.{}", artifact.id, artifact.version,
                                                       archive_extension(artifact.archive_kind));

  set_progress({artifact.id, InstallPhase::Downloading, 0, std::nullopt});
  auto downloaded = download_to_file(artifact.url, destination, download_timeout_,
                                     [&](std::uint64_t done, std::optional<std::uint64_t> total) {
                                       set_progress({artifact.id, InstallPhase::Downloading, done, total});
                                     });
  if (!downloaded) {
    return unexpected(ManagedInstallError{
        Kind::Download,
        artifact.id,
        fmt::format("could not download {} from {}: {}", artifact.id, artifact.url, downloaded.error()),
        {},
        {}});
  }

  set_progress({artifact.id, InstallPhase::Verifying, 0, std::nullopt});
  auto digest = sha256_file_hex(destination);
  if (!digest) return unexpected(io_error("hash download", digest.error()));
  if (!same_digest(artifact.sha256, *digest)) {
    fs::remove(destination, error);
    return unexpected(ManagedInstallError{Kind::DigestMismatch, artifact.id, {}, artifact.sha256, *digest});
  }

  set_progress({artifact.id, InstallPhase::Extracting, 0, std::nullopt});
  const fs::path staging = staging_dir(artifact);
  if (fs::exists(fs::symlink_status(staging, error))) {
    fs::remove_all(staging, error);
    if (error) return unexpected(io_error("remove stale staging directory", error));
  }
  fs::create_directories(staging, error);
  if (error) return unexpected(io_error("create staging directory", error));

  switch (artifact.archive_kind) {
    case ArchiveKind::TarGz:
    case ArchiveKind::Zip:
      // Unpacking comes with the harness installer's archive reader.
      return unexpected(ManagedInstallError{Kind::Extract,
                                            artifact.id,
                                            fmt::format("{} archives are not available in this build",
                                                        archive_extension(artifact.archive_kind)),
                                            {},
                                            {}});
    case ArchiveKind::Jar:
      fs::rename(destination, staging / jar_file_name(artifact.url), error);
      if (error) return unexpected(io_error("place jar", error));
      break;
  }

  // An archive's own stamp must not make a half-made install look finished.
  const fs::path supplied = staging / kStampFile;
  const auto supplied_status = fs::symlink_status(supplied, error);
  if (error && error != std::errc::no_such_file_or_directory)
    return unexpected(io_error("inspect archive-supplied stamp", error));
  error.clear();
  if (fs::exists(supplied_status)) {
    if (fs::is_directory(supplied_status)) {
      fs::remove_all(supplied, error);
    } else {
      fs::remove(supplied, error);
    }
    if (error) return unexpected(io_error("remove archive-supplied stamp", error));
  }

  if (auto detail = layout_detail(artifact, staging)) {
    fs::remove_all(staging, error);
    return unexpected(ManagedInstallError{Kind::Layout, artifact.id, std::move(*detail), {}, {}});
  }
  if (artifact.entry && artifact.executable_entry) {
    const auto entry = *plain_entry_path(staging, *artifact.entry);
    fs::permissions(entry, fs::perms(0755), fs::perm_options::add, error);
    if (error) return unexpected(io_error("mark entry executable", error));
  }

  const fs::path install = install_dir(artifact);
  if (fs::exists(fs::symlink_status(install, error))) {
    fs::remove_all(install, error);
    if (error) return unexpected(io_error("remove previous install", error));
  }
  fs::rename(staging, install, error);
  if (error) return unexpected(io_error("move install into place", error));

  const auto stamp =
      encode_install_stamp({artifact.version, artifact.sha256, core::format_rfc3339(core::now())});
  if (auto written = write_stamp(install, stamp); !written)
    return unexpected(io_error("write stamp", written.error()));

  fs::remove(destination, error);
  return {};
}

}  // namespace tavrin::engine::managed_tools
