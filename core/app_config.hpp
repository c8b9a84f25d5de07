#pragma once

// The settings record read from config.toml, as far as the shared engine
// reads it. The desktop's settings subsystem owns the full record and its
// reading; the engine context keeps whatever the host hands it.

namespace tavrin::core {

/// The `keep_awake` section.
struct KeepAwakeConfig {
  bool enabled = false;
  bool only_when_sessions_running = true;
};

struct AppConfig {
  KeepAwakeConfig keep_awake;
};

}  // namespace tavrin::core
