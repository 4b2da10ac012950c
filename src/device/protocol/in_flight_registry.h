// The requests of one connection that are still running or whose response is still on its way.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "device/ops/cancel_signal.h"

namespace tovek::device::protocol {

// Map from request id to the sending side of its cancel signal. Owned by the connection's exchange and
// touched only from its task, so it has no lock. Dropping an entry fires its signal, so clearing or
// destroying the registry stops every request it still holds.
class InFlightRegistry {
 public:
  static constexpr std::size_t kCapacity = 8;

  InFlightRegistry() = default;
  InFlightRegistry(const InFlightRegistry&) = delete;
  InFlightRegistry& operator=(const InFlightRegistry&) = delete;
  InFlightRegistry(InFlightRegistry&&) = default;
  InFlightRegistry& operator=(InFlightRegistry&&) = default;

  bool contains(std::string_view id) const;
  std::size_t size() const { return entries_.size(); }
  bool full() const { return entries_.size() >= kCapacity; }

  // False when full or when the id is present; the sender is then dropped, which fires its signal.
  bool insert(std::string id, ops::CancelSender sender);

  // Forgets the entry (its response came back); dropping the sender fires the signal, which a finished
  // request no longer observes. True when there was one.
  bool remove(std::string_view id);

  // Removes the entry and sends on its signal. True when there was one.
  bool cancel(std::string_view id);

  // Fires every signal and empties the registry (the device was paused).
  void cancel_all();

 private:
  std::optional<ops::CancelSender> take(std::string_view id);

  // At most eight entries: a flat vector beats a hash map here.
  std::vector<std::pair<std::string, ops::CancelSender>> entries_;
};

}  // namespace tovek::device::protocol
