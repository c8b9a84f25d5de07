#pragma once

// The desktop's managed state: what the window shell hands to commands,
// bridges and tasks that look it up by type.

#include <memory>

namespace tavrin::engine {
class AppContext;
}

namespace tavrin::desktop {

/// The desktop application state; registered with the window shell during
/// start-up, before the engine broadcast bridge starts.
struct AppState {
  std::shared_ptr<engine::AppContext> context;
};

/// The signed-in user's state; the client relay link fills it in.
struct AuthState {};

}  // namespace tavrin::desktop
