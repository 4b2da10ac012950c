// The Windows Credential Manager as the secret store: one generic credential per (service, account).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/secret_store.h"

namespace tovek::platform::windows_os {

// The credential's target name: the service name, a colon and the account name
// ("com.tovek.desktop.device:Ab12..."). Neither an application id nor a key id holds a colon, so
// different pairs never share a target.
std::wstring credential_target(std::string_view service, std::string_view account);

std::shared_ptr<SecretStore> make_credential_store();

}  // namespace tovek::platform::windows_os
