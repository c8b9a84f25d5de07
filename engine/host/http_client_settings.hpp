#pragma once

// The settings an outbound HTTP client is built with. The clients themselves
// come with the code that sends requests; construction of the engine only
// fixes who we say we are and how long a request may take, and never calls out.

#include <chrono>
#include <string>

namespace tavrin::engine::host {

struct HttpClientSettings {
  std::string user_agent;
  /// Covers one whole request.
  std::chrono::milliseconds timeout{10'000};

  friend bool operator==(const HttpClientSettings&, const HttpClientSettings&) = default;
};

}  // namespace tavrin::engine::host
