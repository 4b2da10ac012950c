#include "device/client/runtime.h"

#include "device/client/link.h"

namespace tovek::device::client {

DeviceRuntime::DeviceRuntime(unsigned async_threads, unsigned blocking_threads)
    : pool_(blocking_threads == 0 ? 1 : blocking_threads) {
  work_.emplace(io_.get_executor());
  link_work_.emplace(link_io_.get_executor());
  threads_.emplace_back([this] { link_io_.run(); });
  for (unsigned i = 0; i < (async_threads == 0 ? 1 : async_threads); ++i) {
    threads_.emplace_back([this] { io_.run(); });
  }
}

DeviceRuntime::~DeviceRuntime() {
  work_.reset();
  link_work_.reset();
  link_io_.stop();
  io_.stop();
  for (auto& thread : threads_) thread.join();
  pool_.stop();
  pool_.join();
  // What was left pending is destroyed while both contexts stand: the link's handlers first (dropping
  // a request's cancel signal reaches the runtime's channels), then the runtime's (a request task holds
  // the link's response queue, whose listener holds the link's strand).
  link_io_.shutdown();
  io_.shutdown();
}

std::shared_ptr<const LinkEnv> DeviceRuntime::link_env() {
  if (!env_) {
    LinkEnv env;
    env.runtime = executor();
    env.link = link_executor();
    env.blocking = blocking();
    env_ = std::make_shared<const LinkEnv>(complete_env(std::move(env)));
  }
  return env_;
}

LinkStarter make_link_starter(std::shared_ptr<const LinkEnv> env) {
  LinkStarter starter;
  starter.make_slot = [env] { return std::make_shared<LinkSlot>(env); };
  starter.start_paired = [env](const std::shared_ptr<DeviceState>& state, LinkSlot& slot) {
    replace_link(slot, start_link(env, state, std::nullopt, std::nullopt));
  };
  return starter;
}

}  // namespace tovek::device::client
