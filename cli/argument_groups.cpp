#include "cli/argument_groups.hpp"

#include <CLI/CLI.hpp>

namespace tavrin::cli {

namespace {
constexpr const char* kJsonHelp = "Emit one pretty-printed JSON document";
}  // namespace

void augment_output_args(CLI::App& command, OutputArgs& args) {
  auto* group = command.add_option_group("OutputArgs");
  group->add_flag("--json", args.json, kJsonHelp);
}

void augment_orch_dep_args(CLI::App& command, OrchDepArgs& args) {
  auto* group = command.add_option_group("OrchDepArgs");
  group->add_option("id", args.id)->type_name("ID")->required();
  group->add_option("--on", args.depends_on)->type_name("DEPENDS_ON")->required();
}

void augment_instance_ref_args(CLI::App& command, InstanceRefArgs& args) {
  auto* group = command.add_option_group("InstanceRefArgs");
  group->add_option("instance_id", args.instance_id, "Task-provider instance ID")
      ->type_name("INSTANCE_ID")
      ->required();
  group->add_option("--provider", args.provider, "Task provider")->type_name("PROVIDER")->required();
  group->add_flag("--json", args.json, kJsonHelp);
}

}  // namespace tavrin::cli
