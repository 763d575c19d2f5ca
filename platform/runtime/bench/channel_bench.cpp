// Throughput of the runtime's queues under contention: two producer tasks and two consumer tasks on a
// four-thread runtime, so producers and consumers really run at the same time. The bounded queue is
// measured against a mutex + condition-variable queue of the same capacity between four threads.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "vellumtide/bench/figures.hpp"
#include "vellumtide/runtime/broadcast.hpp"
#include "vellumtide/runtime/channel.hpp"
#include "vellumtide/runtime/runtime.hpp"

namespace {

namespace asio = boost::asio;
using namespace vellumtide::platform::runtime;

// Pushes a fixed number of values through a fresh queue per round and counts what comes out at the
// far end. The task rounds end by ownership: each task holds its own sender or receiver, the
// spawning function drops its own, and consumers stop once the last sender is gone. The thread
// round has no such signal, so it joins its writers and then closes the queue. The broadcast
// rounds also count values lost to slow receivers, and main prints the two bounded-queue ratios.
constexpr int producers = 2;
constexpr int consumers = 2;
constexpr int per_producer = 50'000;

// Takes the sender by value, so the coroutine frame owns a copy that counts as a sender until the
// task ends. A failed send means the receivers are gone, and the rest of the loop is pointless.
asio::awaitable<void> produce(Sender<int> tx) {
    for (int i = 0; i < per_producer; ++i) {
        auto sent = co_await tx.send(i);
        if (!sent) {
            co_return;
        }
    }
}

// Ends on the first error, which here is `Closed`: no token is passed, and the queue reports it
// only after the last value was taken.
asio::awaitable<long> consume(Receiver<int> rx) {
    long received = 0;
    while (true) {
        auto value = co_await rx.receive();
        if (!value) {
            co_return received;
        }
        ++received;
    }
}

// One round through the runtime's bounded queue: the producers' and consumers' tasks spawned on the
// runtime, all values received; returns the values received.
long channel_round(Runtime& runtime, std::size_t capacity) {
    auto [tx, rx] = make_bounded_channel<int>(capacity);
    std::vector<std::future<long>> readers;
    for (int c = 0; c < consumers; ++c) {
        readers.push_back(asio::co_spawn(runtime.executor(), consume(rx), asio::use_future));
    }
    std::vector<std::future<void>> writers;
    for (int p = 0; p < producers; ++p) {
        writers.push_back(asio::co_spawn(runtime.executor(), produce(tx), asio::use_future));
    }
    { auto last = std::move(tx); }
    { auto last = std::move(rx); }
    // The local ends must be gone by now: a sender still held here would keep the queue open, and
    // the consumers, and so `reader.get()` below, would wait forever.
    for (auto& writer : writers) {
        writer.get();
    }
    long received = 0;
    for (auto& reader : readers) {
        received += reader.get();
    }
    return received;
}

// The reference: the textbook bounded queue, one mutex and two condition variables around a ring of
// `capacity` places, with blocking threads in place of tasks.
class BlockingQueue {
public:
    explicit BlockingQueue(std::size_t capacity) : m_ring(capacity) {}

    void push(int value) {
        std::unique_lock lock(m_mutex);
        // The predicate is checked again after each wake-up, so a spurious one, or a place already
        // taken by another producer, just leads to more waiting.
        m_not_full.wait(lock, [&] { return m_size < m_ring.size(); });
        // The first free place follows the last queued value and wraps: with 256 places, head 250
        // and size 10, the value goes to 260 % 256 = 4.
        m_ring[(m_head + m_size) % m_ring.size()] = value;
        ++m_size;
        // Unlocking before the notify spares the woken thread from running straight into a mutex
        // that is still held.
        lock.unlock();
        m_not_empty.notify_one();
    }
    // Empty once closed and drained.
    std::optional<int> pop() {
        std::unique_lock lock(m_mutex);
        m_not_empty.wait(lock, [&] { return m_size > 0 || m_closed; });
        // The wait ended with nothing queued, so the queue is closed. Values still queued at
        // closing are handed out first, because size is tested rather than the flag.
        if (m_size == 0) {
            return std::nullopt;
        }
        const int value = m_ring[m_head];
        m_head = (m_head + 1) % m_ring.size();
        --m_size;
        lock.unlock();
        m_not_full.notify_one();
        return value;
    }
    void close() {
        {
            // The flag changes under the mutex so that a consumer that has just found the
            // predicate false cannot miss the notify before it falls asleep.
            std::lock_guard lock(m_mutex);
            m_closed = true;
        }
        // Every sleeping consumer has to see the end; waking one would leave the other blocked and
        // its join hanging.
        m_not_empty.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_not_empty;
    std::condition_variable m_not_full;
    std::vector<int> m_ring;
    std::size_t m_head = 0;
    std::size_t m_size = 0;
    bool m_closed = false;
};

long blocking_round(std::size_t capacity) {
    BlockingQueue queue(capacity);
    std::atomic<long> received{0};
    std::vector<std::thread> threads;
    for (int c = 0; c < consumers; ++c) {
        threads.emplace_back([&] {
            long got = 0;
            while (queue.pop()) {
                ++got;
            }
            // Added once per thread, so the shared atomic costs nothing inside the measured loop.
            received += got;
        });
    }
    std::vector<std::thread> writers;
    for (int p = 0; p < producers; ++p) {
        writers.emplace_back([&] {
            for (int i = 0; i < per_producer; ++i) {
                queue.push(i);
            }
        });
    }
    for (auto& writer : writers) {
        writer.join();
    }
    // Only after all writers are joined: closing earlier could let a consumer find the queue empty
    // and leave while values are still to be pushed.
    queue.close();
    for (auto& thread : threads) {
        thread.join();
    }
    return received.load();
}

// Rounds of the runtime's queue and of the reference alternate, so both see the machine in the same
// state; the iteration time is the runtime queue's, the counters carry both rates and their ratio.
void BM_BoundedQueue2x2(benchmark::State& state) {
    using clock = std::chrono::steady_clock;
    // Started once outside the loop, so starting the worker threads is not part of any round's
    // time.
    auto runtime = Runtime::start({.worker_threads = 4, .blocking_threads = 1}).value();
    const auto capacity = static_cast<std::size_t>(state.range(0));
    long total = 0;
    long reference_total = 0;
    std::chrono::duration<double> channel_time{};
    std::chrono::duration<double> reference_time{};
    for (auto _ : state) {
        const auto start = clock::now();
        total += channel_round(*runtime, capacity);
        const auto middle = clock::now();
        reference_total += blocking_round(capacity);
        const auto end = clock::now();
        channel_time += middle - start;
        reference_time += end - middle;
        // The loop body also contains the reference round, so the library's own timing would cover
        // both; `UseManualTime` makes it use this value.
        state.SetIterationTime(std::chrono::duration<double>(middle - start).count());
    }
    // Total values over total time, not a mean of per-round rates. With 200,000 values in 0.02 s
    // against 0.04 s, the rates are 10 and 5 million per second and the ratio is 2.
    const double channel_rate = static_cast<double>(total) / channel_time.count();
    const double reference_rate = static_cast<double>(reference_total) / reference_time.count();
    state.SetItemsProcessed(total);
    state.counters["messages_per_second"] = channel_rate;
    state.counters["mutex_condvar_per_second"] = reference_rate;
    state.counters["ratio"] = channel_rate / reference_rate;
}
// The added "min" statistic takes the smallest figure over repetitions: the fastest run for times,
// but the slowest for rates.
BENCHMARK(BM_BoundedQueue2x2)
    ->Arg(256)
    ->Arg(2048)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });

struct Tally {
    long received = 0;
    long missed = 0;
};

// Never suspends, as sending does not wait, so it keeps its worker thread for the whole loop and
// can outrun the receivers.
asio::awaitable<void> broadcast_produce(BroadcastSender<int> tx) {
    for (int i = 0; i < per_producer; ++i) {
        tx.send(i);
    }
    co_return;
}

asio::awaitable<Tally> broadcast_consume(BroadcastReceiver<int> rx) {
    Tally tally;
    while (true) {
        auto value = co_await rx.receive();
        if (value) {
            ++tally.received;
        } else if (value.error().kind() == RuntimeError::Kind::Lagged) {
            // Lagging is not the end. With 2048 slots, a receiver still at position 0 when 3000
            // values are written misses 952 and goes on from position 952.
            tally.missed += static_cast<long>(value.error().missed());
        } else {
            co_return tally;
        }
    }
}

void BM_Broadcast2x2(benchmark::State& state) {
    auto runtime = Runtime::start({.worker_threads = 4, .blocking_threads = 1}).value();
    long sent = 0;
    long received = 0;
    long missed = 0;
    for (auto _ : state) {
        BroadcastSender<int> tx(static_cast<std::size_t>(state.range(0)));
        std::vector<std::future<Tally>> readers;
        for (int c = 0; c < consumers; ++c) {
            // Subscribing happens here, before any producer is spawned, so each receiver accounts
            // for all 100,000 values of the round, as received or missed.
            readers.push_back(asio::co_spawn(runtime->executor(), broadcast_consume(tx.subscribe()), asio::use_future));
        }
        std::vector<std::future<void>> writers;
        for (int p = 0; p < producers; ++p) {
            writers.push_back(asio::co_spawn(runtime->executor(), broadcast_produce(tx), asio::use_future));
        }
        { auto last = std::move(tx); }
        for (auto& writer : writers) {
            writer.get();
        }
        for (auto& reader : readers) {
            auto tally = reader.get();
            received += tally.received;
            missed += tally.missed;
        }
        sent += static_cast<long>(producers) * per_producer;
    }
    state.SetItemsProcessed(sent);
    state.counters["sent_per_second"] = benchmark::Counter(static_cast<double>(sent), benchmark::Counter::kIsRate);
    state.counters["received_per_second"] =
        benchmark::Counter(static_cast<double>(received), benchmark::Counter::kIsRate);
    // Received and missed are summed over both receivers: 150,000 and 50,000 give 0.25. The lower
    // bound of 1 avoids dividing by zero.
    state.counters["lost_fraction"] =
        static_cast<double>(missed) / static_cast<double>(std::max<long>(1, received + missed));
}
// Wall-clock time, because the work runs on the runtime's threads while this one mostly waits.
BENCHMARK(BM_Broadcast2x2)->Arg(2048)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return vellumtide::bench::run_with_figures(argc, argv, [](const vellumtide::bench::FigureReporter& run) {
        using vellumtide::bench::print_figure;
        // The name ends in a slash because `UseManualTime` adds a further part after the argument.
        print_figure("ratio", "queue_256", run.find("BM_BoundedQueue2x2/256/", "ratio"));
        print_figure("ratio", "queue_2048", run.find("BM_BoundedQueue2x2/2048/", "ratio"));
    });
}
