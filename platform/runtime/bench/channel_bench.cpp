// Throughput of the runtime's queues under contention: two producer tasks and two consumer tasks on a
// four-thread runtime, so producers and consumers really run at the same time.

#include <benchmark/benchmark.h>

#include <atomic>
#include <future>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "vellumtide/runtime/broadcast.hpp"
#include "vellumtide/runtime/channel.hpp"
#include "vellumtide/runtime/runtime.hpp"

namespace {

namespace asio = boost::asio;
using namespace vellumtide::platform::runtime;

constexpr int producers = 2;
constexpr int consumers = 2;
constexpr int per_producer = 50'000;

asio::awaitable<void> produce(Sender<int> tx) {
    for (int i = 0; i < per_producer; ++i) {
        auto sent = co_await tx.send(i);
        if (!sent) {
            co_return;
        }
    }
}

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

void BM_BoundedQueue2x2(benchmark::State& state) {
    auto runtime = Runtime::start({.worker_threads = 4, .blocking_threads = 1}).value();
    const auto capacity = static_cast<std::size_t>(state.range(0));
    long total = 0;
    for (auto _ : state) {
        auto [tx, rx] = make_bounded_channel<int>(capacity);
        std::vector<std::future<long>> readers;
        for (int c = 0; c < consumers; ++c) {
            readers.push_back(asio::co_spawn(runtime->executor(), consume(rx), asio::use_future));
        }
        std::vector<std::future<void>> writers;
        for (int p = 0; p < producers; ++p) {
            writers.push_back(asio::co_spawn(runtime->executor(), produce(tx), asio::use_future));
        }
        { auto last = std::move(tx); }
        { auto last = std::move(rx); }
        for (auto& writer : writers) {
            writer.get();
        }
        long received = 0;
        for (auto& reader : readers) {
            received += reader.get();
        }
        total += received;
    }
    state.SetItemsProcessed(total);
    state.counters["messages_per_second"] = benchmark::Counter(static_cast<double>(total), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BoundedQueue2x2)->Arg(256)->Arg(2048)->UseRealTime()->Unit(benchmark::kMillisecond);

struct Tally {
    long received = 0;
    long missed = 0;
};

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
    state.counters["lost_fraction"] =
        static_cast<double>(missed) / static_cast<double>(std::max<long>(1, received + missed));
}
BENCHMARK(BM_Broadcast2x2)->Arg(2048)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
