#include "engine/cloud/relay_connection.hpp"

namespace tavrin::engine::cloud {

Result<void, std::string> RelayConnection::send_raw(std::string frame) {
  // The writer's queue is unbounded: a refused frame means the link is gone.
  if (!raw_sender_ || !raw_sender_->try_send(std::move(frame))) {
    return unexpected(std::string("No raw sender available (not connected)"));
  }
  return {};
}

Result<void, std::string> RelayConnection::send_message(CloudOutgoingMessage message) {
  if (!message_sender_) return unexpected(std::string("Failed to send message: not connected"));
  if (!message_sender_->try_send(std::move(message))) {
    return unexpected(std::string("Failed to send message: channel closed"));
  }
  return {};
}

}  // namespace tavrin::engine::cloud
