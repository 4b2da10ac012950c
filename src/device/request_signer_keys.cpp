#include "device/request_signer_keys.h"

#include "build_config/build_config.h"
#include "core/base64url.h"

namespace tovek::device {

RequestSignerKeys RequestSignerKeys::from_texts(std::span<const std::string_view> texts) {
  RequestSignerKeys out;
  for (std::string_view text : texts) {
    auto raw = core::base64url_decode(text);
    if (!raw || raw->size() != 32) continue;
    if (auto key = core::Ed25519PublicKey::from_bytes(*raw)) out.keys.push_back(std::move(*key));
  }
  return out;
}

RequestSignerKeys RequestSignerKeys::built_in() {
  return from_texts(std::span<const std::string_view>(build_config::kRequestSignerKeys));
}

}  // namespace tovek::device
