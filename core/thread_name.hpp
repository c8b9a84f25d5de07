#pragma once

// Names the calling thread as tools such as `top -H` and debuggers show it.

#include <string_view>

namespace tavrin::core {

/// Sets the calling thread's name; the kernel keeps its first 15 bytes.
void name_this_thread(std::string_view name);

}  // namespace tavrin::core
