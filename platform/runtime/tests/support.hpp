#pragma once
// Test helpers: run coroutines to their end on a single-threaded io_context driven by the test thread, or
// on a multi-threaded runtime, always with a time limit so a hang fails instead of blocking the suite.

#include <chrono>
#include <future>
#include <optional>
#include <stdexcept>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "vellumtide/runtime/first_of.hpp"
#include "vellumtide/runtime/runtime.hpp"
#include "vellumtide/runtime/virtual_clock.hpp"

namespace vellumtide::platform::runtime::test {

namespace asio = boost::asio;

inline constexpr auto time_limit = std::chrono::seconds(20);

/// Waits for `future` for as long as `progress` keeps moving: a loaded machine slows a long run down, but only a
/// run that stops advancing for a whole time limit has hung. Returns the future's status when it stopped waiting.
template <typename Future, typename Counter>
std::future_status wait_while_advancing(Future& future, const Counter& progress) {
    auto seen = progress.load();
    for (;;) {
        if (future.wait_for(time_limit) == std::future_status::ready) return std::future_status::ready;
        const auto now = progress.load();
        if (now == seen) return std::future_status::timeout;
        seen = now;
    }
}

/// Runs `task` on `context` from the calling thread until it ends; throws when it has not ended in time.
template <typename T>
T run_to_end(asio::io_context& context, asio::awaitable<T> task) {
    auto future = asio::co_spawn(context, std::move(task), asio::use_future);
    context.restart();
    context.run_for(time_limit);
    if (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        throw std::runtime_error("task did not finish in time");
    }
    return future.get();
}

/// Starts `task` on `context` without running it; it runs when the test polls the context.
template <typename T>
std::future<T> start(asio::io_context& context, asio::awaitable<T> task) {
    return asio::co_spawn(context, std::move(task), asio::use_future);
}

template <typename T>
bool is_ready(const std::future<T>& future) {
    return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

/// Runs `task` on the runtime's workers with a time limit; nullopt when the limit passed first.
template <typename T>
std::optional<T> block_on_limited(Runtime& runtime, asio::awaitable<T> task) {
    auto result = runtime.block_on(with_timeout(steady_clock(), time_limit, std::move(task)));
    if (!result) {
        return std::nullopt;
    }
    return std::move(*result);
}

}  // namespace vellumtide::platform::runtime::test
