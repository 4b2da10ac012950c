#include "devserver/registry.h"

#include <fstream>
#include <iterator>

#include "core/atomic_file.h"
#include "core/base64url.h"
#include "core/crypto.h"
#include "core/diagnostics.h"
#include "core/json.h"

namespace tovek::devserver {
namespace {

std::string random_token(std::size_t bytes) {
  core::Bytes raw(bytes);
  if (!core::secure_random(raw)) return {};
  return core::base64url_encode(raw);
}

std::string text_member(const boost::json::object& o, std::string_view key) {
  const auto* s = core::json::find_string(o, key);
  return s ? std::string(s->data(), s->size()) : std::string();
}

}  // namespace

Registry::Registry(std::filesystem::path state_file) : state_file_(std::move(state_file)) { load(); }

Device& Registry::begin_pairing(const std::string& public_key, const std::string& key_id) {
  Device d;
  do {
    d.id = "dev-" + core::random_hex(6);
  } while (devices_.count(d.id));
  d.public_key = public_key;
  d.key_id = key_id;
  d.pairing_token = random_token(24);
  auto& stored = devices_[d.id] = std::move(d);
  save();
  return stored;
}

Device* Registry::find(const std::string& id) {
  auto it = devices_.find(id);
  return it == devices_.end() ? nullptr : &it->second;
}

void Registry::remove(const std::string& id) {
  devices_.erase(id);
  save();
}

HelloVerdict Registry::check_hello(const boost::json::object& hello, const std::string& nonce) {
  if (text_member(hello, "t") != "hello" || text_member(hello, "nonce") != nonce) return HelloVerdict::unauthorized;
  const auto* v = core::json::find(hello, "v");
  if (!v || !v->is_int64() || v->get_int64() != 1) return HelloVerdict::unauthorized;
  Device* device = find(text_member(hello, "deviceId"));
  if (!device) return HelloVerdict::unauthorized;

  auto key_bytes = core::base64url_decode(device->public_key);
  auto sig = core::base64url_decode(text_member(hello, "sig"));
  if (!key_bytes || !sig) return HelloVerdict::unauthorized;
  auto key = core::Ed25519PublicKey::from_bytes(*key_bytes);
  const std::string signed_text = "tovek-device-auth-v1\n" + device->id + "\n" + nonce;
  if (!key || !key->verify(core::as_bytes(signed_text), *sig)) return HelloVerdict::unauthorized;

  if (!device->paired) {
    const std::string token = text_member(hello, "pairingToken");
    if (device->pairing_token.empty() || token != device->pairing_token) return HelloVerdict::unauthorized;
    device->paired = true;
    device->pairing_token.clear();
    save();
  }
  device->hostname = text_member(hello, "hostname");
  device->os = text_member(hello, "os");
  device->app_version = text_member(hello, "appVersion");
  if (const auto* paused = core::json::find(hello, "paused"); paused && paused->is_bool()) {
    device->paused = paused->get_bool();
  }
  return HelloVerdict::accepted;
}

std::string Registry::issue_sign_in_code(const std::string& challenge) {
  std::string code = random_token(18);
  sign_in_codes_[code] = challenge;
  return code;
}

bool Registry::redeem_sign_in_code(const std::string& code, const std::string& verifier) {
  auto it = sign_in_codes_.find(code);
  if (it == sign_in_codes_.end()) return false;
  const std::string challenge = it->second;
  sign_in_codes_.erase(it);
  return core::base64url_encode(core::sha256(core::as_bytes(verifier))) == challenge;
}

boost::json::object Registry::describe(const Device& d) const {
  return boost::json::object{
      {"deviceId", d.id},   {"keyId", d.key_id},      {"paired", d.paired}, {"connected", d.connected},
      {"paused", d.paused}, {"hostname", d.hostname}, {"os", d.os},         {"appVersion", d.app_version}};
}

void Registry::load() {
  if (state_file_.empty()) return;
  std::ifstream in(state_file_, std::ios::binary);
  if (!in) return;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto parsed = core::json::parse_strict(text);
  if (!parsed || !parsed->is_array()) return;
  for (const auto& entry : parsed->get_array()) {
    if (!entry.is_object()) continue;
    const auto& o = entry.get_object();
    Device d;
    d.id = text_member(o, "deviceId");
    d.public_key = text_member(o, "publicKey");
    d.key_id = text_member(o, "keyId");
    d.pairing_token = text_member(o, "pairingToken");
    const auto* paired = core::json::find(o, "paired");
    d.paired = paired && paired->is_bool() && paired->get_bool();
    if (!d.id.empty()) devices_[d.id] = std::move(d);
  }
}

void Registry::save() const {
  if (state_file_.empty()) return;
  boost::json::array out;
  for (const auto& [id, d] : devices_) {
    out.push_back(boost::json::object{{"deviceId", d.id},
                                      {"publicKey", d.public_key},
                                      {"keyId", d.key_id},
                                      {"pairingToken", d.pairing_token},
                                      {"paired", d.paired}});
  }
  if (auto r = core::write_file_atomically(state_file_, core::json::canonical_json(out)); !r) {
    core::diag("devserver: could not save the device list: {}", {r.error().text});
  }
}

}  // namespace tovek::devserver
