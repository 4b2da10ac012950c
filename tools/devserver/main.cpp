// tovek-devserver: the local demo environment (web application stand-in + gateway) and its operator client.
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include "build_config/build_config.h"
#include "core/atomic_file.h"
#include "core/base64url.h"
#include "core/crypto.h"
#include "core/json.h"
#include "devserver/cli.h"
#include "devserver/client.h"
#include "devserver/gateway.h"
#include "devserver/listener.h"
#include "devserver/places.h"
#include "devserver/registry.h"
#include "devserver/request_signer.h"
#include "devserver/web.h"

namespace {

using namespace tovek;
using namespace tovek::devserver;
namespace fs = std::filesystem;

constexpr std::uint16_t kDefaultGatewayPort = 47802;

std::uint16_t default_web_port() {
  // The web application stand-in sits at the build's default application URL.
  const std::string_view url = build_config::kDefaultAppUrl;
  const auto colon = url.rfind(':');
  if (colon != std::string_view::npos && colon > 6) {
    unsigned port = 0;
    for (char c : url.substr(colon + 1)) {
      if (c < '0' || c > '9') break;
      port = port * 10 + static_cast<unsigned>(c - '0');
    }
    if (port > 0 && port <= 65535) return static_cast<std::uint16_t>(port);
  }
  return 47801;
}

const Places& places() {
  static const Places found = find_places(
      this_process(build_config::kInstalledDataDir, build_config::kDevMaterialDir, TOVEK_DEVSERVER_DEFAULT_READY_FILE));
  return found;
}

fs::path ready_file_of(const Invocation& in) {
  if (const std::string* given = in.option("ready-file")) return *given;
  return places().ready_file;
}

std::uint16_t port_of(const Invocation& in, const std::string& name, std::uint16_t fallback) {
  const auto n = in.number(name);
  return n ? static_cast<std::uint16_t>(*n) : fallback;
}

std::string new_operator_token() {
  core::Bytes raw(32);
  if (!core::secure_random(raw)) return {};
  return core::base64url_encode(raw);
}

int serve(const Invocation& in) {
  const fs::path material = in.has("material") ? fs::path(*in.option("material")) : places().material;
  auto signer = RequestSigner::from_pem_file(material / "request-signer.key");
  if (!signer) {
    std::cerr << "devserver: no request-signing key in " << material
              << " (a dev build makes one, the dev package installs one; --material names another folder)\n";
    return kExitRefused;
  }
  const std::string token = new_operator_token();
  if (token.empty()) {
    std::cerr << "devserver: no secure random numbers for the operator token\n";
    return kExitRefused;
  }
  std::signal(SIGPIPE, SIG_IGN);
  boost::asio::io_context io;
  Registry registry(in.has("state") ? fs::path(*in.option("state")) : fs::path());

  auto gateway_listener = listen_on(io, port_of(in, "gateway-port", kDefaultGatewayPort), "gateway", "--gateway-port");
  if (!gateway_listener) {
    std::cerr << "devserver: " << gateway_listener.error() << "\n";
    return kExitRefused;
  }
  auto web_listener = listen_on(io, port_of(in, "web-port", default_web_port()), "web", "--web-port");
  if (!web_listener) {
    std::cerr << "devserver: " << web_listener.error() << "\n";
    return kExitRefused;
  }

  const fs::path ready_file = ready_file_of(in);
  try {
    Gateway gateway(io, registry, std::move(*signer), material / "server.pem", material / "server.key",
                    std::move(*gateway_listener));
    const std::string gateway_url = "wss://127.0.0.1:" + std::to_string(gateway.port()) + "/device";
    WebServer web(io, registry, gateway, std::move(*web_listener), gateway_url, token);
    gateway.start();
    web.start();

    // The ready file carries the token: only this user may read it.
    const std::string ready = core::json::canonical_json(boost::json::object{{"webPort", web.port()},
                                                                             {"gatewayPort", gateway.port()},
                                                                             {"gatewayUrl", gateway_url},
                                                                             {"operatorToken", token}});
    if (auto written = core::write_file_atomically(ready_file, ready, core::AtomicWriteOptions{.mode = 0600});
        !written) {
      std::cerr << "devserver: could not write the ready file " << ready_file << ": " << written.error().text << "\n";
      return kExitRefused;
    }
    std::cout << "devserver: web application on http://127.0.0.1:" << web.port() << "/app, gateway on " << gateway_url
              << "\ndevserver: operator page on http://127.0.0.1:" << web.port() << "/operator#token=<operatorToken in "
              << ready_file.string() << ">" << std::endl;

    boost::asio::signal_set stop(io, SIGINT, SIGTERM);
    stop.async_wait([&](auto, int) { io.stop(); });
    io.run();
  } catch (const std::exception& e) {
    std::cerr << "devserver: " << e.what() << "\n";
    return kExitRefused;
  }
  // A stale token would only make the next client call fail later and less clearly.
  std::error_code ignored;
  fs::remove(ready_file, ignored);
  return kExitSuccess;
}

// Where a running devserver is and the token it wants, from its ready file.
struct Target {
  std::uint16_t port = 0;
  std::string token;
};

std::optional<Target> find_devserver(const Invocation& in) {
  const fs::path file = ready_file_of(in);
  std::ifstream stream(file, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
  auto ready = core::json::parse_strict(text);
  const auto* object = ready ? ready->if_object() : nullptr;
  const auto* token = object ? core::json::find_string(*object, "operatorToken") : nullptr;
  const auto* port = object ? core::json::find(*object, "webPort") : nullptr;
  if (!stream.is_open() || token == nullptr || port == nullptr || !port->is_int64()) {
    std::cerr << "devserver: no running devserver found: cannot read its ready file " << file
              << " (make run starts one; --ready-file names another run's)\n";
    return std::nullopt;
  }
  return Target{port_of(in, "port", static_cast<std::uint16_t>(port->get_int64())), std::string(*token)};
}

int call(const Invocation& in, const std::string& method, const std::string& target, const boost::json::object& body) {
  const auto devserver = find_devserver(in);
  if (!devserver) return kExitRefused;
  auto answer = http_call(devserver->port, devserver->token, method, target,
                          method == "GET" ? std::string() : core::json::canonical_json(body));
  if (!answer) {
    std::cerr << "devserver: " << answer.error() << "\n";
    return kExitRefused;
  }
  std::cout << answer->body << std::endl;
  if (answer->status != 200) return kExitRefused;
  // Answers that carry a verdict succeed only when it is true; lists always do.
  auto parsed = core::json::parse_strict(answer->body);
  if (parsed && parsed->is_object()) {
    const auto* ok = core::json::find(parsed->get_object(), "ok");
    if (ok && !(ok->is_bool() && ok->get_bool())) return kExitRefused;
  }
  return kExitSuccess;
}

int request(const Invocation& in, const std::string& op, boost::json::object args) {
  boost::json::object body{{"op", op}, {"args", std::move(args)}};
  if (const std::string* id = in.option("id")) body["id"] = *id;
  if (const std::string* device = in.option("device")) body["deviceId"] = *device;
  if (auto wait = in.number("wait-ms")) body["waitMs"] = *wait;
  return call(in, "POST", "/api/operator/request", body);
}

int run_client(const Invocation& in) {
  const std::string& cmd = in.command;
  boost::json::object device;
  if (const std::string* id = in.option("device")) device["deviceId"] = *id;

  if (cmd == "exec") {
    boost::json::object args{{"command", in.words[0]}};
    if (const std::string* cwd = in.option("cwd")) args["cwd"] = *cwd;
    if (auto timeout = in.number("timeout")) args["timeoutSec"] = *timeout;
    return request(in, "exec", std::move(args));
  }
  if (cmd == "read") {
    boost::json::object args{{"path", in.words[0]}};
    if (auto limit = in.number("max-bytes")) args["maxBytes"] = *limit;
    return request(in, "read", std::move(args));
  }
  if (cmd == "write") return request(in, "write", {{"path", in.words[0]}, {"content", in.words[1]}});
  if (cmd == "cancel") {
    device["id"] = in.words[0];
    return call(in, "POST", "/api/operator/cancel", device);
  }
  if (cmd == "revoke") return call(in, "POST", "/api/operator/revoke", device);
  if (cmd == "devices") return call(in, "GET", "/api/devices", {});
  if (cmd == "events") return call(in, "GET", "/api/events", {});
  if (cmd == "reports") return call(in, "GET", "/api/page/reports", {});
  if (cmd == "page") return call(in, "POST", "/api/page/action", {{"action", in.words[0]}});
  return kExitUsage;  // every command the parser admits is handled above
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  auto parsed = parse_command_line(args);
  if (!parsed) {
    std::cerr << "tovek-devserver: " << parsed.error().text << "\n(tovek-devserver --help shows the usage)\n";
    return kExitUsage;
  }
  if (parsed->help) {
    std::cout << kUsage;
    return kExitSuccess;
  }
  if (parsed->command == "serve") return serve(*parsed);
  return run_client(*parsed);
}
