#pragma once
// The core runtime: one io_context run by N named worker threads (two in the program) for every task of
// the node, the sessions and the desktop, and a blocking pool of named threads for file hashing and other
// work that would stall a worker.

#include <cassert>
#include <cstddef>
#include <expected>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include "vellumtide/runtime/runtime_error.hpp"

namespace vellumtide::platform::runtime {

/// The name of every thread of the program's core runtime.
inline constexpr std::string_view core_thread_name = "vellumtide-core";

struct RuntimeOptions {
    std::size_t worker_threads = 2;
    std::size_t blocking_threads = 4;
    /// Name of every worker and blocking-pool thread (cut for the system, see thread_name.hpp).
    std::string thread_name = std::string(core_thread_name);
};

class Runtime {
public:
    /// Starts the threads; `ThreadStart` when the system refuses one (those already started are stopped).
    [[nodiscard]] static std::expected<std::unique_ptr<Runtime>, RuntimeError> start(RuntimeOptions options = {});
    /// Stops (see `stop`).
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;
    Runtime(Runtime&&) = delete;
    Runtime& operator=(Runtime&&) = delete;

    /// The workers' executor: spawn tasks, create timers and sockets on it.
    [[nodiscard]] boost::asio::any_io_executor executor() const;
    /// The blocking pool's executor.
    [[nodiscard]] boost::asio::any_io_executor blocking_executor() const;

    /// Runs `task` detached on the workers; an exception escaping it is logged, never rethrown.
    void spawn(boost::asio::awaitable<void> task);

    /// Runs `work` on the blocking pool and resumes the awaiting task with its result (or its exception).
    /// The awaiting task may run on any executor. `work` always runs to its end, even when the wait is
    /// abandoned.
    template <typename F>
    [[nodiscard]] boost::asio::awaitable<std::invoke_result_t<F>> run_blocking(F work) {
        using Result = std::invoke_result_t<F>;
        // The awaiting task's cancellation is not passed on: the work cannot be cancelled, and Asio passes it on
        // by posting to the pool a call on state that the work's end frees, so a cancellation just as the work
        // ends would touch freed memory.
        return boost::asio::co_spawn(
            blocking_executor(),
            [work = std::move(work)]() mutable -> boost::asio::awaitable<Result> { co_return work(); },
            boost::asio::bind_cancellation_slot(boost::asio::cancellation_slot(), boost::asio::use_awaitable));
    }

    /// Runs `task` on the workers and blocks the calling thread until it ends. Not from a runtime thread.
    template <typename T>
    T block_on(boost::asio::awaitable<T> task) {
        assert(!in_runtime_thread() && "block_on from a runtime thread would wait for itself");
        return boost::asio::co_spawn(executor(), std::move(task), boost::asio::use_future).get();
    }

    /// True on one of this runtime's threads (workers or blocking pool).
    [[nodiscard]] bool in_runtime_thread() const;
    /// True on one of the blocking pool's threads.
    [[nodiscard]] bool in_blocking_pool() const;
    /// The full thread name given at start.
    [[nodiscard]] const std::string& thread_name() const noexcept;
    [[nodiscard]] std::size_t worker_threads() const noexcept;

    /// Stops both thread groups and joins them; tasks that have not finished are destroyed with their
    /// destructors run, the blocking pool's before the workers'. Idempotent; not from a runtime thread.
    void stop();

private:
    struct Impl;
    explicit Runtime(std::unique_ptr<Impl> impl);

    std::unique_ptr<Impl> m_impl;
};

}  // namespace vellumtide::platform::runtime
