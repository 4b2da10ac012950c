#include "soak/soak_requests.h"

#include <fstream>

#include "device/protocol/request_task.h"
#include "test_material.h"

namespace tovek::soak {
namespace {

namespace json = core::json;

constexpr int kReadFiles = 16;
constexpr int kWriteFiles = 32;

// The content of read file `k`: a few sizes, some of it beyond ASCII.
std::string read_content(int k) {
  std::string text = "soak file " + std::to_string(k) + " \u00e9\u4e16\u754c\n";
  const std::size_t size = static_cast<std::size_t>(k % 4 == 0 ? 64 * 1024 : 40 * (k + 1));
  while (text.size() < size) text += "line " + std::to_string(text.size()) + "\n";
  return text;
}

Expectation success(std::string kind, std::function<bool(const json::object&)> check = {}) {
  return Expectation{std::move(kind), "", "", std::move(check)};
}

Expectation failure(std::string kind, std::string code, std::string message) {
  return Expectation{std::move(kind), std::move(code), std::move(message), {}};
}

}  // namespace

RequestMix::RequestMix(std::uint32_t seed, std::filesystem::path home, std::string denied)
    : random_(seed), home_(std::move(home)), denied_(std::move(denied)) {}

bool RequestMix::prepare_files() const {
  std::error_code ec;
  std::filesystem::create_directories(home_ / "soak", ec);
  for (int k = 0; k < kReadFiles; ++k) {
    std::ofstream out(read_path(k), std::ios::binary | std::ios::trunc);
    out << read_content(k);
    if (!out) return false;
  }
  return true;
}

std::string RequestMix::read_path(int file) const {
  return (home_ / "soak" / ("read-" + std::to_string(file) + ".txt")).string();
}

std::string RequestMix::fresh_id() { return "soak-" + std::to_string(++counter_); }

std::string RequestMix::sign(const std::string& device_id, const std::string& id, const std::string& op,
                             const json::value& args, std::int64_t lifetime_ms) const {
  const std::uint64_t now = device::protocol::system_wall_clock_ms();
  const std::uint64_t exp = static_cast<std::uint64_t>(static_cast<std::int64_t>(now) + lifetime_ms);
  return signer_.request(device_id, id, op, args, exp, now - 1000);
}

Outgoing RequestMix::long_exec(const std::string& device_id) {
  Outgoing out;
  out.id = fresh_id();
  out.frames.push_back(sign(device_id, out.id, "exec", json::object{{"command", "sleep 300"}}));
  out.expect = failure("exec cancelled", "error", "cancelled");
  out.accepted = true;
  return out;
}

Outgoing RequestMix::quick_exec(const std::string& device_id) {
  Outgoing out;
  out.id = fresh_id();
  out.frames.push_back(sign(device_id, out.id, "exec", json::object{{"command", "echo " + out.id}}));
  const std::string expected = out.id + "\n";
  out.expect = success("exec", [expected](const json::object& r) {
    const json::value* code = json::find(r, "exitCode");
    const json::string* text = json::find_string(r, "stdout");
    return code != nullptr && code->is_int64() && code->as_int64() == 0 && text != nullptr && *text == expected;
  });
  out.accepted = true;
  return out;
}

Outgoing RequestMix::to_paused(const std::string& device_id) {
  Outgoing out;
  out.id = fresh_id();
  out.frames.push_back(sign(device_id, out.id, "read", json::object{{"path", read_path(0)}}));
  out.expect = failure("refused paused", "paused", "paused");
  out.accepted = true;
  return out;
}

Outgoing RequestMix::next(const std::string& device_id) {
  // Weights out of 100: the operations most of the time, every kind of refusal, and a few cancels.
  const int pick = std::uniform_int_distribution<int>(0, 99)(random_);
  if (pick < 25) return quick_exec(device_id);

  Outgoing out;
  out.id = fresh_id();
  out.accepted = true;
  if (pick < 30) {
    const int status = std::uniform_int_distribution<int>(1, 120)(random_);
    out.frames.push_back(sign(device_id, out.id, "exec",
                              json::object{{"command", "echo out; echo err >&2; exit " + std::to_string(status)}}));
    out.expect = success("exec failing", [status](const json::object& r) {
      const json::value* code = json::find(r, "exitCode");
      const json::string* err = json::find_string(r, "stderr");
      return code != nullptr && code->is_int64() && code->as_int64() == status && err != nullptr && *err == "err\n";
    });
  } else if (pick < 50) {
    const int k = std::uniform_int_distribution<int>(0, kReadFiles - 1)(random_);
    out.frames.push_back(sign(device_id, out.id, "read", json::object{{"path", read_path(k)}}));
    const std::string expected = read_content(k);
    out.expect = success("read", [expected](const json::object& r) {
      const json::string* content = json::find_string(r, "content");
      return content != nullptr && *content == expected;
    });
  } else if (pick < 70) {
    const int k = std::uniform_int_distribution<int>(0, kWriteFiles - 1)(random_);
    const std::string content = "written by " + out.id + "\n" + std::string(static_cast<std::size_t>(k) * 100, 'w');
    const std::string path = (home_ / "soak" / ("write-" + std::to_string(k) + ".txt")).string();
    out.frames.push_back(sign(device_id, out.id, "write", json::object{{"path", path}, {"content", content}}));
    const auto bytes = static_cast<std::int64_t>(content.size());
    out.expect = success("write", [bytes](const json::object& r) {
      const json::value* written = json::find(r, "bytes");
      return written != nullptr && written->is_int64() && written->as_int64() == bytes;
    });
  } else if (pick < 74) {
    out.frames.push_back(sign(device_id, out.id, "read", json::object{{"path", denied_}}));
    out.expect = failure("read denied", "denied_path", "denied_path");
  } else if (pick < 77) {
    out.frames.push_back(sign(device_id, out.id, "read", json::object{{"path", read_path(kReadFiles)}}));
    out.expect = failure("read missing", "not_found", "not_found");
  } else if (pick < 81) {
    // A signature that no longer matches: one character of it changed.
    std::string text = sign(device_id, out.id, "read", json::object{{"path", read_path(1)}});
    const std::size_t at = text.find("\"sig\":\"") + 10;
    text[at] = text[at] == 'A' ? 'B' : 'A';
    out.frames.push_back(std::move(text));
    out.expect = failure("refused bad_sig", "bad_sig", "bad_sig");
    out.accepted = false;
  } else if (pick < 84) {
    out.frames.push_back(sign(device_id + "-other", out.id, "read", json::object{{"path", read_path(1)}}));
    out.expect = failure("refused device_mismatch", "bad_sig", "device_mismatch");
    out.accepted = false;
  } else if (pick < 87) {
    out.frames.push_back(sign(device_id, out.id, "exec", json::object{{"command", "echo late"}}, -5000));
    out.expect = failure("refused expired", "expired", "expired");
    out.accepted = false;
  } else if (pick < 90) {
    out.frames.push_back(sign(device_id, out.id, "delete", json::object{{"path", read_path(1)}}));
    out.expect = failure("refused unknown_op", "error", "unknown_op");
  } else if (pick < 95 && replayable_ &&
             replayable_->find("\"deviceId\":" + json::quote(device_id)) != std::string::npos) {
    // The same message again, id and all: the device has seen it (under its present name: one for a
    // device id forgotten since is refused as another device's).
    json::value again = *json::parse_strict(*replayable_);
    out.id = std::string(again.as_object().at("id").as_string());
    out.frames.push_back(*replayable_);
    out.expect = failure("refused replay", "replay", "replay");
    out.accepted = false;
    replayable_.reset();
  } else {
    out.frames.push_back(sign(device_id, out.id, "exec", json::object{{"command", "sleep 300"}}));
    json::object cancel{{"t", "cancel"}, {"id", out.id}};
    out.frames.push_back(json::canonical_json(cancel));
    out.expect = failure("exec cancelled", "error", "cancelled");
  }
  return out;
}

}  // namespace tovek::soak
