// The tests' own key material, made in the build tree when the build is configured, whatever its
// profile: a CA with a server certificate for 127.0.0.1 and localhost, and a request-signing Ed25519
// key pair. The product's own trust anchors and signer keys are never involved: tests hand these to the
// code under test through its seams (the link's trust anchors, the device state's signer keys).
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace tovek::test_material {

// ca.pem, server.pem, server.key, request-signer.key (PEM), request-signer.pub.b64u (base64url).
inline std::string path(std::string_view name) {
  return std::string(TOVEK_TEST_MATERIAL_DIR) + "/" + std::string(name);
}

// The file's text; empty when it cannot be read.
inline std::string text(std::string_view name) {
  std::ifstream in(path(name), std::ios::binary);
  std::stringstream read;
  read << in.rdbuf();
  return read.str();
}

// The request-signing public key, base64url of its 32 bytes.
inline std::string signer_public_key() {
  std::string key = text("request-signer.pub.b64u");
  while (!key.empty() && (key.back() == '\n' || key.back() == '\r')) key.pop_back();
  return key;
}

}  // namespace tovek::test_material
