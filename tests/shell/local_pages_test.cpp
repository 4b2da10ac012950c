/*
 * Checks that the packed local pages are served whole and that the policy sent with a page fits
 * the scripts inside it. The hashes are worked out afresh from the served body: the scripts are
 * cut out, digested and compared with both the recorded hashes and the policy text. The other
 * tests pin the policy string and the form of the style nonce.
 */
#include "shell/window/local_pages.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <regex>
#include <string>

namespace tovek::shell {
namespace {

// The digest covers the exact bytes between the tags, as a browser's does, so one changed space
// gives another hash.
std::string csp_hash(const std::string& script) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(script.data()), script.size(), digest);
  // 32 digest bytes become 44 base64 characters and a closing zero, which fits in 64; n leaves the
  // zero out.
  unsigned char out[64] = {};
  const int n = EVP_EncodeBlock(out, digest, SHA256_DIGEST_LENGTH);
  return "sha256-" + std::string(reinterpret_cast<const char*>(out), static_cast<std::size_t>(n));
}

std::vector<std::string> inline_scripts(const std::string& html) {
  std::vector<std::string> scripts;
  // [\s\S] also crosses line breaks, and the lazy *? stops at the nearest closing tag, so two
  // scripts are not joined into one.
  const std::regex script(R"(<script>([\s\S]*?)</script>)");
  for (auto it = std::sregex_iterator(html.begin(), html.end(), script); it != std::sregex_iterator(); ++it) {
    scripts.push_back((*it)[1].str());
  }
  return scripts;
}

TEST(LocalPages, EveryPageWithItsScriptHashes) {
  auto pages = packed_pages();
  ASSERT_EQ(pages.size(), 4u);  // the start, offline, certificate refused and stopped pages
  for (const PackedPage& packed : pages) {
    auto page = serve_local_page(packed.path, "N0nce_x");
    ASSERT_TRUE(page) << packed.path;
    EXPECT_LT(packed.brotli.size(), page->body.size()) << "pages are stored compressed";
    EXPECT_EQ(page->content_type, "text/html; charset=utf-8");
    EXPECT_NE(page->body.find("<!doctype html>"), std::string::npos);
    EXPECT_NE(page->body.find("<title>Tovek</title>"), std::string::npos);
    EXPECT_NE(page->body.find("<style nonce=\"N0nce_x\">"), std::string::npos);
    EXPECT_EQ(page->body.find(kStyleNoncePlaceholder), std::string::npos);

    // Every inline script is admitted by exactly the hash the build recorded.
    const auto scripts = inline_scripts(page->body);
    // Asserted, because the loop below indexes both lists with the same i.
    ASSERT_EQ(scripts.size(), packed.script_hashes.size()) << packed.path;
    for (std::size_t i = 0; i < scripts.size(); ++i) {
      EXPECT_EQ(csp_hash(scripts[i]), packed.script_hashes[i]);
      EXPECT_NE(page->content_security_policy.find("'" + csp_hash(scripts[i]) + "'"), std::string::npos);
    }
  }
  EXPECT_EQ(serve_local_page("/offline.html", "n")->content_security_policy.find("sha256-"),
            serve_local_page("/offline.html", "n")->content_security_policy.rfind("sha256-"));
  EXPECT_EQ(serve_local_page("/index.html", "n")->content_security_policy.find("sha256-"), std::string::npos);
  // Paths match exactly: "/" does not stand for the index page, and the leading slash is required.
  EXPECT_FALSE(serve_local_page("/", "n"));
  EXPECT_FALSE(serve_local_page("/missing.html", "n"));
  EXPECT_FALSE(serve_local_page("index.html", "n"));
}

TEST(LocalPages, Policy) {
  const std::string_view hashes[] = {"sha256-abc=", "sha256-def="};
  EXPECT_EQ(local_page_policy(hashes, "XYZ"),
            "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline' 'nonce-XYZ'; "
            "script-src 'self' 'sha256-abc=' 'sha256-def='");
  EXPECT_EQ(local_page_policy({}, ""), kLocalPagesBasePolicy);
}

TEST(LocalPages, FreshNoncePerLoad) {
  const std::string a = new_style_nonce();
  const std::string b = new_style_nonce();
  EXPECT_EQ(a.size(), 22u);
  EXPECT_NE(a, b);
  EXPECT_TRUE(std::regex_match(a, std::regex("[A-Za-z0-9_-]+")));
}

}  // namespace
}  // namespace tovek::shell
