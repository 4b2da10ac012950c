// The gateway's side of the soak traffic: requests signed with the tests' signer key, drawn from a
// fixed mix of operations and refusals by a seeded generator, each with the answer it must get.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/crypto.h"
#include "core/json.h"
#include "soak/answer_ledger.h"
#include "test_request_signer.h"

namespace tovek::soak {

// Frames to send for one request (a cancel follows its request) and the one answer expected.
struct Outgoing {
  std::string id;
  std::vector<std::string> frames;
  Expectation expect;
  // Passes the checks and enters the replay cache, so it can be sent again to be refused as a replay.
  bool accepted = false;
};

class RequestMix {
 public:
  // Reads go to files under `home`/soak that `prepare_files` writes; `denied` is a path the policy refuses.
  RequestMix(std::uint32_t seed, std::filesystem::path home, std::string denied);
  bool prepare_files() const;

  Outgoing next(const std::string& device_id);
  // An "exec" that runs until something cancels it.
  Outgoing long_exec(const std::string& device_id);
  // An "exec" that ends at once.
  Outgoing quick_exec(const std::string& device_id);
  // A good request to a paused device.
  Outgoing to_paused(const std::string& device_id);
  // The text of a request the device accepted and answered: sent again, it is refused as a replay.
  void answered(std::string accepted_text) { replayable_ = std::move(accepted_text); }

 private:
  std::string fresh_id();
  std::string sign(const std::string& device_id, const std::string& id, const std::string& op,
                   const core::json::value& args, std::int64_t lifetime_ms = 60000) const;
  std::string read_path(int file) const;

  test_material::RequestSigner signer_;
  std::mt19937 random_;
  std::filesystem::path home_;
  std::string denied_;
  std::uint64_t counter_ = 0;
  std::optional<std::string> replayable_;
};

}  // namespace tovek::soak
