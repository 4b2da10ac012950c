// Responses on their way from request tasks back to the connection that received the requests.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace tovek::device::protocol {

struct OutboundItem {
  std::string id;    // the request id, so the exchange can forget its registry entry
  std::string text;  // the response text, sent as one text message
};

namespace detail {
struct OutboundState;
}

// The producing side handed to every request task. Cheap to copy; safe from any thread; it may outlive
// the queue, in which case pushes are dropped.
class OutboundSender {
 public:
  OutboundSender() = default;

  // Queues the item. A closed queue (the connection ended) drops it silently and gives false.
  bool push(std::string id, std::string text) const;
  bool closed() const;

 private:
  friend class OutboundQueue;
  explicit OutboundSender(std::shared_ptr<detail::OutboundState> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::OutboundState> state_;
};

// One per connection, unbounded (the number of requests in flight bounds it in practice). The exchange
// owns it and takes items with `pop`; closing it, or dropping it, discards what is queued and every
// later push.
class OutboundQueue {
 public:
  // `executor` is where waiting for an item completes: the exchange's own executor.
  explicit OutboundQueue(boost::asio::any_io_executor executor);
  ~OutboundQueue();
  OutboundQueue(const OutboundQueue&) = delete;
  OutboundQueue& operator=(const OutboundQueue&) = delete;

  OutboundSender sender() const { return OutboundSender(state_); }

  // For a consumer that is told instead of waiting: `listener` runs, on the pushing thread and outside
  // the queue's lock, whenever a push finds the queue empty; the consumer then takes everything with
  // `try_pop` (the exchange posts that to its strand). Set it before any sender is used; `pop` is then
  // no longer woken.
  void set_listener(std::function<void()> listener);

  // The oldest item, or nullopt when none is queued or the queue is closed.
  std::optional<OutboundItem> try_pop();

  // Waits for the oldest item; nullopt once the queue is closed. Meant for a single consumer. Cancelling
  // the wait (e.g. when another source won an `||`) loses nothing: items stay queued until taken.
  boost::asio::awaitable<std::optional<OutboundItem>> pop();

  // Drops what is queued, refuses later pushes and wakes a waiting `pop`. Idempotent.
  void close();
  bool closed() const;
  std::size_t size() const;

 private:
  std::shared_ptr<detail::OutboundState> state_;
};

}  // namespace tovek::device::protocol
