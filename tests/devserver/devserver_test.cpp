#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "build_config/build_config.h"
#include "core/base64url.h"
#include "core/crypto.h"
#include "core/json.h"
#include "devserver/cli.h"
#include "devserver/gateway.h"
#include "devserver/listener.h"
#include "devserver/registry.h"
#include "devserver/request_signer.h"
#include "devserver/web.h"

namespace tovek::devserver {
namespace {

TEST(DevserverRequestSigner, SigningTextMatchesTheFixedVector) {
  auto args = core::json::parse_strict(R"({"command":"echo hi","cwd":null,"timeoutSec":30})");
  const std::string text = RequestSigner::signing_text("desk-01", "req-0001", "exec", 1767139200000, *args);
  // sha256sum of the hand-written text, computed outside the program.
  EXPECT_EQ(core::sha256_hex(core::as_bytes(text)), "38ece53a00416036ad9f2d3a1c4a93be9d7cf32b0f1194f77f38e20fca710162");
}

TEST(DevserverRequestSigner, RequestsVerifyWithThePublicKey) {
  auto key = core::Ed25519PrivateKey::generate();
  const auto pub = key->public_key();
  RequestSigner signer(std::move(*key));
  const std::string text = signer.signed_request("desk-01", "r1", "read", boost::json::object{{"path", "~/a"}}, 1000);
  auto req = core::json::parse_strict(text);
  ASSERT_TRUE(req.has_value());
  const auto& o = req->get_object();
  EXPECT_EQ(o.at("exp").to_number<std::uint64_t>(), 61000u);
  auto sig = core::base64url_decode(o.at("sig").as_string().c_str());
  ASSERT_TRUE(sig && sig->size() == 64);
  const std::string signed_text = RequestSigner::signing_text("desk-01", "r1", "read", 61000, o.at("args"));
  EXPECT_TRUE(core::Ed25519PublicKey::from_bytes(pub)->verify(core::as_bytes(signed_text), *sig));
}

boost::json::object hello(const core::Ed25519PrivateKey& key, const std::string& device, const std::string& nonce,
                          const std::string& token = {}) {
  const std::string text = "tovek-device-auth-v1\n" + device + "\n" + nonce;
  boost::json::object h{{"t", "hello"},
                        {"v", 1},
                        {"deviceId", device},
                        {"nonce", nonce},
                        {"sig", core::base64url_encode(key.sign(core::as_bytes(text)))}};
  if (!token.empty()) h["pairingToken"] = token;
  return h;
}

TEST(DevserverRegistry, HelloNeedsTheRegisteredKeyAndTheTokenOnce) {
  Registry registry;
  auto key = core::Ed25519PrivateKey::generate();
  auto other = core::Ed25519PrivateKey::generate();
  Device& d = registry.begin_pairing(core::base64url_encode(key->public_key()), "kid");
  const std::string id = d.id;
  const std::string token = d.pairing_token;

  EXPECT_EQ(registry.check_hello(hello(*key, id, "n1"), "n1"), HelloVerdict::unauthorized);           // no token
  EXPECT_EQ(registry.check_hello(hello(*other, id, "n1", token), "n1"), HelloVerdict::unauthorized);  // wrong key
  EXPECT_EQ(registry.check_hello(hello(*key, id, "n1", token), "n2"), HelloVerdict::unauthorized);    // stale nonce
  EXPECT_EQ(registry.check_hello(hello(*key, "dev-x", "n1", token), "n1"), HelloVerdict::unauthorized);
  EXPECT_EQ(registry.check_hello(hello(*key, id, "n1", token), "n1"), HelloVerdict::accepted);
  EXPECT_TRUE(registry.find(id)->paired);
  EXPECT_EQ(registry.check_hello(hello(*key, id, "n3"), "n3"), HelloVerdict::accepted);  // paired: no token needed
}

TEST(DevserverRegistry, SignInCodesAreOneTimeAndBoundToTheChallenge) {
  Registry registry;
  const std::string verifier(43, 'v');
  const std::string challenge = core::base64url_encode(core::sha256(core::as_bytes(verifier)));
  const std::string code = registry.issue_sign_in_code(challenge);
  EXPECT_FALSE(registry.redeem_sign_in_code(code, std::string(43, 'w')));
  EXPECT_FALSE(registry.redeem_sign_in_code(code, verifier));  // used up by the failed try
  const std::string again = registry.issue_sign_in_code(challenge);
  EXPECT_TRUE(registry.redeem_sign_in_code(again, verifier));
}

TEST(DevserverCommandLine, ChecksEveryArgumentBeforeRunning) {
  struct Case {
    std::vector<std::string> args;
    std::string error;  // empty: accepted
  };
  const Case cases[] = {
      {{"exec", "ls", "--timeout", "30", "--cwd", "/tmp"}, ""},
      {{"exec", "--", "--version"}, ""},  // a command text that starts with dashes
      {{"write", "~/a", "", "--id", "w1"}, ""},
      {{"serve", "--web-port", "0"}, ""},
      {{}, "no command given"},
      {{"frobnicate"}, "unknown command \"frobnicate\""},
      {{"exec", "ls", "--timeout", "abc"}, "--timeout wants a whole number from 0 to 1000000, not \"abc\""},
      {{"exec", "ls", "--timeout", "1e3"}, "--timeout wants a whole number"},
      {{"exec", "ls", "--timeout", "-5"}, "--timeout wants a whole number"},
      {{"read", "a", "--max-bytes", "99999999999999999999"}, "--max-bytes wants a whole number"},
      {{"serve", "--web-port", "65536"}, "--web-port wants a whole number from 0 to 65535"},
      {{"exec", "ls", "--port", "0"}, "--port wants a whole number from 1 to 65535"},
      {{"exec", "ls", "--bogus", "1"}, "unknown option --bogus for exec"},
      {{"read", "a", "--cwd", "/"}, "unknown option --cwd for read"},
      {{"serve", "--device", "d"}, "unknown option --device for serve"},
      {{"exec", "ls", "-x"}, "unknown option -x for exec"},
      {{"exec", "ls", "--cwd"}, "--cwd needs a value"},
      {{"exec", "ls", "--id", "a", "--id", "b"}, "--id is given twice"},
      {{"exec"}, "exec takes COMMAND, got 0 words"},
      {{"write", "a"}, "write takes PATH CONTENT, got 1 word"},
      {{"revoke", "now"}, "revoke takes no further words, got 1 word"},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += " " + a;
    auto parsed = parse_command_line(c.args);
    if (c.error.empty()) {
      EXPECT_TRUE(parsed) << shown << ": " << (parsed ? "" : parsed.error().text);
    } else {
      ASSERT_FALSE(parsed) << shown;
      EXPECT_TRUE(parsed.error().text.starts_with(c.error)) << shown << ": " << parsed.error().text;
    }
  }
  auto help = parse_command_line({"exec", "ls", "--bogus", "--help"});
  ASSERT_TRUE(help);
  EXPECT_TRUE(help->help);
  auto literal = parse_command_line({"exec", "--", "--help"});  // after "--" it is the command text
  ASSERT_TRUE(literal);
  EXPECT_FALSE(literal->help);
  EXPECT_EQ(literal->words, std::vector<std::string>{"--help"});
}

// The program itself: where the words go and what it exits with.
TEST(DevserverCommandLine, ExitCodesAndStreams) {
  const std::filesystem::path program =
      std::filesystem::path(std::getenv("TOVEK_BUILD_DIR")) / "bin" / "tovek-devserver";
  const std::filesystem::path out = std::filesystem::temp_directory_path() / ("devserver-out-" + core::random_hex(4));
  const std::filesystem::path err = out.string() + ".err";
  const auto read = [](const std::filesystem::path& p) {
    std::ifstream in(p);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  struct Case {
    std::string args;
    int status;
    std::string on_stdout;  // text expected at the start of standard output ("" : nothing there)
    std::string on_stderr;
  };
  const Case cases[] = {
      {"--help", 0, "usage:", ""},
      {"exec ls -h", 0, "usage:", ""},
      {"", 2, "", "tovek-devserver: no command given"},
      {"exec ls --timeout abc", 2, "", "tovek-devserver: --timeout wants a whole number"},
      {"exec ls --frobnicate 1", 2, "", "tovek-devserver: unknown option --frobnicate for exec"},
      {"exec ls --ready-file /nonexistent/ready.json", 1, "", "devserver: no running devserver found"},
  };
  for (const Case& c : cases) {
    const std::string line = program.string() + " " + c.args + " >" + out.string() + " 2>" + err.string();
    const int raw = std::system(line.c_str());
    ASSERT_TRUE(WIFEXITED(raw)) << c.args;
    EXPECT_EQ(WEXITSTATUS(raw), c.status) << c.args;
    const std::string got_out = read(out), got_err = read(err);
    EXPECT_TRUE(c.on_stdout.empty() ? got_out.empty() : got_out.starts_with(c.on_stdout)) << c.args << ": " << got_out;
    EXPECT_TRUE(c.on_stderr.empty() ? got_err.empty() : got_err.starts_with(c.on_stderr)) << c.args << ": " << got_err;
  }
  std::filesystem::remove(out);
  std::filesystem::remove(err);
}

TEST(DevserverListener, ATakenPortSaysWhichAndWhatToDo) {
  boost::asio::io_context io;
  auto first = listen_on(io, 0, "web", "--web-port");
  ASSERT_TRUE(first) << first.error();
  const std::uint16_t port = first->local_endpoint().port();
  auto second = listen_on(io, port, "web", "--web-port");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "the web port " + std::to_string(port) +
                                " is already in use, most likely by another devserver (is `make run` already running?)."
                                " Stop it, or choose another port with --web-port N and start the program with "
                                "TOVEK_APP_URL=http://127.0.0.1:N/");
  auto gateway = listen_on(io, port, "gateway", "--gateway-port");
  ASSERT_FALSE(gateway);
  EXPECT_NE(gateway.error().find("choose another port with --gateway-port N"), std::string::npos) << gateway.error();
  EXPECT_EQ(gateway.error().find("TOVEK_APP_URL"), std::string::npos) << gateway.error();
}

class DevserverWeb : public ::testing::Test {
 protected:
  DevserverWeb()
      : gateway(io, registry, RequestSigner(*core::Ed25519PrivateKey::generate()),
                std::filesystem::path(build_config::kDevMaterialDir) / "server.pem",
                std::filesystem::path(build_config::kDevMaterialDir) / "server.key",
                *listen_on(io, 0, "gateway", "--gateway-port")),
        web(io, registry, gateway, *listen_on(io, 0, "web", "--web-port"), "wss://127.0.0.1/device", kToken) {}

  WebServer::Reply call(std::string method, std::string target, std::string token, bool page_header = false,
                        std::string body = "{}") {
    WebServer::Request request{std::move(method),  std::move(target), "127.0.0.1:" + std::to_string(web.port()),
                               "application/json", std::move(token),  page_header,
                               std::move(body)};
    return route(request);
  }
  // Runs the request through the routes to its reply.
  WebServer::Reply route(const WebServer::Request& request) {
    auto reply = boost::asio::co_spawn(io, web.route(request), boost::asio::use_future);
    io.restart();
    io.run();
    return reply.get();
  }

  static constexpr const char* kToken = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
  boost::asio::io_context io;
  Registry registry;
  Gateway gateway;
  WebServer web;
};

TEST_F(DevserverWeb, OperatorCallsWantThisRunsToken) {
  const std::string almost = std::string(kToken).substr(1) + "B";  // right length, wrong text
  struct Case {
    std::string method, target, body;
  };
  const Case operator_calls[] = {
      {"POST", "/api/operator/request", R"({"op":"exec","args":{"command":"id"}})"},
      {"POST", "/api/operator/cancel", R"({"id":"x"})"},
      {"POST", "/api/operator/revoke", "{}"},
      {"POST", "/api/operator/close", R"({"code":4000})"},
      {"POST", "/api/page/action", R"({"action":"forget"})"},
      {"GET", "/api/devices", ""},
      {"GET", "/api/events", ""},
      {"GET", "/api/page/reports", ""},
  };
  for (const Case& c : operator_calls) {
    for (const std::string& token : {std::string(), std::string("1"), almost}) {
      const auto reply = call(c.method, c.target, token, true, c.body);
      EXPECT_EQ(reply.status, 401u) << c.target << " with \"" << token << "\"";
      EXPECT_EQ(reply.body, R"({"error":"operator_token_required","ok":false})") << c.target;
    }
    EXPECT_NE(call(c.method, c.target, kToken, false, c.body).status, 401u) << c.target;
  }
  // With the token and no device: the request gets as far as choosing one.
  EXPECT_EQ(call("POST", "/api/operator/request", kToken, false, operator_calls[0].body).body,
            R"({"error":"no_device","ok":false})");

  // The demo page's own calls need its header, not the token; the activity list is the page's to read.
  const std::string pair_body = R"({"publicKey":")" + std::string(43, 'k') + R"(","keyId":"kid"})";
  EXPECT_EQ(call("POST", "/api/pair", "", false, pair_body).status, 403u);
  EXPECT_EQ(call("POST", "/api/pair", "", true, pair_body).status, 200u);
  EXPECT_EQ(call("GET", "/api/activity", "").body, "[]");
}

// What no route serves, and what comes from elsewhere: the answers stay those of the checks in front of
// the routes, in their order (origin, method, JSON, token, body, path).
TEST_F(DevserverWeb, TheChecksInFrontOfTheRoutes) {
  struct Case {
    const char* method;
    const char* target;
    const char* token;
    const char* content_type;
    unsigned status;
    const char* body;  // nullptr: not checked
  };
  const Case cases[] = {
      {"GET", "/app/inbox?x=1", "", "", 200, nullptr},
      {"GET", "/apple", "", "", 404, nullptr},
      {"GET", "/api/pair", kToken, "", 404, nullptr},
      {"PUT", "/api/pair", kToken, "application/json", 405, "method not allowed\n"},
      {"POST", "/api/nothing", "", "application/json", 401, R"({"error":"operator_token_required","ok":false})"},
      {"POST", "/api/nothing", kToken, "application/json", 404, R"({"error":"not_found","ok":false})"},
      {"POST", "/api/operator/revoke", kToken, "text/plain", 403, R"({"error":"forbidden","ok":false})"},
      {"POST", "/api/page/report", kToken, "application/json; charset=utf-8", 200, R"({"ok":true})"},
  };
  for (const Case& c : cases) {
    WebServer::Request request{c.method, c.target, "127.0.0.1:" + std::to_string(web.port()), c.content_type, c.token,
                               false,    "{}"};
    const auto got = route(request);
    EXPECT_EQ(got.status, c.status) << c.method << " " << c.target;
    if (c.body) {
      EXPECT_EQ(got.body, c.body) << c.method << " " << c.target;
    }
  }
  EXPECT_EQ(route(WebServer::Request{"GET", "/app", "tovek.example:80", "", "", false, ""}).status, 421u);
  EXPECT_EQ(call("POST", "/api/operator/close", kToken, false, "not json").body, R"({"error":"bad_json","ok":false})");
}

}  // namespace
}  // namespace tovek::devserver
