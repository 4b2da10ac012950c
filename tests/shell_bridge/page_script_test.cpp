/*
 * Checks how compose_page_script fills the placeholders of the page script. One test passes its
 * own script and values; the other takes the shipped script and supplies just an origin.
 */
#include <string>

#include <gtest/gtest.h>

#include "shell/bridge/page_script.h"

namespace tovek::shell::bridge {
namespace {

TEST(PageScript, SubstitutesEveryQuotedPlaceholder) {
  const std::string script =
      R"(a("__TOVEK_ORIGIN__", "__TOVEK_ORIGIN__"); b("__TOVEK_PLATFORM__"); c("__TOVEK_VERSION__"); )"
      R"(d("__TOVEK_DEVICE__"); e(__TOVEK_ORIGIN__);)";
  const auto origin = url::parse("https://app.example.com:443/app?x#y")->origin();
  // The quotes belong to the placeholder, so true can replace "__TOVEK_DEVICE__" unquoted and the
  // bare __TOVEK_ORIGIN__ stays. Quotes inside the version come out escaped.
  EXPECT_EQ(compose_page_script(script, origin, "linux", "1.2.3-\"beta\""),
            R"(a("https://app.example.com", "https://app.example.com"); b("linux"); c("1.2.3-\"beta\""); )"
            R"(d(true); e(__TOVEK_ORIGIN__);)");
  // An opaque origin becomes the literal null, not the string "null".
  EXPECT_EQ(compose_page_script(R"(x = "__TOVEK_ORIGIN__";)", url::Origin::make_opaque(), "linux", "1"), "x = null;");
}

TEST(PageScript, ShippedScriptKeepsNoPlaceholderAfterComposing) {
  const auto composed = compose_page_script(url::parse("http://127.0.0.1:8080/")->origin());
  EXPECT_EQ(composed.find("__TOVEK_ORIGIN__"), std::string::npos);
  EXPECT_EQ(composed.find("__TOVEK_PLATFORM__"), std::string::npos);
  EXPECT_EQ(composed.find("__TOVEK_VERSION__"), std::string::npos);
  EXPECT_EQ(composed.find("__TOVEK_DEVICE__"), std::string::npos);
  EXPECT_NE(composed.find(R"(const ORIGIN = "http://127.0.0.1:8080";)"), std::string::npos);
  EXPECT_NE(composed.find("const DEVICE = true;"), std::string::npos);
  EXPECT_NE(composed.find(R"(const PLATFORM = "linux";)"), std::string::npos);
}

}  // namespace
}  // namespace tovek::shell::bridge
