#include "platform/windows/credential_store.h"

#include <windows.h>
#include <wincred.h>

#include "platform/windows/wide_text.h"

namespace tovek::platform::windows_os {
namespace {

SecretStoreError error_from(DWORD code, const char* what) {
  SecretStoreError e;
  e.kind = code == ERROR_NOT_FOUND ? SecretStoreFailure::not_found : SecretStoreFailure::unavailable;
  e.text = std::string(what) + ": " + describe_error(code);
  return e;
}

class CredentialStore final : public SecretStore {
 public:
  std::expected<void, SecretStoreError> store(std::string_view service, std::string_view account,
                                              core::ByteView secret) override {
    std::wstring target = credential_target(service, account);
    std::wstring user = to_wide(account);
    CREDENTIALW cred{};
    cred.Type = CRED_TYPE_GENERIC;
    cred.TargetName = target.data();
    cred.UserName = user.data();
    // Kept for this user on this computer only, never carried to other computers with a roaming profile.
    cred.Persist = CRED_PERSIST_LOCAL_MACHINE;
    cred.CredentialBlobSize = static_cast<DWORD>(secret.size());
    cred.CredentialBlob = const_cast<LPBYTE>(secret.data());
    if (!CredWriteW(&cred, 0)) return std::unexpected(error_from(GetLastError(), "the credential was not stored"));
    return {};
  }

  std::expected<core::SecretBytes, SecretStoreError> read(std::string_view service, std::string_view account) override {
    std::wstring target = credential_target(service, account);
    PCREDENTIALW found = nullptr;
    if (!CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &found)) {
      return std::unexpected(error_from(GetLastError(), "the credential could not be read"));
    }
    core::SecretBytes secret(core::ByteView(found->CredentialBlob, found->CredentialBlobSize));
    SecureZeroMemory(found->CredentialBlob, found->CredentialBlobSize);
    CredFree(found);
    return secret;
  }

  std::expected<void, SecretStoreError> remove(std::string_view service, std::string_view account) override {
    std::wstring target = credential_target(service, account);
    if (!CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0)) {
      return std::unexpected(error_from(GetLastError(), "the credential could not be deleted"));
    }
    return {};
  }
};

}  // namespace

std::wstring credential_target(std::string_view service, std::string_view account) {
  std::string target(service);
  target.push_back(':');
  target.append(account);
  return to_wide(target);
}

std::shared_ptr<SecretStore> make_credential_store() { return std::make_shared<CredentialStore>(); }

}  // namespace tovek::platform::windows_os

namespace tovek::platform {

std::shared_ptr<SecretStore> make_os_secret_store() { return windows_os::make_credential_store(); }

}  // namespace tovek::platform
