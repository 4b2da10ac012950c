// The one-shot channel from a pairing link to the pairing command: the link's first definitive
// outcome, "connected" or a refusal. A reporter dropped unsent closes the channel.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "core/closeable_state.h"
#include "device/client/clock.h"
#include "device/client/wakeup.h"

namespace tovek::device::client {

// Why the link's first outcome was not "connected".
enum class PairingRefusal {
  tls_failed,    // no TLS setup could be made (no usable trust anchors)
  not_paired,    // the record names no device or gateway, and no pairing token came with the start
  unauthorized,  // the gateway ended the pairing
  feature_off,   // the gateway switched the device feature off
  replaced,      // a newer connection of this device took over
};

// The code the page's "device_complete" result carries ("tls_failed", ...): the enumerator's name.
std::string_view to_text(PairingRefusal refusal);

namespace detail {

struct OutcomeContents {
  bool sent = false;
  std::optional<PairingRefusal> refusal;
};
using OutcomeState = core::CloseableState<OutcomeContents, Wakeup>;

}  // namespace detail

class FirstOutcomeReporter {
 public:
  FirstOutcomeReporter(FirstOutcomeReporter&&) noexcept = default;
  FirstOutcomeReporter& operator=(FirstOutcomeReporter&&) noexcept = delete;
  FirstOutcomeReporter(const FirstOutcomeReporter&) = delete;
  ~FirstOutcomeReporter();

  // Sends once; later calls do nothing. Nullopt means "connected".
  void report(std::optional<PairingRefusal> refusal);
  bool used() const;

 private:
  friend struct FirstOutcomeChannel;
  explicit FirstOutcomeReporter(std::shared_ptr<detail::OutcomeState> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::OutcomeState> state_;
};

struct FirstOutcome {
  enum class Kind { connected, refused, closed, timed_out } kind = Kind::closed;
  PairingRefusal code = PairingRefusal::not_paired;  // for `refused`
};

class FirstOutcomeReceiver {
 public:
  FirstOutcomeReceiver(FirstOutcomeReceiver&&) noexcept = default;
  FirstOutcomeReceiver(const FirstOutcomeReceiver&) = delete;

  // Waits on the calling coroutine's executor (a strand) until a value, the closing, or `deadline`.
  boost::asio::awaitable<FirstOutcome> wait_until(std::shared_ptr<Clock> clock, SteadyTime deadline);

 private:
  friend struct FirstOutcomeChannel;
  explicit FirstOutcomeReceiver(std::shared_ptr<detail::OutcomeState> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::OutcomeState> state_;
};

struct FirstOutcomeChannel {
  static std::pair<FirstOutcomeReporter, FirstOutcomeReceiver> create();
};

}  // namespace tovek::device::client
