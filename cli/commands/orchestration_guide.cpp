#include "cli/commands/orchestration_guide.hpp"

#include <nlohmann/json.hpp>

namespace tavrin::cli::commands {

namespace {

constexpr std::string_view kPlaceholder = "{{version}}";

constexpr std::string_view kTemplate = R"guide(# Tavrin orchestration guide

This guide is bundled with Tavrin CLI {{version}}.

## Runtime and output

The CLI reads runtime discovery from `--root`, then a nonempty `TAVRIN_ROOT`, then
`$HOME/.tavrin`. A relative root is resolved from the invocation directory. The CLI contacts
only the numeric loopback engine endpoint from that root. It first verifies `GET /health` and
the Tavrin engine marker, then reads and sends the operator bearer.

Global `--json` prints one compact command envelope for `status`, `session`, `host`, `inbox`,
`check`, orchestration `run`, `task`, `board`, `worker`, `gate`, and `guide`. Other legacy
families, including daemon `run`, reject `--json` with exit 2 before dispatch. Legacy
`--format json` prints older command-specific JSON without an envelope. Logs and wait
heartbeats are written to stderr.

| Exit | Meaning |
|---:|---|
| 0 | The requested operation or observation completed. |
| 1 | A protocol, validation, conflict, storage, transport, or postcondition failed. |
| 2 | Local command usage is invalid. |
| 3 | The local runtime is absent. |
| 4 | Authentication, local authorization, or engine identification failed. |
| 5 | A local run, task, gate, host, or session was not found. |
| 6 | The CLI or local request deadline expired. |
| 7 | A structurally identified remote-host operation failed. |

## Runs, tasks, workers, and gates

An operator-owned run needs no session owner:

```sh
tavrin --json run create --objective "Ship release" --task "Implement" --task "Verify"
```

A regular coordinator session can own the run:

```sh
tavrin --json run create --owner 11111111-1111-4111-8111-111111111111 --objective "Ship release"
```

The run ID is at `.result.run.id`. A created task ID is at `.result.task.id` and task
readiness is at `.result.state.state`; it is separate from the stored task status. Add a
private task and a UUID dependency with:

```sh
tavrin --json task create --run 22222222-2222-4222-8222-222222222222 --title "Verify" --depends-on 33333333-3333-4333-8333-333333333333
```

Start only a ready task. A worker start always supplies a project and carries the private run
and task IDs without using the product Tasks and Boards store:

```sh
tavrin --json worker start --run 22222222-2222-4222-8222-222222222222 --task 33333333-3333-4333-8333-333333333333 --agent codex --project 44444444-4444-4444-8444-444444444444 --prompt "Implement the task" --wait
```

Product board tasks use `tavrin board task list|get|create|move`. Top-level `tavrin task`
always addresses the coordinator-private orchestration store.

Create a decision gate, then resolve the gate ID from an operator or question-card answer:

```sh
tavrin --json gate create --task 33333333-3333-4333-8333-333333333333 --question "Deploy now?" --option "Yes=yes" --option "No=no"
tavrin --json gate resolve 55555555-5555-4555-8555-555555555555 --answer yes
```

A gate changes derived readiness. It does not change the coordinator session to waiting.
Closing or resetting a run records orchestration state; it does not stop live workers.

## Waiting and inbox processing

Session and worker waits poll status every two seconds. They complete on `ready`,
`completed`, `failed`, `stopped`, or `interrupted`. A failed status is an observation, not
proof that orchestration succeeded. Every 15 seconds the CLI writes a compact JSON heartbeat
to stderr, including the last status when available. A timeout does not stop, retry,
acknowledge, or otherwise cancel remote work.

For diagnostics and tests, `TAVRIN_CLI_POLL_INTERVAL_MS` and
`TAVRIN_CLI_HEARTBEAT_INTERVAL_MS` override those intervals with a minimum of 100 ms.

Read an operator-owned run inbox by kind:

```sh
tavrin --json check --run 22222222-2222-4222-8222-222222222222 --types worker_done,task_ready --wait-ms 25000
```

Read a regular coordinator's inbox with `--owner`:

```sh
tavrin --json check --owner 11111111-1111-4111-8111-111111111111 --types gate_resolved,dag_stuck
```

Process every returned record before acknowledging its exact record ID:

```sh
tavrin --json inbox ack --owner 11111111-1111-4111-8111-111111111111 66666666-6666-4666-8666-666666666666
```

Delivery is not acknowledgment. Unacknowledged records replay, and a duplicate
acknowledgment is reported as `already_acked`. Attempt IDs and dispatch IDs are opaque
strings. Use the record's attempt identity and `superseded` field when settling outcomes; do
not infer an outcome from one lifecycle snapshot. `running` progress alone does not wake a
parent. Liveness is derived by the engine and needs no heartbeat tool.

Retry a failed worker through the ownership-preserving retry route:

```sh
tavrin --json worker retry 77777777-7777-4777-8777-777777777777 --owner 11111111-1111-4111-8111-111111111111 --stop-prior --wait
```

The engine preserves run, task, parent, and attempt lineage. The CLI does not rebuild it from
summaries and never retries an ambiguous mutation automatically.

## Remote hosts and recovery

`host list` reports the server-authoritative inventory. On supported session and worker
controls, `--on HOST_ID` asks the local engine to route the request. Selecting the local host
ID is identical to omitting `--on`. The CLI never sends the operator bearer to the target
host. Remote list, events, worker read, and worker retry are rejected. Capability, version,
missing-host, and offline failures retain their engine code and exit 7 when the engine marks
them as remote.

`session stop --offline` only repairs saved status after the runtime is shut down and an
operator has independently checked for orphaned processes. It does not terminate a process,
does not apply to remote work, and refuses any reachable or inconclusive runtime.
)guide";

}  // namespace

std::string orchestration_guide_markdown(std::string_view version) {
  std::string text(kTemplate);
  for (auto at = text.find(kPlaceholder); at != std::string::npos; at = text.find(kPlaceholder, at)) {
    text.replace(at, kPlaceholder.size(), version);
    at += version.size();
  }
  return text;
}

CommandOutput orchestration_guide() {
  auto markdown = orchestration_guide_markdown(TAVRIN_VERSION);
  nlohmann::json data = {{"markdown", markdown}, {"name", "orchestration"}, {"version", TAVRIN_VERSION}};
  return CommandOutput{std::move(markdown), core::JsonValue(std::move(data))};
}

}  // namespace tavrin::cli::commands
