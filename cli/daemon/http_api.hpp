#pragma once

// The daemon's optional health and monitoring server (`run --http-port`):
// plain HTTP, no authentication, three read-only GET routes with JSON bodies.
// `/health`: liveness, version and where the MCP helper lies; `/state`: the
// cloud connection, the scheduler flag and the number of active sessions;
// `/sessions`: every session the engine holds in memory. A companion task
// keeps the cloud connection text current from the cloud-state channel.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>

#include "core/broadcast.hpp"
#include "core/result.hpp"
#include "core/runtime.hpp"
#include "engine/cloud/cloud_state_event.hpp"
#include "engine/work_items/work_item_cache.hpp"

namespace tavrin::cli::daemon {

/// The record the routes report from and the subscriber writes.
struct DaemonHealthState {
  mutable std::shared_mutex mutex;
  std::string cloud_connection = "disconnected";
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  bool scheduler_active = false;

  /// Whole seconds since `started` (0 when the clock did not move on).
  std::uint64_t uptime_secs() const;
};

/// `{"status":"ok","version":..,"uptime_secs":..,"mcp_binary":..|null}`.
std::string health_body(std::uint64_t uptime_secs, const std::optional<std::string>& mcp_binary);
/// `{"cloud_connection":..,"uptime_secs":..,"scheduler_active":..,"session_count":..}`;
/// the count is of Ready, Running and Waiting sessions.
std::string state_body(const DaemonHealthState& state, const engine::work_items::WorkItemCache& cache);
/// `{"sessions":[{"id","name","status","project_id","created_at"}...]}` in the cache's order.
std::string sessions_body(const engine::work_items::WorkItemCache& cache);

/// The started server: its bound port and how to stop it.
struct HealthServer {
  std::uint16_t port = 0;
  /// Closes the listener; connections in progress finish. Does not wait.
  std::function<void()> cancel;
};

/// How the health server treats its connections.
struct HealthServerOptions {
  /// A connection that sends no complete request for this long is closed.
  std::chrono::milliseconds idle_timeout = std::chrono::seconds(30);
  /// The wait before accepting again when the process is out of descriptors.
  std::chrono::milliseconds accept_pause = std::chrono::milliseconds(100);
};

/// Starts the record's subscriber on `receiver`, then binds `{bind_host}:{port}`
/// (each resolved address in turn; "could not resolve to any address" when
/// there is none) and serves until cancelled. The subscriber keeps running
/// even when binding fails. Out of descriptors, the server pauses and accepts
/// again (logging at most once a second) instead of stopping.
Result<HealthServer, std::string> start_health_server(
    core::Runtime& runtime, std::uint16_t port, const std::string& bind_host,
    engine::work_items::SharedWorkItemCache cache,
    core::BroadcastReceiver<engine::cloud::CloudStateEvent> receiver, bool scheduler_active,
    HealthServerOptions options = {});

}  // namespace tavrin::cli::daemon
