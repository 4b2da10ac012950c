#include <gtest/gtest.h>

#include "core/base64url.h"
#include "core/crypto.h"
#include "core/json.h"
#include "devserver/registry.h"
#include "devserver/request_signer.h"

namespace tovek::devserver {
namespace {

TEST(DevserverRequestSigner, SigningTextMatchesTheFixedVector) {
  auto args = core::json::parse_strict(R"({"command":"echo hi","cwd":null,"timeoutSec":30})");
  const std::string text = RequestSigner::signing_text("desk-01", "req-0001", "exec", 1767139200000, *args);
  // sha256sum of the hand-written text, computed outside the program.
  EXPECT_EQ(core::sha256_hex(core::as_bytes(text)),
            "38ece53a00416036ad9f2d3a1c4a93be9d7cf32b0f1194f77f38e20fca710162");
}

TEST(DevserverRequestSigner, RequestsVerifyWithThePublicKey) {
  auto key = core::Ed25519PrivateKey::generate();
  const auto pub = key->public_key();
  RequestSigner signer(std::move(*key));
  const std::string text = signer.signed_request("desk-01", "r1", "read", boost::json::object{{"path", "~/a"}}, 1000);
  auto req = core::json::parse_strict(text);
  ASSERT_TRUE(req.has_value());
  const auto& o = req->get_object();
  EXPECT_EQ(o.at("exp").to_number<std::uint64_t>(), 61000u);
  auto sig = core::base64url_decode(o.at("sig").as_string().c_str());
  ASSERT_TRUE(sig && sig->size() == 64);
  const std::string signed_text = RequestSigner::signing_text("desk-01", "r1", "read", 61000, o.at("args"));
  EXPECT_TRUE(core::Ed25519PublicKey::from_bytes(pub)->verify(core::as_bytes(signed_text), *sig));
}

boost::json::object hello(const core::Ed25519PrivateKey& key, const std::string& device, const std::string& nonce,
                          const std::string& token = {}) {
  const std::string text = "tovek-device-auth-v1\n" + device + "\n" + nonce;
  boost::json::object h{{"t", "hello"},  {"v", 1}, {"deviceId", device}, {"nonce", nonce},
                        {"sig", core::base64url_encode(key.sign(core::as_bytes(text)))}};
  if (!token.empty()) h["pairingToken"] = token;
  return h;
}

TEST(DevserverRegistry, HelloNeedsTheRegisteredKeyAndTheTokenOnce) {
  Registry registry;
  auto key = core::Ed25519PrivateKey::generate();
  auto other = core::Ed25519PrivateKey::generate();
  Device& d = registry.begin_pairing(core::base64url_encode(key->public_key()), "kid");
  const std::string id = d.id;
  const std::string token = d.pairing_token;

  EXPECT_EQ(registry.check_hello(hello(*key, id, "n1"), "n1"), HelloVerdict::unauthorized);            // no token
  EXPECT_EQ(registry.check_hello(hello(*other, id, "n1", token), "n1"), HelloVerdict::unauthorized);   // wrong key
  EXPECT_EQ(registry.check_hello(hello(*key, id, "n1", token), "n2"), HelloVerdict::unauthorized);     // stale nonce
  EXPECT_EQ(registry.check_hello(hello(*key, "dev-x", "n1", token), "n1"), HelloVerdict::unauthorized);
  EXPECT_EQ(registry.check_hello(hello(*key, id, "n1", token), "n1"), HelloVerdict::accepted);
  EXPECT_TRUE(registry.find(id)->paired);
  EXPECT_EQ(registry.check_hello(hello(*key, id, "n3"), "n3"), HelloVerdict::accepted);  // paired: no token needed
}

TEST(DevserverRegistry, SignInCodesAreOneTimeAndBoundToTheChallenge) {
  Registry registry;
  const std::string verifier(43, 'v');
  const std::string challenge = core::base64url_encode(core::sha256(core::as_bytes(verifier)));
  const std::string code = registry.issue_sign_in_code(challenge);
  EXPECT_FALSE(registry.redeem_sign_in_code(code, std::string(43, 'w')));
  EXPECT_FALSE(registry.redeem_sign_in_code(code, verifier));  // used up by the failed try
  const std::string again = registry.issue_sign_in_code(challenge);
  EXPECT_TRUE(registry.redeem_sign_in_code(again, verifier));
}

}  // namespace
}  // namespace tovek::devserver
