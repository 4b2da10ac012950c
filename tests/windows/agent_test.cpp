// The Windows program started by a link, and its device agent, paired from the page channel with the devserver running
// on Linux, over TLS on loopback; the devserver then sends it signed requests (exec through a stand-in PowerShell of
// our own). The web view is the stand-in (Wine has no WebView2 runtime), so the test plays the page through the channel
// the page script uses. agent_test.sh starts the devserver and names its ready file in TOVEK_TEST_DEVSERVER_READY.
#include <winsock2.h>
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>

#include "build_config/build_config.h"
#include "core/json.h"
#include "platform/folders.h"
#include "shell_windows/tray_icon.h"
#include "windows/stand_in_web_view.h"
#include "windows/support.h"

namespace tovek::windows_test {
namespace {

namespace http = boost::beast::http;
using boost::asio::ip::tcp;

constexpr std::string_view kPage = "http://127.0.0.1:47801/app";

struct Devserver {
  unsigned short web_port = 0;
  std::string token;
};

// One JSON request to the devserver's web side, as the operator sends it.
boost::json::value post(const Devserver& server, std::string_view target, const boost::json::object& body) {
  boost::asio::io_context io;
  tcp::socket socket(io);
  socket.connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), server.web_port));
  http::request<http::string_body> request{http::verb::post, std::string(target), 11};
  request.set(http::field::host, "127.0.0.1:" + std::to_string(server.web_port));
  request.set(http::field::content_type, "application/json");
  request.set("X-Tovek-Operator", server.token);
  request.body() = boost::json::serialize(body);
  request.prepare_payload();
  http::write(socket, request);
  boost::beast::flat_buffer buffer;
  http::response<http::string_body> response;
  http::read(socket, buffer, response);
  auto parsed = core::json::parse_strict(response.body());
  EXPECT_TRUE(parsed.has_value()) << response.body();
  return parsed ? *parsed : boost::json::value();
}

// A call of the page channel as the page script makes it, from a document at `source`; the outcome
// [true, result] or [false, refusal].
boost::json::array page_call(RunningShell& running, ViewLog& log, std::string_view source, std::string_view command,
                             const boost::json::object& args) {
  std::promise<std::string> answer;
  auto future = answer.get_future();
  const std::string message = boost::json::serialize(
      boost::json::object{{"id", "c1"}, {"command", command}, {"args", boost::json::serialize(args)}});
  running.shell()->post([&, source = std::string(source)] {
    log.hooks.page_message(source, message, [&answer](std::string reply) { answer.set_value(std::move(reply)); });
  });
  if (future.wait_for(kPatience) != std::future_status::ready) return {};
  auto parsed = core::json::parse_strict(future.get());
  if (!parsed || !parsed->is_object()) return {};
  const auto* outcome = core::json::find(parsed->as_object(), "outcome");
  return outcome != nullptr && outcome->is_array() ? outcome->as_array() : boost::json::array{};
}

TEST(WindowsProgram, StartedByALinkPairsOverTlsAnswersSignedRequestsAndShowsNotifications) {
  const char* ready_file = std::getenv("TOVEK_TEST_DEVSERVER_READY");
  if (ready_file == nullptr || *ready_file == '\0') GTEST_SKIP() << "no devserver (agent_test.sh starts one)";
  auto ready = core::json::parse_strict(read_text(ready_file));
  ASSERT_TRUE(ready && ready->is_object());
  Devserver server;
  server.web_port = static_cast<unsigned short>(ready->as_object().at("webPort").to_number<int>());
  server.token = std::string(ready->as_object().at("operatorToken").as_string());

  auto local = platform::local_app_data_folder();
  auto home = platform::home_folder();
  ASSERT_TRUE(local && home);
  std::error_code ec;
  std::filesystem::remove_all(*local / std::string(build_config::kAppId), ec);
  std::filesystem::remove_all(*home / "tovek-wine-agent", ec);

  // PowerShell is the stand-in of our own (Wine's is a stub), found through SystemRoot when the agent
  // prepares its operations at the start.
  TempDir root;
  const std::filesystem::path shell_dir = root.path() / "System32" / "WindowsPowerShell" / "v1.0";
  std::filesystem::create_directories(shell_dir);
  wchar_t self[MAX_PATH + 1] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::filesystem::copy_file(std::filesystem::path(self).parent_path() / "tovek_stand_in_shell.exe",
                             shell_dir / "powershell.exe");
  SetEnvironmentVariableW(L"SystemRoot", root.path().c_str());

  // Started by a link: the window opens on the page it names instead of /app.
  auto log = std::make_shared<ViewLog>();
  RunningShell running(log, {"tovek://open?to=/app/launched"});
  ASSERT_NE(running.shell(), nullptr);
  EXPECT_TRUE(log->wait_for_navigation("http://127.0.0.1:47801/app/launched"));
  {
    std::lock_guard lock(log->mutex);
    EXPECT_EQ(std::count(log->navigations.begin(), log->navigations.end(), "http://127.0.0.1:47801/app"), 0);
  }

  // Only pages of the application origin reach the commands.
  auto refused = page_call(running, *log, "https://elsewhere.example/app", "device_info", {});
  ASSERT_EQ(refused.size(), 2u);
  EXPECT_EQ(refused[0], false);
  EXPECT_EQ(refused[1], "not_allowed: device_info");

  auto info = page_call(running, *log, kPage, "device_info", {});
  ASSERT_EQ(info.size(), 2u);
  ASSERT_EQ(info[0], true) << boost::json::serialize(info);
  const auto& device = info[1].as_object();
  EXPECT_EQ(device.at("paired"), false);
  EXPECT_EQ(device.at("os"), "windows");

  // The pairing offer for this device's key, then the page completes it through the channel.
  auto offer = post(server, "/api/pair", {{"publicKey", device.at("publicKey")}, {"keyId", device.at("keyId")}});
  ASSERT_TRUE(offer.is_object()) << boost::json::serialize(offer);
  auto completed = page_call(running, *log, kPage, "device_complete", offer.as_object());
  ASSERT_EQ(completed.size(), 2u);
  ASSERT_EQ(completed[0], true) << boost::json::serialize(completed);
  EXPECT_EQ(completed[1], (boost::json::object{{"ok", true}}));

  // Signed requests from the gateway, answered by the agent in this process.
  const auto request = [&](std::string_view op, boost::json::object args) {
    auto answer = post(server, "/api/operator/request", {{"op", op}, {"args", std::move(args)}, {"waitMs", 60000}});
    EXPECT_TRUE(answer.is_object()) << boost::json::serialize(answer);
    return answer.is_object() ? answer.as_object().at("response") : boost::json::value();
  };
  auto written = request("write", {{"path", "~\\tovek-wine-agent\\note.txt"}, {"content", "from the gateway\n"}});
  ASSERT_TRUE(written.is_object()) << boost::json::serialize(written);
  EXPECT_EQ(written.as_object().at("ok"), true) << boost::json::serialize(written);
  EXPECT_EQ(read_text(*home / "tovek-wine-agent" / "note.txt"), "from the gateway\n");

  auto read = request("read", {{"path", "~/tovek-wine-agent/note.txt"}});
  ASSERT_TRUE(read.is_object());
  EXPECT_EQ(read.as_object().at("result"), (boost::json::object{{"bytes", 17}, {"content", "from the gateway\n"}}));

  auto ran = request("exec", {{"command", "out:h\u00e9llo;err:oops;exit:3"}, {"timeoutSec", 30}});
  ASSERT_TRUE(ran.is_object());
  ASSERT_EQ(ran.as_object().at("ok"), true) << boost::json::serialize(ran);
  const auto& result = ran.as_object().at("result").as_object();
  EXPECT_EQ(result.at("exitCode"), 3);
  EXPECT_EQ(result.at("stdout"), "h\u00e9llo");
  EXPECT_EQ(result.at("stderr"), "oops");

  write_text(*home / ".ssh" / "id_ed25519", "secret\n");
  auto denied = request("read", {{"path", "~\\.ssh\\id_ed25519"}});
  ASSERT_TRUE(denied.is_object());
  EXPECT_EQ(denied.as_object().at("code"), "denied_path");

  // A notification from the page, shown as the tray's balloon; its click opens the page it names.
  auto empty = page_call(running, *log, kPage, "notify", {{"title", " \t "}});
  EXPECT_EQ(empty, (boost::json::array{false, "empty_title"}));
  auto notified =
      page_call(running, *log, kPage, "notify",
                {{"title", "Build done"}, {"body", "All green"}, {"tag", nullptr}, {"url", "/app/builds/7"}});
  EXPECT_EQ(notified, (boost::json::array{true, nullptr}));
  PostMessageW(running.shell()->window(), shell_windows::kTrayMessage, 0, NIN_BALLOONUSERCLICK);
  EXPECT_TRUE(log->wait_for_navigation("http://127.0.0.1:47801/app/builds/7"));

  auto forgotten = page_call(running, *log, kPage, "device_forget", {});
  ASSERT_EQ(forgotten.size(), 2u);
  EXPECT_EQ(forgotten[0], true);
  EXPECT_EQ(running.quit(), 0);
  std::filesystem::remove_all(*home / "tovek-wine-agent", ec);
  std::filesystem::remove_all(*home / ".ssh", ec);
}

}  // namespace
}  // namespace tovek::windows_test
