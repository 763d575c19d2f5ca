// Delivery of small queued sends (links, a clipboard text) to a phone connected over QUIC on loopback, against
// its floor: the drain hands rows over one at a time and waits for each, so every row costs at least one link
// round trip and one settling transaction. Each of the three is measured alone in the same run; the figure is
// the drain's cost per row over the sum of the other two. Two more figures split that ratio: the drain against
// the two halves alternated in one plain loop (what the drain itself adds), and that loop against the halves
// alone (what alternating them costs: each half finds the other's threads asleep and its caches cold).

#include "vellumtide/bench/figures.hpp"
#include "vellumtide/core/node/node.hpp"
#include "vellumtide/core/requests/phone_request.hpp"
#include "vellumtide/core/requests/queries.hpp"
#include "vellumtide/core/transfer/send_queue.hpp"
#include "vellumtide/core/session/session.hpp"
#include "vellumtide/protocol/messages/body_writer.hpp"
#include "vellumtide/runtime/runtime.hpp"
#include "vellumtide/test_support/scripted_phone.hpp"
#include "vellumtide/test_support/test_node.hpp"
#include "vellumtide/windows/data_protection.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <stdexcept>

namespace {

namespace core = vellumtide::core;
namespace test_support = vellumtide::test_support;
using Steady = std::chrono::steady_clock;

constexpr int rows_per_round = 200;  // the queue's own limit

struct Loopback {
    std::unique_ptr<vellumtide::platform::runtime::Runtime> runtime;
    std::unique_ptr<test_support::TestNode> pc;
    std::unique_ptr<test_support::ScriptedPhone> phone;
};

Loopback connect(bool drain = true) {
    Loopback loop;
    auto runtime = vellumtide::platform::runtime::Runtime::start();
    if (!runtime) throw std::runtime_error("runtime");
    loop.runtime = std::move(*runtime);
    auto pc = test_support::TestNode::create(*loop.runtime, {});
    if (!pc) throw std::runtime_error(pc.error());
    loop.pc = std::move(*pc);
    auto protector = vellumtide::platform::windows::UserKeyProtector::open(loop.pc->node().store().data_dir() / "key");
    if (!protector || !loop.pc->node().store().set_protector(*protector)) throw std::runtime_error("protector");
    loop.pc->node().start_accepting();
    if (drain) loop.pc->node().start_send_queue();
    test_support::ScriptedPhoneOptions options;
    options.caps = {"link.open"};
    auto phone = test_support::ScriptedPhone::create(*loop.runtime, options);
    if (!phone) throw std::runtime_error(phone.error());
    loop.phone = std::move(*phone);
    if (!loop.phone->pair_with(*loop.pc) || !loop.phone->connect(*loop.pc)) throw std::runtime_error("connect");
    return loop;
}

/// A round of link rows queued for the phone and its head taken, as the settling benchmarks start from.
std::optional<core::store::SendHead> queue_round(Loopback& loop, const vellumtide::protocol::DeviceId& peer) {
    auto& store = loop.pc->node().store();
    for (int i = 0; i < rows_per_round; ++i) {
        auto id = core::store::new_send_id();
        const core::store::QueuePayload payload(
            core::store::LinkPayload{"https://example.org/item/" + std::to_string(i), std::nullopt});
        if (!id || !store.enqueue_send(*id, peer, payload, std::nullopt, loop.pc->send_queue().unix_ms_now())) {
            return std::nullopt;
        }
    }
    auto head = store.take_send_head(peer, loop.pc->send_queue().unix_ms_now());
    if (!head) return std::nullopt;
    return std::move(*head);
}

/// A delivered link's row settled with its timeline entry and the next head taken, as the drain does.
auto settle_link(core::store::Store& store, const core::node::SendQueue& queue,
                 const vellumtide::protocol::DeviceId& peer, const core::store::QueuedSend& send) {
    const auto& link = std::get<core::store::LinkPayload>(send.payload);
    auto entry = core::requests::named_timeline_entry(core::store::TimelineKind::Link, peer, "Phone", false,
                                                      "example.org", "", link.url, 0, 0, std::nullopt);
    return store.settle_and_take_next(send.info.id, send.payload, entry, core::requests::timeline_seconds_now(), peer,
                                      queue.unix_ms_now());
}

void BM_QueuedSendDelivery(benchmark::State& state) {
    auto loop = connect();
    auto& node = loop.pc->node();
    auto& store = node.store();
    const auto peer = loop.phone->id();
    double insert_seconds = 0;
    std::int64_t inserted = 0;
    std::int64_t delivered = 0;
    for (auto _ : state) {
        // Rows go in while the drain is not looking: nobody wakes it until all are there.
        const auto insert_start = Steady::now();
        for (int i = 0; i < rows_per_round; ++i) {
            auto id = core::store::new_send_id();
            core::store::QueuePayload payload =
                i == rows_per_round - 1
                    ? core::store::QueuePayload(core::store::ClipboardPayload{"copied text", std::nullopt, std::nullopt})
                    : core::store::QueuePayload(
                          core::store::LinkPayload{"https://example.org/item/" + std::to_string(i), std::nullopt});
            if (!id || !store.enqueue_send(*id, peer, payload, std::nullopt, loop.pc->send_queue().unix_ms_now())) {
                state.SkipWithError("enqueue failed");
                return;
            }
        }
        insert_seconds += std::chrono::duration<double>(Steady::now() - insert_start).count();
        inserted += rows_per_round;

        const auto start = Steady::now();
        node.send_queue_wake().notify_waiters();
        while (true) {
            // The store is asked only while no drain runs for the phone: a look every poll would take the
            // store's lock between the drain's own uses of it and slow down what is measured.
            if (loop.pc->send_queue().draining(peer)) {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                continue;
            }
            auto pending = store.has_pending_sends(peer);
            if (!pending) {
                state.SkipWithError("store failed");
                return;
            }
            if (!*pending) break;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        state.SetIterationTime(std::chrono::duration<double>(Steady::now() - start).count());
        delivered += rows_per_round;
        (void)loop.phone->take();
    }
    state.counters["delivered_rows_per_s"] = benchmark::Counter(static_cast<double>(delivered), benchmark::Counter::kIsRate);
    state.counters["store_inserts_per_s"] =
        benchmark::Counter(insert_seconds > 0 ? static_cast<double>(inserted) / insert_seconds : 0);
    loop.phone.reset();
    loop.pc.reset();
}
BENCHMARK(BM_QueuedSendDelivery)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

/// The request a delivered link row makes of the phone.
vellumtide::protocol::Message link_message(const std::string& url) {
    vellumtide::protocol::cbor::MapBuilder map;
    vellumtide::protocol::cbor::put_text(map, "url", url);
    vellumtide::protocol::Message message{"link.open"};
    message.b = map.finish();
    return message;
}

/// `count` link requests in a row over the live session, each awaited before the next: the exchange each delivered
/// row makes, without the store.
boost::asio::awaitable<int> link_round_trips(std::shared_ptr<core::session::Session> session, int count) {
    int answered = 0;
    for (int i = 0; i < count; ++i) {
        const std::string url = "https://example.org/item/" + std::to_string(i);
        auto asking = core::requests::request_on(session, link_message(url));
        if (auto reply = co_await std::move(asking); reply) ++answered;
    }
    co_return answered;
}

void BM_LinkRoundTrip(benchmark::State& state) {
    auto loop = connect();
    auto session = loop.pc->node().session(loop.phone->id());
    if (!session) {
        state.SkipWithError("no session");
        return;
    }
    for (auto _ : state) {
        const int answered = loop.runtime->block_on(link_round_trips(session, rows_per_round));
        if (answered != rows_per_round) {
            state.SkipWithError("a request failed");
            return;
        }
        (void)loop.phone->take();
    }
    state.SetItemsProcessed(state.iterations() * rows_per_round);
}
BENCHMARK(BM_LinkRoundTrip)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

/// The store's half of each delivered row alone: the row settled with the link's timeline entry and the next head
/// taken in one transaction, as the drain does after each answer, with no drain running.
void BM_SettleAndTakeNext(benchmark::State& state) {
    auto loop = connect(false);
    auto& node = loop.pc->node();
    auto& store = node.store();
    const auto peer = loop.phone->id();
    for (auto _ : state) {
        state.PauseTiming();
        auto head = queue_round(loop, peer);
        if (!head) {
            state.SkipWithError("could not queue the round");
            return;
        }
        state.ResumeTiming();
        int settled = 0;
        while (head && head->send) {
            const auto send = std::move(*head->send);
            auto both = settle_link(store, loop.pc->send_queue(), peer, send);
            if (!both) {
                state.SkipWithError("settle failed");
                return;
            }
            ++settled;
            head = std::move(both->next);
        }
        if (settled != rows_per_round) {
            state.SkipWithError("not every row was settled");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * rows_per_round);
}
BENCHMARK(BM_SettleAndTakeNext)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

/// The two halves of each row alternated in one loop, as the drain does them but without the drain: a link
/// request on the live session, then the settling of a row and the take of the next. Set against the drain, this
/// shows what the drain itself adds; set against the two halves measured alone, what alternating them costs.
boost::asio::awaitable<int> round_trips_then_settles(std::shared_ptr<core::session::Session> session,
                                                    core::store::Store& store, core::node::SendQueue& queue,
                                                    core::store::SendHead head) {
    const auto peer = session->peer();
    int settled = 0;
    while (head.send) {
        const auto send = std::move(*head.send);
        const auto& link = std::get<core::store::LinkPayload>(send.payload);
        auto asking = core::requests::request_on(session, link_message(link.url));
        if (auto reply = co_await std::move(asking); !reply) co_return settled;
        auto both = settle_link(store, queue, peer, send);
        if (!both) co_return settled;
        ++settled;
        head = std::move(both->next);
    }
    co_return settled;
}

void BM_RoundTripThenSettle(benchmark::State& state) {
    auto loop = connect(false);
    auto& node = loop.pc->node();
    auto& store = node.store();
    const auto peer = loop.phone->id();
    auto session = node.session(peer);
    if (!session) {
        state.SkipWithError("no session");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        auto head = queue_round(loop, peer);
        if (!head) {
            state.SkipWithError("could not queue the round");
            return;
        }
        state.ResumeTiming();
        const int settled =
            loop.runtime->block_on(round_trips_then_settles(session, store, loop.pc->send_queue(), std::move(*head)));
        if (settled != rows_per_round) {
            state.SkipWithError("not every row went out and was settled");
            return;
        }
        state.PauseTiming();
        (void)loop.phone->take();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * rows_per_round);
}
BENCHMARK(BM_RoundTripThenSettle)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return vellumtide::bench::run_with_figures(argc, argv, [](const vellumtide::bench::FigureReporter& run) {
        const auto delivered = run.find("BM_QueuedSendDelivery", "delivered_rows_per_s");
        const auto trips = run.find("BM_LinkRoundTrip", "items_per_second");
        const auto settles = run.find("BM_SettleAndTakeNext", "items_per_second");
        // What the drain costs over the same two halves alternated in a plain loop: the figure to keep near 1.
        // Against the halves timed alone it would mostly measure how fast this host wakes a waiting thread,
        // which alternated_floor shows on its own.
        const auto alternated = run.find("BM_RoundTripThenSettle", "items_per_second");
        if (delivered && alternated && *delivered > 0 && *alternated > 0) {
            vellumtide::bench::print_figure("ratio", "delivery_over_alternated", *alternated / *delivered);
            if (trips && settles && *trips > 0 && *settles > 0)
                vellumtide::bench::print_figure("ratio", "alternated_floor",
                                                (1 / *alternated) / (1 / *trips + 1 / *settles));
        }
    });
}
