#include "vellumtide/runtime/channel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <latch>
#include <limits>
#include <memory>
#include <numeric>
#include <optional>
#include <ostream>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>

#include "support.hpp"
#include "vellumtide/runtime/clock.hpp"
#include "vellumtide/runtime/virtual_clock.hpp"

namespace vellumtide::platform::runtime {
namespace {

using test::is_ready;
using test::run_to_end;
using test::start;
namespace asio = boost::asio;

TEST(BoundedChannel, CountsFreePlacesAndRefusesWhenFull) {
    auto [tx, rx] = make_bounded_channel<int>(3);
    EXPECT_EQ(tx.free_places(), 3U);
    ASSERT_TRUE(tx.try_send(1));
    ASSERT_TRUE(tx.try_send(2));
    ASSERT_TRUE(tx.try_send(3));
    EXPECT_EQ(tx.free_places(), 0U);
    auto refused = tx.try_send(4);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), RuntimeError::Kind::Full);

    EXPECT_EQ(rx.try_receive().value(), 1);
    EXPECT_EQ(tx.free_places(), 1U);
    EXPECT_EQ(rx.try_receive().value(), 2);
    EXPECT_EQ(rx.try_receive().value(), 3);
    EXPECT_EQ(rx.try_receive().error().kind(), RuntimeError::Kind::Empty);
}

// A full queue of 256 makes senders wait; each freed place lets exactly the oldest waiting sender in.
TEST(BoundedChannel, WaitingSendersGetInInArrivalOrder) {
    asio::io_context context;
    auto [tx, rx] = make_bounded_channel<int>(256);
    for (int i = 0; i < 256; ++i) {
        ASSERT_TRUE(tx.try_send(i));
    }
    std::vector<std::future<std::expected<void, RuntimeError>>> waiting;
    for (int i = 256; i < 260; ++i) {
        waiting.push_back(start(context, tx.send(i)));
        run_until_idle(context);  // each sender starts waiting before the next one
    }
    for (auto& sender : waiting) {
        EXPECT_FALSE(is_ready(sender));
    }
    EXPECT_EQ(tx.free_places(), 0U);
    // A non-waiting send may not overtake them.
    EXPECT_EQ(tx.try_send(999).error().kind(), RuntimeError::Kind::Full);

    EXPECT_EQ(rx.try_receive().value(), 0);
    run_until_idle(context);
    EXPECT_TRUE(is_ready(waiting[0]));
    EXPECT_FALSE(is_ready(waiting[1]));

    std::vector<int> received;
    while (auto value = rx.try_receive()) {
        received.push_back(*value);
        run_until_idle(context);
    }
    std::vector<int> expected(259);
    std::iota(expected.begin(), expected.end(), 1);
    EXPECT_EQ(received, expected);
    for (auto& sender : waiting) {
        ASSERT_TRUE(is_ready(sender));
        EXPECT_TRUE(sender.get());
    }
}

TEST(BoundedChannel, DroppedReceiverFailsWaitingAndNewSendsAndDiscardsQueue) {
    asio::io_context context;
    auto [tx, rx] = make_bounded_channel<std::shared_ptr<int>>(1);
    auto queued = std::make_shared<int>(1);
    ASSERT_TRUE(tx.try_send(queued));
    auto waiting = start(context, tx.send(std::make_shared<int>(2)));
    run_until_idle(context);
    ASSERT_FALSE(is_ready(waiting));

    { auto gone = std::move(rx); }
    run_until_idle(context);
    ASSERT_TRUE(is_ready(waiting));
    EXPECT_EQ(waiting.get().error().kind(), RuntimeError::Kind::Closed);
    EXPECT_EQ(queued.use_count(), 1) << "the queued value was not discarded";
    EXPECT_EQ(run_to_end(context, tx.send(std::make_shared<int>(3))).error().kind(), RuntimeError::Kind::Closed);
    EXPECT_TRUE(tx.is_closed());
}

TEST(BoundedChannel, ReceiverDrainsQueueBeforeClosed) {
    asio::io_context context;
    auto [tx, rx] = make_bounded_channel<int>(4);
    ASSERT_TRUE(tx.try_send(7));
    ASSERT_TRUE(tx.try_send(8));
    auto waiting_rx = rx;  // a second receiver, waiting once the queue is empty
    { auto gone = std::move(tx); }
    EXPECT_EQ(run_to_end(context, rx.receive()).value(), 7);
    EXPECT_EQ(run_to_end(context, waiting_rx.receive()).value(), 8);
    EXPECT_EQ(run_to_end(context, rx.receive()).error().kind(), RuntimeError::Kind::Closed);
}

TEST(BoundedChannel, LastSenderGoneWakesWaitingReceiverWithClosed) {
    asio::io_context context;
    auto [tx, rx] = make_bounded_channel<int>(4);
    auto waiting = start(context, rx.receive());
    run_until_idle(context);
    ASSERT_FALSE(is_ready(waiting));
    { auto gone = std::move(tx); }
    run_until_idle(context);
    ASSERT_TRUE(is_ready(waiting));
    EXPECT_EQ(waiting.get().error().kind(), RuntimeError::Kind::Closed);
}

TEST(BoundedChannel, CancelledSendQueuesNothing) {
    asio::io_context context;
    auto [tx, rx] = make_bounded_channel<int>(1);
    ASSERT_TRUE(tx.try_send(1));
    CancellationToken token;
    auto waiting = start(context, tx.send(2, token));
    run_until_idle(context);
    token.cancel();
    run_until_idle(context);
    ASSERT_TRUE(is_ready(waiting));
    EXPECT_EQ(waiting.get().error().kind(), RuntimeError::Kind::Cancelled);
    EXPECT_EQ(rx.try_receive().value(), 1);
    EXPECT_EQ(rx.try_receive().error().kind(), RuntimeError::Kind::Empty);
    EXPECT_EQ(tx.free_places(), 1U);
}

TEST(BoundedChannel, AbandonedReceiveLosesNoValue) {
    asio::io_context context;
    VirtualClock clock;
    auto [tx, rx] = make_bounded_channel<int>(2);
    // The receive is raced against a time limit that wins; the value sent afterwards must stay queued.
    auto timed = start(context, with_timeout(clock, std::chrono::seconds(1), rx.receive()));
    run_until_idle(context);
    clock.advance(std::chrono::seconds(1), [&] { run_until_idle(context); });
    ASSERT_TRUE(is_ready(timed));
    EXPECT_EQ(timed.get().error().kind(), RuntimeError::Kind::TimedOut);
    ASSERT_TRUE(tx.try_send(5));
    EXPECT_EQ(run_to_end(context, rx.receive()).value(), 5);
}

// A value that counts its destruction, small enough that several share a cache line in the queue's ring.
struct Counted {
    int* destroyed = nullptr;
    explicit Counted(int* counter) : destroyed(counter) {}
    Counted(Counted&& other) noexcept : destroyed(std::exchange(other.destroyed, nullptr)) {}
    ~Counted() {
        if (destroyed != nullptr) ++*destroyed;
    }
};

// The size of a pointer: a bigger value would take a place that no longer shares its cache line.
static_assert(sizeof(Counted) == sizeof(int*));

// Whatever sizes lay a ring's places out, a queue dropped after going round it more than twice destroys each
// value exactly once: those received as they go, the rest with the queue. (The model case of 64 places checks
// the order values come out in.)
TEST(BoundedChannel, ValuesLeftInADroppedQueueAreDestroyedOnce) {
    for (const std::size_t capacity : {2U, 7U, 16U, 64U}) {
        SCOPED_TRACE(capacity);
        int destroyed = 0;
        int received = 0;
        {
            auto [tx, rx] = make_bounded_channel<Counted>(capacity);
            const std::size_t rounds = 2 * capacity + 3;
            for (std::size_t i = 0; i < rounds; ++i) {
                ASSERT_TRUE(tx.try_send(Counted(&destroyed)));
                if (i + 1 >= capacity) {
                    auto value = rx.try_receive();
                    ASSERT_TRUE(value);
                    ++received;
                }
            }
            EXPECT_EQ(destroyed, received) << "only the values received are gone";
        }
        EXPECT_EQ(destroyed, static_cast<int>(2 * capacity + 3));
    }
}

// A value whose move, once its count of moves left reaches zero, holds until released: a send or receive
// on another thread is kept halfway, between taking its place in the queue and filling or freeing it.
struct Gate {
    std::latch entered{1};
    std::latch release{1};
};
struct Held {
    int value = 0;
    int moves_left = -1;
    Gate* gate = nullptr;
    Held(int v, int left, Gate* g) : value(v), moves_left(left), gate(g) {}
    Held(Held&& other) noexcept : value(other.value), moves_left(other.moves_left - 1), gate(other.gate) {
        if (moves_left == 0 && gate != nullptr) {
            gate->entered.count_down();
            gate->release.wait();
        }
    }
};

// Another thread's send still filling its place does not make a queue holding a finished send look empty.
TEST(BoundedChannel, TryReceiveWaitsOutASendHalfwayRatherThanSayEmpty) {
    auto [tx, rx] = make_bounded_channel<Held>(4);
    Gate gate;
    std::thread slow([&gate, &tx = tx] { EXPECT_TRUE(tx.try_send(Held{1, 1, &gate})); });
    gate.entered.wait();
    ASSERT_TRUE(tx.try_send(Held{2, -1, nullptr}));
    std::latch asking{1};
    std::optional<int> got;
    std::thread receiver([&, &rx = rx] {
        asking.count_down();
        auto received = rx.try_receive();
        if (received) got = received->value;
    });
    asking.wait();
    gate.release.count_down();
    receiver.join();
    slow.join();
    EXPECT_EQ(got, 1) << "two values were sent, the oldest comes first";
}

// Another thread's receive still freeing its place does not make a queue with a free place look full.
TEST(BoundedChannel, TrySendWaitsOutAReceiveHalfwayRatherThanSayFull) {
    auto [tx, rx] = make_bounded_channel<Held>(2);
    Gate gate;
    ASSERT_TRUE(tx.try_send(Held{1, 2, &gate}));
    ASSERT_TRUE(tx.try_send(Held{2, -1, nullptr}));
    std::thread slow([&rx = rx] { EXPECT_TRUE(rx.try_receive().has_value()); });
    gate.entered.wait();
    std::latch asking{1};
    bool sent = false;
    std::thread sender([&, &tx = tx] {
        asking.count_down();
        sent = tx.try_send(Held{3, -1, nullptr}).has_value();
    });
    asking.wait();
    gate.release.count_down();
    sender.join();
    slow.join();
    EXPECT_TRUE(sent) << "one of the two places was being freed";
}

TEST(UnboundedChannel, NeverRefusesWhileOpen) {
    asio::io_context context;
    auto [tx, rx] = make_unbounded_channel<int>();
    for (int i = 0; i < 10000; ++i) {
        ASSERT_TRUE(tx.try_send(i));
    }
    EXPECT_GT(tx.free_places(), 1'000'000U);
    EXPECT_EQ(rx.size(), 10000U);
    EXPECT_EQ(run_to_end(context, rx.receive()).value(), 0);
    rx.close();
    EXPECT_EQ(tx.try_send(1).error().kind(), RuntimeError::Kind::Closed);
    EXPECT_EQ(run_to_end(context, rx.receive()).value(), 1) << "close keeps what is queued";
}

TEST(UnboundedChannel, CloseEndsAReceiverWaitingOnAnEmptyQueue) {
    asio::io_context context;
    auto [tx, rx] = make_unbounded_channel<int>();
    auto waiting = start(context, rx.receive());
    run_until_idle(context);
    ASSERT_FALSE(is_ready(waiting));
    rx.close();
    run_until_idle(context);
    ASSERT_TRUE(is_ready(waiting));
    EXPECT_EQ(waiting.get().error().kind(), RuntimeError::Kind::Closed);
    EXPECT_EQ(rx.try_receive().error().kind(), RuntimeError::Kind::Closed);
}

// Stopping the runtime destroys tasks suspended in a send or a receive; their destructors run.
TEST(BoundedChannel, StoppedRuntimeDestroysTasksWaitingOnTheQueue) {
    struct Flag {
        std::atomic<int>* destroyed;
        ~Flag() { ++*destroyed; }
    };
    std::atomic<int> destroyed{0};
    auto [tx, rx] = make_bounded_channel<int>(1);
    ASSERT_TRUE(tx.try_send(0));
    auto runtime = Runtime::start({.worker_threads = 2, .blocking_threads = 1}).value();
    auto [other_tx, other_rx] = make_bounded_channel<int>(1);
    runtime->spawn([](Sender<int> full, std::atomic<int>* count) -> asio::awaitable<void> {
        Flag flag{count};
        (void)co_await full.send(1);
    }(tx, &destroyed));
    runtime->spawn([](Receiver<int> empty, std::atomic<int>* count) -> asio::awaitable<void> {
        Flag flag{count};
        (void)co_await empty.receive();
    }(other_rx, &destroyed));
    // Let both reach their waits before stopping.
    auto settled = test::block_on_limited(*runtime, []() -> asio::awaitable<int> {
        auto executor = co_await asio::this_coro::executor;
        for (int i = 0; i < 10; ++i) {
            co_await asio::post(executor, asio::use_awaitable);
        }
        co_return 0;
    }());
    ASSERT_TRUE(settled);
    runtime->stop();
    runtime.reset();
    EXPECT_EQ(destroyed.load(), 2);
    EXPECT_EQ(rx.try_receive().value(), 0);
    EXPECT_EQ(rx.try_receive().error().kind(), RuntimeError::Kind::Empty) << "the destroyed send queued nothing";
}

// Receives raced against short time limits on worker threads, so that many are abandoned at the very moment a
// value reaches them: every value still arrives exactly once.
TEST(BoundedChannel, ReceivesAbandonedAsValuesArriveLoseNothing) {
    auto runtime = Runtime::start({.worker_threads = 4, .blocking_threads = 1}).value();
    constexpr int producers = 2;
    constexpr int per_producer = 3000;
    constexpr long long total = static_cast<long long>(producers) * per_producer;
    auto [tx, rx] = make_bounded_channel<int>(4);
    std::atomic<long long> received{0};
    std::atomic<long long> sum{0};

    auto consume = [&, rx = rx]() -> asio::awaitable<void> {
        for (int round = 0; received.load() < total; ++round) {
            const auto limit = std::chrono::microseconds(1 + 12 * (round % 3));
            auto item = co_await with_timeout(steady_clock(), limit, rx.receive());
            if (item && *item) {
                sum += **item;
                ++received;
            }
        }
    };
    std::vector<std::future<void>> tasks;
    for (int c = 0; c < 2; ++c) {
        tasks.push_back(asio::co_spawn(runtime->executor(), consume, asio::use_future));
    }
    for (int p = 0; p < producers; ++p) {
        tasks.push_back(asio::co_spawn(
            runtime->executor(),
            [tx = tx]() -> asio::awaitable<void> {
                // Yielding between sends keeps the queue mostly empty, so receives mostly wait.
                auto executor = co_await asio::this_coro::executor;
                for (int i = 0; i < per_producer; ++i) {
                    EXPECT_TRUE(co_await tx.send(i));
                    co_await asio::post(executor, asio::use_awaitable);
                }
            },
            asio::use_future));
    }
    for (auto& task : tasks) {
        ASSERT_EQ(task.wait_for(test::time_limit), std::future_status::ready) << received.load() << " received";
    }
    EXPECT_EQ(received.load(), total);
    EXPECT_EQ(sum.load(), producers * (static_cast<long long>(per_producer) * (per_producer - 1) / 2));
    EXPECT_EQ(rx.try_receive().error().kind(), RuntimeError::Kind::Empty);
}

// Four producers and two consumers on a two-thread runtime through a queue of 8: every value arrives once,
// and each producer's values arrive in the order sent.
TEST(BoundedChannel, ManyProducersAndConsumersOnWorkerThreads) {
    auto runtime = Runtime::start({.worker_threads = 2, .blocking_threads = 1}).value();
    constexpr int producers = 4;
    constexpr int per_producer = 2000;
    auto [tx, rx] = make_bounded_channel<std::pair<int, int>>(8);
    std::atomic<long long> sum{0};
    std::atomic<int> order_errors{0};
    std::atomic<int> received{0};

    auto consume = [&, rx = rx]() -> asio::awaitable<void> {
        std::vector<int> last(producers, -1);
        while (auto item = co_await rx.receive()) {
            auto [producer, value] = *item;
            if (value <= last[producer]) {
                ++order_errors;
            }
            last[producer] = value;
            sum += value;
            ++received;
        }
    };
    auto c1 = asio::co_spawn(runtime->executor(), consume, asio::use_future);
    auto c2 = asio::co_spawn(runtime->executor(), consume, asio::use_future);
    {
        std::vector<std::future<void>> sends;
        for (int p = 0; p < producers; ++p) {
            sends.push_back(asio::co_spawn(
                runtime->executor(),
                [p, tx = tx]() -> asio::awaitable<void> {
                    for (int i = 0; i < per_producer; ++i) {
                        auto sent = co_await tx.send({p, i});
                        EXPECT_TRUE(sent);
                    }
                },
                asio::use_future));
        }
        auto gone = std::move(tx);
        for (auto& send : sends) {
            ASSERT_EQ(send.wait_for(test::time_limit), std::future_status::ready);
        }
    }
    ASSERT_EQ(c1.wait_for(test::time_limit), std::future_status::ready);
    ASSERT_EQ(c2.wait_for(test::time_limit), std::future_status::ready);
    EXPECT_EQ(received.load(), producers * per_producer);
    EXPECT_EQ(sum.load(), static_cast<long long>(producers) * per_producer * (per_producer - 1) / 2);
    EXPECT_EQ(order_errors.load(), 0);
}

// The queue's rules written out plainly: values queued in order, waiting senders let in oldest first as places
// free, waiting receivers handed values oldest first, close failing waiting senders (and receivers, which wait
// only on an empty queue).
class ChannelModel {
public:
    enum class Outcome { Sent, Received, Full, Empty, Closed, Cancelled };
    struct Result {
        Outcome outcome = Outcome::Sent;
        int value = 0;
        bool operator==(const Result&) const = default;
        friend std::ostream& operator<<(std::ostream& out, const Result& result) {
            constexpr const char* names[] = {"sent", "received", "full", "empty", "closed", "cancelled"};
            return out << names[static_cast<int>(result.outcome)] << " " << result.value;
        }
    };
    struct Wait {
        bool sending = false;
        int value = 0;
        std::optional<Result> result;
    };

    explicit ChannelModel(std::size_t capacity) : m_capacity(capacity) {}

    Result try_send(int value) {
        if (m_closed) {
            return {Outcome::Closed};
        }
        if (!m_senders.empty() || (m_receivers.empty() && m_queue.size() >= m_capacity)) {
            return {Outcome::Full};
        }
        deliver(value);
        return {Outcome::Sent};
    }
    Result try_receive() {
        if (auto value = take()) {
            return {Outcome::Received, *value};
        }
        return {m_closed ? Outcome::Closed : Outcome::Empty};
    }
    void send(Wait& wait) {
        if (m_closed) {
            wait.result = Result{Outcome::Closed};
        } else if (m_senders.empty() && (!m_receivers.empty() || m_queue.size() < m_capacity)) {
            deliver(wait.value);
            wait.result = Result{Outcome::Sent};
        } else {
            m_senders.push_back(&wait);
        }
    }
    void receive(Wait& wait) {
        if (auto value = take()) {
            wait.result = Result{Outcome::Received, *value};
        } else if (m_closed) {
            wait.result = Result{Outcome::Closed};
        } else {
            m_receivers.push_back(&wait);
        }
    }
    void cancel(Wait& wait) {
        if (wait.result) {
            return;
        }
        std::erase(wait.sending ? m_senders : m_receivers, &wait);
        wait.result = Result{Outcome::Cancelled};
    }
    void close() {
        m_closed = true;
        for (Wait* wait : m_senders) {
            wait->result = Result{Outcome::Closed};
        }
        for (Wait* wait : m_receivers) {
            wait->result = Result{Outcome::Closed};
        }
        m_senders.clear();
        m_receivers.clear();
    }
    [[nodiscard]] std::size_t free_places() const { return m_senders.empty() ? m_capacity - m_queue.size() : 0; }
    [[nodiscard]] std::size_t size() const { return m_queue.size(); }

private:
    void deliver(int value) {
        if (!m_receivers.empty()) {
            m_receivers.front()->result = Result{Outcome::Received, value};
            m_receivers.pop_front();
        } else {
            m_queue.push_back(value);
        }
    }
    std::optional<int> take() {
        if (m_queue.empty()) {
            return std::nullopt;
        }
        const int value = m_queue.front();
        m_queue.pop_front();
        if (!m_senders.empty()) {
            m_queue.push_back(m_senders.front()->value);
            m_senders.front()->result = Result{Outcome::Sent};
            m_senders.pop_front();
        }
        return value;
    }

    std::size_t m_capacity;
    std::deque<int> m_queue;
    std::deque<Wait*> m_senders;
    std::deque<Wait*> m_receivers;
    bool m_closed = false;
};

// Error kinds the queue must never give come out as results the model never gives.
ChannelModel::Result outcome_of(const std::expected<void, RuntimeError>& sent) {
    if (sent) {
        return {ChannelModel::Outcome::Sent};
    }
    switch (sent.error().kind()) {
        case RuntimeError::Kind::Full: return {ChannelModel::Outcome::Full};
        case RuntimeError::Kind::Closed: return {ChannelModel::Outcome::Closed};
        case RuntimeError::Kind::Cancelled: return {ChannelModel::Outcome::Cancelled};
        default: return {ChannelModel::Outcome::Empty, -1};
    }
}
ChannelModel::Result outcome_of(const std::expected<int, RuntimeError>& received) {
    if (received) {
        return {ChannelModel::Outcome::Received, *received};
    }
    switch (received.error().kind()) {
        case RuntimeError::Kind::Empty: return {ChannelModel::Outcome::Empty};
        case RuntimeError::Kind::Closed: return {ChannelModel::Outcome::Closed};
        case RuntimeError::Kind::Cancelled: return {ChannelModel::Outcome::Cancelled};
        default: return {ChannelModel::Outcome::Full, -1};
    }
}

struct StorageCase {
    const char* name;
    std::size_t capacity;  // 0: unbounded
};

std::string name_of_case(const testing::TestParamInfo<StorageCase>& info) { return info.param.name; }

// Queues of one place and queues above the ring's limit keep their values under the lock; the others in a ring
// they also use without it. Both must follow the same rules.
const StorageCase storage_cases[] = {
    {"one_place", 1},   {"two_places", 2},   {"three_places", 3},
    {"eight_places", 8}, {"sixty_four_places", 64}, {"beyond_ring", detail::ring_limit + 1}, {"unbounded", 0},
};

class ChannelStorage : public testing::TestWithParam<StorageCase> {};

// A few thousand steps drawn from a fixed seed, alternating between stretches that mostly send and stretches
// that mostly receive so the queue often runs full and empty; after every step the queue must agree with the
// model on every result, on which waits have ended, on its size and on its free places.
TEST_P(ChannelStorage, FollowsTheRulesStepByStep) {
    const std::size_t capacity = GetParam().capacity;
    asio::io_context context;
    auto [tx, rx] = capacity == 0 ? make_unbounded_channel<int>() : make_bounded_channel<int>(capacity);
    // Larger than any number of values these steps queue, so the queue beyond the ring's limit fills as rarely
    // as the unbounded one.
    ChannelModel model(capacity == 0 ? std::numeric_limits<std::size_t>::max() : capacity);

    struct Pending {
        ChannelModel::Wait wait;
        CancellationToken token;
        std::future<std::expected<void, RuntimeError>> sent;
        std::future<std::expected<int, RuntimeError>> received;
    };
    std::vector<std::unique_ptr<Pending>> pending;
    std::mt19937 random(static_cast<std::uint32_t>(capacity % 1000 + 17));
    int next_value = 0;

    for (int step = 0; step < 4000; ++step) {
        const bool sending_stretch = (step / 150) % 2 == 0;
        const auto roll = std::uniform_int_distribution<int>(0, 99)(random);
        const bool send = sending_stretch ? roll < 65 : roll < 35;
        SCOPED_TRACE(testing::Message() << "step " << step);
        if (roll >= 97 && !pending.empty()) {
            auto& victim = pending[std::uniform_int_distribution<std::size_t>(0, pending.size() - 1)(random)];
            model.cancel(victim->wait);
            victim->token.cancel();
        } else if (step == 3500) {
            model.close();
            rx.close();
        } else if (roll % 2 == 0) {
            auto entry = std::make_unique<Pending>();
            entry->wait.sending = send;
            if (send) {
                entry->wait.value = next_value++;
                model.send(entry->wait);
                entry->sent = start(context, tx.send(entry->wait.value, entry->token));
            } else {
                model.receive(entry->wait);
                entry->received = start(context, rx.receive(entry->token));
            }
            pending.push_back(std::move(entry));
        } else if (send) {
            const int value = next_value++;
            const auto expected = model.try_send(value);
            ASSERT_EQ(outcome_of(tx.try_send(value)), expected);
        } else {
            const auto expected = model.try_receive();
            ASSERT_EQ(outcome_of(rx.try_receive()), expected);
        }
        run_until_idle(context);

        for (auto& entry : pending) {
            std::optional<ChannelModel::Result> got;
            if (entry->wait.sending && is_ready(entry->sent)) {
                got = outcome_of(entry->sent.get());
            } else if (!entry->wait.sending && is_ready(entry->received)) {
                got = outcome_of(entry->received.get());
            }
            ASSERT_EQ(got, entry->wait.result) << (entry->wait.sending ? "send of " : "receive") << " "
                                               << entry->wait.value;
        }
        std::erase_if(pending, [](const auto& entry) { return entry->wait.result.has_value(); });
        ASSERT_EQ(rx.size(), model.size());
        ASSERT_EQ(tx.free_places(), model.free_places());
    }
}

INSTANTIATE_TEST_SUITE_P(Capacities, ChannelStorage, testing::ValuesIn(storage_cases), name_of_case);

// The queue shared by several tasks on several worker threads: sends and receives that take the unlocked path
// meet waits, closes and the last receiver going on other threads.
class ChannelUnderLoad : public testing::TestWithParam<StorageCase> {};

auto make_channel_for(std::size_t capacity) {
    return capacity == 0 ? make_unbounded_channel<std::pair<int, int>>()
                         : make_bounded_channel<std::pair<int, int>>(capacity);
}

struct LoadTally {
    int received = 0;
    long long sum = 0;
    int order_errors = 0;
};

// Three producers and three consumers on four workers. With `abandoning`, a third of the receives are raced
// against time limits so that some are abandoned as a value reaches them; such a value goes back to the head of
// the queue, behind values other receivers may have taken meanwhile, so only without it is each producer's
// order kept.
LoadTally run_three_by_three(std::size_t capacity, bool abandoning, int per_producer) {
    constexpr int producers = 3;
    auto [tx, rx] = make_channel_for(capacity);
    std::atomic<long long> sum{0};
    std::atomic<int> received{0};
    std::atomic<int> order_errors{0};

    auto consume = [&](Receiver<std::pair<int, int>> from, int id) -> asio::awaitable<void> {
        std::vector<int> last(producers, -1);
        for (int round = 0;; ++round) {
            std::optional<std::pair<int, int>> item;
            if (abandoning && (round + id) % 3 == 0) {
                auto timed = co_await with_timeout(steady_clock(), std::chrono::microseconds(1 + round % 20),
                                                   from.receive());
                if (!timed) {
                    continue;  // the time limit won; a value on its way stays queued
                }
                if (!*timed) {
                    co_return;
                }
                item = **timed;
            } else {
                auto value = co_await from.receive();
                if (!value) {
                    co_return;
                }
                item = *value;
            }
            auto [producer, value] = *item;
            if (value <= last[producer]) {
                ++order_errors;
            }
            last[producer] = value;
            sum += value;
            ++received;
        }
    };
    // Declared after what the tasks use, so that a task still running after a failed wait is destroyed first.
    auto runtime = Runtime::start({.worker_threads = 4, .blocking_threads = 1}).value();
    std::vector<std::future<void>> tasks;
    for (int c = 0; c < 3; ++c) {
        tasks.push_back(asio::co_spawn(runtime->executor(), consume(rx, c), asio::use_future));
    }
    for (int p = 0; p < producers; ++p) {
        tasks.push_back(asio::co_spawn(
            runtime->executor(),
            [](Sender<std::pair<int, int>> to, int p, int count) -> asio::awaitable<void> {
                for (int i = 0; i < count; ++i) {
                    EXPECT_TRUE(co_await to.send({p, i}));
                }
            }(tx, p, per_producer),
            asio::use_future));
    }
    { auto gone = std::move(tx); }
    for (auto& task : tasks) {
        EXPECT_EQ(test::wait_while_advancing(task, received), std::future_status::ready) << received.load() << " received";
    }
    EXPECT_EQ(rx.try_receive().error().kind(), RuntimeError::Kind::Closed);
    return {received.load(), sum.load(), order_errors.load()};
}

TEST_P(ChannelUnderLoad, EveryValueArrivesOnceInOrder) {
    constexpr int per_producer = 20'000;
    const auto tally = run_three_by_three(GetParam().capacity, false, per_producer);
    EXPECT_EQ(tally.received, 3 * per_producer);
    EXPECT_EQ(tally.sum, 3LL * per_producer * (per_producer - 1) / 2);
    EXPECT_EQ(tally.order_errors, 0);
}

TEST_P(ChannelUnderLoad, AbandonedReceivesLoseNoValue) {
    constexpr int per_producer = 5'000;
    const auto tally = run_three_by_three(GetParam().capacity, true, per_producer);
    EXPECT_EQ(tally.received, 3 * per_producer);
    EXPECT_EQ(tally.sum, 3LL * per_producer * (per_producer - 1) / 2);
}

// Two tasks on two workers pass a value back and forth through two queues, so each value is sent just as the
// other side starts waiting for it: none may be left queued while its receiver waits.
TEST_P(ChannelUnderLoad, ValueSentAsItsReceiverStartsWaitingReachesIt) {
    constexpr int round_trips = 20'000;
    // Outlives the runtime below, whose workers may still touch it.
    std::atomic<int> trips{0};
    auto [there_tx, there_rx] = make_channel_for(GetParam().capacity);
    auto [back_tx, back_rx] = make_channel_for(GetParam().capacity);
    auto runtime = Runtime::start({.worker_threads = 2, .blocking_threads = 1}).value();
    auto echo = asio::co_spawn(
        runtime->executor(),
        [](Receiver<std::pair<int, int>> from, Sender<std::pair<int, int>> to) -> asio::awaitable<int> {
            int echoed = 0;
            while (auto value = co_await from.receive()) {
                if (!co_await to.send(*value)) {
                    break;
                }
                ++echoed;
            }
            co_return echoed;
        }(std::move(there_rx), std::move(back_tx)),
        asio::use_future);
    auto serve = asio::co_spawn(
        runtime->executor(),
        [](Sender<std::pair<int, int>> to, Receiver<std::pair<int, int>> from,
           std::atomic<int>& trips) -> asio::awaitable<int> {
            int matched = 0;
            for (int i = 0; i < round_trips; ++i) {
                if (!co_await to.send({0, i})) {
                    break;
                }
                auto back = co_await from.receive();
                if (back && back->second == i) {
                    ++matched;
                }
                ++trips;
            }
            co_return matched;
        }(std::move(there_tx), std::move(back_rx), trips),
        asio::use_future);
    ASSERT_EQ(test::wait_while_advancing(serve, trips), std::future_status::ready)
        << "a value was left behind after " << trips.load() << " round trips";
    ASSERT_EQ(echo.wait_for(test::time_limit), std::future_status::ready);
    EXPECT_EQ(serve.get(), round_trips);
    EXPECT_EQ(echo.get(), round_trips);
}

// A receiver closes the queue while three producers are sending: every send that succeeded is received before
// the receivers get Closed, and no send succeeds once they have.
TEST_P(ChannelUnderLoad, CloseWhileSendingKeepsEverySentValue) {
    auto runtime = Runtime::start({.worker_threads = 4, .blocking_threads = 1}).value();
    auto [tx, rx] = make_channel_for(GetParam().capacity);
    std::atomic<int> sent{0};
    std::atomic<int> received{0};
    std::atomic<bool> receivers_closed{false};
    std::atomic<int> sent_after_closed{0};
    std::atomic<int> other_failures{0};

    auto consume = [&](Receiver<std::pair<int, int>> from, bool closer) -> asio::awaitable<void> {
        bool closed = false;
        while (auto value = co_await from.receive()) {
            if (++received >= 5000 && closer && !closed) {
                from.close();
                closed = true;
            }
        }
        receivers_closed = true;
    };
    auto produce = [&](Sender<std::pair<int, int>> to, int p) -> asio::awaitable<void> {
        for (int i = 0;; ++i) {
            const bool closed_before = receivers_closed.load();
            auto result = co_await to.send({p, i});
            if (!result) {
                other_failures += result.error().kind() == RuntimeError::Kind::Closed ? 0 : 1;
                co_return;
            }
            ++sent;
            if (closed_before) {
                ++sent_after_closed;
            }
        }
    };
    std::vector<std::future<void>> tasks;
    tasks.push_back(asio::co_spawn(runtime->executor(), consume(rx, true), asio::use_future));
    tasks.push_back(asio::co_spawn(runtime->executor(), consume(rx, false), asio::use_future));
    for (int p = 0; p < 3; ++p) {
        tasks.push_back(asio::co_spawn(runtime->executor(), produce(tx, p), asio::use_future));
    }
    for (auto& task : tasks) {
        ASSERT_EQ(task.wait_for(test::time_limit), std::future_status::ready) << received.load() << " received";
    }
    EXPECT_EQ(received.load(), sent.load());
    EXPECT_EQ(sent_after_closed.load(), 0);
    EXPECT_EQ(other_failures.load(), 0);
    EXPECT_EQ(rx.try_receive().error().kind(), RuntimeError::Kind::Closed);
    EXPECT_EQ(tx.try_send({0, 0}).error().kind(), RuntimeError::Kind::Closed);
}

// The last receiver goes while producers are sending: whatever was queued or on its way in is destroyed then,
// not kept until the last sender goes.
TEST_P(ChannelUnderLoad, LastReceiverGoneDiscardsWhatWasSent) {
    struct Tracked {
        explicit Tracked(std::atomic<int>& alive) : alive(&alive) { ++alive; }
        ~Tracked() { --*alive; }
        Tracked(const Tracked&) = delete;
        Tracked& operator=(const Tracked&) = delete;
        std::atomic<int>* alive;
    };
    using Value = std::unique_ptr<Tracked>;
    auto runtime = Runtime::start({.worker_threads = 4, .blocking_threads = 1}).value();
    const std::size_t capacity = GetParam().capacity;
    auto [tx, rx] = capacity == 0 ? make_unbounded_channel<Value>() : make_bounded_channel<Value>(capacity);
    std::atomic<int> alive{0};

    std::vector<std::future<void>> tasks;
    tasks.push_back(asio::co_spawn(
        runtime->executor(),
        [](Receiver<Value> from) -> asio::awaitable<void> {
            for (int i = 0; i < 5000; ++i) {
                auto value = co_await from.receive();
                EXPECT_TRUE(value);
            }
        }(std::move(rx)),
        asio::use_future));
    for (int p = 0; p < 3; ++p) {
        tasks.push_back(asio::co_spawn(
            runtime->executor(),
            [](Sender<Value> to, std::atomic<int>* alive) -> asio::awaitable<void> {
                while (co_await to.send(std::make_unique<Tracked>(*alive))) {
                }
            }(tx, &alive),
            asio::use_future));
    }
    for (auto& task : tasks) {
        ASSERT_EQ(task.wait_for(test::time_limit), std::future_status::ready);
    }
    EXPECT_EQ(alive.load(), 0) << "values kept by a queue without receivers";
    EXPECT_TRUE(tx.is_closed());
}

// All bounded: the last two tests let producers run until the queue refuses them, which an unbounded queue
// would let grow as fast as they send (its storage is the locked one, covered step by step above).
const StorageCase load_cases[] = {
    {"two_places", 2},
    {"eight_places", 8},
    {"two_thousand_places", 2048},
    {"one_place", 1},
};

INSTANTIATE_TEST_SUITE_P(Capacities, ChannelUnderLoad, testing::ValuesIn(load_cases), name_of_case);

}  // namespace
}  // namespace vellumtide::platform::runtime
