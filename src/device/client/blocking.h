// Running blocking work (key store, files) on the pool for blocking work from a coroutine.
#pragma once

#include <exception>
#include <expected>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tovek::device::client {

// Why blocking work gave no result.
enum class BlockingError {
  worker_failed,  // the job threw instead of returning
};

// The code that pages and logs see: the enumerator's name.
constexpr std::string_view to_text(BlockingError error) {
  switch (error) {
    case BlockingError::worker_failed: return "worker_failed";
  }
  return "worker_failed";
}

namespace detail {
template <typename Job>
boost::asio::awaitable<std::optional<std::invoke_result_t<Job&>>> call_on_pool(Job* job) {
  co_return (*job)();
}
}  // namespace detail

// Runs `job` on `pool` and resumes the caller on its own executor. A job that throws gives
// worker_failed. `job` returns T (not void).
//
// GCC 12 destroys a capturing lambda twice when it is a temporary inside a co_await expression, and
// miscompiles capturing lambda coroutines: name the job first and pass it with std::move.
template <typename Job>
auto run_blocking(boost::asio::any_io_executor pool, Job job)
    -> boost::asio::awaitable<std::expected<std::invoke_result_t<Job&>, BlockingError>> {
  using T = std::invoke_result_t<Job&>;
  try {
    // Wrapped in an optional: the spawned coroutine's result must be default-constructible.
    std::optional<T> value =
        co_await boost::asio::co_spawn(pool, detail::call_on_pool(&job), boost::asio::use_awaitable);
    co_return std::expected<T, BlockingError>(std::move(*value));
  } catch (...) {
    co_return std::unexpected(BlockingError::worker_failed);
  }
}

}  // namespace tovek::device::client
