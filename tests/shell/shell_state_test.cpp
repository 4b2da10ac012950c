/*
 * Checks three small parts of the shell: the app origin with its one-place sign-in slot, the deep
 * links picked from arguments and handed to a listener, and the text of the desktop entry.
 */
#include <gtest/gtest.h>

#include "shell/app/desktop_entry.h"
#include "shell/base/deep_link.h"
#include "shell/base/shell.h"

namespace tovek::shell {
namespace {

TEST(ShellState, OriginAndSignInSlot) {
  Shell shell(*url::parse("http://localhost:5173/base"), "0.1.0");
  EXPECT_EQ(shell.app_origin_text(), "http://localhost:5173");
  EXPECT_FALSE(shell.take_sign_in());

  // Both entries carry the same time, so only the order of the calls can make "second" win: a
  // store replaces what the slot held, and a take leaves it empty.
  const auto now = std::chrono::steady_clock::now();
  shell.store_sign_in({core::SecretBytes(core::as_bytes("first")), now});
  shell.store_sign_in({core::SecretBytes(core::as_bytes("second")), now});
  auto taken = shell.take_sign_in();
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->verifier.text(), "second");
  EXPECT_FALSE(shell.take_sign_in());
}

TEST(DeepLinks, OnlyOurSchemeFromTheCommandLine) {
  const std::vector<std::string> args = {"--flag",
                                         "tovek://auth/app-callback?code=1",
                                         "https://example.com/",
                                         "TOVEK://open?to=/x",
                                         "tovek-local://localhost/",
                                         "plain"};
  EXPECT_EQ(deep_links_in(args), (std::vector<std::string>{"tovek://auth/app-callback?code=1", "TOVEK://open?to=/x"}));
}

TEST(DeepLinks, EventCarriesAJsonArray) {
  std::string seen;
  listen_for_deep_links([&](std::string_view payload) { seen = payload; });
  raise_deep_link_event({"tovek://open?to=/a", "tovek://open?to=\"b\""});
  EXPECT_EQ(seen, R"(["tovek://open?to=/a","tovek://open?to=\"b\""])");
  // Cleared so that a stray "[]" for the empty list below would show up.
  seen.clear();
  raise_deep_link_event({});
  EXPECT_EQ(seen, "");
  // The listener holds a reference to the local `seen`, so it has to be replaced before the test
  // returns.
  listen_for_deep_links({});
}

TEST(DesktopEntry, ExecQuotesThePath) {
  // Two escapings stack up. Inside the quotes, $ and the double quote each get a backslash, and
  // the entry's own string rules then double that backslash. A percent sign is doubled because %u
  // and its kind are field codes, which also applies to the unquoted path below.
  const std::string text = desktop_entry_text("/opt/My Apps/$HOME/50%/to\"vek");
  EXPECT_NE(text.find("Exec=\"/opt/My Apps/\\\\$HOME/50%%/to\\\\\"vek\" %u\n"), std::string::npos) << text;
  EXPECT_NE(text.find("MimeType=x-scheme-handler/tovek;\n"), std::string::npos);
  EXPECT_NE(text.find("Name=Tovek\n"), std::string::npos);
  EXPECT_NE(desktop_entry_text("/opt/tovek-1.0/50%/tovek").find("Exec=/opt/tovek-1.0/50%%/tovek %u\n"),
            std::string::npos);
}

}  // namespace
}  // namespace tovek::shell
