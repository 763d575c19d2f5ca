/*
 * Counts coroutines that are still running and lets a thread block until none are left. spawn
 * raises the count, and the completion logs a failure, lowers the count and signals at zero.
 * Completions share State, so they may run after the TaskGroup is gone.
 */
#include "vellumtide/runtime/task_group.hpp"

#include <boost/asio/co_spawn.hpp>
#include <spdlog/spdlog.h>

#include <condition_variable>
#include <exception>
#include <mutex>

namespace vellumtide::platform::runtime {

struct TaskGroup::State {
    mutable std::mutex mutex;
    mutable std::condition_variable idle;
    std::size_t running = 0;
};

TaskGroup::TaskGroup() : m_state(std::make_shared<State>()) {}

void TaskGroup::spawn(const boost::asio::any_io_executor& executor, boost::asio::awaitable<void> task,
                      std::string name) {
    {
        std::lock_guard lock(m_state->mutex);
        // Counted before co_spawn, since the task may finish on another thread at once; a
        // decrement from 0 would wrap the unsigned count.
        ++m_state->running;
    }
    // The completion runs after the task's frame is destroyed, so an ended task holds nothing any more.
    boost::asio::co_spawn(executor, std::move(task),
                          [state = m_state, name = std::move(name)](std::exception_ptr failure) {
                              if (failure) {
                                  try {
                                      std::rethrow_exception(failure);
                                  } catch (const std::exception& e) {
                                      spdlog::error("task failed task={} error=\"{}\"", name, e.what());
                                  } catch (...) {
                                      spdlog::error("task failed task={}", name);
                                  }
                              }
                              std::lock_guard lock(state->mutex);
                              if (--state->running == 0) {
                                  state->idle.notify_all();
                              }
                          });
}

std::size_t TaskGroup::running() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->running;
}

bool TaskGroup::wait_idle(std::chrono::milliseconds limit) const {
    std::unique_lock lock(m_state->mutex);
    // Returns true at once for a group with nothing running, and false if the limit passes first.
    // This blocks the calling thread, so a thread the tasks need in order to run would only use up
    // the limit.
    return m_state->idle.wait_for(lock, limit, [&] { return m_state->running == 0; });
}

}  // namespace vellumtide::platform::runtime
