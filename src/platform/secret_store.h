// The operating system's store for small secrets (Secret Service on Linux, Credential Manager on
// Windows), reduced to what the device key needs: one secret per (service, account).
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "core/bytes.h"

namespace tovek::platform {

enum class SecretStoreFailure {
  not_found,    // the store answered that there is no such entry
  unavailable,  // anything else: no store, locked, refused, timed out
};

struct SecretStoreError {
  SecretStoreFailure kind = SecretStoreFailure::unavailable;
  // A description for diagnostics. Never holds the secret; never goes into a response.
  std::string text;
};

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // Creates or replaces the entry.
  virtual std::expected<void, SecretStoreError> store(std::string_view service, std::string_view account,
                                                      core::ByteView secret) = 0;
  virtual std::expected<core::SecretBytes, SecretStoreError> read(std::string_view service,
                                                                  std::string_view account) = 0;
  // not_found when there was no entry.
  virtual std::expected<void, SecretStoreError> remove(std::string_view service, std::string_view account) = 0;
};

// The store of the platform this program runs on.
std::shared_ptr<SecretStore> make_os_secret_store();

// Windows keeps device keys in the Credential Manager, other systems in the Secret Service.
#ifdef _WIN32
inline constexpr bool kOsSecretStoreIsCredentialManager = true;
#else
inline constexpr bool kOsSecretStoreIsCredentialManager = false;
#endif

}  // namespace tovek::platform
