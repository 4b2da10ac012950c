// DPAPI for the current user: CryptProtectData with the caller's entropy, no description, and no user
// interface ever (a prompt would hang a background worker).
#include <windows.h>
#include <dpapi.h>

#include "platform/data_protection.h"
#include "platform/windows/wide_text.h"

namespace tovek::platform {
namespace {

DATA_BLOB blob_of(core::ByteView bytes) {
  DATA_BLOB b{};
  b.cbData = static_cast<DWORD>(bytes.size());
  b.pbData = const_cast<BYTE*>(bytes.data());
  return b;
}

class UserDataProtector final : public DataProtector {
 public:
  std::expected<core::Bytes, ProtectError> protect(core::ByteView plain, core::ByteView entropy) override {
    DATA_BLOB in = blob_of(plain);
    DATA_BLOB extra = blob_of(entropy);
    DATA_BLOB out{};
    if (!CryptProtectData(&in, nullptr, entropy.empty() ? nullptr : &extra, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                          &out)) {
      return std::unexpected(ProtectError{"data protection failed: " + windows_os::describe_error(GetLastError())});
    }
    core::Bytes result(out.pbData, out.pbData + out.cbData);
    LocalFree(out.pbData);
    return result;
  }

  std::expected<core::SecretBytes, UnprotectError> unprotect(core::ByteView data, core::ByteView entropy) override {
    DATA_BLOB in = blob_of(data);
    DATA_BLOB extra = blob_of(entropy);
    DATA_BLOB out{};
    if (!CryptUnprotectData(&in, nullptr, entropy.empty() ? nullptr : &extra, nullptr, nullptr,
                            CRYPTPROTECT_UI_FORBIDDEN, &out)) {
      // Another user, another computer, other entropy or damage: DPAPI does not tell them apart reliably.
      return std::unexpected(UnprotectError{UnprotectFailure::locked,
                                            "data unprotection failed: " + windows_os::describe_error(GetLastError())});
    }
    core::SecretBytes result(core::ByteView(out.pbData, out.cbData));
    SecureZeroMemory(out.pbData, out.cbData);
    LocalFree(out.pbData);
    return result;
  }
};

}  // namespace

std::shared_ptr<DataProtector> make_user_data_protector() { return std::make_shared<UserDataProtector>(); }

}  // namespace tovek::platform
