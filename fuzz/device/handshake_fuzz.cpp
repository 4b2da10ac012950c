// The handshake's texts. Gateway side (challenge and ready) from raw bytes; device side (hello and the
// signed text) from fields drawn from the input. Properties:
//  - an accepted challenge yields a nonce the nonce rule accepts, and the signed text is exactly the
//    label, the device id and that nonce on three lines;
//  - no text is both a challenge and a ready;
//  - the hello reads back strictly as the fields it was made from and is its own canonical form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <fuzzer/FuzzedDataProvider.h>

#include "core/json.h"
#include "core/utf8.h"
#include "device/client/handshake_messages.h"
#include "fuzz_check.h"

namespace {

namespace json = tovek::core::json;
namespace client = tovek::device::client;

using tovek::fuzz::check;

std::string_view text_of(const json::object& obj, std::string_view key) {
  const json::string* s = json::find_string(obj, key);
  check(s != nullptr);
  return {s->data(), s->size()};
}

void gateway_text(std::string_view text) {
  const auto nonce = client::parse_challenge(text);
  const bool ready = client::is_ready(text);
  check(!(nonce && ready));
  if (ready) {
    const auto parsed = json::parse_strict(text);
    check(parsed && parsed->is_object() && text_of(parsed->get_object(), "t") == "ready");
  }
  if (!nonce) return;
  check(client::is_valid_nonce(*nonce));
  check(nonce->find('\n') == std::string::npos);
  const std::string signed_text = client::auth_signing_text("desk-01", *nonce);
  check(signed_text == std::string(client::kAuthContextLabel) + "\ndesk-01\n" + *nonce);
}

void hello(FuzzedDataProvider& data) {
  client::HelloFields fields;
  fields.device_id = data.ConsumeRandomLengthString(120);
  fields.nonce = data.ConsumeRandomLengthString(140);
  fields.signature = data.ConsumeRandomLengthString(90);
  fields.app_version = data.ConsumeRandomLengthString(20);
  fields.os = data.ConsumeBool() ? "linux" : "windows";
  fields.hostname = data.ConsumeRandomLengthString(260);
  fields.paused = data.ConsumeBool();
  if (data.ConsumeBool()) fields.pairing_token = data.ConsumeRemainingBytesAsString();

  const std::string text = client::hello_text(fields);
  const auto parsed = json::parse_strict(text);
  const bool all_text = tovek::core::utf8::is_valid(fields.device_id) && tovek::core::utf8::is_valid(fields.nonce) &&
                        tovek::core::utf8::is_valid(fields.signature) &&
                        tovek::core::utf8::is_valid(fields.app_version) &&
                        tovek::core::utf8::is_valid(fields.hostname) &&
                        (!fields.pairing_token || tovek::core::utf8::is_valid(*fields.pairing_token));
  if (!all_text) return;  // the link only ever sends UTF-8 fields
  check(parsed && parsed->is_object());
  check(json::canonical_json(*parsed) == text);
  const json::object& obj = parsed->get_object();
  check(text_of(obj, "t") == "hello");
  check(text_of(obj, "deviceId") == fields.device_id);
  check(text_of(obj, "nonce") == fields.nonce);
  check(text_of(obj, "sig") == fields.signature);
  check(text_of(obj, "appVersion") == fields.app_version);
  check(text_of(obj, "os") == fields.os);
  check(text_of(obj, "hostname") == fields.hostname);
  const json::value* paused = json::find(obj, "paused");
  check(paused != nullptr && paused->is_bool() && paused->get_bool() == fields.paused);
  const json::value* token = json::find(obj, "pairingToken");
  check((token != nullptr) == fields.pairing_token.has_value());
  if (token) check(token->is_string() && token->get_string() == *fields.pairing_token);
  // Nothing from the fields can add or replace a member.
  check(obj.size() == (fields.pairing_token ? 11u : 10u));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  if (size == 0) return 0;
  if (bytes[0] & 1) {
    gateway_text(std::string_view(reinterpret_cast<const char*>(bytes) + 1, size - 1));
  } else {
    FuzzedDataProvider data(bytes + 1, size - 1);
    hello(data);
  }
  return 0;
}
