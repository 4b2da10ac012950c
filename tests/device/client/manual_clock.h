// A clock that moves only when the test says so. Timers made from it show their deadlines, so a test
// can wait until the link is waiting, read how long it means to wait, and let that time pass at once.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "device/client/clock.h"

namespace tovek::device::client::testing {

class ManualClock : public Clock, public std::enable_shared_from_this<ManualClock> {
 public:
  struct TimerState {
    boost::asio::any_io_executor executor;
    boost::asio::steady_timer real;
    SteadyTime deadline = SteadyTime::max();
    bool armed = false;
    bool fired = false;
    explicit TimerState(boost::asio::any_io_executor ex) : executor(ex), real(ex) {}
  };

  ManualClock() : now_(std::chrono::steady_clock::now()) {}

  SteadyTime now() const override {
    std::lock_guard lock(mutex_);
    return now_;
  }

  std::unique_ptr<Timer> make_timer(boost::asio::any_io_executor executor) override;

  void advance(SteadyDuration by) {
    std::vector<std::shared_ptr<TimerState>> due;
    {
      std::lock_guard lock(mutex_);
      now_ += by;
      for (auto& t : armed_) {
        if (t->armed && !t->fired && t->deadline <= now_) {
          t->fired = true;
          due.push_back(t);
        }
      }
    }
    for (auto& t : due) boost::asio::post(t->executor, [t] { t->real.cancel(); });
  }

  // Waits (up to a generous guard) until an armed timer has a remaining time that `match` accepts;
  // returns that remaining time.
  std::optional<SteadyDuration> wait_for_timer(const std::function<bool(SteadyDuration)>& match,
                                               std::chrono::seconds guard = std::chrono::seconds(30)) {
    std::unique_lock lock(mutex_);
    std::optional<SteadyDuration> found;
    changed_.wait_for(lock, guard, [&] {
      for (auto& t : armed_) {
        if (t->armed && !t->fired && match(t->deadline - now_)) {
          found = t->deadline - now_;
          return true;
        }
      }
      return false;
    });
    return found;
  }

  // Waits for a timer of exactly `remaining` and lets it expire.
  bool expire_timer_of(SteadyDuration remaining) {
    if (!wait_for_timer([&](SteadyDuration d) { return d == remaining; })) return false;
    advance(remaining);
    return true;
  }

  std::vector<SteadyDuration> pending() const {
    std::lock_guard lock(mutex_);
    std::vector<SteadyDuration> out;
    for (auto& t : armed_) {
      if (t->armed && !t->fired) out.push_back(t->deadline - now_);
    }
    return out;
  }

  // Used by the timers.
  bool arm(const std::shared_ptr<TimerState>& t) {
    std::lock_guard lock(mutex_);
    if (t->deadline <= now_) return false;
    t->armed = true;
    t->fired = false;
    armed_.insert(t);
    changed_.notify_all();
    return true;
  }
  bool disarm(const std::shared_ptr<TimerState>& t) {
    std::lock_guard lock(mutex_);
    t->armed = false;
    armed_.erase(t);
    changed_.notify_all();
    return t->fired;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  SteadyTime now_;
  std::set<std::shared_ptr<TimerState>> armed_;
};

class ManualTimer : public Timer {
 public:
  ManualTimer(std::shared_ptr<ManualClock> clock, boost::asio::any_io_executor executor)
      : clock_(std::move(clock)), state_(std::make_shared<ManualClock::TimerState>(executor)) {}
  ~ManualTimer() override { clock_->disarm(state_); }

  void expires_at(SteadyTime deadline) override { state_->deadline = deadline; }

  boost::asio::awaitable<bool> wait() override {
    if (!clock_->arm(state_)) co_return true;  // already due
    state_->real.expires_at(SteadyTime::max());
    co_await state_->real.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    co_return clock_->disarm(state_);
  }

  // Disarmed at once, so a test never mistakes a stopped timer for a pending one.
  void cancel() override {
    clock_->disarm(state_);
    state_->real.cancel();
  }

 private:
  std::shared_ptr<ManualClock> clock_;
  std::shared_ptr<ManualClock::TimerState> state_;
};

inline std::unique_ptr<Timer> ManualClock::make_timer(boost::asio::any_io_executor executor) {
  return std::make_unique<ManualTimer>(shared_from_this(), std::move(executor));
}

}  // namespace tovek::device::client::testing
