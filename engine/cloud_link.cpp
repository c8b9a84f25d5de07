// The engine context's operations around the host's identity on the relay:
// the front end's connectivity nudge and the reset when the identity changes.

#include "core/log.hpp"
#include "engine/app_context.hpp"
#include "engine/cloud/client_connection.hpp"
#include "engine/cloud/encryption_manager.hpp"
#include "engine/cloud/relay_connection.hpp"

namespace tavrin::engine {

namespace {

constexpr std::string_view kTarget = "tavrin_engine::app_context";

std::shared_ptr<cloud::ClientConnection> current_client_link(ClientLinkSlot& slot) {
  auto guard = slot.lock->read();
  return slot.link;
}

}  // namespace

void AppContext::nudge_connectivity() {
  if (offline_by_choice->load() || revoked->load()) {
    log::debug(kTarget, "connectivity nudge ignored: host is offline-by-choice or revoked");
    return;
  }
  relay_wakeup->notify_one();
  // The link's own signal is notified after its slot's lock is released.
  if (auto link = current_client_link(*client_link)) link->wakeup().notify_one();
}

void AppContext::reset_cloud_link() {
  // First, so relay-bound work of the old identity stops at its next check.
  identity_generation->fetch_add(1);
  if (relay_connection) {
    auto guard = relay_connection->lock->write();
    relay_connection->connection.reset_state();
  }
  if (encryption_manager) encryption_manager->lock();
  {
    auto guard = cached_link_state->lock->write();
    cached_link_state->state.reset();
  }
  if (auto link = current_client_link(*client_link)) link->request_reconnect();
  relay_wakeup->notify_one();
}

}  // namespace tavrin::engine
