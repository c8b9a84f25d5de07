#pragma once

// Fetching one pinned artifact into a file, and the digest that pins it.
// Local sources (`file://` followed by a path) are copied; fetching over the
// network comes with the harness installer's HTTP client, and until then a
// network source fails with a clear "not available" detail.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace tavrin::engine::managed_tools {

/// Told the bytes written so far and the total, when the source states one.
using DownloadProgress = std::function<void(std::uint64_t done, std::optional<std::uint64_t> total)>;

/// Copies `url` into `destination` (replacing it). Fails with a detail text:
/// "source {} cannot be read: {}", "cannot write {}: {}", or, for http and
/// https sources, "network downloads are not available in this build".
Result<void, std::string> download_to_file(std::string_view url, const std::filesystem::path& destination,
                                           std::chrono::seconds timeout,
                                           const DownloadProgress& progress = {});

/// The SHA-256 of the file's content as 64 lowercase hexadecimal digits.
/// Fails with the reading error's text.
Result<std::string, std::string> sha256_file_hex(const std::filesystem::path& path);

}  // namespace tavrin::engine::managed_tools
