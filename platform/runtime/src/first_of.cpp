#include "vellumtide/runtime/first_of.hpp"

#include <cassert>
#include <random>

#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

namespace vellumtide::platform::runtime::detail {

namespace asio = boost::asio;

asio::any_io_executor race_strand(const asio::any_io_executor& executor) {
    // A caller already on a strand (a session) keeps its entries there: they are serialised with the
    // caller's other tasks anyway, and nested races then share the one strand.
    if (executor.target<asio::strand<asio::any_io_executor>>() != nullptr ||
        executor.target<asio::strand<asio::io_context::executor_type>>() != nullptr) {
        return executor;
    }
    return asio::make_strand(executor);
}

RaceCore::RaceCore(asio::any_io_executor strand, std::size_t tasks, bool timed, bool tokened)
    : m_strand(std::move(strand)),
      m_tasks(tasks),
      m_timed(timed),
      m_entry_count(tasks + (timed ? 1 : 0) + (tokened ? 1 : 0)),
      m_unsettled(m_entry_count),
      m_entries(std::make_unique<Entry[]>(m_entry_count)) {}

RaceCore::~RaceCore() = default;

asio::cancellation_slot RaceCore::slot(std::size_t entry) noexcept { return m_entries[entry].signal.slot(); }

bool RaceCore::enter(std::size_t entry) noexcept {
    if (!open()) {
        return false;
    }
    m_entries[entry].phase = Phase::Working;
    return true;
}

void RaceCore::returned(std::size_t entry) {
    m_entries[entry].phase = Phase::Done;
    if (!open()) {
        return;
    }
    if (entry < m_tasks) {
        end(Ending::Won, entry);
    } else if (m_timed && entry == time_limit_entry()) {
        end(Ending::TimedOut, entry);
    } else {
        end(Ending::Cancelled, entry);
    }
}

void RaceCore::threw(std::size_t entry, std::exception_ptr error) {
    m_entries[entry].phase = Phase::Done;
    if (!open()) {
        return;
    }
    m_error = std::move(error);
    end(Ending::Threw, entry);
}

void RaceCore::settled() {
    assert(m_unsettled > 0);
    if (--m_unsettled > 0) {
        return;
    }
    // Every entry gone without a result (not reachable through first_of, which never starts an empty race).
    if (open()) {
        m_ending = Ending::Cancelled;
    }
    complete(m_ending, m_winner, std::move(m_error));
}

void RaceCore::cancel() {
    if (open()) {
        end(Ending::Cancelled, m_entry_count);
    }
}

void RaceCore::end(Ending ending, std::size_t winner) {
    m_ending = ending;
    m_winner = winner;
    // Only entries suspended inside their work. One not started yet will not start (signalled before its
    // start, Asio's spawn machinery would throw on a worker); one whose work is over has nothing to cancel.
    for (std::size_t entry = 0; entry < m_entry_count; ++entry) {
        if (m_entries[entry].phase == Phase::Working) {
            m_entries[entry].signal.emit(asio::cancellation_type::terminal);
        }
    }
}

std::size_t random_index(std::size_t size) {
    thread_local std::minstd_rand generator{std::random_device{}()};
    return std::uniform_int_distribution<std::size_t>(0, size - 1)(generator);
}

}  // namespace vellumtide::platform::runtime::detail
