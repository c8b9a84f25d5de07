#pragma once

// How an API key appears in the command line's output: never in the clear.

#include <string>
#include <string_view>

namespace tavrin::cli::daemon {

/// "***" for a key shorter than 8 bytes, else its first seven bytes and "...".
std::string mask_api_key(std::string_view key);

}  // namespace tavrin::cli::daemon
