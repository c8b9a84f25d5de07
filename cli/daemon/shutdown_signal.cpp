#include "cli/daemon/shutdown_signal.hpp"

#include <csignal>
#include <future>
#include <variant>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include "core/async.hpp"

namespace tavrin::cli::daemon {

namespace asio = boost::asio;

std::string ShutdownSignal::display() const {
  switch (kind) {
    case Kind::Interrupt:
      return "SIGINT";
    case Kind::Terminate:
      return "SIGTERM";
    case Kind::HangUp:
      return "SIGHUP";
    case Kind::HostRevoked:
      return "host_revoked(" + reason + ")";
  }
  return "SIGINT";
}

struct SignalWait::Impl {
  explicit Impl(asio::io_context& io) : strand(asio::make_strand(io)), signals(strand) {}
  asio::strand<asio::io_context::executor_type> strand;
  asio::signal_set signals;
  bool interrupt_missing = false;
};

namespace {

ShutdownSignal from_signal_number(int number) {
  switch (number) {
    case SIGTERM:
      return {ShutdownSignal::Kind::Terminate, {}};
    case SIGHUP:
      return {ShutdownSignal::Kind::HangUp, {}};
    default:
      return {ShutdownSignal::Kind::Interrupt, {}};
  }
}

asio::awaitable<ShutdownSignal> first_reason(asio::signal_set& signals,
                                             core::OneShotReceiver<ShutdownSignal> channel) {
  using namespace asio::experimental::awaitable_operators;
  auto first = co_await (signals.async_wait(asio::use_awaitable) || core::async_recv(channel));
  if (first.index() == 0) co_return from_signal_number(std::get<0>(first));
  auto sent = std::get<1>(std::move(first));
  co_return sent ? std::move(*sent) : ShutdownSignal{};
}

}  // namespace

SignalWait::SignalWait(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

SignalWait::~SignalWait() {
  boost::system::error_code ignored;
  impl_->signals.clear(ignored);
}

Result<std::unique_ptr<SignalWait>, std::string> SignalWait::install(core::Runtime& runtime) {
  auto impl = std::make_unique<Impl>(runtime.io());
  boost::system::error_code error;
  impl->signals.add(SIGINT, error);
  if (error) impl->interrupt_missing = true;
  error.clear();
  impl->signals.add(SIGTERM, error);
  if (error) return unexpected("Failed to register SIGTERM handler: " + error.message());
  impl->signals.add(SIGHUP, error);
  if (error) return unexpected("Failed to register SIGHUP handler: " + error.message());
  return std::unique_ptr<SignalWait>(new SignalWait(std::move(impl)));
}

ShutdownSignal SignalWait::wait(core::OneShotReceiver<ShutdownSignal> channel) {
  if (impl_->interrupt_missing) return {};
  auto reason =
      asio::co_spawn(impl_->strand, first_reason(impl_->signals, std::move(channel)), asio::use_future);
  try {
    return reason.get();
  } catch (...) {
    // The runtime went away under the wait: nothing is left to wait for.
    return {};
  }
}

}  // namespace tavrin::cli::daemon
