// A deadline on the link's strand that can be set, moved and cleared at any time; `on_pass` runs each
// time a set deadline passes. Moving it later or clearing it wakes nothing (the timer wakes at the old
// time and re-arms), so a deadline set for every frame written costs next to nothing per frame.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "device/client/clock.h"

namespace tovek::device::client {

class Deadline : public std::enable_shared_from_this<Deadline> {
 public:
  // `strand` is where `on_pass` runs and where every call below is made.
  static std::shared_ptr<Deadline> start(boost::asio::any_io_executor strand, std::shared_ptr<Clock> clock,
                                         std::function<void()> on_pass);

  void set(SteadyTime when);
  void clear() { when_.reset(); }
  std::optional<SteadyTime> when() const { return when_; }
  // Ends its wait for good; `on_pass` never runs again.
  void stop();

 private:
  Deadline(std::shared_ptr<Clock> clock, boost::asio::any_io_executor strand, std::function<void()> on_pass);
  static boost::asio::awaitable<void> watch(std::shared_ptr<Deadline> self);

  std::shared_ptr<Clock> clock_;
  std::unique_ptr<Timer> timer_;
  std::function<void()> on_pass_;
  std::optional<SteadyTime> when_;
  std::optional<SteadyTime> armed_;  // what the timer waits for now
  bool stopped_ = false;
};

}  // namespace tovek::device::client
