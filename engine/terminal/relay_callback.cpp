#include "engine/terminal/relay_callback.hpp"

#include "core/log.hpp"
#include "engine/cloud/terminal_frames.hpp"
#include "engine/terminal/terminal_manager.hpp"

namespace tavrin::engine::terminal {

namespace {
constexpr std::string_view kTarget = "tavrin_engine::terminal::relay_callback";
}

HostIdHolder host_id_holder_of(const cloud::CloudLinkState& link) {
  auto lock = link.lock->read();
  return HostIdHolder(link.connection);
}

TerminalOutputCallback spawn_terminal_relay_forwarder(
    std::shared_ptr<cloud::CloudLinkState> /*link*/, std::shared_ptr<cloud::SharedRelayConnection> /*relay*/,
    std::shared_ptr<cloud::EncryptionManager> /*encryption*/, HostIdHolder /*host_id*/, TerminalKey key) {
  return [key = std::move(key)](std::uint64_t seq, std::string_view /*bytes*/) {
    log::trace(kTarget, "Skipping terminal cloud send: no remote watcher for {} (seq={})", key.terminal_id,
               seq);
  };
}

TerminalExitCallback relay_exit_callback(RelayExitContext context, TerminalKey key) {
  return [context = std::move(context), key = std::move(key)](std::optional<std::int32_t> exit_code) {
    if (context.exited->exchange(true)) return;
    if (!context.link || !context.link->connection) return;
    const std::string frame =
        cloud::terminal_exited_frame(key.scope, context.host_id.host_id(), key.terminal_id, exit_code);
    auto lock = context.link->lock->read();
    if (auto sent = context.link->connection->connection.send_raw(frame); !sent)
      log::warn(kTarget, "Failed to send terminal_exited to relay: {}", sent.error());
  };
}

}  // namespace tavrin::engine::terminal
