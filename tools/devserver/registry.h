// What the stand-in gateway and web application remember: paired devices and pending Google sign-ins.
// Used from one thread (the devserver's event loop), so it needs no locks.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include <boost/json/object.hpp>

namespace tovek::devserver {

struct Device {
  std::string id;
  std::string public_key;  // base64url of the 32 raw Ed25519 bytes
  std::string key_id;
  std::string pairing_token;  // one-time; empty once used
  bool paired = false;
  // Live state, not saved.
  bool connected = false;
  bool paused = false;
  std::string hostname;
  std::string os;
  std::string app_version;
};

// How the gateway answers a hello.
enum class HelloVerdict { accepted, unauthorized };

class Registry {
 public:
  // `state_file` empty: nothing is saved.
  explicit Registry(std::filesystem::path state_file = {});

  // A new device id and one-time pairing token for the given public key.
  Device& begin_pairing(const std::string& public_key, const std::string& key_id);
  Device* find(const std::string& id);
  const std::map<std::string, Device>& devices() const { return devices_; }
  void remove(const std::string& id);

  // Checks a hello against the challenge nonce: a known device, its registered key's signature over the
  // auth text, and for a device not yet paired its pairing token (which is then used up).
  HelloVerdict check_hello(const boost::json::object& hello, const std::string& nonce);

  // Google sign-in stand-in: a one-time code bound to the app's S256 challenge.
  std::string issue_sign_in_code(const std::string& challenge);
  // True when the code exists (it is used up either way) and the verifier's S256 matches its challenge.
  bool redeem_sign_in_code(const std::string& code, const std::string& verifier);

  boost::json::object describe(const Device& d) const;

 private:
  void load();
  void save() const;

  std::filesystem::path state_file_;
  std::map<std::string, Device> devices_;
  std::map<std::string, std::string> sign_in_codes_;  // code -> challenge
};

}  // namespace tovek::devserver
