// The gateway's request-signing public keys that this device accepts.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "core/crypto.h"

namespace tovek::device {

struct RequestSignerKeys {
  std::vector<core::Ed25519PublicKey> keys;

  // Each text is base64url of 32 public-key bytes; a text that is not is skipped.
  static RequestSignerKeys from_texts(std::span<const std::string_view> texts);
  // The keys set at build time.
  static RequestSignerKeys built_in();
};

}  // namespace tovek::device
