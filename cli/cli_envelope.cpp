#include "cli/cli_envelope.hpp"

#include <fmt/core.h>

#include <nlohmann/json.hpp>

#include "cli/commands/wait_progress.hpp"
#include "core/json_text.hpp"
#include "core/json_value.hpp"

namespace tavrin::cli {

namespace {

// `_meta`: which program, which engine and root, and how long it took.
void append_meta(std::string& out, const CommandContext& context) {
  out += R"("_meta":{"version":)";
  core::append_json_string(out, TAVRIN_VERSION);
  out += R"(,"host_id":)";
  if (context.host_id) {
    core::append_json_string(out, *context.host_id);
  } else {
    out += "null";
  }
  out += R"(,"root":)";
  core::append_json_string(out, context.root);
  out += fmt::format(R"(,"elapsed_ms":{}}})", commands::elapsed_ms_since(context.start));
}

void append_head(std::string& out, const CommandContext& context, bool ok) {
  out += R"({"id":)";
  core::append_json_string(out, context.invocation_id.to_string());
  out += ok ? R"(,"ok":true,)" : R"(,"ok":false,)";
}

}  // namespace

std::string success_envelope(const CommandContext& context, const nlohmann::json& result) {
  std::string out;
  append_head(out, context, true);
  out += R"("result":)";
  out += core::dump_json(result);
  out += ',';
  append_meta(out, context);
  out += '}';
  return out;
}

std::string failure_envelope(const CommandContext& context, const commands::CliError& error) {
  std::string out;
  append_head(out, context, false);
  out += R"("error":{"code":)";
  core::append_json_string(out, error.code);
  out += R"(,"message":)";
  core::append_json_string(out, error.message);
  if (error.details) {
    out += R"(,"details":)";
    out += core::dump_json(error.details->get());
  }
  out += "},";
  append_meta(out, context);
  out += '}';
  return out;
}

int print_command_output(const CommandContext& context, const commands::CommandOutput& output) {
  auto& io = context.io();
  if (context.json) {
    (void)io.write_out(success_envelope(context, output.value.get()) + "\n");
  } else {
    std::string text = output.text;
    if (text.empty() || text.back() != '\n') text += '\n';
    (void)io.write_out(text);
  }
  io.flush_out();
  return commands::exit_class::kSuccess;
}

int print_command_error(bool json, const CommandContext& context, const commands::CliError& error) {
  auto& io = context.io();
  if (json) {
    (void)io.write_out(failure_envelope(context, error) + "\n");
    io.flush_out();
  } else {
    const auto& shown = error.code == "command_failed" ? error.message : error.display();
    (void)io.write_err(fmt::format("Error: {}\n", shown));
  }
  return error.exit_class;
}

}  // namespace tavrin::cli
