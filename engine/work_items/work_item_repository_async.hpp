#pragma once

// Coroutine forms of the work-item store, for code written on Asio (relay
// links, servers). The file work runs on the runtime's blocking pool and the
// item lock is awaited, so no runtime worker thread blocks. This header brings
// in Asio: include it only from such code.

#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/async.hpp"
#include "engine/work_items/work_item_repository.hpp"

namespace tavrin::engine::work_items {

namespace detail {

// GCC 12 takes Asio's aligned coroutine-frame allocation and its matching
// release for a mismatch once both are inlined here.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

// Runs `fn` on the blocking pool; work that ends without a result (it threw,
// or the runtime dropped it while shutting down) becomes the Configuration
// error "{what} join error: {reason}".
template <class F>
boost::asio::awaitable<std::invoke_result_t<F&>> join_blocking(core::Runtime& runtime, F fn,
                                                               std::string_view what) {
  std::string reason;
  try {
    co_return co_await core::blocking(runtime, std::move(fn));
  } catch (const std::exception& e) {
    reason = e.what();
  } catch (...) {
    reason = "unknown failure";
  }
  co_return unexpected(core::CoreError::configuration(std::string(what) + " join error: " + reason));
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

}  // namespace detail

/// Waits for the item's lock without blocking a thread; same lock and order
/// as `WorkItemRepository::lock_item`.
inline boost::asio::awaitable<core::LockGuard> async_lock_item(WorkItemRepository& repository,
                                                               core::Uuid id) {
  std::shared_ptr<core::AsyncMutex> mutex = repository.item_lock(id);
  co_return co_await core::async_lock(*mutex);
}

/// `WorkItemRepository::get` on the blocking pool.
inline boost::asio::awaitable<Result<core::WorkItemFull, core::CoreError>> async_get(
    core::Runtime& runtime, std::shared_ptr<const WorkItemRepository> repository, core::Uuid id) {
  return engine::work_items::detail::join_blocking(
      runtime, [repository = std::move(repository), id] { return repository->get(id); }, "load");
}

/// `WorkItemRepository::list` on the blocking pool.
inline boost::asio::awaitable<Result<std::vector<core::WorkItemFull>, core::CoreError>> async_list(
    core::Runtime& runtime, std::shared_ptr<const WorkItemRepository> repository, WorkItemFilter filter) {
  return engine::work_items::detail::join_blocking(
      runtime,
      [repository = std::move(repository), filter = std::move(filter)] { return repository->list(filter); },
      "list");
}

/// `WorkItemRepository::save` of a copy of `item` on the blocking pool.
inline boost::asio::awaitable<Result<void, core::CoreError>> async_save(
    core::Runtime& runtime, std::shared_ptr<const WorkItemRepository> repository, core::WorkItemFull item) {
  return engine::work_items::detail::join_blocking(
      runtime,
      [repository = std::move(repository), item = std::move(item)] { return repository->save(item); },
      "save");
}

}  // namespace tavrin::engine::work_items
