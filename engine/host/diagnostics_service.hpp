#pragma once

// Host checks and the diagnostics report. Built with the settings of its
// HTTPS client, or with the text of the error that prevented building it.

#include <string>
#include <variant>

#include "engine/host/http_client_settings.hpp"

namespace tavrin::engine::host {

class DiagnosticsService {
 public:
  using Client = std::variant<HttpClientSettings, std::string>;
  explicit DiagnosticsService(Client client) : client_(std::move(client)) {}

  /// The client's settings, or null when it could not be built.
  const HttpClientSettings* client() const { return std::get_if<HttpClientSettings>(&client_); }
  /// The build error ("construct HTTPS diagnostic client: {}"), or null.
  const std::string* client_error() const { return std::get_if<std::string>(&client_); }

 private:
  Client client_;
};

}  // namespace tavrin::engine::host
