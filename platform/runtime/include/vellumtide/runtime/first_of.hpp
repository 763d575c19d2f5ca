#pragma once
// Racing tasks: the first of several awaitables to finish wins; the others are cancelled through Asio's
// per-operation cancellation and awaited until their cleanup has run, so nothing of theirs outlives the
// call. Optionally bounded by a time limit and by a cancellation token.

#include <cstddef>
#include <exception>
#include <expected>
#include <optional>
#include <utility>
#include <vector>

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "vellumtide/runtime/cancellation.hpp"
#include "vellumtide/runtime/clock.hpp"
#include "vellumtide/runtime/detail/race.hpp"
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

/// Runs `tasks` concurrently and returns the first to finish, after the others have been cancelled and have
/// ended. `TimedOut` or `Cancelled` when the time limit or the token comes first (every task is then
/// cancelled too); `Cancelled` as well when the awaiting task is itself cancelled (Asio cancellation).
/// The tasks run one at a time on a strand: the awaiting task's own when it runs on one, else a new strand
/// on its executor; the awaiting task resumes on its own executor. A task still unstarted when the race is
/// decided never starts. An exception thrown by the winning task is rethrown; those of the cancelled ones
/// are dropped. Tasks should wait only on cancellable operations (every wait of this runtime is), or the
/// call waits for them to finish on their own.
template <typename T>
boost::asio::awaitable<std::expected<FirstOf<T>, RuntimeError>> first_of(std::vector<boost::asio::awaitable<T>> tasks,
                                                                        FirstOfOptions options = {}) {
    namespace asio = boost::asio;
    using Ending = detail::RaceCore::Ending;
    if (tasks.empty() && !options.time_limit && !options.token) {
        co_return std::unexpected(RuntimeError::cancelled());
    }
    const std::size_t count = tasks.size();
    const auto executor = co_await asio::this_coro::executor;
    detail::LaunchRace<T> launch{
        .strand = detail::race_strand(executor),
        .tasks = std::move(tasks),
        .offset = options.random_start && count > 1 ? detail::random_index(count) : 0,
        .clock = options.clock != nullptr ? options.clock : &steady_clock(),
        .time_limit = options.time_limit,
        .token = std::move(options.token),
    };
    detail::RaceEnd<T> end = co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(detail::RaceEnd<T>)>(
        std::move(launch), asio::use_awaitable);
    switch (end.ending) {
    case Ending::Won:
        co_return FirstOf<T>{end.winner, std::move(*end.value)};
    case Ending::Threw:
        std::rethrow_exception(end.error);
    case Ending::TimedOut:
        co_return std::unexpected(RuntimeError::timed_out());
    case Ending::Open:
    case Ending::Cancelled:
        break;
    }
    co_return std::unexpected(RuntimeError::cancelled());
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
