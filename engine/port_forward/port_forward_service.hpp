#pragma once

// TCP forwarding over the relay. Built with its bounded queue of outbound
// frames (both ends kept); the forwarding itself comes with the ports subsystem.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/channel.hpp"

namespace tavrin::engine::port_forward {

/// One binary port-forward frame, header and payload.
using PortForwardFrame = std::vector<std::uint8_t>;

class PortForwardService {
 public:
  static constexpr std::size_t kFrameQueueCapacity = 8192;

  PortForwardService() {
    auto [sender, receiver] = core::channel<PortForwardFrame>(kFrameQueueCapacity);
    frames_tx_ = std::move(sender);
    frames_rx_ = std::move(receiver);
  }

  core::Sender<PortForwardFrame>& frames_tx() { return frames_tx_; }
  core::Receiver<PortForwardFrame>& frames_rx() { return frames_rx_; }

 private:
  core::Sender<PortForwardFrame> frames_tx_;
  core::Receiver<PortForwardFrame> frames_rx_;
};

}  // namespace tavrin::engine::port_forward
