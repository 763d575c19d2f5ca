/*
 * Runs two sets of threads, each driving its own io_context: the workers for coroutines and a pool
 * for blocking work. start builds the Impl and its threads, spawn puts coroutines on the workers,
 * and the two executors let callers post to either side. Work guards keep idle threads inside run
 * until stop drops them. Stopping joins the threads, so it has to come from a thread the runtime
 * doesn't own.
 */
#include "vellumtide/runtime/runtime.hpp"

#include <cassert>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <spdlog/spdlog.h>

#include "vellumtide/runtime/thread_name.hpp"

namespace vellumtide::platform::runtime {

namespace asio = boost::asio;

namespace {

using WorkGuard = asio::executor_work_guard<asio::io_context::executor_type>;

// A handler that throws must not take a worker down with it: log and keep running.
void run_loop(asio::io_context& context, const std::string& name) {
    set_current_thread_name(name);
    while (true) {
        try {
            // An exception leaves run without stopping the context, so the loop can call it again
            // with no restart. A normal return means the context was stopped or ran out of work,
            // and the thread ends.
            context.run();
            return;
        } catch (const std::exception& error) {
            spdlog::error("runtime handler failed: {}", error.what());
        } catch (...) {
            spdlog::error("runtime handler failed: unknown exception");
        }
    }
}

}  // namespace

struct Runtime::Impl {
    explicit Impl(RuntimeOptions given)
        : options(std::move(given)), workers(static_cast<int>(options.worker_threads)) {}

    // Joins before the members go: destroying a std::thread that is still joinable ends the
    // process.
    ~Impl() { stop(); }

    // The mutex stays held through the joins, so a second caller waits for the first to finish and
    // then returns at the flag. The workers end first, while the pool still runs.
    void stop() {
        std::lock_guard lock(stop_mutex);
        if (stopped) {
            return;
        }
        stopped = true;
        worker_guard.reset();
        // Handlers still queued are not run after this; they stay in the context and are destroyed
        // with it.
        workers.stop();
        for (auto& thread : worker_threads) {
            thread.join();
        }
        pool_guard.reset();
        pool.stop();
        for (auto& thread : pool_threads) {
            thread.join();
        }
    }

    RuntimeOptions options;
    // Declared before the pool so the pool is destroyed first: its pending work may hold handlers that
    // resume worker tasks, and those must be destroyed while the workers' context still exists.
    asio::io_context workers;
    asio::io_context pool;
    std::optional<WorkGuard> worker_guard{workers.get_executor()};
    std::optional<WorkGuard> pool_guard{pool.get_executor()};
    std::vector<std::thread> worker_threads;
    std::vector<std::thread> pool_threads;
    std::mutex stop_mutex;
    bool stopped = false;
};

std::expected<std::unique_ptr<Runtime>, RuntimeError> Runtime::start(RuntimeOptions options) {
    if (options.worker_threads == 0) {
        options.worker_threads = 1;
    }
    if (options.blocking_threads == 0) {
        options.blocking_threads = 1;
    }
    // The threads keep references to the contexts and the name inside Impl. It lives on the heap,
    // so those stay valid when the pointer moves into the Runtime.
    auto impl = std::make_unique<Impl>(std::move(options));
    try {
        for (std::size_t i = 0; i < impl->options.worker_threads; ++i) {
            impl->worker_threads.emplace_back(run_loop, std::ref(impl->workers), std::cref(impl->options.thread_name));
        }
        for (std::size_t i = 0; i < impl->options.blocking_threads; ++i) {
            impl->pool_threads.emplace_back(run_loop, std::ref(impl->pool), std::cref(impl->options.thread_name));
        }
    } catch (const std::system_error& error) {
        // A failed emplace_back adds no element, so this joins just the threads that did start.
        impl->stop();
        return std::unexpected(RuntimeError::thread_start(error.what()));
    }
    return std::unique_ptr<Runtime>(new Runtime(std::move(impl)));
}

Runtime::Runtime(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

Runtime::~Runtime() = default;

asio::any_io_executor Runtime::executor() const { return m_impl->workers.get_executor(); }

asio::any_io_executor Runtime::blocking_executor() const { return m_impl->pool.get_executor(); }

void Runtime::spawn(asio::awaitable<void> task) {
    // co_spawn hands over whatever escaped the task, or null after a normal end. Logging it here
    // keeps one failed task from disturbing the others.
    asio::co_spawn(m_impl->workers, std::move(task), [](std::exception_ptr failure) {
        if (!failure) {
            return;
        }
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& error) {
            spdlog::error("runtime task failed: {}", error.what());
        } catch (...) {
            spdlog::error("runtime task failed: unknown exception");
        }
    });
}

bool Runtime::in_runtime_thread() const {
    return m_impl->workers.get_executor().running_in_this_thread() ||
           m_impl->pool.get_executor().running_in_this_thread();
}

bool Runtime::in_blocking_pool() const { return m_impl->pool.get_executor().running_in_this_thread(); }

const std::string& Runtime::thread_name() const noexcept { return m_impl->options.thread_name; }

std::size_t Runtime::worker_threads() const noexcept { return m_impl->options.worker_threads; }

void Runtime::stop() {
    assert(!in_runtime_thread() && "a runtime thread cannot join itself");
    m_impl->stop();
}

}  // namespace vellumtide::platform::runtime
