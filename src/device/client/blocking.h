// Running blocking work (key store, files) on the pool for blocking work from a coroutine.
#pragma once

#include <exception>
#include <expected>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tovek::device::client {

// The job failed instead of returning: it threw.
inline constexpr const char* kWorkerFailed = "worker_failed";

namespace detail {
template <typename Job>
boost::asio::awaitable<std::optional<std::invoke_result_t<Job&>>> call_on_pool(Job* job) {
  co_return (*job)();
}
}  // namespace detail

// Runs `job` on `pool` and resumes the caller on its own executor. A job that throws gives
// "worker_failed". `job` returns T (not void).
//
// GCC 12 destroys a capturing lambda twice when it is a temporary inside a co_await expression, and
// miscompiles capturing lambda coroutines: name the job first and pass it with std::move.
template <typename Job>
auto run_blocking(boost::asio::any_io_executor pool, Job job)
    -> boost::asio::awaitable<std::expected<std::invoke_result_t<Job&>, std::string>> {
  using T = std::invoke_result_t<Job&>;
  try {
    // Wrapped in an optional: the spawned coroutine's result must be default-constructible.
    std::optional<T> value =
        co_await boost::asio::co_spawn(pool, detail::call_on_pool(&job), boost::asio::use_awaitable);
    co_return std::expected<T, std::string>(std::move(*value));
  } catch (...) {
    co_return std::unexpected(std::string(kWorkerFailed));
  }
}

}  // namespace tovek::device::client
