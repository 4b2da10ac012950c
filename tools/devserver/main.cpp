// tovek-devserver: the local demo environment (web application stand-in + gateway) and its operator client.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include "build_config/build_config.h"
#include "core/atomic_file.h"
#include "core/json.h"
#include "devserver/client.h"
#include "devserver/gateway.h"
#include "devserver/registry.h"
#include "devserver/request_signer.h"
#include "devserver/web.h"

namespace {

using namespace tovek;
using namespace tovek::devserver;

constexpr const char* kUsage =
    "usage:\n"
    "  tovek-devserver serve [--web-port N] [--gateway-port N] [--state FILE] [--ready-file FILE]\n"
    "                        [--material DIR]\n"
    "  tovek-devserver exec COMMAND [--cwd DIR] [--timeout SEC] [--id ID]   run a shell command on the device\n"
    "  tovek-devserver read PATH [--max-bytes N]                            read a text file\n"
    "  tovek-devserver write PATH CONTENT                                   write a text file\n"
    "  tovek-devserver cancel ID | revoke | devices | events\n"
    "  tovek-devserver page ACTION          ask the demo page to run pair, pause, resume, forget, notify, info\n"
    "  tovek-devserver reports              what the demo page reported\n"
    "client commands take --port N (the web port, default from the build) and --device ID\n";

struct Args {
  std::vector<std::string> positional;
  std::map<std::string, std::string> options;
};

Args parse_args(int argc, char** argv) {
  Args a;
  for (int i = 1; i < argc; ++i) {
    std::string s = argv[i];
    if (s.rfind("--", 0) == 0 && i + 1 < argc) {
      a.options[s.substr(2)] = argv[++i];
    } else {
      a.positional.push_back(s);
    }
  }
  return a;
}

std::uint16_t default_web_port() {
  // The web application stand-in sits at the build's default application URL.
  std::string_view url = build_config::kDefaultAppUrl;
  auto colon = url.rfind(':');
  if (colon != std::string_view::npos && colon > 6) {
    return static_cast<std::uint16_t>(std::stoi(std::string(url.substr(colon + 1))));
  }
  return 47801;
}

std::uint16_t port_option(const Args& a, const std::string& key, std::uint16_t fallback) {
  auto it = a.options.find(key);
  return it == a.options.end() ? fallback : static_cast<std::uint16_t>(std::stoi(it->second));
}

int serve(const Args& a) {
  const std::filesystem::path material =
      a.options.count("material") ? a.options.at("material") : std::string(build_config::kDevMaterialDir);
  auto signer = RequestSigner::from_pem_file(material / "request-signer.key");
  if (!signer) {
    std::cerr << "devserver: no request-signing key in " << material << " (a dev build makes one)\n";
    return 1;
  }
  std::signal(SIGPIPE, SIG_IGN);
  boost::asio::io_context io;
  Registry registry(a.options.count("state") ? std::filesystem::path(a.options.at("state")) : std::filesystem::path());
  try {
    Gateway gateway(io, registry, std::move(*signer), material / "server.pem", material / "server.key",
                    port_option(a, "gateway-port", 47802));
    const std::string gateway_url = "wss://127.0.0.1:" + std::to_string(gateway.port()) + "/device";
    WebServer web(io, registry, gateway, port_option(a, "web-port", default_web_port()), gateway_url);
    gateway.start();
    web.start();
    std::cout << "devserver: web application on http://127.0.0.1:" << web.port() << "/app, operator page on http://127.0.0.1:"
              << web.port() << "/operator, gateway on " << gateway_url << std::endl;
    if (a.options.count("ready-file")) {
      const std::string ready = core::json::canonical_json(
          boost::json::object{{"webPort", web.port()}, {"gatewayPort", gateway.port()}, {"gatewayUrl", gateway_url}});
      if (!core::write_file_atomically(a.options.at("ready-file"), ready)) {
        std::cerr << "devserver: could not write the ready file\n";
        return 1;
      }
    }
    boost::asio::signal_set stop(io, SIGINT, SIGTERM);
    stop.async_wait([&](auto, int) { io.stop(); });
    io.run();
  } catch (const std::exception& e) {
    std::cerr << "devserver: " << e.what() << "\n";
    return 1;
  }
  return 0;
}

int call(const Args& a, const std::string& method, const std::string& target, const boost::json::object& body) {
  auto answer = http_call(port_option(a, "port", default_web_port()), method, target,
                          method == "GET" ? std::string() : core::json::canonical_json(body));
  if (!answer) {
    std::cerr << "devserver: " << answer.error() << "\n";
    return 2;
  }
  std::cout << answer->body << std::endl;
  return answer->status == 200 ? 0 : 1;
}

int request(const Args& a, const std::string& op, boost::json::object args) {
  boost::json::object body{{"op", op}, {"args", std::move(args)}};
  if (a.options.count("id")) body["id"] = a.options.at("id");
  if (a.options.count("device")) body["deviceId"] = a.options.at("device");
  return call(a, "POST", "/api/operator/request", body);
}

}  // namespace

int main(int argc, char** argv) {
  Args a = parse_args(argc, argv);
  if (a.positional.empty()) {
    std::cerr << kUsage;
    return 2;
  }
  const std::string& cmd = a.positional[0];
  const auto arg = [&](std::size_t i) -> std::optional<std::string> {
    if (i < a.positional.size()) return a.positional[i];
    return std::nullopt;
  };
  boost::json::object device;
  if (a.options.count("device")) device["deviceId"] = a.options.at("device");

  if (cmd == "serve") return serve(a);
  if (cmd == "exec" && arg(1)) {
    boost::json::object args{{"command", *arg(1)}};
    if (a.options.count("cwd")) args["cwd"] = a.options.at("cwd");
    if (a.options.count("timeout")) args["timeoutSec"] = std::stoll(a.options.at("timeout"));
    return request(a, "exec", std::move(args));
  }
  if (cmd == "read" && arg(1)) {
    boost::json::object args{{"path", *arg(1)}};
    if (a.options.count("max-bytes")) args["maxBytes"] = std::stoll(a.options.at("max-bytes"));
    return request(a, "read", std::move(args));
  }
  if (cmd == "write" && arg(1) && arg(2)) return request(a, "write", {{"path", *arg(1)}, {"content", *arg(2)}});
  if (cmd == "cancel" && arg(1)) {
    device["id"] = *arg(1);
    return call(a, "POST", "/api/operator/cancel", device);
  }
  if (cmd == "revoke") return call(a, "POST", "/api/operator/revoke", device);
  if (cmd == "devices") return call(a, "GET", "/api/devices", {});
  if (cmd == "events") return call(a, "GET", "/api/events", {});
  if (cmd == "reports") return call(a, "GET", "/api/page/reports", {});
  if (cmd == "page" && arg(1)) return call(a, "POST", "/api/page/action", {{"action", *arg(1)}});
  std::cerr << kUsage;
  return 2;
}
