// Everything a gateway link needs besides the device state: where it runs, its clock and delays, its
// random source, its trust anchors and the request protocol it hands messages to.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>

#include "device/client/clock.h"
#include "device/client/connection.h"
#include "device/client/exchange_protocol.h"
#include "device/client/link_outcome.h"
#include "device/client/timings.h"

namespace tovek::device::client {

// What a link did, for observers (tests, benchmarks). Never carries a secret.
//   outcome_decided: a connected attempt's outcome is known and acted on at once (requests cancelled,
//                    lines written, a pairing the gateway ended cleared, the first outcome reported);
//                    the connection may still be in its bounded closing wait.
//   attempt_ended:   the attempt's connection is gone too; what follows (back-off, end) starts now.
//   reading_held:    the connection holds its most unread frames and leaves the socket unread until the
//                    exchange takes one.
struct LinkEvent {
  enum class Kind { outcome_decided, attempt_ended, task_ended, reading_held } kind;
  std::uint64_t generation = 0;
  LinkOutcome outcome = LinkOutcome::retry;  // outcome_decided, attempt_ended
  bool established = false;                  // attempt_ended
};

struct LinkEnv {
  // The asynchronous runtime: request tasks run on it, and every link task on a strand of it unless
  // `link` is given.
  boost::asio::any_io_executor runtime;
  // Where the link tasks run instead, when set: the link's own thread (see DeviceRuntime).
  boost::asio::any_io_executor link;
  // The pool for blocking work.
  boost::asio::any_io_executor blocking;
  std::shared_ptr<Clock> clock = system_clock();
  LinkTimings timings;
  // 32 bits from the operating system's random source, for the back-off.
  std::function<std::uint32_t()> random;
  // PEM roots; empty means the program's built-in set.
  std::string trust_anchors_pem;
  ExchangeProtocolFactory protocol;
  // Name resolution for connecting; empty means the system's resolver.
  NameResolver resolve;
  std::function<void(const LinkEvent&)> observer;
};

// The secure random source of the system.
std::uint32_t secure_random_u32();

// Fills what the caller left empty: clock, random source, protocol.
LinkEnv complete_env(LinkEnv env);

}  // namespace tovek::device::client
