// The Secret Service (freedesktop.org) through libsecret, with a time bound on every call: a missing
// keyring can otherwise wait forever on activation or on a password prompt.
#pragma once

#include <chrono>
#include <memory>

#include "platform/secret_store.h"

namespace tovek::platform::linux_os {

inline constexpr std::chrono::milliseconds kSecretServiceCallBound{10000};

std::shared_ptr<SecretStore> make_secret_service_store(std::chrono::milliseconds bound = kSecretServiceCallBound);

}  // namespace tovek::platform::linux_os
