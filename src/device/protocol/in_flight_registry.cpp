#include "device/protocol/in_flight_registry.h"

#include <algorithm>

namespace tovek::device::protocol {

bool InFlightRegistry::contains(std::string_view id) const {
  return std::any_of(entries_.begin(), entries_.end(), [&](const auto& entry) { return entry.first == id; });
}

bool InFlightRegistry::insert(std::string id, ops::CancelSender sender) {
  if (full() || contains(id)) return false;
  entries_.emplace_back(std::move(id), std::move(sender));
  return true;
}

std::optional<ops::CancelSender> InFlightRegistry::take(std::string_view id) {
  const auto it = std::find_if(entries_.begin(), entries_.end(), [&](const auto& entry) { return entry.first == id; });
  if (it == entries_.end()) return std::nullopt;
  // Moved out before the erase so that shifting the later entries fires nothing.
  ops::CancelSender sender = std::move(it->second);
  entries_.erase(it);
  return sender;
}

bool InFlightRegistry::remove(std::string_view id) { return take(id).has_value(); }

bool InFlightRegistry::cancel(std::string_view id) {
  auto sender = take(id);
  if (!sender) return false;
  sender->send();
  return true;
}

void InFlightRegistry::cancel_all() {
  auto entries = std::move(entries_);
  entries_.clear();
  for (auto& entry : entries) entry.second.send();
}

}  // namespace tovek::device::protocol
