#include "device/protocol/outbound_queue.h"

#include <atomic>
#include <deque>
#include <exception>

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/closeable_state.h"

namespace tovek::device::protocol {
namespace detail {

// Who hears that the queue stopped being empty: `pop`'s doorbell, or the consumer's callback. Only the
// doorbell hears the closing: a told consumer is the one that closes or drops the queue, and telling it
// from the destructor would hand work to a runtime that may be shutting down.
struct OutboundListener {
  std::function<void()> tell;
  bool tell_closing = false;
  void ring() const { tell(); }
  void closed() const {
    if (tell_closing) tell();
  }
};

// Items live in the deque; the channel only carries wake-ups. A wake-up that is lost to a cancelled
// wait or that finds the deque already empty costs one more look, never an item. Only a push that finds
// the deque empty rings: a consumer that saw it not empty looks again before it waits.
struct OutboundState {
  explicit OutboundState(boost::asio::any_io_executor executor) : doorbell(std::move(executor), 1) {
    items.listen(doorbell_listener());
  }

  std::shared_ptr<OutboundListener> doorbell_listener() {
    // The state outlives every ring: whoever rings holds it.
    auto ring = [this] {
      if (!abandoned.load()) doorbell.try_send(boost::system::error_code{});
    };
    return std::make_shared<OutboundListener>(OutboundListener{std::move(ring), true});
  }

  core::CloseableState<std::deque<OutboundItem>, OutboundListener> items;
  // Set when a waiting `pop` was torn down with its runtime. The channel then still records a waiter
  // that no longer exists, and a send would complete it.
  std::atomic<bool> abandoned{false};
  boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> doorbell;
};

}  // namespace detail

namespace {

std::optional<OutboundItem> take_front(std::deque<OutboundItem>& items, bool closed) {
  if (closed || items.empty()) return std::nullopt;
  OutboundItem item = std::move(items.front());
  items.pop_front();
  return item;
}

bool is_closed(const std::deque<OutboundItem>&, bool closed) { return closed; }

}  // namespace

bool OutboundSender::push(std::string id, std::string text) const {
  if (!state_) return false;
  return state_->items.send([&](std::deque<OutboundItem>& items) {
    const bool was_empty = items.empty();
    items.push_back(OutboundItem{std::move(id), std::move(text)});
    return was_empty ? core::Sent::ring : core::Sent::quietly;
  });
}

bool OutboundSender::closed() const {
  if (!state_) return true;
  return state_->items.read(is_closed);
}

OutboundQueue::OutboundQueue(boost::asio::any_io_executor executor)
    : state_(std::make_shared<detail::OutboundState>(std::move(executor))) {}

OutboundQueue::~OutboundQueue() { close(); }

void OutboundQueue::set_listener(std::function<void()> listener) {
  state_->items.listen(listener
                           ? std::make_shared<detail::OutboundListener>(detail::OutboundListener{std::move(listener)})
                           : state_->doorbell_listener());
}

std::optional<OutboundItem> OutboundQueue::try_pop() { return state_->items.read(take_front); }

boost::asio::awaitable<std::optional<OutboundItem>> OutboundQueue::pop() {
  // Keep the state alive across the wait even if the queue object goes away meanwhile.
  const std::shared_ptr<detail::OutboundState> state = state_;
  for (;;) {
    if (std::optional<OutboundItem> item = state->items.read(take_front)) co_return item;
    if (state->items.read(is_closed)) co_return std::nullopt;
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
  state_->items.close([&](std::deque<OutboundItem>& items) { dropped.swap(items); });
}

bool OutboundQueue::closed() const { return state_->items.read(is_closed); }

std::size_t OutboundQueue::size() const {
  return state_->items.read([](const std::deque<OutboundItem>& items, bool) { return items.size(); });
}

}  // namespace tovek::device::protocol
