// The Windows form of the path policy, as plain text with Windows-form inputs.
#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "device/ops/path_policy.h"

namespace tovek::device::ops {
namespace {

struct NormalizeCase {
  const char* input;
  std::optional<std::string> expected;
};

TEST(WindowsNormalize, Table) {
  const NormalizeCase cases[] = {
      {"C:\\", "c:"},
      {"C:", "c:"},
      {"C:/Users/Ann/.SSH/config", "c:\\users\\ann\\.ssh\\config"},
      {"c:\\users\\ann\\.ssh\\.\\config", "c:\\users\\ann\\.ssh\\config"},
      {"C:\\Users\\Ann\\Documents\\..\\.ssh\\config", "c:\\users\\ann\\.ssh\\config"},
      {"C:\\Users\\Ann\\.ssh.", "c:\\users\\ann\\.ssh"},
      {"C:\\Users\\Ann\\.ssh   ", "c:\\users\\ann\\.ssh"},
      {"C:\\Users\\Ann\\.ssh. . \\x", "c:\\users\\ann\\.ssh\\x"},
      {"\\\\?\\C:\\Users\\Ann\\.ssh", "c:\\users\\ann\\.ssh"},
      {"C:\\..\\..\\Users\\Ann\\.aws", "c:\\users\\ann\\.aws"},
      {"C:\\a\\\\b\\", "c:\\a\\b"},
      {"D:\\Ärger\\ΣΑΣ", "d:\\ärger\\σας"},  // full Unicode lower-casing, final sigma included
      {"C:\\a\\com0\\conx\\console", "c:\\a\\com0\\conx\\console"},
      // Failures: UNC, device, verbatim UNC, relative, rooted without drive, drive-relative.
      {"\\\\server\\share\\x", std::nullopt},
      {"\\\\?\\UNC\\server\\share\\x", std::nullopt},
      {"\\\\?\\unc\\server\\share", std::nullopt},
      {"\\\\.\\pipe\\x", std::nullopt},
      {"\\\\", std::nullopt},
      {"\\\\?", std::nullopt},
      {"\\\\?\\", std::nullopt},
      {"notes.txt", std::nullopt},
      {"\\data\\x", std::nullopt},
      {"C:foo", std::nullopt},
      {"1:\\x", std::nullopt},
      {"é:\\x", std::nullopt},
      {"", std::nullopt},
      // Components that cannot exist.
      {"C:\\a\\con.txt", std::nullopt},
      {"C:\\a\\CON", std::nullopt},
      {"C:\\a\\Com1.log", std::nullopt},
      {"C:\\a\\nul ", std::nullopt},
      {"C:\\a\\conout$", std::nullopt},
      {"C:\\a\\b:c", std::nullopt},
      {"C:\\a\\...", std::nullopt},
      {"C:\\a\\ ", std::nullopt},
      {"C:\\a\\. ", std::nullopt},
      {"C:\\a\\b*", std::nullopt},
      {"C:\\a\\b?", std::nullopt},
      {"C:\\a\\\"b\"", std::nullopt},
      {"C:\\a\\<b>", std::nullopt},
      {"C:\\a\\b|c", std::nullopt},
      {"C:\\a\\b\tc", std::nullopt},
      {"C:\\a\\b\x7f", std::nullopt},
      {"C:\\a\\b\xc2\x85", std::nullopt},  // U+0085, a C1 control
      {"C:\\a\\b\xff", std::nullopt},      // not UTF-8
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalize_windows_path(c.input), c.expected) << c.input;
  }
}

struct ResolveCase {
  const char* input;
  std::optional<std::string> expected;
};

TEST(WindowsResolve, Table) {
  const std::string home = "C:\\Users\\Ann";
  const ResolveCase cases[] = {
      {"~", "C:\\Users\\Ann"},
      {"~/notes.txt", "C:\\Users\\Ann\\notes.txt"},
      {"~\\notes.txt", "C:\\Users\\Ann\\notes.txt"},
      {"notes.txt", "C:\\Users\\Ann\\notes.txt"},
      {"~ann", "C:\\Users\\Ann\\~ann"},
      {"a/./b/../c.txt", "C:\\Users\\Ann\\a\\c.txt"},
      {"..\\..\\..\\..\\x", "C:\\x"},
      {"\\tmp\\x", "C:\\tmp\\x"},
      {"D:\\Data\\X.txt", "D:\\Data\\X.txt"},
      {"d:/data/x", "d:\\data\\x"},
      {"\\\\server\\share\\x", "\\\\server\\share\\x"},
      {"\\\\?\\C:\\Users\\..\\x", "\\\\?\\C:\\x"},
      {"D:notes.txt", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolve_request_path(PathForm::windows, c.input, home), c.expected) << c.input;
  }
  EXPECT_EQ(resolve_request_path(PathForm::windows, std::string_view("a\0b", 3), home), std::nullopt);
}

class WindowsPolicy : public ::testing::Test {
 protected:
  // Home C:\Users\Ann (no link), default data roots, the program under C:\Program Files.
  PathPolicy policy = PathPolicy::build(
      PathForm::windows, "C:\\Users\\Ann",
      {"C:\\Users\\Ann\\AppData\\Local\\com.tovek.desktop", "C:\\Users\\Ann\\AppData\\Roaming\\com.tovek.desktop",
       "C:\\Users\\Ann\\AppData\\Local\\com.tovek.desktop", "C:\\Program Files\\Tovek"},
      [](std::string_view name) -> std::optional<std::string> {
        if (name == "APPDATA") return "C:\\Users\\Ann\\AppData\\Roaming";
        if (name == "LOCALAPPDATA") return "C:\\Users\\Ann\\AppData\\Local";
        return std::nullopt;
      },
      [](const std::string&) { return std::nullopt; });
};

TEST_F(WindowsPolicy, DenyListHoldsEachEntryOnceInOrder) {
  const auto& list = policy.deny_list();
  // 5 + 9 + 14 entries (the two roaming and two local roots coincide) + 3 own folders.
  EXPECT_EQ(list.size(), 5u + 9u + 14u + 3u);
  EXPECT_TRUE(std::is_sorted(list.begin(), list.end()));
  for (const char* e : {"c:\\users\\ann\\.ssh", "c:\\users\\ann\\appdata\\roaming\\microsoft\\protect",
                        "c:\\users\\ann\\appdata\\local\\google\\chrome", "c:\\program files\\tovek",
                        "c:\\users\\ann\\appdata\\local\\com.tovek.desktop",
                        "c:\\users\\ann\\appdata\\local\\packages\\microsoft.microsoftedge_8wekyb3d8bbwe"}) {
    EXPECT_NE(std::find(list.begin(), list.end(), e), list.end()) << e;
  }
}

TEST_F(WindowsPolicy, IsDeniedTable) {
  const std::pair<const char*, bool> cases[] = {
      {"C:/Users/Ann/.SSH/config", true},
      {"c:\\users\\ann\\.ssh\\.\\config", true},
      {"C:\\Users\\Ann\\Documents\\..\\.ssh\\config", true},
      {"C:\\Users\\Ann\\.ssh.", true},
      {"C:\\Users\\Ann\\.ssh   ", true},
      {"C:\\Users\\Ann\\.ssh", true},
      {"\\\\?\\C:\\Users\\Ann\\.ssh", true},
      {"C:\\..\\..\\Users\\Ann\\.aws", true},
      {"C:\\Users\\Ann\\.sshkeys\\a.txt", false},
      {"C:\\Users\\Ann\\Documents\\a.txt", false},
      {"C:\\Users\\Ann\\AppData\\Local\\Google\\Chrome\\User Data\\x", true},
      {"C:\\Users\\Ann\\AppData\\Local\\Google\\Chromebook", false},
      {"C:\\Program Files\\Tovek\\tovek.exe", true},
      {"E:\\anything\\at\\all.txt", false},
      // File-name rules, on every component.
      {"C:\\work\\deploy.KEY", true},
      {"C:\\work\\certs.pem\\readme.txt", true},
      {"C:\\work\\.pem", true},
      {"C:\\work\\.key", true},
      {"C:\\work\\old.key\\notes.txt", true},
      {"C:\\work\\keys\\notes.txt", false},
      {"C:\\work\\keys.txt", false},
      {"C:\\work\\.envrc", false},
      {"C:\\work\\.env", true},
      {"C:\\work\\.env.production", true},
      {"C:\\work\\id_rsa.pub", true},
      {"C:\\work\\ID_ED25519", true},
      {"C:\\work\\login.keychain", true},
      {"C:\\work\\login.keychain-db", true},
      // Not normalisable: refused.
      {"\\\\server\\share\\x", true},
      {"\\\\?\\UNC\\server\\share\\x", true},
      {"\\\\.\\pipe\\x", true},
      {"C:\\a\\con.txt", true},
      {"C:\\a\\b:c", true},
      {"C:\\a\\...\\b", true},
  };
  for (const auto& [path, denied] : cases) EXPECT_EQ(policy.is_denied(path), denied) << path;
}

TEST(WindowsPolicyBuild, JunctionHomeDeniesBothForms) {
  std::map<std::string, std::string> finals{{"C:\\Users\\Ann", "\\\\?\\D:\\Profiles\\Ann"}};
  auto policy = PathPolicy::build(
      PathForm::windows, "C:\\Users\\Ann", {}, [](std::string_view) { return std::nullopt; },
      [&](const std::string& p) -> std::optional<std::string> {
        auto it = finals.find(p);
        if (it == finals.end()) return std::nullopt;
        return it->second;
      });
  EXPECT_TRUE(policy.is_denied("C:\\Users\\Ann\\.ssh\\id"));
  EXPECT_TRUE(policy.is_denied("D:\\Profiles\\Ann\\.ssh\\id"));
  EXPECT_TRUE(policy.is_denied("d:\\profiles\\ann\\appdata\\roaming\\microsoft\\vault"));
  EXPECT_FALSE(policy.is_denied("D:\\Profiles\\Ann\\notes.txt"));
}

TEST(WindowsPolicyBuild, RelativeDataRootIsIgnoredAndDrivesAreNeverDenied) {
  auto policy = PathPolicy::build(
      PathForm::windows, "C:\\Users\\Ann", {"C:\\", "\\\\server\\share\\tovek"},
      [](std::string_view name) -> std::optional<std::string> {
        if (name == "APPDATA") return "Roaming";
        return std::nullopt;
      },
      [](const std::string&) { return std::nullopt; });
  for (const auto& e : policy.deny_list()) {
    EXPECT_NE(e.find('\\'), std::string::npos) << e;
    EXPECT_EQ(e.find("roaming\\roaming"), std::string::npos) << e;
    EXPECT_EQ(e.rfind("c:\\users\\ann", 0), 0u) << e;  // nothing from the relative value, the drive or UNC
  }
  EXPECT_TRUE(policy.is_denied("C:\\Users\\Ann\\AppData\\Roaming\\gnupg\\x"));
  EXPECT_FALSE(policy.is_denied("C:\\Users\\Ann\\Roaming\\gnupg\\x"));
  EXPECT_FALSE(policy.is_denied("C:\\other.txt"));
}

}  // namespace
}  // namespace tovek::device::ops
