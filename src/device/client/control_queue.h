// The control queue of one link: pause values in, and its closing is the stop signal. The sending side
// is the LinkHandle; the link task holds the receiving side.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/closeable_state.h"
#include "device/client/wakeup.h"

namespace tovek::device::client {

namespace detail {

struct ControlContents {
  std::deque<bool> values;
  // Requests the user stopped, by id: for the connection running them.
  std::deque<std::string> cancels;
};
using ControlState = core::CloseableState<ControlContents, Wakeup>;

}  // namespace detail

// The only way to reach a running link. Move-only; dropping it closes the queue, which stops the link.
class LinkHandle {
 public:
  LinkHandle(LinkHandle&&) noexcept = default;
  LinkHandle& operator=(LinkHandle&& other) noexcept;
  LinkHandle(const LinkHandle&) = delete;
  LinkHandle& operator=(const LinkHandle&) = delete;
  ~LinkHandle();

  // A new value of the paused flag. False once the link has ended.
  bool send_paused(bool paused) const;
  // Stops one running request of the current connection, as a "cancel" from the gateway would. False
  // once the link has ended.
  bool send_cancel(std::string request_id) const;

 private:
  friend struct ControlChannel;
  explicit LinkHandle(std::shared_ptr<detail::ControlState> state) : state_(std::move(state)) {}
  void close();
  std::shared_ptr<detail::ControlState> state_;
};

// What the link finds in its queue.
struct ControlMessage {
  enum class Kind { none, paused, cancel, closed } kind = Kind::none;
  bool paused = false;
  std::string request_id;  // for `cancel`
};

class ControlReceiver {
 public:
  ControlReceiver(ControlReceiver&&) noexcept = default;
  ControlReceiver& operator=(ControlReceiver&&) noexcept = default;
  ~ControlReceiver();

  // The waiter that a new value or the closing rings. Replaces the previous one.
  void listen(std::shared_ptr<Wakeup> wakeup);
  // The oldest value, else the oldest cancel, else "closed" once the queue is closed, else "none".
  ControlMessage take();
  // Drops queued values and cancels; true when the queue is closed.
  bool discard_values();
  // True once the link was stopped. Safe from any thread.
  bool closed() const;

 private:
  friend struct ControlChannel;
  explicit ControlReceiver(std::shared_ptr<detail::ControlState> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::ControlState> state_;
};

struct ControlChannel {
  static std::pair<LinkHandle, ControlReceiver> create();
};

}  // namespace tovek::device::client
