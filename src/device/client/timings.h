// The delays of the gateway link. Tests mostly run them on a clock of their own; the few that need
// real time (a slow reader) shorten them here.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "device/client/clock.h"

namespace tovek::device::client {

struct LinkTimings {
  // Resolve, TCP, TLS and upgrade together.
  SteadyDuration connect_limit = std::chrono::seconds(20);
  // Each of the two handshake waits (challenge, ready).
  SteadyDuration handshake_wait_limit = std::chrono::seconds(20);
  // How long a closing handshake (the device's close frame, or its answer to the gateway's) waits for
  // the gateway before the connection is cut.
  SteadyDuration closing_wait_limit = std::chrono::seconds(20);
  // How long a write may go without any of its bytes going out; a gateway that stops reading is left
  // after this, one that reads slowly is not, however long a large frame takes.
  SteadyDuration write_limit = std::chrono::seconds(20);
  SteadyDuration keepalive_interval = std::chrono::seconds(20);
  // Strictly more than this without a frame from the gateway ends the connection.
  SteadyDuration idle_limit = std::chrono::seconds(70);
  SteadyDuration feature_off_wait = std::chrono::seconds(900);
  SteadyDuration backoff_unit = std::chrono::milliseconds(500);
  // How long the pairing command waits for the new link's first outcome.
  SteadyDuration pairing_wait = std::chrono::seconds(20);
};

// The back-off delay after a failed attempt: base = unit x min(2^n, 60) with n the counter capped at
// 16, plus `random % (base + 1)` units of the base's resolution, so between base and twice the base.
SteadyDuration backoff_delay(std::uint32_t attempt_counter, std::uint32_t random, SteadyDuration unit);

// True when strictly more than `limit` has passed since `last_activity`.
bool idle_expired(SteadyTime last_activity, SteadyTime now, SteadyDuration limit);

// A limit as the link's lines name it: whole seconds, "20 s".
std::string whole_seconds(SteadyDuration d);

}  // namespace tovek::device::client
