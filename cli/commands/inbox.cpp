#include "cli/commands/inbox.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "cli/commands/wait_race.hpp"
#include "cli/connect.hpp"
#include "core/text.hpp"

namespace tavrin::cli::commands {

namespace {

constexpr std::uint64_t kLongestWaitMs = 25'000;
constexpr auto kInboxRequestLimit = std::chrono::seconds(30);
constexpr auto kLongPollGrace = std::chrono::seconds(5);

nlohmann::json uuid_array(const std::vector<core::Uuid>& ids) {
  auto out = nlohmann::json::array();
  for (const auto& id : ids) out.push_back(id.to_string());
  return out;
}

}  // namespace

Result<InboxSelector, CliError> parse_inbox_selector(const InboxSelectorArgs& args) {
  if (args.owner.has_value() == args.run.has_value()) {
    return unexpected(CliError::usage("exactly one of --owner or --run is required"));
  }
  InboxSelector selector;
  if (args.owner) selector.owner = TAVRIN_TRY_VALUE(parse_uuid_arg("owner work item ID", *args.owner));
  if (args.run) selector.run = TAVRIN_TRY_VALUE(parse_uuid_arg("run ID", *args.run));
  return selector;
}

Result<std::vector<core::Uuid>, CliError> parse_record_ids(const std::vector<std::string>& texts,
                                                           std::string_view label) {
  std::vector<core::Uuid> ids;
  for (const auto& text : texts) {
    auto id = TAVRIN_TRY_VALUE(parse_uuid_arg(label, text));
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
  }
  return ids;
}

std::vector<std::string> split_record_kinds(const std::vector<std::string>& values) {
  std::vector<std::string> kinds;
  for (const auto& value : values) {
    std::size_t from = 0;
    while (true) {
      auto comma = value.find(',', from);
      kinds.push_back(value.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
      if (comma == std::string::npos) break;
      from = comma + 1;
    }
  }
  return kinds;
}

Result<std::vector<std::string>, CliError> check_record_kinds(std::vector<std::string> kinds) {
  for (const auto& kind : kinds) {
    if (core::trim(kind).empty()) return unexpected(CliError::usage("inbox record type must not be empty"));
  }
  return kinds;
}

Result<nlohmann::json, CliError> inbox_request_value(const InboxCheckRequest& request) {
  nlohmann::json body = {{"limit", request.limit}, {"wait_ms", request.wait_ms}};
  if (request.caller) {
    nlohmann::json caller = {{"session_id", request.caller->session_id.to_string()}};
    if (request.caller->assistant_id) caller["assistant_id"] = *request.caller->assistant_id;
    body["caller"] = std::move(caller);
  }
  if (!request.ack_record_ids.empty()) body["ack_record_ids"] = uuid_array(request.ack_record_ids);
  if (!request.kinds.empty()) body["kinds"] = request.kinds;
  return body;
}

Result<void, CliError> apply_inbox_selector(nlohmann::json& body, const std::optional<core::Uuid>& owner,
                                            const std::optional<core::Uuid>& run) {
  if (!body.is_object())
    return unexpected(CliError::failure("serialization_error", "inbox request is not an object"));
  if (owner) body["on_behalf_of_work_item_id"] = owner->to_string();
  if (run) body["run_id"] = run->to_string();
  return {};
}

Result<CommandOutput, CliError> check_inbox(const InboxCheckArgs& args, CommandContext& context,
                                            std::string_view command) {
  if (args.wait_ms > kLongestWaitMs)
    return unexpected(CliError::usage("--wait-ms must be between 0 and 25000"));
  if (args.limit < 1 || args.limit > 50)
    return unexpected(CliError::usage("--limit must be between 1 and 50"));
  auto selector = TAVRIN_TRY_VALUE(parse_inbox_selector(args.selector));
  auto acks = TAVRIN_TRY_VALUE(parse_record_ids(args.ack, "ack record ID"));
  auto kinds = TAVRIN_TRY_VALUE(check_record_kinds(split_record_kinds(args.types)));

  InboxCheckRequest request{std::nullopt, args.wait_ms, args.limit, std::move(acks), std::move(kinds)};
  auto body = TAVRIN_TRY_VALUE(inbox_request_value(request));
  TAVRIN_TRY(apply_inbox_selector(body, selector.owner, selector.run));

  auto client = TAVRIN_TRY_VALUE(connect_runtime(context));
  const std::string path = "/assistant/sessions/inbox/check";
  auto send = [&](std::chrono::nanoseconds limit) -> Result<nlohmann::json, CliError> {
    auto reply = client.post(limit, path, body);
    if (!reply) return unexpected(CliError::from_runtime_error(reply.error()));
    return take_reply_data(*reply);
  };

  nlohmann::json data;
  if (args.wait_ms == 0) {
    data = TAVRIN_TRY_VALUE(send(kInboxRequestLimit));
  } else {
    auto limit = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::milliseconds(args.wait_ms) + kLongPollGrace);
    auto progress = WaitProgress::create(context.host_id);
    auto deadline = std::chrono::steady_clock::now() + limit;
    data = TAVRIN_TRY_VALUE(run_wait_race(context, command, *progress, deadline, client.cancel_token(),
                                          [&] { return send(limit); }));
  }
  return render_json_output(std::move(data));
}

Result<CommandOutput, CliError> ack_inbox(const InboxAckArgs& args, CommandContext& context) {
  auto selector = TAVRIN_TRY_VALUE(parse_inbox_selector(args.selector));
  auto ids = TAVRIN_TRY_VALUE(parse_record_ids(args.record_ids, "record ID"));
  nlohmann::json body = nlohmann::json::object();
  if (!ids.empty()) body["record_ids"] = uuid_array(ids);
  TAVRIN_TRY(apply_inbox_selector(body, selector.owner, selector.run));
  auto client = TAVRIN_TRY_VALUE(connect_runtime(context));
  auto reply = client.post(kInboxRequestLimit, "/assistant/sessions/inbox/ack", body);
  if (!reply) return unexpected(CliError::from_runtime_error(reply.error()));
  return render_json_output(TAVRIN_TRY_VALUE(take_reply_data(*reply)));
}

}  // namespace tavrin::cli::commands
