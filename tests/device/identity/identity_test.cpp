#include "device/identity/identity.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "core/base64url.h"
#include "device/device_state.h"
#include "device/identity/damaged_file.h"
#include "device/identity/support.h"
#include "device/key_operations.h"

namespace tovek::device {
namespace {

using testing::CapturedDiagnostics;
using testing::read_text;
using testing::TempFolder;
using testing::write_text;

std::shared_ptr<DeviceState> make_state(const std::filesystem::path& data) {
  return create_device_state(DeviceStateConfig{
      .data_folder = data,
      .home = data.parent_path(),
      .own_folders = {data},
      .version = "1.2.3",
      .key_stores = KeyStores{},
      .request_signer_keys = RequestSignerKeys{},
      .hostname = std::string("test-host"),
      .ops = nullptr,
  });
}

DeviceIdentity full_record() {
  DeviceIdentity r;
  r.public_key = "pk";
  r.key_id = "kid";
  r.key_store = KeyStoreKind::dpapi;
  r.device_id = "dev-1";
  r.gateway_url = "wss://gw.example/";
  r.paired = true;
  r.paused = false;
  return r;
}

TEST(IdentityFile, WritesTheExactLayout) {
  EXPECT_EQ(serialize_identity(full_record()),
            "{\n"
            "  \"publicKey\": \"pk\",\n"
            "  \"keyId\": \"kid\",\n"
            "  \"keyStore\": \"dpapi\",\n"
            "  \"deviceId\": \"dev-1\",\n"
            "  \"gatewayUrl\": \"wss://gw.example/\",\n"
            "  \"paired\": true,\n"
            "  \"paused\": false\n"
            "}");

  DeviceIdentity only_paused;
  only_paused.paused = true;
  EXPECT_EQ(serialize_identity(only_paused),
            "{\n"
            "  \"publicKey\": null,\n"
            "  \"keyId\": null,\n"
            "  \"keyStore\": null,\n"
            "  \"deviceId\": null,\n"
            "  \"gatewayUrl\": null,\n"
            "  \"paired\": false,\n"
            "  \"paused\": true\n"
            "}");
}

TEST(IdentityFile, EscapesTextsAndRoundTrips) {
  DeviceIdentity r = full_record();
  r.device_id = std::string("a\"b\\c\n\x01\x7f/\xc3\xa9");
  const std::string text = serialize_identity(r);
  EXPECT_NE(text.find(R"("a\"b\\c\n\u0001)"), std::string::npos) << text;
  EXPECT_NE(text.find("\x7f/\xc3\xa9\""), std::string::npos) << text;
  EXPECT_EQ(parse_identity(text), r);

  for (KeyStoreKind kind :
       {KeyStoreKind::secret_service, KeyStoreKind::credential_manager, KeyStoreKind::dpapi, KeyStoreKind::file}) {
    DeviceIdentity k;
    k.key_store = kind;
    EXPECT_EQ(parse_identity(serialize_identity(k)), k) << key_store_text(kind);
  }
}

TEST(IdentityFile, ReadsValidVariants) {
  struct Case {
    const char* text;
    DeviceIdentity expected;
  };
  DeviceIdentity paused;
  paused.paused = true;
  DeviceIdentity keyed;
  keyed.public_key = "p";
  keyed.key_id = "k";
  keyed.key_store = KeyStoreKind::secret_service;
  const Case cases[] = {
      {R"({"paused": true})", paused},
      {" \n\t{\"paused\":true,\"extra\":{\"nested\":[1,2]}}\r\n ", paused},
      {R"({"publicKey":"p","keyId":"k","keyStore":"secret-service","deviceId":null})", keyed},
      {"{}", DeviceIdentity{}},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_identity(c.text), c.expected) << c.text;
}

TEST(IdentityFile, RejectsInvalidFiles) {
  const char* cases[] = {
      R"({"paused": true, "paused": false})",  // repeated member
      R"({"paired": "yes"})",                  // wrong types
      R"({"paired": null})",
      R"({"publicKey": 5})",
      R"({"gatewayUrl": ["wss://x"]})",
      R"({"keyStore": "keychain"})",  // unknown kind
      R"({"keyStore": "DPAPI"})",
      R"({"keyStore": ""})",
      R"({"paused": true} x)",  // trailing garbage
      R"({"paused": true}{})",
      R"([{"paused": true}])",  // not an object
      "null",
      "",
      "{\"deviceId\": \"\xff\"}",  // not UTF-8
  };
  for (const char* text : cases) EXPECT_EQ(parse_identity(text), std::nullopt) << text;
}

TEST(IdentityFile, SaveAndLoadThroughTheDataFolder) {
  TempFolder tmp;
  const auto data = tmp.path() / "not" / "yet" / "there";

  // A write into a missing folder creates it; nothing but the file remains.
  ASSERT_TRUE(save_identity(data, full_record()));
  EXPECT_EQ(load_identity(data), full_record());
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(data)) names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"device.json"});
  EXPECT_EQ(read_text(data / "device.json").back(), '}');

  // The empty record deletes the file, and deleting again is still fine.
  ASSERT_TRUE(save_identity(data, DeviceIdentity{}));
  EXPECT_FALSE(std::filesystem::exists(data / "device.json"));
  ASSERT_TRUE(save_identity(data, DeviceIdentity{}));
  EXPECT_EQ(load_identity(data), DeviceIdentity{});

  // An invalid file loads as empty and is left alone.
  write_text(data / "device.json", R"({"keyStore": "keychain", "paused": true})");
  EXPECT_EQ(load_identity(data), DeviceIdentity{});
  EXPECT_EQ(read_text(data / "device.json"), R"({"keyStore": "keychain", "paused": true})");

  // A folder in the file's place is unreadable: empty record, and deleting it is an error.
  std::filesystem::remove(data / "device.json");
  std::filesystem::create_directories(data / "device.json" / "inside");
  EXPECT_EQ(load_identity(data), DeviceIdentity{});
  EXPECT_FALSE(save_identity(data, DeviceIdentity{}));
}

TEST(DeviceStateTest, StartsFromTheFile) {
  TempFolder tmp;
  DeviceIdentity r = full_record();
  r.paused = true;
  ASSERT_TRUE(save_identity(tmp.path(), r));

  auto state = make_state(tmp.path());
  EXPECT_EQ(snapshot_identity(*state), r);
  EXPECT_TRUE(state->paused.load());
  EXPECT_FALSE(state->connected.load());
  EXPECT_EQ(state->link_generation.load(), 0u);
  EXPECT_FALSE(state->key_slot.get().has_value());
  EXPECT_EQ(state->replay_cache.capacity(), 1000u);
  EXPECT_EQ(state->replay_cache.lock().size(), 0u);
  EXPECT_EQ(state->version, "1.2.3");
  ASSERT_NE(state->ops, nullptr);
}

std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(DeviceStateTest, ADamagedFileIsKeptAsideAndANewIdentityStarts) {
  const char* damaged[] = {R"({"publicKey": "pk", "paired": tru)", R"({"keyStore": "keychain"})", ""};
  for (const char* text : damaged) {
    TempFolder tmp;
    write_text(tmp.path() / "device.json", text);
    CapturedDiagnostics diags;
    auto state = make_state(tmp.path());
    EXPECT_EQ(snapshot_identity(*state), DeviceIdentity{}) << text;

    const auto names = names_in(tmp.path());
    ASSERT_EQ(names.size(), 1u) << text;
    EXPECT_TRUE(names[0].starts_with("device.json.damaged-")) << names[0];
    EXPECT_EQ(read_text(tmp.path() / names[0]), text);
    EXPECT_EQ(diags.lines(), std::vector<std::string>{"device identity could not be read; kept it as " + names[0] +
                                                      " and started unpaired: pair this computer again"});

    // The next change writes a fresh file beside the kept one.
    ASSERT_TRUE(update_identity(*state, [](DeviceIdentity& r) { r.paused = true; }));
    EXPECT_TRUE(load_identity(tmp.path()).paused);
    EXPECT_EQ(read_text(tmp.path() / names[0]), text);
  }

  // A missing file is simply a new computer: nothing is said or kept.
  TempFolder tmp;
  CapturedDiagnostics diags;
  make_state(tmp.path() / "data");
  EXPECT_EQ(diags.lines(), std::vector<std::string>{});
}

TEST(DamagedFile, KeepsTheNewestThreeCopies) {
  TempFolder tmp;
  const auto file = tmp.path() / "device.json";
  using std::chrono::seconds;
  const std::chrono::system_clock::time_point t0{seconds(1735787045)};  // 2025-01-02T03:04:05Z
  const std::chrono::system_clock::time_point times[] = {t0, t0 + seconds(9), t0 + seconds(9), t0 + seconds(9),
                                                         t0 + seconds(3600)};
  std::vector<std::string> given;
  for (std::size_t i = 0; i < std::size(times); ++i) {
    write_text(file, "copy " + std::to_string(i));
    auto kept = set_damaged_file_aside(file, times[i]);
    ASSERT_TRUE(kept) << kept.error().text;
    given.push_back(*kept);
  }
  EXPECT_EQ(given, (std::vector<std::string>{
                       "device.json.damaged-20250102T030405Z", "device.json.damaged-20250102T030414Z",
                       "device.json.damaged-20250102T030414Z-2", "device.json.damaged-20250102T030414Z-3",
                       "device.json.damaged-20250102T040405Z"}));
  EXPECT_EQ(names_in(tmp.path()), (std::vector<std::string>{"device.json.damaged-20250102T030414Z-2",
                                                            "device.json.damaged-20250102T030414Z-3",
                                                            "device.json.damaged-20250102T040405Z"}));
  EXPECT_EQ(read_text(tmp.path() / "device.json.damaged-20250102T040405Z"), "copy 4");
}

TEST(DeviceStateTest, PairingWritersKeepTheKey) {
  TempFolder tmp;
  DeviceIdentity r = full_record();
  r.paired = false;
  r.paused = true;
  ASSERT_TRUE(save_identity(tmp.path(), r));
  auto state = make_state(tmp.path());

  ASSERT_TRUE(mark_paired(*state));
  EXPECT_TRUE(load_identity(tmp.path()).paired);

  ASSERT_TRUE(clear_pairing(*state));
  DeviceIdentity expected = r;
  expected.device_id.reset();
  expected.gateway_url.reset();
  expected.paired = false;
  EXPECT_EQ(snapshot_identity(*state), expected);
  EXPECT_EQ(load_identity(tmp.path()), expected);
}

TEST(DeviceStateTest, FailedSaveKeepsTheChangeInMemory) {
  TempFolder tmp;
  const auto data = tmp.path() / "data";
  write_text(data, "a file where the folder should be");
  auto state = make_state(data);

  CapturedDiagnostics diags;
  auto result = mark_paired(*state);
  ASSERT_FALSE(result);
  EXPECT_EQ(to_text(result.error()), "store_failed");
  EXPECT_TRUE(snapshot_identity(*state).paired);
  const auto lines = diags.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("could not store the device identity: ")) << lines[0];
  EXPECT_EQ(lines[0].find(data.string()), std::string::npos) << "no path in the message";
}

TEST(Hostname, TrimsCutsAndFallsBack) {
  const std::string long_ascii(300, 'h');
  std::string long_wide;
  for (int i = 0; i < 300; ++i) long_wide += "\xc3\xa9";  // two bytes each
  struct Case {
    std::optional<std::string> raw;
    std::string expected;
  };
  const Case cases[] = {
      {std::nullopt, "linux"},
      {"   ", "linux"},
      {"", "linux"},
      {"\xff\xfe", "linux"},
      {"  box-7 \t\n", "box-7"},
      {"\xe3\x80\x80"
       "box\xc2\xa0",
       "box"},  // ideographic and no-break spaces
      {"a b", "a b"},
      {long_ascii, std::string(255, 'h')},
      {long_wide, long_wide.substr(0, 510)},
      {" " + long_ascii, std::string(255, 'h')},
  };
  for (const Case& c : cases) EXPECT_EQ(device_hostname(c.raw, "linux"), c.expected) << c.raw.value_or("<none>");
}

TEST(ReplayCacheTest, KeepsTheNewestThousand) {
  ReplayCache cache;
  auto seen = cache.lock();
  seen.insert("first");
  seen.insert("first");
  EXPECT_EQ(seen.size(), 1u);
  for (int i = 0; i < 999; ++i) seen.insert("id-" + std::to_string(i));
  EXPECT_EQ(seen.size(), 1000u);
  EXPECT_TRUE(seen.contains("first"));
  // A known id does not refresh or evict anything.
  seen.insert("id-5");
  EXPECT_TRUE(seen.contains("first"));
  seen.insert("one more");
  EXPECT_FALSE(seen.contains("first"));
  EXPECT_TRUE(seen.contains("id-0"));
  EXPECT_TRUE(seen.contains("one more"));
  EXPECT_EQ(seen.size(), 1000u);
  // Long ids (held outside the string's own storage) survive the bookkeeping too.
  const std::string long_id(128, 'x');
  seen.insert(long_id);
  EXPECT_TRUE(seen.contains(long_id));
  EXPECT_FALSE(seen.contains("id-0"));
}

TEST(RequestSignerKeysTest, SkipsTextsThatAreNotKeys) {
  auto key = core::Ed25519PrivateKey::generate();
  ASSERT_TRUE(key);
  const std::string good = core::base64url_encode(key->public_key());
  const std::string short_key = core::base64url_encode(core::Bytes(31, 1));
  const std::string padded = good + "=";
  const std::string_view texts[] = {"", "not base64!", short_key, padded, good};
  const auto keys = RequestSignerKeys::from_texts(texts);
  ASSERT_EQ(keys.keys.size(), 1u);
  EXPECT_EQ(keys.keys[0].bytes(), key->public_key());

  EXPECT_EQ(RequestSignerKeys::built_in().keys.size(), 1u) << "the build names one request-signing key";
}

}  // namespace
}  // namespace tovek::device
