#include "engine/managed_tools/managed_download.hpp"

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>

#include <fmt/core.h>
#include <openssl/evp.h>

namespace tavrin::engine::managed_tools {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kFileScheme = "file://";
constexpr std::size_t kChunk = 64 * 1024;

std::string errno_text() {
  return std::strerror(errno);
}

}  // namespace

Result<void, std::string> download_to_file(std::string_view url, const fs::path& destination,
                                           std::chrono::seconds /*timeout*/,
                                           const DownloadProgress& progress) {
  if (!url.starts_with(kFileScheme)) {
    return unexpected(std::string("network downloads are not available in this build"));
  }
  const fs::path source(std::string(url.substr(kFileScheme.size())));
  std::ifstream in(source, std::ios::binary);
  std::error_code size_error;
  const auto size = fs::file_size(source, size_error);
  if (!in || size_error) {
    return unexpected(fmt::format("source {} cannot be read: {}", source.string(),
                                  size_error ? size_error.message() : errno_text()));
  }
  std::ofstream out(destination, std::ios::binary | std::ios::trunc);
  if (!out) return unexpected(fmt::format("cannot write {}: {}", destination.string(), errno_text()));

  std::array<char, kChunk> buffer{};
  std::uint64_t done = 0;
  while (in) {
    in.read(buffer.data(), buffer.size());
    const auto got = in.gcount();
    if (got <= 0) break;
    out.write(buffer.data(), got);
    if (!out) return unexpected(fmt::format("cannot write {}: {}", destination.string(), errno_text()));
    done += static_cast<std::uint64_t>(got);
    if (progress) progress(done, static_cast<std::uint64_t>(size));
  }
  if (in.bad()) return unexpected(fmt::format("source {} cannot be read: {}", source.string(), errno_text()));
  out.close();
  if (!out) return unexpected(fmt::format("cannot write {}: {}", destination.string(), errno_text()));
  return {};
}

Result<std::string, std::string> sha256_file_hex(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return unexpected(fmt::format("{}: {}", path.string(), errno_text()));
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
    return unexpected(std::string("SHA-256 is not available"));
  }
  std::array<char, kChunk> buffer{};
  while (in) {
    in.read(buffer.data(), buffer.size());
    const auto got = in.gcount();
    if (got > 0) EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(got));
  }
  if (in.bad()) return unexpected(fmt::format("{}: {}", path.string(), errno_text()));
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(context.get(), digest.data(), &length);
  std::string hex;
  hex.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

}  // namespace tavrin::engine::managed_tools
