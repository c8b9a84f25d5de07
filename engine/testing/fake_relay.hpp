#pragma once

// A relay link for tests: a host relay connection whose writer queues end
// here, so a test reads every frame and message the engine sent, in order.
// Its cipher "seals" text reversibly, so a test can open what was sealed.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/channel.hpp"
#include "engine/cloud/encryption_manager.hpp"
#include "engine/cloud/relay_connection.hpp"

namespace tavrin::engine::testing {

class FakeRelay {
 public:
  explicit FakeRelay(std::string host_type = "desktop")
      : connection_(std::make_shared<cloud::SharedRelayConnection>(std::move(host_type))) {
    auto [raw_sender, raw_receiver] = core::unbounded_channel<std::string>();
    auto [message_sender, message_receiver] = core::unbounded_channel<cloud::CloudOutgoingMessage>();
    raw_ = std::move(raw_receiver);
    messages_ = std::move(message_receiver);
    auto guard = connection_->lock->write();
    connection_->connection.attach_senders(std::move(raw_sender), std::move(message_sender));
    connection_->connection.set_connected(true);
  }

  const std::shared_ptr<cloud::SharedRelayConnection>& connection() const { return connection_; }

  /// The raw text frames sent since the last call, oldest first.
  std::vector<std::string> frames() {
    std::vector<std::string> out;
    while (auto frame = raw_.try_recv()) out.push_back(std::move(*frame));
    return out;
  }
  /// The same, parsed.
  std::vector<nlohmann::json> json_frames() {
    std::vector<nlohmann::json> out;
    for (const std::string& frame : frames()) out.push_back(nlohmann::json::parse(frame));
    return out;
  }
  /// The older protocol's messages sent since the last call, as their JSON.
  std::vector<nlohmann::json> messages() {
    std::vector<nlohmann::json> out;
    while (auto message = messages_.try_recv())
      out.push_back(nlohmann::json::parse(cloud::to_json(*message)));
    return out;
  }

  /// The link goes away: later sends fail.
  void disconnect() {
    raw_.close();
    messages_.close();
  }

  /// A cipher whose ciphertext is "sealed:" and the text; the nonce counts.
  static cloud::EncryptionManager::Cipher cipher() {
    auto counter = std::make_shared<std::atomic<int>>(0);
    return [counter](std::string_view plain) -> Result<cloud::SealedText, std::string> {
      return cloud::SealedText{"sealed:" + std::string(plain), "nonce-" + std::to_string(++*counter)};
    };
  }
  /// The text `cipher` sealed.
  static std::string open(std::string_view ciphertext) {
    constexpr std::string_view prefix = "sealed:";
    return ciphertext.substr(0, prefix.size()) == prefix ? std::string(ciphertext.substr(prefix.size())) : "";
  }

 private:
  std::shared_ptr<cloud::SharedRelayConnection> connection_;
  core::Receiver<std::string> raw_;
  core::Receiver<cloud::CloudOutgoingMessage> messages_;
};

}  // namespace tavrin::engine::testing
