#pragma once
// Test helpers: run a coroutine on an io_context with a time limit.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>

namespace vellumtide::mdns::test {

/// Runs `io` until the awaitable completes or `limit` passes; none on time-out.
template <class T>
std::optional<T> run_for(boost::asio::io_context& io, boost::asio::awaitable<T> task,
                         std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    auto future = boost::asio::co_spawn(io, std::move(task), boost::asio::use_future);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        io.restart();
        io.run_one_for(std::chrono::milliseconds(10));
    }
    return future.get();
}

/// Runs whatever is ready now, without waiting for timers.
inline void settle(boost::asio::io_context& io) {
    io.restart();
    io.poll();
}

}  // namespace vellumtide::mdns::test
