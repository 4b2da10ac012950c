// Round trip of a signed "read" of a small file over the loopback TLS link (gateway sends the request,
// the device verifies, reads and answers), against its floor in the same run: a bare Beast WebSocket
// echo over TLS whose echoing side first does the one Ed25519 verify of the request that the device
// must do. Reports p50 and p99 of both and the ratio of the medians. The device side runs in this
// process on a runtime of two threads, fewer than the program has; bench/agent (agent_bench) measures
// the real agent in its own process.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <benchmark/benchmark.h>
#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include "core/base64url.h"
#include "core/crypto.h"
#include "core/diagnostics.h"
#include "core/json.h"
#include "device/client/link.h"
#include "device/client/memory_secret_store.h"
#include "device/client/test_gateway.h"
#include "device/client/tls_config.h"
#include "device/device_state.h"
#include "device/key_operations.h"
#include "device/protocol/signing_text.h"
#include "test_material.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace json = tovek::core::json;
namespace client = tovek::device::client;
using client::testing::GatewayConn;
using client::testing::ServerFrame;
using client::testing::TestGateway;
using Clock = std::chrono::steady_clock;

std::optional<tovek::core::Ed25519PrivateKey> request_signer() {
  const std::string path = tovek::test_material::path("request-signer.key");
  FILE* f = std::fopen(path.c_str(), "r");
  EVP_PKEY* pkey = f ? PEM_read_PrivateKey(f, nullptr, nullptr, nullptr) : nullptr;
  if (f) std::fclose(f);
  std::uint8_t seed[32];
  std::size_t len = sizeof seed;
  const bool ok = pkey && EVP_PKEY_get_raw_private_key(pkey, seed, &len) == 1;
  EVP_PKEY_free(pkey);
  if (!ok) return std::nullopt;
  return tovek::core::Ed25519PrivateKey::from_seed(tovek::core::ByteView(seed, len));
}

struct SignedRequest {
  std::string message;       // what the gateway sends
  std::string signing_text;  // what its signature covers
  tovek::core::Ed25519Signature signature;
};

SignedRequest signed_read(const tovek::core::Ed25519PrivateKey& key, const std::string& id, const std::string& path) {
  const std::uint64_t now = tovek::device::protocol::system_wall_clock_ms();
  const std::uint64_t exp = now + 60000;
  const json::value args = json::object{{"path", path}};
  SignedRequest out;
  out.signing_text = tovek::device::protocol::request_signing_text("desk-01", id, "read", exp, args);
  out.signature = key.sign(tovek::core::as_bytes(out.signing_text));
  json::object req{{"t", "req"}, {"id", id},   {"op", "read"},         {"args", args},
                   {"exp", exp}, {"iat", now}, {"deviceId", "desk-01"}};
  req["sig"] = tovek::core::base64url_encode(tovek::core::ByteView(out.signature.data(), out.signature.size()));
  out.message = json::canonical_json(req);
  return out;
}

double percentile(std::vector<double> samples, double p) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  const auto index = static_cast<std::size_t>(p * static_cast<double>(samples.size() - 1));
  return samples[index];
}

// A paired device whose link runs on its own runtime, connected to a gateway the benchmark drives.
class LinkedDevice {
 public:
  LinkedDevice() {
    folder_ = std::filesystem::temp_directory_path() / ("link-bench-" + tovek::core::random_hex(6));
    std::filesystem::create_directories(folder_ / "home");
    file_ = (folder_ / "home" / "small.txt").string();
    std::ofstream(file_) << "a small file for the round trip\n";
    tovek::core::set_diagnostics_sink([](std::string_view) {});
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });

    tovek::device::DeviceStateConfig config;
    config.data_folder = folder_ / "data";
    config.home = folder_ / "home";
    config.version = "bench";
    config.hostname = "bench-host";
    config.key_stores = tovek::device::KeyStores{.secret_store = std::make_shared<client::testing::MemorySecretStore>(),
                                                 .secret_store_kind = tovek::device::KeyStoreKind::secret_service,
                                                 .key_protector = nullptr,
                                                 .service_name = "com.tovek.bench.device",
                                                 .entropy = "bench"};
    const std::string signer = tovek::test_material::signer_public_key();  // the tests' signer, whatever the profile
    const std::string_view signer_texts[] = {signer};
    config.request_signer_keys = tovek::device::RequestSignerKeys::from_texts(signer_texts);
    state_ = tovek::device::create_device_state(std::move(config));
    (void)tovek::device::ensure_device_key(*state_);

    gateway_ = std::make_unique<TestGateway>([this](GatewayConn& conn) {
      conn.accept_device();
      conn_ = &conn;
      gateway_->notes().push("ready");
      (void)gateway_->commands().pop(std::chrono::seconds(3600));  // held until the benchmark is done
    });
    (void)tovek::device::update_identity(*state_, [&](tovek::device::DeviceIdentity& r) {
      r.device_id = "desk-01";
      r.gateway_url = gateway_->url();
      r.paired = true;
    });
    client::LinkEnv env;
    env.runtime = io_.get_executor();
    env.blocking = pool_.get_executor();
    env.trust_anchors_pem = tovek::test_material::text("ca.pem");
    handle_.emplace(client::start_link(std::make_shared<const client::LinkEnv>(client::complete_env(std::move(env))),
                                       state_, std::nullopt, std::nullopt));
    ready_ = gateway_->notes().pop().has_value();
  }

  ~LinkedDevice() {
    handle_.reset();
    gateway_->commands().push("done");
    gateway_.reset();
    work_.reset();
    for (auto& t : threads_) t.join();
    pool_.join();
    tovek::core::set_diagnostics_sink({});
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }

  bool ready() const { return ready_; }
  GatewayConn& conn() { return *conn_; }
  const std::string& file() const { return file_; }

 private:
  std::filesystem::path folder_;
  std::string file_;
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
  asio::thread_pool pool_{2};
  std::vector<std::thread> threads_;
  std::shared_ptr<tovek::device::DeviceState> state_;
  std::unique_ptr<TestGateway> gateway_;
  std::optional<client::LinkHandle> handle_;
  GatewayConn* conn_ = nullptr;
  bool ready_ = false;
};

// A bare TLS WebSocket client of an echoing peer that verifies the request's signature before it
// echoes, as the device must.
class EchoPair {
 public:
  using Stream = beast::websocket::stream<asio::ssl::stream<asio::ip::tcp::socket>>;

  explicit EchoPair(tovek::core::Ed25519PublicKey signer)
      : signer_(std::move(signer)), gateway_([this](GatewayConn& conn) {
          for (;;) {
            ServerFrame f = conn.read();
            if (f.kind != ServerFrame::Kind::text) return;
            bool verified = false;
            {
              std::lock_guard lock(mutex_);
              verified = signer_.verify(tovek::core::as_bytes(current_->signing_text),
                                        tovek::core::ByteView(current_->signature.data(), current_->signature.size()));
            }
            if (!verified || !conn.send_text(f.text)) return;
          }
        }) {
    auto tls = client::make_tls_client_context(tovek::test_material::text("ca.pem"));
    if (!tls) return;
    tls_ = *tls;
    stream_ = std::make_unique<Stream>(io_, *tls_);
    asio::ip::tcp::resolver resolver(io_);
    beast::error_code ec;
    auto endpoints = resolver.resolve("127.0.0.1", std::to_string(gateway_.port()), ec);
    if (ec) return;
    asio::connect(beast::get_lowest_layer(*stream_), endpoints, ec);
    if (ec) return;
    beast::get_lowest_layer(*stream_).set_option(asio::ip::tcp::no_delay(true));
    if (!client::expect_server_name(stream_->next_layer().native_handle(), "127.0.0.1")) return;
    stream_->next_layer().handshake(asio::ssl::stream_base::client, ec);
    if (ec) return;
    stream_->handshake("127.0.0.1:" + std::to_string(gateway_.port()), "/echo", ec);
    ready_ = !ec;
  }
  ~EchoPair() {
    if (stream_) {
      beast::error_code ec;
      stream_->close(beast::websocket::close_code::normal, ec);
    }
  }

  bool ready() const { return ready_; }
  bool round_trip(const SignedRequest& request) {
    {
      std::lock_guard lock(mutex_);
      current_ = &request;
    }
    beast::error_code ec;
    stream_->text(true);
    stream_->write(asio::buffer(request.message), ec);
    if (ec) return false;
    beast::flat_buffer buffer;
    stream_->read(buffer, ec);
    return !ec && buffer.size() == request.message.size();
  }

 private:
  tovek::core::Ed25519PublicKey signer_;
  std::mutex mutex_;
  const SignedRequest* current_ = nullptr;
  TestGateway gateway_;
  asio::io_context io_;
  std::shared_ptr<asio::ssl::context> tls_;
  std::unique_ptr<Stream> stream_;
  bool ready_ = false;
};

// Both round trips alternate in one loop so that machine load affects them alike. Only the time from
// sending to the answer is counted; signing the request happens outside it.
void BM_SignedReadOverLinkVersusBareEcho(benchmark::State& state) {
  auto signer = request_signer();
  auto verifier = signer ? tovek::core::Ed25519PublicKey::from_bytes(
                               tovek::core::ByteView(signer->public_key().data(), signer->public_key().size()))
                         : std::nullopt;
  if (!verifier) {
    state.SkipWithError("no request signer");
    return;
  }
  LinkedDevice device;
  EchoPair echo(*verifier);
  if (!device.ready() || !echo.ready()) {
    state.SkipWithError("setup failed");
    return;
  }
  std::vector<double> link_us, echo_us;
  std::uint64_t n = 0;
  for (auto _ : state) {
    const SignedRequest request = signed_read(*signer, "b" + std::to_string(n++), device.file());
    const auto t0 = Clock::now();
    if (!device.conn().send_text(request.message)) {
      state.SkipWithError("send failed");
      break;
    }
    ServerFrame answer = device.conn().read();
    const auto t1 = Clock::now();
    if (answer.kind != ServerFrame::Kind::text || answer.text.find(R"("ok":true)") == std::string::npos) {
      state.SkipWithError("read refused");
      break;
    }
    if (!echo.round_trip(request)) {
      state.SkipWithError("echo failed");
      break;
    }
    const auto t2 = Clock::now();
    link_us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    echo_us.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
  }
  const double link_p50 = percentile(link_us, 0.50);
  const double echo_p50 = percentile(echo_us, 0.50);
  state.counters["link_p50_us"] = link_p50;
  state.counters["link_p99_us"] = percentile(link_us, 0.99);
  state.counters["echo_p50_us"] = echo_p50;
  state.counters["echo_p99_us"] = percentile(echo_us, 0.99);
  state.counters["ratio_p50"] = echo_p50 > 0 ? link_p50 / echo_p50 : 0;
  state.SetLabel("in-process device, two runtime threads");
}
BENCHMARK(BM_SignedReadOverLinkVersusBareEcho)->Unit(benchmark::kMicrosecond);

}  // namespace
