// What a channel between threads shares when its reader waits on a Wakeup: the contents, a closed flag
// and the reader's waiter. A change rings the waiter once the lock is given up.
#pragma once

#include <memory>
#include <mutex>
#include <utility>

#include "device/client/wakeup.h"

namespace tovek::device::client::detail {

template <class Contents>
class CloseableState {
 public:
  // Runs `change(contents)` unless closed, then rings the reader. False when closed, or when `change`
  // returns false (it changed nothing).
  template <class Change>
  bool send(Change&& change) {
    std::shared_ptr<Wakeup> listener;
    {
      std::lock_guard lock(mutex_);
      if (closed_ || !change(contents_)) return false;
      listener = listener_;
    }
    if (listener) listener->ring();
    return true;
  }

  // Closes for good and rings the reader.
  void close() {
    std::shared_ptr<Wakeup> listener;
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      listener = listener_;
    }
    if (listener) listener->ring();
  }

  // Runs `look(contents, closed)` under the lock and gives back what it returns; `look` may close.
  template <class Look>
  auto read(Look&& look) {
    std::lock_guard lock(mutex_);
    return look(contents_, closed_);
  }

  // The waiter that a change or the closing rings; replaces the previous one, null for none.
  void listen(std::shared_ptr<Wakeup> wakeup) {
    std::lock_guard lock(mutex_);
    listener_ = std::move(wakeup);
  }

 private:
  std::mutex mutex_;
  Contents contents_;
  bool closed_ = false;
  std::shared_ptr<Wakeup> listener_;
};

}  // namespace tovek::device::client::detail
