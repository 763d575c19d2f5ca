// Cost of one race: a task that finishes at once against one that waits on a queue and has to be cancelled,
// and a receive bounded by a time limit (the session's most common call). Each run does a batch of races in
// one coroutine: on a single thread, on a strand of it (as a session runs), and on the program's two workers.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include "vellumtide/runtime/channel.hpp"
#include "vellumtide/runtime/clock.hpp"
#include "vellumtide/runtime/first_of.hpp"
#include "vellumtide/runtime/runtime.hpp"

namespace {

namespace asio = boost::asio;
using namespace vellumtide::platform::runtime;

// Runs batches of races inside one coroutine, so the cost of spawning it is spread over many
// races. Two batch coroutines supply the work, and two runners drive either of them, on a local
// `io_context` or on the runtime's workers. A runner keeps one queue of a single place for all its
// iterations and holds both ends throughout, so the queue never closes under a waiting receive.
constexpr int races_per_batch = 1'000;

asio::awaitable<int> ready(int value) { co_return value; }

// Nothing is ever sent in this race, so the receive stays pending until the race cancels it. An
// error becomes -1, which no `ready` task returns.
asio::awaitable<int> waiting(Receiver<int> rx) {
    auto value = co_await rx.receive();
    co_return value ? *value : -1;
}

// When `ready` wins each race the sum is 0 + 1 + ... + 999 = 499,500. The task list is rebuilt
// each time because `first_of` consumes it.
asio::awaitable<std::int64_t> ready_against_waiting(Receiver<int> rx) {
    std::int64_t sum = 0;
    for (int k = 0; k < races_per_batch; ++k) {
        std::vector<asio::awaitable<int>> tasks;
        tasks.push_back(waiting(rx));
        tasks.push_back(ready(k));
        auto result = co_await first_of(std::move(tasks));
        sum += result ? result->value : 0;
    }
    co_return sum;
}

// The value is queued before the receive starts, so the hour never runs out and the figure is the
// cost of setting up and dropping the limit. Each receive empties the single place for the next
// `try_send`.
asio::awaitable<std::int64_t> receive_in_time(Sender<int> tx, Receiver<int> rx) {
    std::int64_t sum = 0;
    for (int k = 0; k < races_per_batch; ++k) {
        (void)tx.try_send(k);
        auto result = co_await with_timeout(steady_clock(), std::chrono::hours(1), rx.receive());
        // Two layers are unwrapped: the outer result says whether the limit was met, the inner one
        // whether the receive gave a value.
        sum += result && *result ? **result : 0;
    }
    co_return sum;
}

template <typename Batch>
void run_on_one_thread(benchmark::State& state, Batch batch, bool on_strand = false) {
    asio::io_context context;
    asio::any_io_executor caller = context.get_executor();
    if (on_strand) {
        caller = asio::make_strand(context);
    }
    auto [tx, rx] = make_bounded_channel<int>(1);
    for (auto _ : state) {
        auto done = asio::co_spawn(caller, batch(tx, rx), asio::use_future);
        // `run` leaves the context stopped when it runs out of work. Without the restart the next
        // `run` would return at once and `done.get()` would block forever.
        context.restart();
        context.run();
        benchmark::DoNotOptimize(done.get());
    }
    state.SetItemsProcessed(state.iterations() * races_per_batch);
}

template <typename Batch>
void run_on_workers(benchmark::State& state, Batch batch) {
    auto runtime = Runtime::start({.worker_threads = 2, .blocking_threads = 1}).value();
    auto [tx, rx] = make_bounded_channel<int>(1);
    for (auto _ : state) {
        benchmark::DoNotOptimize(runtime->block_on(batch(tx, rx)));
    }
    state.SetItemsProcessed(state.iterations() * races_per_batch);
}

// These wrappers give both batches one signature. The references are only read during the call:
// the coroutines take their ends by value, so their frames own copies.
auto ready_batch = [](const Sender<int>&, const Receiver<int>& rx) { return ready_against_waiting(rx); };
auto timeout_batch = [](const Sender<int>& tx, const Receiver<int>& rx) { return receive_in_time(tx, rx); };

void BM_FirstOfOneThread(benchmark::State& state) { run_on_one_thread(state, ready_batch); }
void BM_FirstOfStrand(benchmark::State& state) { run_on_one_thread(state, ready_batch, true); }
void BM_FirstOfWorkers(benchmark::State& state) { run_on_workers(state, ready_batch); }
void BM_WithTimeoutOneThread(benchmark::State& state) { run_on_one_thread(state, timeout_batch); }
void BM_WithTimeoutWorkers(benchmark::State& state) { run_on_workers(state, timeout_batch); }

BENCHMARK(BM_FirstOfOneThread)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstOfStrand)->UseRealTime()->Unit(benchmark::kMillisecond);
// With workers the calling thread mostly waits in `block_on`, so its CPU time would miss the work;
// wall-clock time is used for all variants.
BENCHMARK(BM_FirstOfWorkers)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WithTimeoutOneThread)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WithTimeoutWorkers)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
