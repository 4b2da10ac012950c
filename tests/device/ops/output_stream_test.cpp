// Collection of an output stream whose pipe stays open: bounded, keeping what arrived.
#include <chrono>
#include <memory>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "device/ops/linux/output_stream.h"

namespace tovek::device::ops::exec_detail {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

TEST(CollectOutput, PipeHeldOpenGivesCapturedBytesAfterTheBound) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
  asio::io_context io;
  auto stream = std::make_shared<OutputStream>(io.get_executor(), fds[0]);
  asio::co_spawn(io, read_output(stream), asio::detached);
  ASSERT_EQ(::write(fds[1], "partial", 7), 7);  // the write end stays open, as a stray process would keep it
  const auto start = std::chrono::steady_clock::now();
  auto collected = asio::co_spawn(io, collect_output(*stream, 200ms), asio::use_future);
  io.run();
  CollectedOutput out = collected.get();
  EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
  EXPECT_EQ(out.text, "partial");
  EXPECT_EQ(out.total, 7u);
  EXPECT_TRUE(stream->finished.is_set());
  ::close(fds[1]);
}

TEST(CollectOutput, EndedStreamIsCollectedAtOnce) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
  asio::io_context io;
  auto stream = std::make_shared<OutputStream>(io.get_executor(), fds[0]);
  asio::co_spawn(io, read_output(stream), asio::detached);
  ASSERT_EQ(::write(fds[1], "all", 3), 3);
  ::close(fds[1]);
  auto collected = asio::co_spawn(io, collect_output(*stream, 60s), asio::use_future);
  io.run();  // would take a minute if the bound were waited out
  EXPECT_EQ(collected.get().text, "all");
}

}  // namespace
}  // namespace tovek::device::ops::exec_detail
