#include "device/protocol/outbound_queue.h"

#include <atomic>
#include <deque>
#include <exception>
#include <mutex>

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tovek::device::protocol {
namespace detail {

// Items live in the deque; the channel only carries wake-ups. A wake-up that is lost to a cancelled
// wait or that finds the deque already empty costs one more look, never an item.
struct OutboundState {
  explicit OutboundState(boost::asio::any_io_executor executor) : doorbell(std::move(executor), 1) {}

  void ring() {
    if (!abandoned.load()) doorbell.try_send(boost::system::error_code{});
  }

  mutable std::mutex mutex;
  // Set when a waiting `pop` was torn down with its runtime. The channel then still records a waiter
  // that no longer exists, and a send would complete it.
  std::atomic<bool> abandoned{false};
  std::deque<OutboundItem> items;
  bool closed = false;
  std::shared_ptr<const std::function<void()>> listener;
  boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> doorbell;
};

}  // namespace detail

bool OutboundSender::push(std::string id, std::string text) const {
  if (!state_) return false;
  bool was_empty = false;
  std::shared_ptr<const std::function<void()>> listener;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->closed) return false;
    was_empty = state_->items.empty();
    state_->items.push_back(OutboundItem{std::move(id), std::move(text)});
    listener = state_->listener;
  }
  if (!listener) {
    state_->ring();
  } else if (was_empty) {
    (*listener)();
  }
  return true;
}

bool OutboundSender::closed() const {
  if (!state_) return true;
  std::lock_guard lock(state_->mutex);
  return state_->closed;
}

OutboundQueue::OutboundQueue(boost::asio::any_io_executor executor)
    : state_(std::make_shared<detail::OutboundState>(std::move(executor))) {}

OutboundQueue::~OutboundQueue() { close(); }

void OutboundQueue::set_listener(std::function<void()> listener) {
  std::lock_guard lock(state_->mutex);
  state_->listener = listener ? std::make_shared<const std::function<void()>>(std::move(listener)) : nullptr;
}

std::optional<OutboundItem> OutboundQueue::try_pop() {
  std::lock_guard lock(state_->mutex);
  if (state_->closed || state_->items.empty()) return std::nullopt;
  OutboundItem item = std::move(state_->items.front());
  state_->items.pop_front();
  return item;
}

boost::asio::awaitable<std::optional<OutboundItem>> OutboundQueue::pop() {
  // Keep the state alive across the wait even if the queue object goes away meanwhile.
  const std::shared_ptr<detail::OutboundState> state = state_;
  for (;;) {
    {
      std::lock_guard lock(state->mutex);
      if (state->closed) co_return std::nullopt;
      if (!state->items.empty()) {
        OutboundItem item = std::move(state->items.front());
        state->items.pop_front();
        co_return item;
      }
    }
    // A frame destroyed while it waits (not resumed, no exception on the way) was torn down.
    struct TornDown {
      detail::OutboundState* state;
      int exceptions = std::uncaught_exceptions();
      bool resumed = false;
      ~TornDown() {
        if (!resumed && std::uncaught_exceptions() == exceptions) state->abandoned.store(true);
      }
    } wait_guard{state.get()};
    co_await state->doorbell.async_receive(boost::asio::use_awaitable);
    wait_guard.resumed = true;
  }
}

void OutboundQueue::close() {
  std::deque<OutboundItem> dropped;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->closed) return;
    state_->closed = true;
    dropped.swap(state_->items);
  }
  state_->ring();
}

bool OutboundQueue::closed() const {
  std::lock_guard lock(state_->mutex);
  return state_->closed;
}

std::size_t OutboundQueue::size() const {
  std::lock_guard lock(state_->mutex);
  return state_->items.size();
}

}  // namespace tovek::device::protocol
