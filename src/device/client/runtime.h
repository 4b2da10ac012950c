// The device agent's asynchronous runtime (a few threads running one io_context), the link's own thread
// and the pool for blocking work, owned together for the life of the process.
#pragma once

#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include "device/agent.h"
#include "device/client/link_env.h"
#include "device/protocol/in_flight_registry.h"

namespace tovek::device::client {

class DeviceRuntime {
 public:
  static constexpr unsigned kBlockingThreads = static_cast<unsigned>(protocol::InFlightRegistry::kCapacity) + 2;

  // The pool has a thread for each request a connection may have in flight (file reads and writes wait
  // on the disk, a write on its flushes) and two more for the key, identity and forgetting work, so that
  // neither waits behind the other.
  DeviceRuntime(unsigned async_threads = 2, unsigned blocking_threads = kBlockingThreads);
  ~DeviceRuntime();  // stops the runtime and the link's thread and joins them
  DeviceRuntime(const DeviceRuntime&) = delete;
  DeviceRuntime& operator=(const DeviceRuntime&) = delete;

  boost::asio::any_io_executor executor() { return io_.get_executor(); }
  // The link's thread: the gateway connection's reads, writes, checks and dispatch run there, so that
  // they never queue behind the commands' handlers on the runtime's threads. Nothing blocks on it.
  boost::asio::any_io_executor link_executor() { return link_io_.get_executor(); }
  boost::asio::any_io_executor blocking() { return pool_.get_executor(); }

  // The link environment for this runtime with the standard clock, delays and protocol.
  std::shared_ptr<const LinkEnv> link_env();

 private:
  // An io_context whose pending handlers can be destroyed ahead of the context itself.
  class Context : public boost::asio::io_context {
   public:
    using boost::asio::io_context::io_context;
    using boost::asio::io_context::shutdown;
  };
  using WorkGuard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;

  Context io_;
  Context link_io_{1};  // run by one thread
  boost::asio::thread_pool pool_;
  std::optional<WorkGuard> work_;
  std::optional<WorkGuard> link_work_;
  std::vector<std::thread> threads_;
  std::shared_ptr<const LinkEnv> env_;
};

// The link side of the agent's start: an empty slot carrying `env`, and the start of a paired
// computer's link (no pairing token, no first-outcome reporter) stored in that slot.
LinkStarter make_link_starter(std::shared_ptr<const LinkEnv> env);

}  // namespace tovek::device::client
