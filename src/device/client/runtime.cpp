#include "device/client/runtime.h"

#include "device/client/link.h"

namespace tovek::device::client {

DeviceRuntime::DeviceRuntime(unsigned async_threads, unsigned blocking_threads)
    : pool_(blocking_threads == 0 ? 1 : blocking_threads) {
  work_.emplace(io_.get_executor());
  for (unsigned i = 0; i < (async_threads == 0 ? 1 : async_threads); ++i) {
    threads_.emplace_back([this] { io_.run(); });
  }
}

DeviceRuntime::~DeviceRuntime() {
  work_.reset();
  io_.stop();
  for (auto& thread : threads_) thread.join();
  pool_.stop();
  pool_.join();
}

std::shared_ptr<const LinkEnv> DeviceRuntime::link_env() {
  if (!env_) {
    LinkEnv env;
    env.runtime = executor();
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
