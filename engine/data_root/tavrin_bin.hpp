#pragma once

// The data root's tools folder `bin`, which every child the engine starts
// finds first on its PATH, and the programs that ship beside ours.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/io_error.hpp"
#include "core/result.hpp"

namespace tavrin::engine::data_root {

/// `<root>/bin`.
std::filesystem::path bin_dir(const std::filesystem::path& root);

/// Creates `<root>/bin` when missing and restricts the root and `bin` to the
/// owner (0700). The system's error text on failure; the caller logs it.
Result<void, std::string> ensure_bin_dir(const std::filesystem::path& root);

/// The search path with `bin` first: none when the first entry already is
/// `bin` (compared component by component); otherwise `bin` followed by every
/// other entry that is not `bin`, or `bin` alone when there is no PATH.
std::optional<std::string> prepend_bin_to_path(const std::optional<std::string>& path,
                                               const std::filesystem::path& bin);

/// Ensures `bin` and puts it first on this process's PATH, logging as the
/// tools step does ("tavrin_bin: could not create ...", "tavrin_bin: prepended
/// ... to PATH"); never fails.
void install_bin_dir_on_path(const std::filesystem::path& root);

/// The file `name` in the folder of the running executable, when it exists.
std::optional<std::filesystem::path> find_sibling_executable(std::string_view name);

}  // namespace tavrin::engine::data_root
