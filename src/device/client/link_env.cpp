#include "device/client/link_env.h"

#include <array>
#include <cstring>

#include "core/crypto.h"

namespace tovek::device::client {

std::uint32_t secure_random_u32() {
  std::array<std::uint8_t, 4> bytes{};
  if (!core::secure_random(bytes)) return 0;  // the base delay alone is still a valid delay
  std::uint32_t value = 0;
  std::memcpy(&value, bytes.data(), sizeof value);
  return value;
}

LinkEnv complete_env(LinkEnv env) {
  if (!env.clock) env.clock = system_clock();
  if (!env.random) env.random = secure_random_u32;
  if (!env.protocol) env.protocol = request_protocol(protocol::RequestRuntime{env.runtime, env.blocking});
  return env;
}

}  // namespace tovek::device::client
