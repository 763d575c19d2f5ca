#pragma once
// Not API: one first_of race. Its entries (the tasks, the time limit, the token) each run as a spawned
// coroutine on one strand, and the race's record is touched only there. Asio's per-operation cancellation
// is not thread-safe, so this is what makes it sound on a multi-threaded runtime: a loser is signalled
// from the strand, where it cannot be running at that moment, and only while it is suspended inside its
// work. An entry that has not started when the race ends is never started; one that ended is not
// signalled again. A loser's result or exception, the "operation aborted" of its cancelled wait
// included, is dropped inside the race and never reaches a worker thread.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>

#include "vellumtide/runtime/cancellation.hpp"
#include "vellumtide/runtime/clock.hpp"

namespace vellumtide::platform::runtime::detail {

/// The strand a race's entries run on: the caller's own when it already is a strand, a new one on the
/// caller's executor otherwise.
[[nodiscard]] boost::asio::any_io_executor race_strand(const boost::asio::any_io_executor& executor);

/// The part of a race that does not depend on the tasks' type. Every member runs on the race's strand.
class RaceCore {
public:
    /// How the race ended; `Open` while it runs.
    enum class Ending : std::uint8_t { Open, Won, Threw, TimedOut, Cancelled };

    /// Entries [0, tasks) are the tasks, then the time limit when `timed`, then the token when `tokened`.
    RaceCore(boost::asio::any_io_executor strand, std::size_t tasks, bool timed, bool tokened);
    virtual ~RaceCore();
    RaceCore(const RaceCore&) = delete;
    RaceCore& operator=(const RaceCore&) = delete;
    RaceCore(RaceCore&&) = delete;
    RaceCore& operator=(RaceCore&&) = delete;

    [[nodiscard]] const boost::asio::any_io_executor& strand() const noexcept { return m_strand; }
    [[nodiscard]] std::size_t tasks() const noexcept { return m_tasks; }
    [[nodiscard]] std::size_t time_limit_entry() const noexcept { return m_tasks; }
    [[nodiscard]] std::size_t token_entry() const noexcept { return m_tasks + (m_timed ? 1 : 0); }
    [[nodiscard]] bool open() const noexcept { return m_ending == Ending::Open; }
    /// The slot an entry's spawned coroutine listens on; it lives as long as the race.
    [[nodiscard]] boost::asio::cancellation_slot slot(std::size_t entry) noexcept;

    /// The entry is about to start its work; false when the race has ended (the work is dropped unstarted).
    [[nodiscard]] bool enter(std::size_t entry) noexcept;
    /// The entry's work returned. When the race was open this ends it (a task wins, the time limit times
    /// out, the token cancels) and signals the entries still working.
    void returned(std::size_t entry);
    /// The entry's work threw: rethrown to the caller when this ends the race, dropped otherwise.
    void threw(std::size_t entry, std::exception_ptr error);
    /// The entry's coroutine has completed, or it was never spawned. After the last one the caller is
    /// completed.
    void settled();
    /// The caller's wait was cancelled: ends the race as cancelled.
    void cancel();

protected:
    /// Hands the outcome to the caller; called once, after every entry has settled.
    virtual void complete(Ending ending, std::size_t winner, std::exception_ptr error) = 0;

private:
    enum class Phase : std::uint8_t { Waiting, Working, Done };
    struct Entry {
        boost::asio::cancellation_signal signal;
        Phase phase = Phase::Waiting;
    };

    void end(Ending ending, std::size_t winner);

    boost::asio::any_io_executor m_strand;
    std::size_t m_tasks;
    bool m_timed;
    std::size_t m_entry_count;
    std::size_t m_unsettled;
    std::unique_ptr<Entry[]> m_entries;
    Ending m_ending = Ending::Open;
    std::size_t m_winner = 0;
    std::exception_ptr m_error;
};

/// What the caller's wait completes with.
template <typename T>
struct RaceEnd {
    RaceCore::Ending ending = RaceCore::Ending::Cancelled;
    std::size_t winner = 0;
    std::optional<T> value;
    std::exception_ptr error;
};

/// A race with a place for the winner's value.
template <typename T>
class RaceOf : public RaceCore {
public:
    using RaceCore::RaceCore;
    std::optional<T> value;
};

/// A race holding the caller's completion handler.
template <typename T, typename Handler>
class Race final : public RaceOf<T> {
public:
    Race(boost::asio::any_io_executor strand, std::size_t tasks, bool timed, bool tokened, Handler handler)
        : RaceOf<T>(std::move(strand), tasks, timed, tokened), m_handler(std::move(handler)) {}

    [[nodiscard]] Handler& handler() noexcept { return m_handler; }

private:
    void complete(RaceCore::Ending ending, std::size_t winner, std::exception_ptr error) override {
        RaceEnd<T> end{ending, winner, std::move(this->value), std::move(error)};
        // Posted, never run inline: the caller resumes on its own executor, not nested inside the last
        // entry's completion on the strand.
        auto executor = boost::asio::get_associated_executor(m_handler, this->strand());
        boost::asio::post(executor, [handler = std::move(m_handler), end = std::move(end)]() mutable {
            std::move(handler)(std::move(end));
        });
    }

    Handler m_handler;
};

/// The coroutine one entry runs in. Nothing escapes it: whatever `work` gives or throws is handed to the
/// race, which keeps or drops it.
template <typename T, typename R>
boost::asio::awaitable<void> run_entry(std::shared_ptr<RaceOf<T>> race, std::size_t entry,
                                       boost::asio::awaitable<R> work) {
    if (!race->enter(entry)) {
        co_return;
    }
    try {
        if constexpr (std::is_void_v<R>) {
            co_await std::move(work);
        } else {
            R value = co_await std::move(work);
            if constexpr (std::is_same_v<R, T>) {
                if (race->open() && entry < race->tasks()) {
                    race->value.emplace(std::move(value));
                }
            }
        }
        race->returned(entry);
    } catch (...) {
        race->threw(entry, std::current_exception());
    }
}

inline boost::asio::awaitable<void> wait_cancelled(CancellationToken token) { co_await token.cancelled(); }

/// Completion of an entry's spawned coroutine.
struct EntrySettled {
    std::shared_ptr<RaceCore> race;
    std::size_t entry;
    void operator()(std::exception_ptr error) const {
        // Only when the spawn machinery itself failed; the entry's own exceptions stay inside it.
        if (error) {
            race->threw(entry, std::move(error));
        }
        race->settled();
    }
};

/// Installed in the caller's cancellation slot; may run on any thread, so it only posts to the strand.
struct CallerCancelled {
    std::weak_ptr<RaceCore> race;
    void operator()(boost::asio::cancellation_type_t type) const {
        if (type == boost::asio::cancellation_type::none) {
            return;
        }
        if (auto alive = race.lock()) {
            boost::asio::post(alive->strand(), [alive] { alive->cancel(); });
        }
    }
};

/// The initiation of the caller's wait: sets up the race and starts its entries on the strand.
template <typename T>
struct LaunchRace {
    boost::asio::any_io_executor strand;
    std::vector<boost::asio::awaitable<T>> tasks;
    std::size_t offset = 0;
    Clock* clock = nullptr;
    std::optional<Clock::duration> time_limit;
    Clock::time_point deadline{};
    std::optional<CancellationToken> token;

    template <typename Handler>
    void operator()(Handler handler) {
        auto race = std::make_shared<Race<T, Handler>>(strand, tasks.size(), time_limit.has_value(),
                                                       token.has_value(), std::move(handler));
        auto caller_slot = boost::asio::get_associated_cancellation_slot(race->handler());
        if (caller_slot.is_connected()) {
            caller_slot.template emplace<CallerCancelled>(CallerCancelled{race});
        }
        std::shared_ptr<RaceOf<T>> shared = std::move(race);
        // The limit counts from this call: taken later, time that passes while the tasks run up to their
        // first wait (a request already on its way) would lengthen it.
        if (time_limit) {
            deadline = clock->now() + *time_limit;
        }
        const auto on = strand;
        boost::asio::dispatch(on, [shared = std::move(shared), self = std::move(*this)]() mutable {
            self.start(shared);
        });
    }

    void start(const std::shared_ptr<RaceOf<T>>& race) {
        const std::size_t count = tasks.size();
        for (std::size_t k = 0; k < count; ++k) {
            const std::size_t index = (offset + k) % count;
            spawn(race, index, std::move(tasks[index]));
        }
        if (time_limit) {
            spawn(race, race->time_limit_entry(), clock->sleep_until(deadline));
        }
        if (token) {
            spawn(race, race->token_entry(), wait_cancelled(std::move(*token)));
        }
    }

    template <typename R>
    static void spawn(const std::shared_ptr<RaceOf<T>>& race, std::size_t entry, boost::asio::awaitable<R> work) {
        // Spawning on the strand from the strand runs the entry at once, up to its first suspension; a race
        // already decided by then leaves the remaining entries unstarted (a ready receive keeps its value).
        if (!race->open()) {
            race->settled();
            return;
        }
        boost::asio::co_spawn(race->strand(), run_entry<T>(race, entry, std::move(work)),
                              boost::asio::bind_cancellation_slot(race->slot(entry), EntrySettled{race, entry}));
    }
};

std::size_t random_index(std::size_t size);

}  // namespace vellumtide::platform::runtime::detail
