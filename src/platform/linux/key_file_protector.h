// Protection of the device key file on Linux, in place of DPAPI: AES-256-GCM under a key derived
// with HKDF-SHA256 from this computer's machine id, the user id and the caller's entropy.
//
// Layout of the protected bytes:
//   version (1 byte, 1) | salt (16) | binding check (16) | nonce (12) | ciphertext | tag (16)
// The binding check is a second HKDF output of the same input; it tells "made for another user,
// computer or entropy" (locked) apart from "damaged" (corrupt, the tag fails). The version, salt
// and check are authenticated as associated data.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/data_protection.h"

namespace tovek::platform::linux_os {

struct KeyFileBinding {
  std::string machine_id;  // /etc/machine-id
  std::string user_id;     // the real user id in decimal
};

// The binding of the running process; nullopt when the machine id cannot be read.
std::optional<KeyFileBinding> current_key_file_binding();

// A protector for a fixed binding (tests use foreign ones).
std::shared_ptr<DataProtector> make_key_file_protector(KeyFileBinding binding);

}  // namespace tovek::platform::linux_os
