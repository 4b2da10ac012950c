// One listener, replaced or removed from any thread and told with no lock held, so that it may call
// back into whatever told it.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace tovek::device {

class StateWatch {
 public:
  // Empty to remove.
  void set(std::function<void()> listener) {
    auto next = listener ? std::make_shared<const std::function<void()>>(std::move(listener)) : nullptr;
    std::lock_guard lock(mutex_);
    listener_ = std::move(next);
  }

  void changed() const {
    std::shared_ptr<const std::function<void()>> listener;
    {
      std::lock_guard lock(mutex_);
      listener = listener_;
    }
    if (listener) (*listener)();
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const std::function<void()>> listener_;
};

}  // namespace tovek::device
