#include "vellumtide/runtime/first_of.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "support.hpp"
#include "vellumtide/runtime/channel.hpp"
#include "vellumtide/runtime/virtual_clock.hpp"

namespace vellumtide::platform::runtime {
namespace {

using test::is_ready;
using test::run_to_end;
using test::start;
namespace asio = boost::asio;

// Marks when a task's frame is destroyed: its cleanup ran.
struct CleanupMark {
    int* cleaned;
    ~CleanupMark() { ++*cleaned; }
};

asio::awaitable<int> sleeper(VirtualClock& clock, std::chrono::seconds delay, int result, int* cleaned) {
    CleanupMark mark{cleaned};
    (void)co_await clock.sleep_for(delay);
    co_return result;
}

asio::awaitable<int> receiver(Receiver<int> rx, int* cleaned) {
    CleanupMark mark{cleaned};
    auto value = co_await rx.receive();
    co_return value ? *value : -1;
}

// The session's "first activity to finish ends the others".
TEST(FirstOf, FirstToFinishWinsAndTheOthersAreDroppedWithTheirCleanupRun) {
    asio::io_context context;
    VirtualClock clock;
    auto [tx, rx] = make_bounded_channel<int>(1);
    int cleaned = 0;
    std::vector<asio::awaitable<int>> tasks;
    tasks.push_back(sleeper(clock, std::chrono::seconds(15), 0, &cleaned));
    tasks.push_back(receiver(rx, &cleaned));
    tasks.push_back(sleeper(clock, std::chrono::seconds(3), 2, &cleaned));
    auto raced = start(context, first_of(std::move(tasks)));
    run_until_idle(context);
    EXPECT_EQ(clock.sleepers(), 2U);

    clock.advance(std::chrono::seconds(3), [&] { run_until_idle(context); });
    ASSERT_TRUE(is_ready(raced));
    auto result = raced.get();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->index, 2U);
    EXPECT_EQ(result->value, 2);
    EXPECT_EQ(cleaned, 3) << "a losing task was not ended before first_of returned";
    EXPECT_EQ(clock.sleepers(), 0U);
    ASSERT_TRUE(tx.try_send(9));
    EXPECT_EQ(rx.try_receive().value(), 9) << "the dropped receive took a value";
}

TEST(FirstOf, TimeLimitAndTokenEndTheRace) {
    asio::io_context context;
    VirtualClock clock;
    int cleaned = 0;
    {
        std::vector<asio::awaitable<int>> tasks;
        tasks.push_back(sleeper(clock, std::chrono::seconds(10), 0, &cleaned));
        FirstOfOptions options;
        options.time_limit = std::chrono::seconds(3);
        options.clock = &clock;
        auto raced = start(context, first_of(std::move(tasks), options));
        run_until_idle(context);
        clock.advance(std::chrono::seconds(3), [&] { run_until_idle(context); });
        ASSERT_TRUE(is_ready(raced));
        EXPECT_EQ(raced.get().error().kind(), RuntimeError::Kind::TimedOut);
    }
    {
        CancellationToken token;
        std::vector<asio::awaitable<int>> tasks;
        tasks.push_back(sleeper(clock, std::chrono::seconds(10), 0, &cleaned));
        FirstOfOptions options;
        options.token = token;
        auto raced = start(context, first_of(std::move(tasks), options));
        run_until_idle(context);
        token.cancel();
        run_until_idle(context);
        ASSERT_TRUE(is_ready(raced));
        EXPECT_EQ(raced.get().error().kind(), RuntimeError::Kind::Cancelled);
    }
    EXPECT_EQ(cleaned, 2);
}

asio::awaitable<int> advance_then_sleep(VirtualClock& clock, std::chrono::seconds by, int* cleaned) {
    clock.advance(by);  // time passes while the task runs up to its first wait
    co_return co_await sleeper(clock, std::chrono::seconds(100), 0, cleaned);
}

// The limit counts from the call: a task that takes time before its first wait does not lengthen it.
TEST(FirstOf, TimeLimitCountsFromTheCallNotFromTheTasksFirstWait) {
    asio::io_context context;
    VirtualClock clock;
    int cleaned = 0;
    std::vector<asio::awaitable<int>> tasks;
    tasks.push_back(advance_then_sleep(clock, std::chrono::seconds(3), &cleaned));
    FirstOfOptions options;
    options.time_limit = std::chrono::seconds(3);
    options.clock = &clock;
    auto raced = start(context, first_of(std::move(tasks), options));
    run_until_idle(context);
    ASSERT_TRUE(is_ready(raced));
    EXPECT_EQ(raced.get().error().kind(), RuntimeError::Kind::TimedOut);
    EXPECT_EQ(cleaned, 1);
}

asio::awaitable<int> note_start(std::vector<int>* started, int id) {
    started->push_back(id);
    co_return id;
}

// Tasks ready at once: without random start the first always wins; with it, each position gets to start.
TEST(FirstOf, RandomStartVariesWhichTaskStartsFirst) {
    asio::io_context context;
    std::set<int> first_started;
    std::set<int> winners_in_order;
    for (int round = 0; round < 200; ++round) {
        for (bool random : {false, true}) {
            std::vector<int> started;
            std::vector<asio::awaitable<int>> tasks;
            for (int id = 0; id < 7; ++id) {
                tasks.push_back(note_start(&started, id));
            }
            FirstOfOptions options;
            options.random_start = random;
            auto result = run_to_end(context, first_of(std::move(tasks), options));
            ASSERT_TRUE(result);
            ASSERT_FALSE(started.empty());
            if (random) {
                first_started.insert(started.front());
            } else {
                winners_in_order.insert(started.front());
            }
        }
    }
    EXPECT_EQ(winners_in_order, std::set<int>{0});
    EXPECT_GE(first_started.size(), 5U) << "random start keeps favouring the same tasks";
}

asio::awaitable<int> thrower() {
    throw std::runtime_error("boom");
    co_return 0;
}

// Throws when its wait ends without a value, as a cancelled loser's wait does.
asio::awaitable<int> throwing_receiver(Receiver<int> rx) {
    auto value = co_await rx.receive();
    if (!value) {
        throw std::runtime_error("no value");
    }
    co_return *value;
}

TEST(FirstOf, ExceptionOfTheWinnerIsRethrownAndThoseOfLosersDropped) {
    asio::io_context context;
    VirtualClock clock;
    int cleaned = 0;
    {
        std::vector<asio::awaitable<int>> tasks;
        tasks.push_back(sleeper(clock, std::chrono::seconds(1), 1, &cleaned));
        tasks.push_back(thrower());
        EXPECT_THROW(run_to_end(context, first_of(std::move(tasks))), std::runtime_error);
        EXPECT_EQ(cleaned, 1);
    }
    {
        auto [tx, rx] = make_bounded_channel<int>(1);
        std::vector<asio::awaitable<int>> tasks;
        tasks.push_back(throwing_receiver(rx));
        tasks.push_back(sleeper(clock, std::chrono::seconds(1), 1, &cleaned));
        auto raced = start(context, first_of(std::move(tasks)));
        run_until_idle(context);
        clock.advance(std::chrono::seconds(1), [&] { run_until_idle(context); });
        ASSERT_TRUE(is_ready(raced));
        auto result = raced.get();
        ASSERT_TRUE(result);
        EXPECT_EQ(result->index, 1U);
    }
}

// A task that finishes at once decides the race before the later tasks start: they never run, so a
// receive among them leaves the queued value where it is.
TEST(FirstOf, TasksAfterAnImmediateWinnerNeverStart) {
    asio::io_context context;
    auto [tx, rx] = make_bounded_channel<int>(1);
    ASSERT_TRUE(tx.try_send(5));
    int cleaned = 0;
    std::vector<int> started;
    std::vector<asio::awaitable<int>> tasks;
    tasks.push_back(note_start(&started, 0));
    tasks.push_back(receiver(rx, &cleaned));
    auto result = run_to_end(context, first_of(std::move(tasks)));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->index, 0U);
    EXPECT_EQ(cleaned, 0);
    EXPECT_EQ(rx.try_receive().value(), 5) << "a task that lost before starting took a value";
}

asio::awaitable<int> racing_sleepers(VirtualClock& clock, int* cleaned, std::optional<RuntimeError::Kind>* inner) {
    CleanupMark mark{cleaned};
    std::vector<asio::awaitable<int>> tasks;
    tasks.push_back(sleeper(clock, std::chrono::seconds(10), 0, cleaned));
    tasks.push_back(sleeper(clock, std::chrono::seconds(20), 1, cleaned));
    auto result = co_await first_of(std::move(tasks));
    if (!result) {
        *inner = result.error().kind();
    }
    co_return 9;
}

// A task awaiting a race of its own loses an outer race: the inner race ends as cancelled, and its tasks
// have ended before the outer race returns.
TEST(FirstOf, CancellingTheAwaitingTaskEndsItsRaceWithEveryTask) {
    asio::io_context context;
    VirtualClock clock;
    int cleaned = 0;
    std::optional<RuntimeError::Kind> inner;
    std::vector<asio::awaitable<int>> tasks;
    tasks.push_back(racing_sleepers(clock, &cleaned, &inner));
    tasks.push_back(sleeper(clock, std::chrono::seconds(1), 2, &cleaned));
    auto raced = start(context, first_of(std::move(tasks)));
    run_until_idle(context);
    EXPECT_EQ(clock.sleepers(), 3U);

    clock.advance(std::chrono::seconds(1), [&] { run_until_idle(context); });
    ASSERT_TRUE(is_ready(raced));
    auto result = raced.get();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->index, 1U);
    EXPECT_EQ(inner, RuntimeError::Kind::Cancelled);
    EXPECT_EQ(cleaned, 4) << "a task of the inner race outlived the outer one";
    EXPECT_EQ(clock.sleepers(), 0U);
}

// A session-like race on two worker threads: the reader wins when a value arrives from another thread,
// and the sleeping activity is ended with it.
TEST(FirstOf, RaceOnWorkerThreadsEndsWithTheFirstEvent) {
    auto runtime = Runtime::start({.worker_threads = 2, .blocking_threads = 1}).value();
    for (int round = 0; round < 50; ++round) {
        auto [tx, rx] = make_bounded_channel<int>(1);
        CancellationToken token;
        auto raced = asio::co_spawn(
            runtime->executor(),
            [rx = rx, token]() -> asio::awaitable<std::expected<FirstOf<int>, RuntimeError>> {
                std::vector<asio::awaitable<int>> tasks;
                tasks.push_back([](Receiver<int> r) -> asio::awaitable<int> {
                    auto value = co_await r.receive();
                    co_return value ? *value : -1;
                }(rx));
                tasks.push_back([](CancellationToken t) -> asio::awaitable<int> {
                    (void)co_await steady_clock().sleep_for(std::chrono::hours(1), t);
                    co_return -2;
                }(token));
                FirstOfOptions options;
                options.random_start = true;
                auto result = co_await first_of(std::move(tasks), options);
                co_return result;
            },
            asio::use_future);
        ASSERT_TRUE(tx.try_send(round));
        ASSERT_EQ(raced.wait_for(test::time_limit), std::future_status::ready);
        auto result = raced.get();
        ASSERT_TRUE(result);
        EXPECT_EQ(result->index, 0U);
        EXPECT_EQ(result->value, round);
    }
}

// Counts how many tasks are inside a step at once.
struct Overlap {
    std::atomic<int> inside{0};
    std::atomic<int> most{0};
};

asio::awaitable<void> step(Overlap& overlap) {
    const int now = overlap.inside.fetch_add(1) + 1;
    int seen = overlap.most.load();
    while (now > seen && !overlap.most.compare_exchange_weak(seen, now)) {
    }
    // A little work while inside, so overlapping steps on two workers are caught.
    volatile int sink = 0;
    for (int k = 0; k < 2'000; ++k) sink = sink + k;
    overlap.inside.fetch_sub(1);
    auto executor = co_await asio::this_coro::executor;
    co_await asio::post(executor, asio::use_awaitable);
}

// Counts the task frames of a race that started and that are gone.
struct Presence {
    std::atomic<int> started{0};
    std::atomic<int> ended{0};
};

struct PresenceMark {
    explicit PresenceMark(Presence& presence) : presence(presence) { presence.started.fetch_add(1); }
    ~PresenceMark() { presence.ended.fetch_add(1); }
    PresenceMark(const PresenceMark&) = delete;
    PresenceMark& operator=(const PresenceMark&) = delete;
    Presence& presence;
};

// Steps `steps` times, then, unless `result` is 0, waits on a cancellable receive that never gets a value.
asio::awaitable<int> stepping(Overlap& overlap, Presence& presence, Receiver<int> rx, int steps, int result) {
    PresenceMark mark{presence};
    for (int k = 0; k < steps; ++k) co_await step(overlap);
    if (result != 0) {
        auto value = co_await rx.receive();
        co_return value ? result : -1;
    }
    co_return result;
}

asio::awaitable<std::expected<FirstOf<int>, RuntimeError>> stepping_race(Overlap& overlap, Presence& presence,
                                                                         Receiver<int> rx, int winner_steps) {
    std::vector<asio::awaitable<int>> tasks;
    tasks.push_back(stepping(overlap, presence, rx, winner_steps, 0));
    // Still stepping when the winner is done and cancels them.
    for (int loser = 1; loser <= 3; ++loser) tasks.push_back(stepping(overlap, presence, rx, 50, loser));
    FirstOfOptions options;
    options.random_start = true;
    auto result = co_await first_of(std::move(tasks), options);
    co_return result;
}

// The losers' cancellation is delivered from where the winner completed. Were a loser running on another
// worker at that moment, the cancellation would be lost (the race never ends) or reach a wait that had
// already ended. The tasks of one race run one at a time, and a race whose tasks keep stepping on four
// workers always ends, with every task gone.
TEST(FirstOf, TasksOfOneRaceRunOneAtATimeAndEveryRaceEnds) {
    auto runtime = Runtime::start({.worker_threads = 4, .blocking_threads = 1}).value();
    Overlap overlap;
    Presence presence;
    for (int round = 0; round < 200; ++round) {
        auto [tx, rx] = make_bounded_channel<int>(1);
        auto raced = asio::co_spawn(runtime->executor(), stepping_race(overlap, presence, rx, round % 7),
                                    asio::use_future);
        ASSERT_EQ(raced.wait_for(test::time_limit), std::future_status::ready) << round;
        auto result = raced.get();
        ASSERT_TRUE(result);
        EXPECT_EQ(result->index, 0U);
        ASSERT_EQ(presence.started.load(), presence.ended.load()) << round;
    }
    EXPECT_EQ(overlap.most.load(), 1);
}

asio::awaitable<int> nested_race(Overlap& overlap, Presence& presence, Receiver<int> rx) {
    PresenceMark mark{presence};
    std::vector<asio::awaitable<int>> tasks;
    tasks.push_back(stepping(overlap, presence, rx, 50, 1));
    tasks.push_back(stepping(overlap, presence, rx, 50, 2));
    auto result = co_await first_of(std::move(tasks));
    co_return result ? result->value : -1;
}

struct ConcurrentRace {
    Overlap overlap;
    Presence presence;
    CancellationToken token;
    std::optional<asio::strand<asio::any_io_executor>> caller_strand;
    bool resumed_on_caller_strand = false;
};

asio::awaitable<std::expected<FirstOf<int>, RuntimeError>> concurrent_race(ConcurrentRace& race, Receiver<int> rx,
                                                                           int winner_steps, bool with_token) {
    std::vector<asio::awaitable<int>> tasks;
    tasks.push_back(stepping(race.overlap, race.presence, rx, winner_steps, 0));
    tasks.push_back(stepping(race.overlap, race.presence, rx, 50, 1));
    tasks.push_back(nested_race(race.overlap, race.presence, rx));
    FirstOfOptions options;
    if (with_token) {
        options.token = race.token;
    }
    auto result = co_await first_of(std::move(tasks), options);
    race.resumed_on_caller_strand = race.caller_strand && race.caller_strand->running_in_this_thread();
    co_return result;
}

// Many races at once on four workers, each watched on its own: every other caller runs on a strand of its
// own, each race has a task awaiting a nested race (which it cancels as a loser), and some races are ended
// from the test thread through their token at an arbitrary moment. Each race ends, with its tasks never
// overlapping and none of them left, and a caller on a strand resumes on it.
TEST(FirstOf, ManyRacesAtOnceEachEndAloneAndLeaveNothingBehind) {
    constexpr int races = 64;
    auto runtime = Runtime::start({.worker_threads = 4, .blocking_threads = 1}).value();
    auto [tx, rx] = make_bounded_channel<int>(1);
    std::vector<std::unique_ptr<ConcurrentRace>> records;
    std::vector<std::future<std::expected<FirstOf<int>, RuntimeError>>> raced;
    for (int r = 0; r < races; ++r) {
        auto& record = *records.emplace_back(std::make_unique<ConcurrentRace>());
        asio::any_io_executor caller = runtime->executor();
        if (r % 2 == 1) {
            record.caller_strand = asio::make_strand(runtime->executor());
            caller = *record.caller_strand;
        }
        raced.push_back(asio::co_spawn(caller, concurrent_race(record, rx, r % 7, r % 4 == 3), asio::use_future));
    }
    for (int r = 3; r < races; r += 4) records[r]->token.cancel();
    for (int r = 0; r < races; ++r) {
        ASSERT_EQ(raced[r].wait_for(test::time_limit), std::future_status::ready) << r;
        auto result = raced[r].get();
        const auto& record = *records[r];
        if (r % 4 == 3 && !result) {
            EXPECT_EQ(result.error().kind(), RuntimeError::Kind::Cancelled) << r;
        } else {
            ASSERT_TRUE(result) << r;
            EXPECT_EQ(result->index, 0U) << r;
        }
        EXPECT_LE(record.overlap.most.load(), 1) << r;
        EXPECT_EQ(record.presence.started.load(), record.presence.ended.load()) << r;
        EXPECT_EQ(record.resumed_on_caller_strand, r % 2 == 1) << r;
    }
}

TEST(WithTimeout, GivesTheValueWhenInTime) {
    asio::io_context context;
    VirtualClock clock;
    auto [tx, rx] = make_bounded_channel<int>(1);
    ASSERT_TRUE(tx.try_send(4));
    auto result = run_to_end(context, with_timeout(clock, std::chrono::seconds(1), rx.receive()));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->value(), 4);
}

}  // namespace
}  // namespace vellumtide::platform::runtime
