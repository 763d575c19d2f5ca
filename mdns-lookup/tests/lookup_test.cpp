/*
 * Drives the address lookup against a scripted engine, so a test decides which peer records arrive
 * and reads back what the lookup asked its engine to do. Records enter through the callback that
 * the lookup hands over at creation, pass through its loop and come out as subscription events,
 * resolve items or known addresses. Nothing runs the fixture's io_context in the background:
 * reports and publishes queue up until a test awaits or settles. The free-standing thread tests
 * run an io_context on two threads instead, and must drop their work guard before joining them.
 */
#include "vellumtide/mdns/lookup.hpp"

#include "support.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <future>
#include <mutex>
#include <thread>

namespace vellumtide::mdns {
namespace {

namespace asio = boost::asio;
using asio::ip::make_address;
using asio::ip::udp;
using namespace std::chrono_literals;

// Records what the loop hands the engine; the loop's peer callback is kept for the test to call.
struct EngineLog {
    // Guards ops, which the loop's engine calls append to on whatever thread runs the loop, while
    // the test may be taking them from its own.
    std::mutex mutex;
    std::vector<std::string> ops;
    PeerCallback on_peer;
    std::string own_peer_id;
    bool stopped = false;
    // Swaps the list for an empty one, so each call returns only what was logged since the call
    // before. The publish test relies on this to compare its second publish on its own.
    std::vector<std::string> take() {
        std::lock_guard lock(mutex);
        return std::exchange(ops, {});
    }
};

// Turns engine calls into lines of text, so that a test can compare both the calls and their order
// with a plain list of strings. The lookup owns the engine, so the results live in a shared log
// that can still be read after the engine is destroyed.
class FakeEngine final : public Engine {
public:
    explicit FakeEngine(std::shared_ptr<EngineLog> log) : m_log(std::move(log)) {}
    // Destruction is how a test learns that the lookup has let go of its engine. The callback is
    // dropped too, since the log outlives the engine and would otherwise keep alive whatever the
    // callback captured. A test that may report around this moment must hold its own copy, as the
    // thread tests do.
    ~FakeEngine() override {
        std::lock_guard lock(m_log->mutex);
        m_log->stopped = true;
        m_log->on_peer = nullptr;
    }
    void clear_announcement() override { add("clear"); }
    // One line per call, the port first and then the addresses in the order given: port 5000 with
    // fd00::2 becomes "announce 5000 fd00::2". Expectations therefore check how addresses are
    // grouped by port as well as their order.
    void announce_addresses(std::uint16_t port, std::vector<asio::ip::address> addresses) override {
        std::string s = "announce " + std::to_string(port);
        for (const auto& a : addresses) s += " " + a.to_string();
        add(s);
    }
    // The check comes before the logging, so a refused attribute leaves no line in the log. The
    // publish test counts on that when its long relay URL must not appear.
    std::expected<void, EngineError> set_txt(std::string name, std::string value) override {
        if (auto ok = dns::txt_string(name, value); !ok) return std::unexpected(EngineError{EngineError::Kind::BadTxt, ok.error().text});
        add("txt " + name + "=" + value);
        return {};
    }
    void add_interface(asio::ip::address_v4 a) override { add("add " + a.to_string()); }
    void remove_interface(asio::ip::address_v4 a) override { add("remove " + a.to_string()); }

private:
    void add(std::string s) {
        std::lock_guard lock(m_log->mutex);
        m_log->ops.push_back(std::move(s));
    }
    std::shared_ptr<EngineLog> m_log;
};

// The remaining bytes are zero, so two calls with the same b give equal ids and a test can rebuild
// an id instead of keeping it.
EndpointId id_with(std::uint8_t b) {
    EndpointId id{};
    id[0] = b;  // y = b: a curve point for b in 0, 1, 3, 4, 5, 6, 9, 10, ...
    return id;
}

class MdnsLookupTest : public testing::Test {
protected:
    // Overrides the interface filter whatever the caller passed and keeps the other options. The
    // factory runs inside create, so a test may report as soon as this returns, before io has run
    // at all.
    MdnsAddressLookup make(MdnsLookupOptions options = {}) {
        options.interface_filter = mdns_interface_filter;
        auto lookup = MdnsAddressLookup::create(io.get_executor(), own, std::move(options), [this](EngineConfig c) {
            log->on_peer = c.on_peer;
            log->own_peer_id = c.peer_id;
            return std::expected<std::unique_ptr<Engine>, EngineError>(std::make_unique<FakeEngine>(log));
        });
        EXPECT_TRUE(lookup);
        return std::move(*lookup);
    }

    // Names the peer by the text form of its id; report_text takes the text itself, for names that
    // are no id.
    void report(const EndpointId& id, std::vector<std::pair<const char*, std::uint16_t>> addrs, dns::TxtAttributes txt = {}) {
        report_text(peer_id(id), std::move(addrs), std::move(txt));
    }
    // Calls the lookup's callback directly on the test's thread. Order and duplicates are passed
    // on as given, which lets a test check that the lookup sorts the addresses and removes
    // repeats.
    void report_text(const std::string& text, std::vector<std::pair<const char*, std::uint16_t>> addrs,
                     dns::TxtAttributes txt = {}) {
        PeerRecord r;
        for (auto [a, p] : addrs) r.addresses.emplace_back(make_address(a), p);
        r.txt = std::move(txt);
        log->on_peer(text, r);
    }

    // Runs io until the task finishes or the limit passes; an empty result means the limit passed.
    // For a stream's next() the result has two levels: outer empty is a timeout, inner empty is
    // the end of the stream.
    template <class T>
    std::optional<T> await(asio::awaitable<T> task, std::chrono::milliseconds limit = 3s) {
        return test::run_for(io, std::move(task), limit);
    }

    // Folds timeout and end of stream into one empty result. A test that must tell them apart
    // awaits next() directly.
    std::optional<MdnsEvent> next_event(EventStream& s, std::chrono::milliseconds limit = 3s) {
        auto r = await(s.next(), limit);
        return r ? *r : std::nullopt;
    }

    // Declared first and so destroyed last: handlers still queued here may hold the engine after
    // the log member is gone, which is why the engine keeps its own share of the log.
    asio::io_context io;
    std::shared_ptr<EngineLog> log = std::make_shared<EngineLog>();
    EndpointId own = id_with(0);
    EndpointId peer = id_with(3);
    EndpointId other = id_with(4);
};

// Checks what the other tests take for granted. An id whose text did not parse would be ignored
// like "not-an-id", and those tests would then time out for a reason that has nothing to do with
// what they check.
TEST_F(MdnsLookupTest, FreshIdsAreCurvePoints) {
    ASSERT_TRUE(parse_peer_id(peer_id(peer)));
    ASSERT_TRUE(parse_peer_id(peer_id(other)));
}

TEST_F(MdnsLookupTest, PublishDrivesInterfacesAndAnnouncement) {
    auto lookup = make();
    EndpointData data;
    for (const char* a : {"127.0.0.1", "169.254.3.4", "100.64.0.7", "192.168.1.20", "::ffff:10.0.0.5"})
        data.addresses.emplace_back(udp::endpoint(make_address(a), 4433));
    data.addresses.emplace_back(RelayUrl{"https://relay.example/"});
    data.user_data = "desk";
    lookup.publish(data);
    lookup.publish(data);  // unchanged: nothing more reaches the engine
    test::settle(io);
    EXPECT_EQ(log->take(), (std::vector<std::string>{
                               "add 10.0.0.5", "add 192.168.1.20", "clear",
                               "announce 4433 127.0.0.1 169.254.3.4 100.64.0.7 192.168.1.20 ::ffff:10.0.0.5",
                               "txt relay=https://relay.example/", "txt user-data=desk"}));

    EndpointData next;
    next.addresses.emplace_back(udp::endpoint(make_address("192.168.1.20"), 4433));
    next.addresses.emplace_back(udp::endpoint(make_address("fd00::2"), 5000));
    // The URL has 8 + 241 + 1 = 250 bytes. With "relay=" in front that makes 256, one more than
    // the 255 bytes a DNS TXT string can hold.
    next.addresses.emplace_back(RelayUrl{"https://" + std::string(241, 'r') + "/"});  // 250 bytes: refused
    lookup.publish(next);
    test::settle(io);
    EXPECT_EQ(log->take(), (std::vector<std::string>{"remove 10.0.0.5", "clear", "announce 4433 192.168.1.20",
                                                     "announce 5000 fd00::2"}));
}

// Not even a "clear" may reach the engine, and the debug text must show that the lookup did not
// keep the published data.
TEST_F(MdnsLookupTest, WithoutAdvertisePublishIsIgnored) {
    MdnsLookupOptions options;
    options.advertise = false;
    auto lookup = make(options);
    EndpointData data;
    data.addresses.emplace_back(udp::endpoint(make_address("192.168.1.20"), 1));
    lookup.publish(data);
    test::settle(io);
    EXPECT_TRUE(log->take().empty());
    EXPECT_NE(lookup.debug_string().find("local_addrs: None"), std::string::npos) << lookup.debug_string();
}

TEST_F(MdnsLookupTest, SubscribersHearFoundChangedAndGone) {
    auto lookup = make();
    auto events = await(lookup.subscribe());
    ASSERT_TRUE(events);
    // One address is repeated and the order is mixed. The event must list each address once, IPv4
    // before IPv6 and lower before higher, with the relay last. The attribute without a value is
    // ignored, and known_addresses counts the three IP addresses but not the relay.
    report(peer, {{"fd00::9", 7}, {"192.168.1.9", 7}, {"192.168.1.9", 7}, {"10.0.0.9", 8}},
           {{"relay", "https://relay.example/"}, {"user-data", "phone"}, {"flag", std::nullopt}});
    auto e = next_event(*events);
    ASSERT_TRUE(e);
    ASSERT_TRUE(std::holds_alternative<MdnsDiscovered>(*e)) << debug_string(*e);
    const auto& info = std::get<MdnsDiscovered>(*e).endpoint_info;
    EXPECT_EQ(info.endpoint_id, peer);
    EXPECT_EQ(info.data.addresses,
              (std::vector<TransportAddress>{udp::endpoint(make_address("10.0.0.9"), 8),
                                             udp::endpoint(make_address("192.168.1.9"), 7),
                                             udp::endpoint(make_address("fd00::9"), 7), RelayUrl{"https://relay.example/"}}));
    EXPECT_EQ(info.data.user_data, "phone");
    EXPECT_EQ(lookup.known_addresses(peer).size(), 3u);

    // The same peer again, its addresses in another order: no event. Our own id: ignored.
    report(peer, {{"10.0.0.9", 8}, {"fd00::9", 7}, {"192.168.1.9", 7}},
           {{"relay", "https://relay.example/"}, {"user-data", "phone"}});
    // The test reads just one more event and it must be the expiry, so an event from the repeated
    // report, from our own id or from the unreadable name would arrive first and fail the
    // comparison.
    report(own, {{"10.0.0.1", 1}});
    report_text("not-an-id", {{"10.0.0.1", 1}});
    // A record without addresses is how the engine says that a peer is gone.
    report(peer, {});
    e = next_event(*events);
    ASSERT_TRUE(e);
    EXPECT_EQ(*e, MdnsEvent(MdnsExpired{peer}));
    EXPECT_TRUE(lookup.known_addresses(peer).empty());
}

// Attributes as a peer sends them, with the relay and user data the lookup should make of them; an
// empty expectation means the attribute is ignored.
struct TxtCase {
    // Becomes part of the test's name, so it must be unique and made of characters googletest
    // accepts there.
    std::string name;
    dns::TxtAttributes txt;
    std::optional<std::string> relay;
    std::optional<std::string> user_data;
};

// The two user-data cases sit on either side of the TXT string limit: "user-data=" is 10 bytes, so
// 245 more make exactly 255 and are kept, while 246 make 256 and are ignored.
const std::vector<TxtCase> txt_cases = {
    {"RelayWithoutValue", {{"relay", std::nullopt}}, std::nullopt, std::nullopt},
    {"RelayNotAUrl", {{"relay", "not a url"}}, std::nullopt, std::nullopt},
    {"UserData245", {{"user-data", std::string(245, 'u')}}, std::nullopt, std::string(245, 'u')},
    {"UserData246", {{"user-data", std::string(246, 'u')}}, std::nullopt, std::nullopt},
    {"NameIsExactBytes", {{"Relay", "https://r.example/"}}, std::nullopt, std::nullopt},
};

class MdnsLookupTxt : public MdnsLookupTest, public testing::WithParamInterface<TxtCase> {};

// The peer must be discovered in every case: a bad attribute costs only that attribute, not the
// whole record.
TEST_P(MdnsLookupTxt, BuildsTheItemFromAttributes) {
    auto lookup = make();
    auto events = await(lookup.subscribe());
    report(peer, {{"10.0.0.9", 8}}, GetParam().txt);
    auto e = next_event(*events);
    ASSERT_TRUE(e && std::holds_alternative<MdnsDiscovered>(*e));
    const auto& data = std::get<MdnsDiscovered>(*e).endpoint_info.data;
    std::optional<std::string> relay;
    for (const auto& a : data.addresses)
        if (const auto* r = std::get_if<RelayUrl>(&a)) relay = r->url;
    EXPECT_EQ(relay, GetParam().relay);
    EXPECT_EQ(data.user_data, GetParam().user_data);
}

INSTANTIATE_TEST_SUITE_P(Cases, MdnsLookupTxt, testing::ValuesIn(txt_cases), [](const auto& i) { return i.param.name; });

TEST_F(MdnsLookupTest, ResolveYieldsKnownItemThenChangesInsteadOfSubscribers) {
    auto lookup = make();
    auto events = await(lookup.subscribe());
    report(peer, {{"10.0.0.9", 8}});
    ASSERT_TRUE(next_event(*events));

    // The peer is already known, so the first next() is answered from what the lookup holds,
    // without a new report.
    auto stream = lookup.resolve(peer);
    auto first = await(stream.next());
    ASSERT_TRUE(first && *first);
    EXPECT_EQ((*first)->provenance, "mdns");
    EXPECT_EQ((*first)->last_updated, std::nullopt);
    EXPECT_EQ((*first)->endpoint_info.data.addresses, (std::vector<TransportAddress>{udp::endpoint(make_address("10.0.0.9"), 8)}));

    report(peer, {{"10.0.0.10", 8}});
    auto second = await(stream.next());
    ASSERT_TRUE(second && *second);
    EXPECT_EQ((*second)->endpoint_info.data.addresses, (std::vector<TransportAddress>{udp::endpoint(make_address("10.0.0.10"), 8)}));
    // The change went to the request, not to the subscriber.
    report(other, {{"10.0.0.11", 8}});
    auto e = next_event(*events);
    ASSERT_TRUE(e && std::holds_alternative<MdnsDiscovered>(*e));
    EXPECT_EQ(std::get<MdnsDiscovered>(*e).endpoint_info.endpoint_id, other);
}

TEST_F(MdnsLookupTest, UnreadResolveDoesNotStallDiscovery) {
    auto lookup = make();
    auto events = await(lookup.subscribe());
    auto stream = lookup.resolve(peer);
    // Queue the request without reading any result: poll once with a peer already known.
    report(peer, {{"10.0.0.1", 1}});
    ASSERT_TRUE(next_event(*events));
    ASSERT_TRUE(await(stream.next()));
    // These 58 changes all go to a stream that nobody reads. Together with the report for the
    // other peer they stay below the 64 the loop's channel holds, so a missing event means the
    // loop is stuck and not that a report was dropped.
    for (std::uint16_t port = 2; port < 60; ++port) report(peer, {{"10.0.0.1", port}});
    report(other, {{"10.0.0.2", 9}});
    auto e = next_event(*events);
    ASSERT_TRUE(e) << "discovery stalled behind a resolve nobody reads";
    EXPECT_EQ(std::get<MdnsDiscovered>(*e).endpoint_info.endpoint_id, other);
}

// A subscriber's queue holds 20 events. Of the 25 sent here the slow one loses five, and it is not
// cut off for that.
TEST_F(MdnsLookupTest, SlowSubscriberLosesEventsButRecovers) {
    auto lookup = make();
    auto slow = await(lookup.subscribe());
    auto fast = await(lookup.subscribe());
    for (std::uint16_t port = 1; port <= 25; ++port) {
        report(peer, {{"10.0.0.1", port}});
        // Waiting for the fast subscriber after each report makes the loop handle them one at a
        // time, so the slow one's losses come from its own full queue.
        auto e = next_event(*fast);
        ASSERT_TRUE(e) << port;
    }
    EXPECT_EQ(slow->queued(), 20u);
    // Emptying the queue makes room again. The lost events are not sent later: the next one must
    // be about the other peer.
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(next_event(*slow));
    report(other, {{"10.0.0.2", 1}});
    auto e = next_event(*slow);
    ASSERT_TRUE(e);
    EXPECT_EQ(std::get<MdnsDiscovered>(*e).endpoint_info.endpoint_id, other);
}

// The handle and its clone share one loop, which runs until both are gone. Subscriptions and
// resolve streams do not keep it alive; they end with it.
TEST_F(MdnsLookupTest, DroppingTheLastCloneEndsStreamsAndStopsTheEngine) {
    std::optional<MdnsAddressLookup> lookup = make();
    auto clone = *lookup;
    auto events = await(lookup->subscribe());
    auto stream = lookup->resolve(peer);
    report(peer, {{"10.0.0.1", 1}});
    ASSERT_TRUE(next_event(*events));
    ASSERT_TRUE(await(stream.next()));
    lookup.reset();
    test::settle(io);
    EXPECT_FALSE(log->stopped) << "a clone still holds the loop";
    { auto gone = std::move(clone); }
    auto end = await(events->next());
    // A value here with nothing inside means that the stream ended; a timeout would give no value
    // at all.
    ASSERT_TRUE(end);
    EXPECT_EQ(*end, std::nullopt);
    auto item = await(stream.next());
    ASSERT_TRUE(item);
    EXPECT_EQ(*item, std::nullopt);
    EXPECT_TRUE(log->stopped);
}

TEST_F(MdnsLookupTest, ResolveOfUnknownEndpointEndsAtTheTimeout) {
    auto lookup = make();
    auto stream = lookup.resolve(peer);
    // Taken before the first next(), because that call is what sends the request and starts its
    // wait.
    const auto start = std::chrono::steady_clock::now();
    // The limit is longer than the 10 seconds the resolve must last, so an empty outer result
    // would show that the stream never ended by itself.
    auto item = await(stream.next(), 15s);
    ASSERT_TRUE(item);
    EXPECT_EQ(*item, std::nullopt);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 10s);
}

TEST_F(MdnsLookupTest, ReportsBeyondTheInFlightBoundAreDropped) {
    auto lookup = make();
    // Room for 1000 messages: had each of the 680 dropped reports logged its own warning, all
    // would still be here to be counted.
    auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(1000);
    auto previous = spdlog::default_logger();
    spdlog::set_default_logger(std::make_shared<spdlog::logger>("mdns-test", sink));
    // The loop does not run while the engine reports: 64 reports fill the loop channel, 256 more
    // wait in tasks, the rest are dropped instead of piling up, with one warning for the burst.
    for (std::uint16_t port = 1; port <= 1000; ++port) report(peer, {{"10.0.0.1", port}});
    // The default logger is shared by the whole process, so it is put back before any check can
    // end the test early.
    spdlog::set_default_logger(previous);
    const auto lines = sink->last_formatted();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.find("dropping more") != std::string::npos; }),
              1);
    auto events = await(lookup.subscribe());
    ASSERT_TRUE(events);
    report(other, {{"10.0.0.2", 1}});
    std::optional<MdnsEvent> e;
    // Events about the first peer, from the reports that were kept, may come before the one looked
    // for. The loop also ends when no event arrives in time, and the check after it then fails.
    while ((e = next_event(*events)) && std::get<MdnsDiscovered>(*e).endpoint_info.endpoint_id != other) {
    }
    ASSERT_TRUE(e) << "the report after the burst was lost";
    const auto known = lookup.known_addresses(peer);
    // Each report replaces the peer's earlier addresses, so one remains, from the last report that
    // was kept: ports count up from 1, which makes it 64 + 256 = 320.
    ASSERT_EQ(known.size(), 1u);
    EXPECT_EQ(known[0].port(), 64 + 256);
}

// The core runtime runs its io_context on two threads: reports, publishes, resolves and
// subscriptions then arrive from several threads at once.
TEST(MdnsLookupThreads, WorksOnAMultiThreadedRuntime) {
    asio::io_context io;
    // Keeps run() from returning while there is nothing to do; without it the threads could end
    // before the lookup has any work for them.
    auto work = asio::make_work_guard(io);
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) threads.emplace_back([&] { io.run(); });
    auto log = std::make_shared<EngineLog>();
    std::optional<MdnsAddressLookup> lookup;
    lookup = *MdnsAddressLookup::create(io.get_executor(), id_with(0), {}, [&](EngineConfig c) {
        log->on_peer = c.on_peer;
        return std::expected<std::unique_ptr<Engine>, EngineError>(std::make_unique<FakeEngine>(log));
    });
    // Blocking is fine here because the test's thread does not run io. The subscription must exist
    // before the reports start, or there might be nothing to drain at the end.
    auto events = asio::co_spawn(io, lookup->subscribe(), asio::use_future).get();
    // A copy, because the engine's destructor empties the one in the log.
    const auto reporter = log->on_peer;
    std::thread noisy([&] {
        for (std::uint16_t port = 1; port <= 200; ++port) {
            PeerRecord r;
            r.addresses.emplace_back(make_address("10.0.0.1"), port);
            reporter(peer_id(id_with(3)), r);
        }
    });
    for (std::uint16_t port = 1; port <= 50; ++port) {
        EndpointData d;
        d.addresses.emplace_back(udp::endpoint(make_address("192.168.1.1"), port));
        lookup->publish(d);
    }
    // The request may reach the loop before or after the report about id 4. Both orders must give
    // the item: from what is known, or when the report comes.
    auto resolved = asio::co_spawn(io, [&]() -> asio::awaitable<std::optional<AddressLookupItem>> {
        auto stream = lookup->resolve(id_with(4));
        co_return co_await stream.next();
    }, asio::use_future);
    noisy.join();
    PeerRecord last;
    last.addresses.emplace_back(make_address("10.0.0.4"), 1);
    // At most 201 reports can be waiting at this point, fewer than the 64 + 256 the lookup holds,
    // so this one cannot be dropped.
    reporter(peer_id(id_with(4)), last);
    auto item = resolved.get();
    ASSERT_TRUE(item);
    EXPECT_EQ(item->endpoint_info.endpoint_id, id_with(4));
    lookup.reset();
    // The subscription ends with the lookup, after whatever was queued for it.
    auto drained = asio::co_spawn(io, [&]() -> asio::awaitable<int> {
        int n = 0;
        while (co_await events.next()) ++n;
        co_return n;
    }, asio::use_future).get();
    EXPECT_GT(drained, 0);
    work.reset();
    // run() returns only once the guard is gone and no work is left, so after the joins the loop
    // has ended and its engine's mark can be checked.
    for (auto& t : threads) t.join();
    EXPECT_TRUE(log->stopped);
}

/// The fake engine, whose first announcement holds up the loop until the test lets it go.
class HeldEngine final : public Engine {
public:
    HeldEngine(std::shared_ptr<EngineLog> log, std::shared_future<void> release, std::promise<void>& entered)
        : m_inner(std::move(log)), m_release(std::move(release)), m_entered(entered) {}
    void clear_announcement() override { m_inner.clear_announcement(); }
    void announce_addresses(std::uint16_t port, std::vector<asio::ip::address> addresses) override {
        if (!m_held) {
            m_held = true;
            // Tells the test that the loop is now stuck, before blocking its thread. A promise can
            // be set only once, hence the flag.
            m_entered.set_value();
            m_release.wait();
        }
        m_inner.announce_addresses(port, std::move(addresses));
    }
    std::expected<void, EngineError> set_txt(std::string name, std::string value) override {
        return m_inner.set_txt(std::move(name), std::move(value));
    }
    void add_interface(asio::ip::address_v4 a) override { m_inner.add_interface(a); }
    void remove_interface(asio::ip::address_v4 a) override { m_inner.remove_interface(a); }

private:
    // Does the logging, and marks the log as stopped when it is destroyed along with this engine.
    FakeEngine m_inner;
    std::shared_future<void> m_release;
    // Belongs to the test, which must keep it alive until the engine has made its first
    // announcement.
    std::promise<void>& m_entered;
    bool m_held = false;
};

// Reports still waiting for room in the loop's channel when the lookup goes must not keep their executor busy:
// the runtime's threads would never finish, and the program never end.
TEST(MdnsLookupThreads, ReportsWaitingForTheLoopWhenTheLookupGoesLetTheThreadsEnd) {
    asio::io_context io;
    auto work = asio::make_work_guard(io);
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) threads.emplace_back([&] { io.run(); });
    auto log = std::make_shared<EngineLog>();
    std::promise<void> release;
    std::promise<void> entered;
    std::optional<MdnsAddressLookup> lookup = *MdnsAddressLookup::create(
        io.get_executor(), id_with(0), {}, [&](EngineConfig c) {
            log->on_peer = c.on_peer;
            // get_future works once per promise, so this factory can run only once.
            return std::expected<std::unique_ptr<Engine>, EngineError>(
                std::make_unique<HeldEngine>(log, release.get_future().share(), entered));
        });
    const auto reporter = log->on_peer;
    // The loop is held in its engine by the publish, on one of the two threads.
    EndpointData d;
    d.addresses.emplace_back(udp::endpoint(make_address("192.168.1.1"), 1));
    lookup->publish(d);
    // Without this wait the loop could still be taking reports out of its channel, and the 84
    // below might all find room.
    entered.get_future().wait();
    // 64 reports fill the loop's channel; the next 20 wait for room on the other thread, which has started
    // them all once a handler posted after them has run.
    for (std::uint16_t port = 1; port <= 84; ++port) {
        PeerRecord r;
        r.addresses.emplace_back(make_address("10.0.0.1"), port);
        reporter(peer_id(id_with(3)), r);
    }
    asio::post(io, asio::use_future).get();
    // The lookup goes while the loop is still held. Releasing the loop first would let it empty
    // the channel, and the waiting reports would simply get in.
    lookup.reset();
    release.set_value();
    work.reset();
    // Joining has no time limit, so it is done on another thread where the test can give up
    // waiting.
    auto ended = std::async(std::launch::async, [&] {
        for (auto& t : threads) t.join();
    });
    const bool finished = ended.wait_for(60s) == std::future_status::ready;
    // Makes run() return although work is left, so the joins finish and the test fails instead of
    // hanging.
    if (!finished) io.stop();
    ended.wait();
    EXPECT_TRUE(finished) << "the io threads still had work after the lookup was gone";
    EXPECT_TRUE(log->stopped);
}

// The request goes out with the first next(), not with resolve(). That is why the unread-stream
// test reads one item before its burst.
TEST_F(MdnsLookupTest, NeverPolledResolveSendsNothing) {
    auto lookup = make();
    { auto stream = lookup.resolve(peer); }
    auto events = await(lookup.subscribe());
    report(peer, {{"10.0.0.1", 1}});
    auto e = next_event(*events);
    ASSERT_TRUE(e);
    EXPECT_TRUE(std::holds_alternative<MdnsDiscovered>(*e)) << "a request would have taken the item";
}

}  // namespace
}  // namespace vellumtide::mdns
