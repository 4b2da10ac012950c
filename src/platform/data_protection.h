// Encryption of small secrets for the current user on this computer (DPAPI on Windows, a key bound
// to the machine and the user on Linux). The output is only readable by the same user on the same
// computer with the same entropy.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "core/bytes.h"

namespace tovek::platform {

enum class UnprotectFailure {
  locked,   // protected for another user or computer, or protection unusable here
  corrupt,  // not something this protector wrote, or damaged
};

struct UnprotectError {
  UnprotectFailure kind = UnprotectFailure::locked;
  std::string text;  // diagnostics only
};

struct ProtectError {
  std::string text;  // diagnostics only
};

class DataProtector {
 public:
  virtual ~DataProtector() = default;
  virtual std::expected<core::Bytes, ProtectError> protect(core::ByteView plain, core::ByteView entropy) = 0;
  virtual std::expected<core::SecretBytes, UnprotectError> unprotect(core::ByteView protected_bytes,
                                                                     core::ByteView entropy) = 0;
};

// The protector of the platform this program runs on, for the current user.
std::shared_ptr<DataProtector> make_user_data_protector();

}  // namespace tovek::platform
