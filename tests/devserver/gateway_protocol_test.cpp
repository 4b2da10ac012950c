// The devserver's gateway against docs/protocol.md: a device written from the document alone connects,
// pairs, takes a request, answers it with the largest answer the document allows, and hears a cancel
// and a revoke, each of exactly the shape the document shows.
#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/json/serialize.hpp>

#include "build_config/build_config.h"
#include "core/base64url.h"
#include "core/crypto.h"
#include "core/json.h"
#include "devserver/gateway.h"
#include "devserver/listener.h"
#include "devserver/registry.h"
#include "devserver/request_signer.h"
#include "protocol_doc.h"

namespace tovek::devserver {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// The devserver's gateway on a free port, run on a thread of its own.
class RunningGateway {
 public:
  explicit RunningGateway(core::Ed25519PrivateKey signer)
      : gateway(io, registry, RequestSigner(std::move(signer)),
                std::filesystem::path(build_config::kDevMaterialDir) / "server.pem",
                std::filesystem::path(build_config::kDevMaterialDir) / "server.key",
                *listen_on(io, 0, "gateway", "--gateway-port")) {
    gateway.start();
    thread = std::thread([this] { io.run(); });
  }
  ~RunningGateway() {
    work.reset();
    io.stop();
    thread.join();
  }

  // Runs `job` on the gateway's thread and returns what it returned.
  template <class Job>
  auto on_gateway(Job job) {
    std::packaged_task<decltype(job())()> task(std::move(job));
    auto result = task.get_future();
    asio::post(io, [&task] { task(); });
    return result.get();
  }

  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  Registry registry;
  Gateway gateway;
  std::thread thread;
};

// A device's end of the link, blocking.
class DeviceEnd {
 public:
  explicit DeviceEnd(std::uint16_t port) : tls(asio::ssl::context::tls_client), ws(io, tls) {
    beast::get_lowest_layer(ws).connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    ws.next_layer().handshake(asio::ssl::stream_base::client);
    ws.handshake("127.0.0.1:" + std::to_string(port), "/device");
    ws.read_message_max(8u << 20);
  }

  boost::json::object read_object() {
    beast::flat_buffer buffer;
    beast::error_code ec;
    ws.read(buffer, ec);
    if (ec) return {{"error", ec.message()}};
    auto parsed = core::json::parse_strict(beast::buffers_to_string(buffer.data()));
    return parsed && parsed->is_object() ? parsed->as_object() : boost::json::object{{"error", "not an object"}};
  }
  void send(const std::string& text) {
    ws.text(true);
    ws.write(asio::buffer(text));
  }
  // The close code the gateway ends with, reading past anything else.
  std::optional<std::uint16_t> close_code() {
    for (;;) {
      beast::flat_buffer buffer;
      beast::error_code ec;
      ws.read(buffer, ec);
      if (ec == websocket::error::closed) return static_cast<std::uint16_t>(ws.reason().code);
      if (ec) return std::nullopt;
    }
  }

  asio::io_context io;
  asio::ssl::context tls;
  websocket::stream<asio::ssl::stream<tcp::socket>> ws;
};

std::string text_of(const boost::json::object& o, const char* key) {
  const auto* s = core::json::find_string(o, key);
  return s ? std::string(s->data(), s->size()) : std::string();
}

TEST(DevserverGateway, SpeaksWhatTheProtocolDocumentSays) {
  const std::string doc = protocol_doc::text();
  ASSERT_FALSE(doc.empty()) << "docs/protocol.md not found under TOVEK_SOURCE_DIR";
  const auto figures = protocol_doc::figures(doc);
  const auto examples = protocol_doc::examples(doc);
  auto example = [&](const std::string& type) {
    auto it = examples.find(type);
    return it == examples.end() ? boost::json::object{} : it->second;
  };

  auto signer = core::Ed25519PrivateKey::generate();
  ASSERT_TRUE(signer);
  const auto signer_public = core::Ed25519PublicKey::from_bytes(signer->public_key());
  ASSERT_TRUE(signer_public);
  RunningGateway running(std::move(*signer));
  auto device_key = core::Ed25519PrivateKey::generate();
  ASSERT_TRUE(device_key);
  const auto [device_id, token] = running.on_gateway([&] {
    Device& d = running.registry.begin_pairing(core::base64url_encode(device_key->public_key()), "kid");
    return std::pair(d.id, d.pairing_token);
  });

  DeviceEnd device(running.gateway.port());
  // The challenge.
  const auto challenge = device.read_object();
  EXPECT_EQ(protocol_doc::keys(challenge), protocol_doc::keys(example("challenge")));
  EXPECT_EQ(challenge.at("v"), 1);
  const std::string nonce = text_of(challenge, "nonce");
  EXPECT_GE(nonce.size(), 1u);
  EXPECT_LE(nonce.size(), figures.at("nonce_max_bytes"));

  // The hello, as the document shows it, signed as it says.
  boost::json::object hello = example("hello");
  ASSERT_FALSE(hello.empty());
  hello["deviceId"] = device_id;
  hello["nonce"] = nonce;
  hello["pairingToken"] = token;
  const std::string auth_text = "tovek-device-auth-v1\n" + device_id + "\n" + nonce;
  hello["sig"] = core::base64url_encode(device_key->sign(core::as_bytes(auth_text)));
  device.send(core::json::canonical_json(hello));
  EXPECT_EQ(device.read_object(), example("ready"));
  // The gateway may send "ready" before it counts the device as connected; a request before that would
  // be refused as not_connected and never reach the device.
  const auto connected = [&] {
    return running.on_gateway([&] {
      const Device* d = running.registry.find(device_id);
      return d != nullptr && d->connected;
    });
  };
  for (int i = 0; i < 5000 && !connected(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(connected());

  // A request, signed over the document's signing text, within the lifetime it allows.
  // The gateway's request coroutine holds its arguments by reference: they live until it answered.
  const boost::json::value args = boost::json::object{{"command", "uname -a"}, {"timeoutSec", 30}};
  const std::string request_id = "req-0001", op = "exec";
  auto answer = asio::co_spawn(
      running.io, running.gateway.request(device_id, request_id, op, args, std::chrono::seconds(30)), asio::use_future);
  const auto request = device.read_object();
  EXPECT_EQ(protocol_doc::keys(request), protocol_doc::keys(example("req")));
  EXPECT_EQ(text_of(request, "deviceId"), device_id);
  const std::uint64_t exp = request.at("exp").to_number<std::uint64_t>();
  const std::uint64_t iat = request.at("iat").to_number<std::uint64_t>();
  EXPECT_LE(exp - iat, figures.at("request_lifetime_max_ms"));
  const std::string args_digest = core::sha256_hex(core::as_bytes(core::json::canonical_json(request.at("args"))));
  const std::string signing_text =
      "tovek-device-req-v1\n" + device_id + "\nreq-0001\nexec\n" + std::to_string(exp) + "\n" + args_digest;
  const auto signature = core::base64url_decode(text_of(request, "sig"));
  ASSERT_TRUE(signature && signature->size() == 64);
  EXPECT_TRUE(signer_public->verify(core::as_bytes(signing_text), *signature));

  // The largest answer a device may send is taken whole.
  boost::json::object response = example("res");
  response["id"] = "req-0001";
  auto& result = response["result"].as_object();
  result["stdout"] = "";
  std::string text = core::json::canonical_json(response);
  const std::size_t largest = figures.at("response_max_bytes");
  ASSERT_LT(text.size(), largest);
  result["stdout"] = std::string(largest - text.size(), 'o');
  text = core::json::canonical_json(response);
  ASSERT_EQ(text.size(), largest);
  device.send(text);
  auto answered = answer.get();
  ASSERT_TRUE(answered) << answered.error();
  EXPECT_EQ(answered->size(), largest);

  // A cancel and a revoke.
  EXPECT_TRUE(running.on_gateway([&] { return running.gateway.cancel(device_id, "req-0002"); }));
  const auto cancel = device.read_object();
  EXPECT_EQ(protocol_doc::keys(cancel), protocol_doc::keys(example("cancel")));
  EXPECT_EQ(text_of(cancel, "id"), "req-0002");
  EXPECT_TRUE(running.on_gateway([&] { return running.gateway.revoke(device_id); }));
  EXPECT_EQ(device.read_object(), example("revoke"));

  // A device it does not know is refused with the document's code for an ended pairing.
  DeviceEnd stranger(running.gateway.port());
  const auto second = stranger.read_object();
  hello["nonce"] = text_of(second, "nonce");
  stranger.send(core::json::canonical_json(hello));
  EXPECT_EQ(stranger.close_code(), std::optional<std::uint16_t>(4401));
  EXPECT_NE(doc.find("| 4401 |"), std::string::npos);
}

}  // namespace
}  // namespace tovek::devserver
