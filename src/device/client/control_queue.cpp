#include "device/client/control_queue.h"

namespace tovek::device::client {

std::pair<LinkHandle, ControlReceiver> ControlChannel::create() {
  auto state = std::make_shared<detail::ControlState>();
  return {LinkHandle(state), ControlReceiver(state)};
}

LinkHandle& LinkHandle::operator=(LinkHandle&& other) noexcept {
  if (this != &other) {
    close();
    state_ = std::move(other.state_);
  }
  return *this;
}

LinkHandle::~LinkHandle() { close(); }

void LinkHandle::close() {
  if (!state_) return;
  state_->close();
  state_.reset();
}

bool LinkHandle::send_paused(bool paused) const {
  if (!state_) return false;
  return state_->send([&](detail::ControlContents& c) {
    c.values.push_back(paused);
    return true;
  });
}

bool LinkHandle::send_cancel(std::string request_id) const {
  if (!state_) return false;
  return state_->send([&](detail::ControlContents& c) {
    c.cancels.push_back(std::move(request_id));
    return true;
  });
}

ControlReceiver::~ControlReceiver() {
  if (!state_) return;
  // Later sends fail instead of queueing for nobody.
  state_->read([](detail::ControlContents& c, bool& closed) {
    closed = true;
    c.values.clear();
    c.cancels.clear();
  });
  state_->listen(nullptr);
}

void ControlReceiver::listen(std::shared_ptr<Wakeup> wakeup) { state_->listen(std::move(wakeup)); }

ControlMessage ControlReceiver::take() {
  return state_->read([](detail::ControlContents& c, bool closed) -> ControlMessage {
    if (!c.values.empty()) {
      bool value = c.values.front();
      c.values.pop_front();
      return {ControlMessage::Kind::paused, value, {}};
    }
    if (!c.cancels.empty()) {
      std::string id = std::move(c.cancels.front());
      c.cancels.pop_front();
      return {ControlMessage::Kind::cancel, false, std::move(id)};
    }
    if (closed) return {ControlMessage::Kind::closed, false, {}};
    return {};
  });
}

bool ControlReceiver::closed() const {
  return state_->read([](const detail::ControlContents&, bool closed) { return closed; });
}

bool ControlReceiver::discard_values() {
  return state_->read([](detail::ControlContents& c, bool closed) {
    c.values.clear();
    c.cancels.clear();
    return closed;
  });
}

}  // namespace tovek::device::client
