// A credential store in memory, for tests and benchmarks that must not touch the session's keyring.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/secret_store.h"

namespace tovek::device::client::testing {

class MemorySecretStore : public platform::SecretStore {
 public:
  std::expected<void, platform::SecretStoreError> store(std::string_view service, std::string_view account,
                                                        core::ByteView secret) override {
    std::lock_guard lock(mutex_);
    entries_[key(service, account)] = std::string(core::as_text(secret));
    return {};
  }
  std::expected<core::SecretBytes, platform::SecretStoreError> read(std::string_view service,
                                                                    std::string_view account) override {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(key(service, account));
    if (it == entries_.end())
      return std::unexpected(platform::SecretStoreError{platform::SecretStoreFailure::not_found, "no entry"});
    return core::SecretBytes(core::as_bytes(it->second));
  }
  std::expected<void, platform::SecretStoreError> remove(std::string_view service, std::string_view account) override {
    std::lock_guard lock(mutex_);
    if (entries_.erase(key(service, account)) == 0) {
      return std::unexpected(platform::SecretStoreError{platform::SecretStoreFailure::not_found, "no entry"});
    }
    return {};
  }
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
  }

 private:
  static std::string key(std::string_view s, std::string_view a) { return std::string(s) + "\n" + std::string(a); }
  mutable std::mutex mutex_;
  std::map<std::string, std::string> entries_;
};

}  // namespace tovek::device::client::testing
