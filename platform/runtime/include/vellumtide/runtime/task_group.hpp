#pragma once
// Tasks spawned on behalf of one owner, counted so the owner can wait, before it lets go of what they use
// (its clock, its store), until every one of them has ended.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

namespace vellumtide::platform::runtime {

class TaskGroup {
public:
    TaskGroup();

    /// Spawns `task` on `executor`. An exception that escapes it is logged under `name`.
    void spawn(const boost::asio::any_io_executor& executor, boost::asio::awaitable<void> task, std::string name);
    /// Tasks spawned and not yet ended (their frames are gone once they are not counted).
    [[nodiscard]] std::size_t running() const;
    /// Blocks until no task runs or `limit` passes; true when none runs. Not from a task of the group.
    [[nodiscard]] bool wait_idle(std::chrono::milliseconds limit) const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

}  // namespace vellumtide::platform::runtime
