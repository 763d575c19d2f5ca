/*
 * Runs a real PC node against a local Knot DNS server and checks how away mode publishes the
 * node's address record, finds a phone through the phone's record, and takes both away again. For
 * each test the fixture starts the server, the runtime and a data folder; the test then adjusts
 * config(), starts the node and polls for the outcome, because changes of mode finish in the
 * background. published() asks the DNS server itself, so what the node believes and what is served
 * are checked apart. The phones' records are published by the tests, not by the phones. Nodes have
 * to go before the runtime that drives them.
 */
#include "vellumtide/core/node/addressing_services.hpp"

#include "knot_server.hpp"

#include "vellumtide/addressing/publisher.hpp"
#include "vellumtide/addressing/resolver.hpp"
#include "vellumtide/core/node/node.hpp"
#include "vellumtide/core/node/endpoint_services.hpp"
#include "vellumtide/core/assembly/startup.hpp"
#include "vellumtide/p2p/endpoint.hpp"
#include "vellumtide/runtime/runtime.hpp"
#include "vellumtide/test_support/test_node.hpp"
#include "vellumtide/test_support/turn_server.hpp"
#include "vellumtide/test_support/plain_protector.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <random>

namespace vellumtide::test_support {
namespace {

namespace asio = boost::asio;
namespace node = core::node;
namespace addressing = platform::addressing;
using addressing::testing::KnotServer;
using udp = asio::ip::udp;
using namespace std::chrono_literals;

// Bound for each single wait, not for a test as a whole: one with several waits can take a
// multiple of it.
constexpr auto limit = 20s;
// Has to match the node's log text word for word. A reworded message would make the count 0 and
// fail the test that looks for it.
constexpr std::string_view unconfigured_line = "away mode is on but no relays or DNS service are configured";

class AwayRecords : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(std::filesystem::exists(addressing::testing::knotd_path))
            << "Knot DNS (package knot) is needed: " << addressing::testing::knotd_path;
        ASSERT_TRUE(m_knot.started());
        auto rt = platform::runtime::Runtime::start();
        ASSERT_TRUE(rt.has_value());
        m_runtime = std::move(*rt);
        // The random suffix makes it unlikely that two runs share a folder. The folder is not
        // created here; config() hands out a path inside it.
        m_dir = std::filesystem::temp_directory_path() /
                ("vellumtide-away-records-" + std::to_string(std::random_device{}()));
        // A started server may not answer yet, so a fixed name is queried until it does. Each
        // query gives up after 500 ms, which leaves room for many tries within the limit.
        ASSERT_TRUE(eventually(*m_runtime, [&] {
            return m_runtime->block_on(addressing::query_txt(server(), "ns.away.test", 500ms)).has_value();
        }, limit)) << "knotd never answered";
    }

    // Runs even when an ASSERT in SetUp failed, so the phone and the node may be null here. The
    // runtime goes after both nodes, which were started on it, and the data folder goes last
    // because the node's files live in it.
    void TearDown() override {
        if (m_phone) m_phone.reset();
        if (m_node) {
            EXPECT_TRUE(m_node->shutdown_and_wait(limit));
            m_node.reset();
        }
        m_runtime.reset();
        std::filesystem::remove_all(m_dir);
    }

    // The address has to parse: the result is dereferenced directly.
    addressing::DnsServer server() const { return *addressing::parse_server(m_knot.address()); }

    // Same zone and TSIG key as the publishers that the tests create for the phone, so both sides
    // meet in one zone. No HTTP resolver is set; a test that adds one gets one lookup more.
    node::AddressingSettings addressing_settings() const {
        node::AddressingSettings settings;
        settings.origin = KnotServer::zone;
        settings.dns_server = m_knot.address();
        settings.tsig_key_name = KnotServer::key_name;
        settings.tsig_secret = KnotServer::key_secret;
        return settings;
    }

    // Leaves away mode and addressing untouched, so each test opts in to what it needs. The node
    // is bound to IPv4 loopback and has no IPv6 address.
    node::StartConfig config() const {
        node::StartConfig config;
        config.data_dir = m_dir / "data";
        config.local.device.name = "Test PC";
        config.protector = std::make_shared<PlainProtector>();
        config.ipv4_address = asio::ip::address_v4::loopback();
        config.ipv6_address.reset();
        return config;
    }

    // Blocks until the node is up or refused. On success the node is also kept in m_node, so
    // TearDown shuts it down even if the test body stops halfway; on failure m_node stays as it
    // was and the caller gets the error.
    std::expected<std::shared_ptr<node::Node>, core::RequestError> start(node::StartConfig config) {
        auto started = m_runtime->block_on(node::start_node(std::move(config), m_runtime->executor(),
                                                            m_runtime->blocking_executor(),
                                                            platform::runtime::steady_clock()));
        if (started) m_node = *started;
        return started;
    }

    /// The record published under the key, read as the resolvers read it; none while there is none.
    std::optional<addressing::AddressRecord> published(const platform::p2p::PublicKey& key) {
        // No answer within 2 s, an empty answer and a record that does not decode all come back as
        // none, which suits polling. Only the first TXT record is read; its strings are joined
        // first, as DNS limits a single string to 255 bytes.
        auto records = m_runtime->block_on(
            addressing::query_txt(server(), addressing::record_name(key, KnotServer::zone), 2000ms));
        if (!records || records->empty()) return std::nullopt;
        auto record = addressing::decode_record(addressing::join_txt(records->front()));
        if (!record) return std::nullopt;
        return *record;
    }

    // Declared first and therefore destroyed last: the server outlives the runtime and the nodes
    // that may still talk to it.
    KnotServer m_knot;
    std::unique_ptr<platform::runtime::Runtime> m_runtime;
    std::filesystem::path m_dir;
    std::shared_ptr<node::Node> m_node;
    std::unique_ptr<TestNode> m_phone;
};

TEST_F(AwayRecords, PcPublishesItselfAndFindsThePhoneByItsRecord) {
    auto away = config();
    away.away_mode = true;
    away.addressing = addressing_settings();
    auto started = start(std::move(away));
    ASSERT_TRUE(started.has_value()) << started.error().message();
    EXPECT_EQ(m_node->endpoint().lookups().size(), 3U) << "the in-memory lookup, the publisher, the DNS resolver";

    // The PC's own record: its key, and the loopback socket it is bound to.
    ASSERT_TRUE(eventually(*m_runtime, [&] { return published(m_node->own_id().bytes()).has_value(); }, limit));
    // The poll only told that a record exists, so it is read once more to compare its content.
    const auto own = published(m_node->own_id().bytes());
    EXPECT_EQ(own->key, m_node->own_id().bytes());
    EXPECT_EQ(own->direct, m_node->endpoint().local_addresses());

    // A phone the PC knows no address of; its id above the PC's, so the PC's dial is the one that counts.
    // Its key is picked from ids alone: making phones until one sorted after could take thousands of tries.
    TestNodeOptions options;
    options.role = Role::Phone;
    const auto secret = test_support::secret_sorting(m_node->own_id(), true);
    options.secret = secret;
    auto created = TestNode::create(*m_runtime, options);
    ASSERT_TRUE(created.has_value()) << created.error();
    m_phone = std::move(*created);
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch()).count();
    // Each node is written into the other's store as a known peer, in place of a pairing run.
    ASSERT_TRUE(m_phone->node().store().save_peer(m_node->own_id(), device_of(Role::Pc), now).has_value());
    ASSERT_TRUE(m_node->store().save_peer(m_phone->id(), device_of(Role::Phone), now).has_value());
    m_phone->node().start_accepting();
    // Guards the premise: if the PC could already resolve the phone, the session below would prove
    // nothing about the record.
    EXPECT_TRUE(m_node->endpoint().lookups().resolve(m_phone->id().bytes()).empty());

    // The phone publishes where it is; the PC's dial asks the resolver, which fetches and wakes the dial again.
    addressing::PublisherSettings publishing;
    publishing.server = server();
    publishing.origin = KnotServer::zone;
    publishing.key = *addressing::parse_tsig_key(KnotServer::key_name, KnotServer::key_secret);
    // Built from the secret the phone node was created with, so the record lands under the name
    // that the PC derives from the phone's id.
    auto publisher = addressing::DnsPublisher::create(
        publishing, platform::crypto::Ed25519Seed(secret),
        [address = m_phone->address()] { return addressing::Candidates{{}, {}, {address}}; },
        platform::runtime::steady_clock());
    // Waited for, so the record is in the zone before the reconnect is requested.
    ASSERT_TRUE(m_runtime->block_on(publisher->publish_now()).has_value());
    m_node->ensure_reconnect(m_phone->id());
    m_node->wake_reconnect(m_phone->id());
    ASSERT_TRUE(eventually(*m_runtime, [&] { return m_node->session(m_phone->id()) != nullptr; }, limit))
        << "no session with the phone found by its record";
}

// The settings are complete from the start, so the switch alone decides here: the lookups go from
// 1 to 4 and back to 1, and the in-memory one stays throughout.
TEST_F(AwayRecords, AwayModeOffTakesThePublisherAndResolversAwayAndOnBringsThemBack) {
    auto settings = addressing_settings();
    // Nothing has to answer at this address. The resolver is there to be counted, not to find
    // anyone.
    settings.doh_url = "https://localhost:1/dns-query";
    auto local = config();
    local.addressing = settings;
    auto started = start(std::move(local));
    ASSERT_TRUE(started.has_value()) << started.error().message();
    EXPECT_EQ(m_node->endpoint().lookups().size(), 1U);
    EXPECT_FALSE(published(m_node->own_id().bytes()).has_value()) << "published with away mode off";

    m_node->set_away_mode(true);
    // Polled, because set_away_mode leaves the work to the background.
    ASSERT_TRUE(eventually(*m_runtime, [&] { return m_node->endpoint().lookups().size() == 4; }, limit))
        << "the in-memory lookup, the publisher, the HTTP resolver, the DNS resolver";
    ASSERT_TRUE(eventually(*m_runtime, [&] { return published(m_node->own_id().bytes()).has_value(); }, limit));
    m_node->set_away_mode(false);
    ASSERT_TRUE(eventually(*m_runtime, [&] { return m_node->endpoint().lookups().size() == 1; }, limit));
}

// The start itself has to fail, instead of a later publish, and the message has to name the
// setting without quoting its value.
TEST_F(AwayRecords, UnusableSettingFailsTheStartWithoutShowingTheSecret) {
    auto away = config();
    away.away_mode = true;
    away.addressing = addressing_settings();
    away.addressing.tsig_secret = "not base64 at all!";
    auto started = start(std::move(away));
    ASSERT_FALSE(started.has_value());
    EXPECT_NE(started.error().message().find("TSIG key"), std::string::npos) << started.error().message();
    // Searches without the closing exclamation mark, so a message that quotes the value only up to
    // there is caught too.
    EXPECT_EQ(started.error().message().find("not base64 at all"), std::string::npos) << started.error().message();
}

TEST_F(AwayRecords, NothingConfiguredIsSaidOnceAndAddsNothing) {
    auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(256);
    // Keeps the last 256 messages. If the node logged more than that, the expected line could be
    // pushed out before it is counted.
    spdlog::default_logger()->sinks().push_back(sink);
    auto away = config();
    away.away_mode = true;
    auto started = start(std::move(away));
    ASSERT_TRUE(started.has_value()) << started.error().message();
    // The start has already run with away mode on, so the line is due before the loop. Two more
    // switches to on follow; a node that spoke up each time would log it three times.
    for (const bool on : {false, true, false, true}) {
        m_node->set_away_mode(on);
        // Waits until the services are applied for the state just set, instead of racing the next
        // switch.
        m_runtime->block_on(m_node->endpoint_services().apply_internet_services());
    }
    // The loop ends with away mode on, yet only the in-memory lookup may be there.
    EXPECT_EQ(m_node->endpoint().lookups().size(), 1U);
    EXPECT_TRUE(m_node->endpoint_services().relays().empty());
    // A change of away mode also applies the services in the background, and those lines may still be on their
    // way: the logger's sinks are changed only once nothing of the node's can log, or a line in flight reads a
    // sink being removed.
    EXPECT_TRUE(m_node->shutdown_and_wait(limit));
    m_node.reset();
    // Takes off the last sink, which is the one added above as long as nothing else adds one in
    // between.
    spdlog::default_logger()->sinks().pop_back();
    int said = 0;
    for (const auto& line : sink->last_formatted()) said += line.find(unconfigured_line) != std::string::npos;
    EXPECT_EQ(said, 1);
}

// The phone is reached only through the relay: it publishes just its allocation and drops whatever does not come
// from the relay server, so the session cannot move to a direct path.
TEST_F(AwayRecords, AwayModeOffClosesTheRelayedSessionAndWithdrawsTheRecordAndOnReconnects) {
    // Lives as long as the test body, while the nodes go in TearDown, so both lose their relay
    // before they are shut down.
    TurnServer relay(TurnServer::Options{});
    auto away = config();
    away.away_mode = true;
    away.addressing = addressing_settings();
    away.internet.relay_urls = {relay.url()};
    auto started = start(std::move(away));
    ASSERT_TRUE(started.has_value()) << started.error().message();

    // Its key is picked from ids alone: making phones until one sorted after could take thousands of tries.
    TestNodeOptions options;
    options.role = Role::Phone;
    const auto secret = test_support::secret_sorting(m_node->own_id(), true);
    options.secret = secret;
    options.hooks.relay_only = true;
    options.connect_limit = 5000ms;
    auto created = TestNode::create(*m_runtime, options);
    ASSERT_TRUE(created.has_value()) << created.error();
    m_phone = std::move(*created);
    m_phone->node().set_away_mode(true);  // else it refuses a session that is not on its local network
    auto relay_config = platform::p2p::RelayConfig::parse(relay.url());
    ASSERT_TRUE(relay_config.has_value());
    ASSERT_TRUE(m_phone->node().endpoint().add_relay(*relay_config));
    // Gives an address only for exactly one relay that is ready. None, several or one still being
    // set up yield nothing, so the call can be polled for either node.
    auto allocation = [](platform::p2p::Endpoint& endpoint) -> std::optional<udp::endpoint> {
        const auto relays = endpoint.relays();
        if (relays.size() != 1 || !relays[0].ready) return std::nullopt;
        return relays[0].relayed;
    };
    ASSERT_TRUE(eventually(*m_runtime, [&] { return allocation(m_phone->node().endpoint()).has_value(); }, limit));
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch()).count();
    ASSERT_TRUE(m_phone->node().store().save_peer(m_node->own_id(), device_of(Role::Pc), now).has_value());
    ASSERT_TRUE(m_node->store().save_peer(m_phone->id(), device_of(Role::Phone), now).has_value());
    m_phone->node().start_accepting();

    addressing::PublisherSettings publishing;
    publishing.server = server();
    publishing.origin = KnotServer::zone;
    publishing.key = *addressing::parse_tsig_key(KnotServer::key_name, KnotServer::key_secret);
    // The lambda holds the allocation as it is now, hence the wait for it above. Only the relayed
    // list is filled, so the record tells the PC no direct address.
    auto publisher = addressing::DnsPublisher::create(
        publishing, platform::crypto::Ed25519Seed(secret),
        [relayed = *allocation(m_phone->node().endpoint())] { return addressing::Candidates{{}, {relayed}, {}}; },
        platform::runtime::steady_clock());
    ASSERT_TRUE(m_runtime->block_on(publisher->publish_now()).has_value());

    // The PC publishes its own allocation and public address once its relay is up.
    ASSERT_TRUE(eventually(*m_runtime, [&] {
        const auto own = published(m_node->own_id().bytes());
        const auto mine = allocation(m_node->endpoint());
        return own && mine && own->relayed == std::vector<udp::endpoint>{*mine};
    }, limit)) << "the PC's relayed address was never published";

    m_node->ensure_reconnect(m_phone->id());
    m_node->wake_reconnect(m_phone->id());
    // Kept past the close on purpose: it still tells the close reason, and while it is held no new
    // session can have the same pointer.
    std::shared_ptr<core::session::Session> on_phone;
    ASSERT_TRUE(eventually(*m_runtime, [&] {
        on_phone = m_phone->node().session(m_node->own_id());
        return on_phone != nullptr && m_node->session(m_phone->id()) != nullptr;
    }, limit)) << "no session over the relay";
    // The session is fetched anew each time and may be null, as it can go away between two polls.
    ASSERT_TRUE(eventually(*m_runtime, [&] {
        auto session = m_node->session(m_phone->id());
        if (!session) return false;
        for (const auto& path : session->link().paths()) {
            if (path.selected && path.relayed) return true;
        }
        return false;
    }, limit)) << "the session is not on the relay";

    m_node->set_away_mode(false);
    // Watched from the phone: the text shows that the PC closed the session with a reason of its
    // own, and that it did not merely time out.
    ASSERT_TRUE(eventually(*m_runtime, [&] { return on_phone->link().close_reason().has_value(); }, limit));
    EXPECT_EQ(on_phone->link().close_reason(), "closed by peer: 0 away mode disabled");
    ASSERT_TRUE(eventually(*m_runtime, [&] {
        return m_node->endpoint().relays().empty() && m_node->endpoint().lookups().size() == 1;
    }, limit)) << "relays or internet lookups left on the endpoint";
    // Asked once, not polled: by the time the relays and lookups are gone, the record has to be
    // withdrawn already.
    EXPECT_FALSE(published(m_node->own_id().bytes()).has_value()) << "the record was not withdrawn";

    // No reconnect is requested here; coming back is left to the nodes. The pointer has to differ
    // from on_phone, so the closed session can't pass for the new one.
    m_node->set_away_mode(true);
    ASSERT_TRUE(eventually(*m_runtime, [&] {
        auto again = m_phone->node().session(m_node->own_id());
        return again != nullptr && again != on_phone && m_node->session(m_phone->id()) != nullptr;
    }, limit)) << "the phone did not come back with away mode on";
    EXPECT_TRUE(eventually(*m_runtime, [&] { return published(m_node->own_id().bytes()).has_value(); }, limit))
        << "the record was not published again";
}

}  // namespace
}  // namespace vellumtide::test_support
