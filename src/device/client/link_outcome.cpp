#include "device/client/link_outcome.h"

namespace tovek::device::client {

std::string_view outcome_name(LinkOutcome outcome) {
  switch (outcome) {
    case LinkOutcome::stop: return "stop";
    case LinkOutcome::retry: return "retry";
    case LinkOutcome::unauthorized: return "unauthorized";
    case LinkOutcome::feature_off: return "feature_off";
    case LinkOutcome::replaced: return "replaced";
    case LinkOutcome::revoked: return "revoked";
  }
  return "retry";
}

LinkOutcome outcome_of_close(std::optional<std::uint16_t> code) {
  if (!code) return LinkOutcome::retry;
  switch (*code) {
    case 4401: return LinkOutcome::unauthorized;
    case 4403: return LinkOutcome::feature_off;
    case 4409: return LinkOutcome::replaced;
    default: return LinkOutcome::retry;
  }
}

}  // namespace tovek::device::client
