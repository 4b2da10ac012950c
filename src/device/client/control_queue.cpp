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
  std::shared_ptr<Wakeup> listener;
  {
    std::lock_guard lock(state_->mutex);
    state_->closed = true;
    listener = state_->listener;
  }
  if (listener) listener->ring();
  state_.reset();
}

bool LinkHandle::send_paused(bool paused) const {
  if (!state_) return false;
  std::shared_ptr<Wakeup> listener;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->closed) return false;
    state_->values.push_back(paused);
    listener = state_->listener;
  }
  if (listener) listener->ring();
  return true;
}

bool LinkHandle::send_cancel(std::string request_id) const {
  if (!state_) return false;
  std::shared_ptr<Wakeup> listener;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->closed) return false;
    state_->cancels.push_back(std::move(request_id));
    listener = state_->listener;
  }
  if (listener) listener->ring();
  return true;
}

ControlReceiver::~ControlReceiver() {
  if (!state_) return;
  std::lock_guard lock(state_->mutex);
  // Later sends fail instead of queueing for nobody.
  state_->closed = true;
  state_->values.clear();
  state_->cancels.clear();
  state_->listener.reset();
}

void ControlReceiver::listen(std::shared_ptr<Wakeup> wakeup) {
  std::lock_guard lock(state_->mutex);
  state_->listener = std::move(wakeup);
}

ControlMessage ControlReceiver::take() {
  std::lock_guard lock(state_->mutex);
  if (!state_->values.empty()) {
    bool value = state_->values.front();
    state_->values.pop_front();
    return {ControlMessage::Kind::paused, value, {}};
  }
  if (!state_->cancels.empty()) {
    std::string id = std::move(state_->cancels.front());
    state_->cancels.pop_front();
    return {ControlMessage::Kind::cancel, false, std::move(id)};
  }
  if (state_->closed) return {ControlMessage::Kind::closed, false, {}};
  return {};
}

bool ControlReceiver::closed() const {
  std::lock_guard lock(state_->mutex);
  return state_->closed;
}

bool ControlReceiver::discard_values() {
  std::lock_guard lock(state_->mutex);
  state_->values.clear();
  state_->cancels.clear();
  return state_->closed;
}

}  // namespace tovek::device::client
