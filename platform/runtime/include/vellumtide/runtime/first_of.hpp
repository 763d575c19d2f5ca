#pragma once
// Racing tasks: the first of several awaitables to finish wins; the others are cancelled through Asio's
// per-operation cancellation and awaited until their cleanup has run, so nothing of theirs outlives the
// call. Optionally bounded by a time limit and by a cancellation token.

#include <chrono>
#include <cstddef>
#include <exception>
#include <expected>
#include <optional>
#include <random>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "vellumtide/runtime/cancellation.hpp"
#include "vellumtide/runtime/clock.hpp"
#include "vellumtide/runtime/runtime_error.hpp"

namespace vellumtide::platform::runtime {

struct FirstOfOptions {
    /// Start the tasks from a random position, wrapping around, instead of from the first (so no task is
    /// always favoured when several are ready at once).
    bool random_start = false;
    /// `TimedOut` when no task finished within this time (measured on `clock`).
    std::optional<Clock::duration> time_limit;
    /// The clock of the time limit; the steady clock when null.
    Clock* clock = nullptr;
    /// `Cancelled` when this token fires first.
    std::optional<CancellationToken> token;
};

/// Which task won and what it gave.
template <typename T>
struct FirstOf {
    std::size_t index = 0;
    T value;
};

namespace detail {

template <typename T>
boost::asio::awaitable<std::optional<T>> engaged(boost::asio::awaitable<T> task) {
    // Kept out of the co_await expression: g++ 12 mishandles temporaries that span a suspension.
    T value = co_await std::move(task);
    co_return std::optional<T>(std::move(value));
}

template <typename T>
boost::asio::awaitable<std::optional<T>> sleep_then_empty(Clock& clock, Clock::duration limit) {
    (void)co_await clock.sleep_for(limit);
    co_return std::nullopt;
}

template <typename T>
boost::asio::awaitable<std::optional<T>> cancelled_then_empty(CancellationToken token) {
    co_await token.cancelled();
    co_return std::nullopt;
}

std::size_t random_index(std::size_t size);

}  // namespace detail

/// Runs `tasks` concurrently on the awaiting task's executor and returns the first to finish, after the
/// others have been cancelled and have ended. `TimedOut` or `Cancelled` when the time limit or the token
/// comes first (every task is then cancelled too). An exception thrown by the winning task is rethrown;
/// those of the cancelled ones are dropped. Tasks should wait only on cancellable operations (every wait
/// of this runtime is), or the call waits for them to finish on their own.
template <typename T>
boost::asio::awaitable<std::expected<FirstOf<T>, RuntimeError>> first_of(std::vector<boost::asio::awaitable<T>> tasks,
                                                                        FirstOfOptions options = {}) {
    namespace asio = boost::asio;
    auto executor = co_await asio::this_coro::executor;
    const std::size_t count = tasks.size();
    const std::size_t offset = options.random_start && count > 1 ? detail::random_index(count) : 0;

    using Operation = decltype(asio::co_spawn(executor, std::declval<asio::awaitable<std::optional<T>>>(),
                                              asio::deferred));
    std::vector<Operation> operations;
    std::vector<std::size_t> task_of_operation;
    operations.reserve(count + 2);
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t index = (offset + k) % count;
        operations.push_back(asio::co_spawn(executor, detail::engaged(std::move(tasks[index])), asio::deferred));
        task_of_operation.push_back(index);
    }
    std::optional<std::size_t> timer_operation;
    if (options.time_limit) {
        Clock& clock = options.clock != nullptr ? *options.clock : steady_clock();
        timer_operation = operations.size();
        operations.push_back(
            asio::co_spawn(executor, detail::sleep_then_empty<T>(clock, *options.time_limit), asio::deferred));
    }
    if (options.token) {
        operations.push_back(
            asio::co_spawn(executor, detail::cancelled_then_empty<T>(*options.token), asio::deferred));
    }
    if (operations.empty()) {
        co_return std::unexpected(RuntimeError::cancelled());
    }

    auto group = asio::experimental::make_parallel_group(std::move(operations));
    auto [order, exceptions, values] =
        co_await group.async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    const std::size_t winner = order.front();
    if (exceptions[winner]) {
        std::rethrow_exception(exceptions[winner]);
    }
    if (winner >= count) {
        if (timer_operation && winner == *timer_operation) {
            co_return std::unexpected(RuntimeError::timed_out());
        }
        co_return std::unexpected(RuntimeError::cancelled());
    }
    co_return FirstOf<T>{task_of_operation[winner], std::move(*values[winner])};
}

/// `task`, unless `limit` on `clock` passes first (`TimedOut`; the task is cancelled and has ended).
template <typename T>
boost::asio::awaitable<std::expected<T, RuntimeError>> with_timeout(Clock& clock, Clock::duration limit,
                                                                   boost::asio::awaitable<T> task) {
    std::vector<boost::asio::awaitable<T>> tasks;
    tasks.push_back(std::move(task));
    FirstOfOptions options;
    options.time_limit = limit;
    options.clock = &clock;
    auto result = co_await first_of(std::move(tasks), std::move(options));
    if (!result) {
        co_return std::unexpected(std::move(result.error()));
    }
    co_return std::move(result->value);
}

/// `task`, unless `token` fires first (`Cancelled`; the task is cancelled and has ended).
template <typename T>
boost::asio::awaitable<std::expected<T, RuntimeError>> with_cancellation(CancellationToken token,
                                                                        boost::asio::awaitable<T> task) {
    std::vector<boost::asio::awaitable<T>> tasks;
    tasks.push_back(std::move(task));
    FirstOfOptions options;
    options.token = std::move(token);
    auto result = co_await first_of(std::move(tasks), std::move(options));
    if (!result) {
        co_return std::unexpected(std::move(result.error()));
    }
    co_return std::move(result->value);
}

}  // namespace vellumtide::platform::runtime
