// The stand-in web application and the operator's interface, over plain HTTP on loopback.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/json/array.hpp>

#include "devserver/gateway.h"
#include "devserver/registry.h"

namespace tovek::devserver {

class WebServer {
 public:
  // `listener` is bound already (see listen_on); `operator_token` is this run's secret for operator calls.
  WebServer(boost::asio::io_context& io, Registry& registry, Gateway& gateway, boost::asio::ip::tcp::acceptor listener,
            std::string gateway_url, std::string operator_token);

  std::uint16_t port() const { return port_; }
  void start();

  struct Reply {
    unsigned status = 200;
    std::string content_type = "text/html; charset=utf-8";
    std::string body;
    std::string location;
  };
  struct Request {
    std::string method;
    std::string target;
    std::string host;
    std::string content_type;
    std::string operator_token;  // the "X-Tovek-Operator" header
    bool page_header = false;    // an "X-Tovek-Page" header: sent by the demo page's own script
    std::string body;
  };
  boost::asio::awaitable<Reply> route(const Request& request);

 private:
  // The routes' handlers (web.cpp), which serve from the registry, the gateway and the page channel.
  friend struct Handlers;

  boost::asio::awaitable<void> accept_loop();
  boost::asio::awaitable<void> serve(boost::asio::ip::tcp::socket socket);
  std::string pick_device(const boost::json::object& body) const;
  bool from_operator(const Request& request) const;

  boost::asio::io_context& io_;
  Registry& registry_;
  Gateway& gateway_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::uint16_t port_;
  std::string gateway_url_;
  std::string operator_token_;
  // A small control channel so that tests and the operator can drive the demo page.
  std::deque<std::string> page_actions_;
  boost::json::array page_reports_;
};

}  // namespace tovek::devserver
