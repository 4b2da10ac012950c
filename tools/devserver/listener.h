// Listening sockets on loopback, with a failure that says which port and what to do about it.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace tovek::devserver {

// A listener on 127.0.0.1:port (0: any free port). `role` ("web" or "gateway") and `option` (the flag that
// chooses the port) go into the message when the port cannot be had.
std::expected<boost::asio::ip::tcp::acceptor, std::string> listen_on(boost::asio::io_context& io, std::uint16_t port,
                                                                     std::string_view role, std::string_view option);

}  // namespace tovek::devserver
