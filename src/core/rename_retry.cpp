/*
 * Waits a little longer before each new rename attempt, using a replaceable sleep function guarded
 * by a mutex; while none is set, the thread really sleeps.
 */
#include "core/rename_retry.h"

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include "core/atomic_file.h"

namespace tovek::core {
namespace {

std::mutex& sleep_mutex() {
  static std::mutex m;
  return m;
}

std::function<void(std::chrono::milliseconds)>& retry_sleep() {
  static std::function<void(std::chrono::milliseconds)> s;
  return s;
}

}  // namespace

namespace detail {

void pause_before_rename_retry(int attempt) {
  // Attempt 0 waits 25 ms and attempt 5 waits 150 ms.
  const auto delay = std::chrono::milliseconds(25 * (attempt + 1));
  std::function<void(std::chrono::milliseconds)> s;
  {
    std::lock_guard lock(sleep_mutex());
    // Copied so that the lock is not held during the wait.
    s = retry_sleep();
  }
  if (s) {
    s(delay);
  } else {
    std::this_thread::sleep_for(delay);
  }
}

}  // namespace detail

void set_rename_retry_sleep(std::function<void(std::chrono::milliseconds)> sleep) {
  std::lock_guard lock(sleep_mutex());
  retry_sleep() = std::move(sleep);
}

}  // namespace tovek::core
