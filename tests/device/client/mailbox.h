// A blocking queue between threads of a test; pops give up after a generous guard so that a broken
// test fails instead of hanging.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

namespace tovek::device::client::testing {

template <typename T>
class Mailbox {
 public:
  void push(T value) {
    {
      std::lock_guard lock(mutex_);
      items_.push_back(std::move(value));
    }
    changed_.notify_all();
  }

  std::optional<T> pop(std::chrono::seconds guard = std::chrono::seconds(30)) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, guard, [&] { return !items_.empty(); })) return std::nullopt;
    T value = std::move(items_.front());
    items_.pop_front();
    return value;
  }

  // Pops until an item matches; the others are dropped.
  std::optional<T> pop_until(const std::function<bool(const T&)>& match,
                             std::chrono::seconds guard = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + guard;
    std::unique_lock lock(mutex_);
    for (;;) {
      while (!items_.empty()) {
        T value = std::move(items_.front());
        items_.pop_front();
        if (match(value)) return value;
      }
      if (!changed_.wait_until(lock, deadline, [&] { return !items_.empty(); })) return std::nullopt;
    }
  }

  std::deque<T> snapshot() const {
    std::lock_guard lock(mutex_);
    return items_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<T> items_;
};

}  // namespace tovek::device::client::testing
