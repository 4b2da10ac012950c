#include "device/protocol/outbound_queue.h"

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

namespace tovek::device::protocol {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// The queue's consumer runs on `io`, driven by a thread of its own, as the exchange would.
class OutboundQueueTest : public ::testing::Test {
 protected:
  OutboundQueueTest() : guard(io.get_executor()), runner([this] { io.run(); }) {}
  ~OutboundQueueTest() override {
    guard.reset();
    runner.join();
  }

  template <typename T>
  static T ready(std::future<T>& f) {
    EXPECT_EQ(f.wait_for(30s), std::future_status::ready);
    return f.get();
  }

  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> guard;
  OutboundQueue queue{io.get_executor()};
  std::thread runner;
};

TEST_F(OutboundQueueTest, PopWaitsForAPushFromAnotherThread) {
  auto popped = asio::co_spawn(io, queue.pop(), asio::use_future);
  EXPECT_EQ(popped.wait_for(0s), std::future_status::timeout);
  std::thread([sender = queue.sender()] { EXPECT_TRUE(sender.push("r1", "text")); }).join();
  const auto item = ready(popped);
  ASSERT_TRUE(item);
  EXPECT_EQ(item->id, "r1");
  EXPECT_EQ(item->text, "text");
}

TEST_F(OutboundQueueTest, StaleWakeUpDoesNotEndAWait) {
  const OutboundSender sender = queue.sender();
  sender.push("a", "1");
  EXPECT_EQ(queue.try_pop()->id, "a");  // leaves a wake-up without an item behind
  auto popped = asio::co_spawn(io, queue.pop(), asio::use_future);
  EXPECT_EQ(popped.wait_for(20ms), std::future_status::timeout);
  sender.push("b", "2");
  const auto item = ready(popped);
  ASSERT_TRUE(item);
  EXPECT_EQ(item->id, "b");
}

TEST_F(OutboundQueueTest, LosingARaceLosesNoItem) {
  using namespace asio::experimental::awaitable_operators;
  auto raced = asio::co_spawn(
      io,
      [this]() -> asio::awaitable<std::size_t> {
        asio::steady_timer timer(io, 1ms);
        auto first = co_await (queue.pop() || timer.async_wait(asio::use_awaitable));
        co_return first.index();
      },
      asio::use_future);
  EXPECT_EQ(ready(raced), 1u);  // the timer won
  queue.sender().push("kept", "x");
  auto popped = asio::co_spawn(io, queue.pop(), asio::use_future);
  const auto item = ready(popped);
  ASSERT_TRUE(item);
  EXPECT_EQ(item->id, "kept");
}

TEST_F(OutboundQueueTest, CloseWakesTheWaiterAndDropsEverything) {
  const OutboundSender sender = queue.sender();
  auto popped = asio::co_spawn(io, queue.pop(), asio::use_future);
  queue.close();
  EXPECT_FALSE(ready(popped));
  EXPECT_FALSE(sender.push("late", "x"));
  EXPECT_TRUE(sender.closed());
  EXPECT_EQ(queue.size(), 0u);
  auto after = asio::co_spawn(io, queue.pop(), asio::use_future);
  EXPECT_FALSE(ready(after));
}

TEST_F(OutboundQueueTest, QueuedItemsAreDiscardedOnClose) {
  queue.sender().push("a", "1");
  queue.close();
  EXPECT_FALSE(queue.try_pop());
}

// A told consumer (the exchange) drains on every telling; producers racing it lose nothing and it is told
// only when a push finds the queue empty.
TEST(OutboundQueueListener, ToldConsumerGetsEveryItemInOrder) {
  asio::io_context io;
  auto work = asio::make_work_guard(io);
  auto strand = asio::make_strand(io);
  OutboundQueue queue(io.get_executor());
  std::vector<int> seen;
  std::atomic<int> told{0};
  queue.set_listener([&] {
    ++told;
    asio::post(strand, [&] {
      while (auto item = queue.try_pop()) seen.push_back(std::stoi(item->text));
    });
  });
  constexpr int kItems = 2000;
  std::thread producer([sender = queue.sender()] {
    for (int i = 0; i < kItems; ++i) sender.push("r", std::to_string(i));
  });
  // The consumer runs while the producer pushes.
  const auto give_up = std::chrono::steady_clock::now() + 30s;
  while (seen.size() < static_cast<std::size_t>(kItems) && std::chrono::steady_clock::now() < give_up) {
    io.run_one_for(1s);
  }
  producer.join();
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(kItems));
  for (int i = 0; i < kItems; ++i) ASSERT_EQ(seen[static_cast<std::size_t>(i)], i);
  EXPECT_LE(told.load(), kItems);
  EXPECT_GE(told.load(), 1);
}

TEST(OutboundSender, OutlivesItsQueue) {
  asio::io_context io;
  OutboundSender sender;
  EXPECT_FALSE(sender.push("none", "x"));  // a sender without a queue drops everything
  {
    OutboundQueue queue(io.get_executor());
    sender = queue.sender();
    EXPECT_TRUE(sender.push("a", "1"));
  }
  EXPECT_FALSE(sender.push("b", "2"));
  EXPECT_TRUE(sender.closed());
}

TEST_F(OutboundQueueTest, ManyProducersKeepTheirOwnOrder) {
  constexpr int kProducers = 4;
  constexpr int kEach = 200;
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([p, sender = queue.sender()] {
      for (int i = 0; i < kEach; ++i) sender.push(std::to_string(p), std::to_string(i));
    });
  }
  auto drained = asio::co_spawn(
      io,
      [this]() -> asio::awaitable<std::map<std::string, std::vector<int>>> {
        std::map<std::string, std::vector<int>> seen;
        for (int n = 0; n < kProducers * kEach; ++n) {
          auto item = co_await queue.pop();
          if (!item) break;
          seen[item->id].push_back(std::stoi(item->text));
        }
        co_return seen;
      },
      asio::use_future);
  for (auto& t : producers) t.join();
  const auto seen = ready(drained);
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(kProducers));
  for (const auto& [producer, numbers] : seen) {
    ASSERT_EQ(numbers.size(), static_cast<std::size_t>(kEach)) << producer;
    for (int i = 0; i < kEach; ++i) EXPECT_EQ(numbers[i], i);
  }
}

}  // namespace
}  // namespace tovek::device::protocol
