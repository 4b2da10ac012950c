#include "device/protocol/signing_text.h"

#include <gtest/gtest.h>

#include "core/json.h"

namespace tovek::device::protocol {
namespace {

namespace json = core::json;

json::value parse(std::string_view text) { return *json::parse_strict(text); }

// Digests below were computed outside the program (`printf '%s' '<canonical text>' | sha256sum`), so a
// fault shared by our canonical form and our tests cannot hide.
TEST(SigningText, FixedVector) {
  const std::string text =
      request_signing_text("desk-01", "req-1", "exec", 1700000000000, parse(R"({"timeoutSec":5,"command":"echo hi"})"));
  EXPECT_EQ(text,
            "tovek-device-req-v1\ndesk-01\nreq-1\nexec\n1700000000000\n"
            "41ed7cdd0a680bb184d73c8d803461eb82b9d7c43d868e614912721c62c87ab6");
}

TEST(SigningText, DigestVectors) {
  struct Case {
    const char* args;
    const char* digest;
  };
  const Case cases[] = {
      // canonical "null"
      {"null", "74234e98afe7498fb5daf1f36ac2d78acc339464f950703b8c019892f982b90b"},
      // canonical {"command":"echo hi","timeoutSec":5}
      {R"({ "timeoutSec" : 5 , "command" : "echo hi" })",
       "41ed7cdd0a680bb184d73c8d803461eb82b9d7c43d868e614912721c62c87ab6"},
      // canonical {"a":"xA/\u001f\t","b":[100.0,12.34,-0.0,1.5e-6]}: number layout, escapes, "/" kept
      {R"({"b":[1e2,12.340,-0,0.0000015],"a":"x\u0041\/\u001F\t"})",
       "0dcd07666d81fbf39c7179bfc6e4d6e6e9cc1ca9d6d0484b0eb9222055380777"},
  };
  for (const auto& c : cases) EXPECT_EQ(args_digest_hex(parse(c.args)), c.digest) << c.args;
}

// Whatever the gateway's own layout, the signed text depends only on the args' canonical form.
TEST(SigningText, SameTextForEquivalentArgs) {
  const std::string reference = request_signing_text("d", "r", "write", 5, parse(R"({"content":"Hi","path":"/a"})"));
  const char* variants[] = {
      R"({"path":"/a","content":"Hi"})",
      "{\n  \"content\" : \"Hi\",\t\"path\":\"/a\"\n}",
      R"({"content":"\u0048i","path":"\/a"})",
  };
  for (const char* v : variants) EXPECT_EQ(request_signing_text("d", "r", "write", 5, parse(v)), reference) << v;
  EXPECT_NE(request_signing_text("d", "r", "write", 5, parse(R"({"content":"hi","path":"/a"})")), reference);
}

TEST(SigningText, EmptyOpAndZeroExp) {
  EXPECT_EQ(request_signing_text("d", "r", "", 0, json::value()),
            "tovek-device-req-v1\nd\nr\n\n0\n74234e98afe7498fb5daf1f36ac2d78acc339464f950703b8c019892f982b90b");
}

}  // namespace
}  // namespace tovek::device::protocol
