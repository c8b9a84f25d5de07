#include "cli/commands/session_wait.hpp"

#include <fmt/core.h>

#include <nlohmann/json.hpp>

namespace tavrin::cli::commands {

namespace {
constexpr std::chrono::nanoseconds kStatusCap = std::chrono::seconds(30);
}  // namespace

Settlement classify_status(std::string_view status) {
  if (status == "ready" || status == "failed" || status == "stopped" || status == "completed" ||
      status == "interrupted") {
    return Settlement::Settled;
  }
  if (status == "running" || status == "waiting" || status == "paused") return Settlement::Polling;
  return Settlement::Unknown;
}

Result<nlohmann::json, CliError> wait_for_session(Instant deadline, const RuntimeClient& client,
                                                  WaitProgress& progress, const core::Uuid& session_id,
                                                  const std::optional<std::string>& host_id) {
  using Clock = std::chrono::steady_clock;
  auto remaining = [&] {
    auto now = Clock::now();
    return deadline > now ? std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - now)
                          : std::chrono::nanoseconds::zero();
  };
  const auto poll = interval_from_env(kPollIntervalVar, kDefaultPollInterval);
  nlohmann::json body = {{"session_id", session_id.to_string()}};
  if (host_id) body["host_id"] = *host_id;

  while (true) {
    auto left = remaining();
    if (left == std::chrono::nanoseconds::zero()) {
      return unexpected(
          cli_timeout_error("CLI deadline expired while waiting for session", progress.snapshot()));
    }
    auto limit = std::min(left, kStatusCap);
    auto reply = client.post(limit, "/assistant/sessions/status", body);
    if (!reply) {
      if (reply.error().kind != RuntimeError::Kind::Timeout) {
        return unexpected(CliError::from_runtime_error(reply.error()));
      }
      // A read that ran into its own 30 s cap, not into the deadline.
      if (limit == kStatusCap && left > kStatusCap) {
        return unexpected(cli_timeout_error("status request timed out after 30 s", progress.snapshot()));
      }
      return unexpected(
          cli_timeout_error("CLI deadline expired while reading session status", progress.snapshot()));
    }
    auto data = TAVRIN_TRY_VALUE(take_reply_data(*reply));
    progress.record_reply(data);
    auto status = data.is_object() ? data.find("status") : data.end();
    if (!data.is_object() || status == data.end() || !status->is_string()) {
      return unexpected(invalid_response_error("session status response lacks status"));
    }
    const auto& text = status->get_ref<const std::string&>();
    switch (classify_status(text)) {
      case Settlement::Settled:
        return data;
      case Settlement::Unknown:
        return unexpected(invalid_response_error(fmt::format("unknown session lifecycle status '{}'", text)));
      case Settlement::Polling:
        break;
    }
    // A cancelled sleep means the command's deadline won the race; the loop
    // then ends at its first check.
    client.cancel_token().sleep_for(std::min<std::chrono::nanoseconds>(poll, remaining()));
    if (client.cancel_token().cancelled()) {
      return unexpected(
          cli_timeout_error("CLI deadline expired while waiting for session", progress.snapshot()));
    }
  }
}

}  // namespace tavrin::cli::commands
