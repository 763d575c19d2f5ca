/*
 * Runs real nodes on this machine and checks what surrounds their connections: how the device key
 * is sealed, which address lookups and relays apply, what local discovery lists, and when a paired
 * phone is dialled. A fake discovery engine takes the place of multicast: a test reports a device
 * to it, the node's lookup passes that on, and the result shows in the resolved addresses, the
 * discovery tables or the event stream. Most of this happens on other threads, so tests subscribe
 * before they act and then poll or wait up to a shared limit. Tests of waiting times put the PC on
 * a virtual clock and move it by hand or not at all.
 */
#include "vellumtide/core/node/node.hpp"
#include "vellumtide/core/node/node_views.hpp"
#include "vellumtide/core/node/usb_service.hpp"
#include "vellumtide/core/node/peer_directory.hpp"
#include "vellumtide/core/node/endpoint_services.hpp"
#include "vellumtide/core/assembly/startup.hpp"

#include "vellumtide/core/identity/identity.hpp"
#include "vellumtide/core/node/local_discovery.hpp"
#include "vellumtide/crypto/ed25519.hpp"
#include "vellumtide/p2p/endpoint.hpp"
#include "vellumtide/runtime/runtime.hpp"
#include "vellumtide/runtime/virtual_clock.hpp"
#include "vellumtide/test_support/test_node.hpp"
#include "vellumtide/test_support/turn_server.hpp"
#include "vellumtide/windows/data_protection.hpp"
#include "vellumtide/test_support/plain_protector.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>

namespace vellumtide::test_support {
namespace {

namespace asio = boost::asio;
namespace node = core::node;
namespace p2p = platform::p2p;
using udp = asio::ip::udp;
using namespace std::chrono_literals;

// An upper bound for real time spent waiting. Polls end as soon as their condition holds, so a
// generous value costs time only on failure.
constexpr auto limit = 20s;

/// Stands in for the multicast engine: records what the lookup announces and lets the test report devices
/// as if they answered on the local network, to the newest lookup the node made. Its state outlives the test's
/// copy, as the lookups' loops may end after it.
class FakeDiscovery {
public:
    // Two nested callbacks: the outer runs for each lookup the node makes and notes its cadence,
    // the inner builds that lookup's engine. Both hold the shared state, not this object, so they
    // stay valid after it is gone.
    node::DiscoveryLookupFactory factory() {
        return [state = m_state](asio::any_io_executor executor, const mdns::EndpointId& own,
                                 mdns::MdnsLookupOptions options) {
            {
                // The lock ends with this block, before the lookup is created. The engine callback
                // takes the same non-recursive mutex and would deadlock if it ran inside create().
                std::lock_guard lock(state->mutex);
                state->cadences.push_back(options.cadence);
            }
            return mdns::MdnsAddressLookup::create(
                std::move(executor), own, std::move(options), [state](mdns::EngineConfig config) {
                    std::lock_guard lock(state->mutex);
                    // Overwrites the previous engine's callback, which is how report() reaches the
                    // newest lookup only.
                    state->on_peer = config.on_peer;
                    // Engines are numbered from 1 in the order they are made; announced() compares
                    // these numbers.
                    return std::expected<std::unique_ptr<mdns::Engine>, mdns::EngineError>(
                        std::make_unique<Engine>(state, ++state->engines));
                });
        };
    }
    /// Whether the newest lookup announced this node; only then does its engine listen, and only then has the
    /// node's feed subscribed to it.
    bool announced() {
        std::lock_guard lock(m_state->mutex);
        // After a rebuild this turns false again until the new engine announces: with 2 engines
        // made and number 1 the last to announce, 1 is not 2. The first test on the count covers
        // the time before any engine exists.
        return m_state->engines > 0 && m_state->announced == m_state->engines;
    }
    /// Reports the device to the newest lookup, as its engine would on hearing it.
    void report(const protocol::DeviceId& id, const udp::endpoint& address, std::optional<std::string> name) {
        mdns::PeerRecord record;
        record.addresses.emplace_back(address.address(), address.port());
        // The device name travels as the "user-data" text entry; a report without a name leaves
        // that entry out.
        if (name) {
            record.txt["user-data"] = std::move(name);
        }
        mdns::PeerCallback on_peer;
        {
            std::lock_guard lock(m_state->mutex);
            // Copied under the lock and called after it is released, so the lookup's code may call
            // back into this fake without a deadlock.
            on_peer = m_state->on_peer;
        }
        // A failure here leaves report() only; the calling test is marked failed but runs on.
        ASSERT_TRUE(on_peer);
        on_peer(mdns::peer_id(id.bytes()), record);
    }
    std::vector<std::chrono::nanoseconds> cadences() {
        std::lock_guard lock(m_state->mutex);
        return m_state->cadences;
    }
    // A copy of the text entries set so far, over all engines, each as "name=value".
    std::vector<std::string> txt() {
        std::lock_guard lock(m_state->mutex);
        return m_state->txt;
    }

private:
    struct State {
        std::mutex mutex;
        std::size_t engines = 0;
        // The highest engine number that has announced, 0 before the first.
        std::size_t announced = 0;
        mdns::PeerCallback on_peer;
        std::vector<std::chrono::nanoseconds> cadences;
        std::vector<std::string> txt;
    };

    class Engine final : public mdns::Engine {
    public:
        Engine(std::shared_ptr<State> state, std::size_t number) : m_state(std::move(state)), m_number(number) {}
        // Taken as the sign that a lookup has begun to announce. The addresses that follow are
        // ignored, as no test here looks at them.
        void clear_announcement() override {
            std::lock_guard lock(m_state->mutex);
            // The maximum keeps a late call from a replaced engine from undoing the newer one's
            // mark: engine 1 calling after engine 2 leaves the value at 2.
            m_state->announced = std::max(m_state->announced, m_number);
        }
        void announce_addresses(std::uint16_t, std::vector<asio::ip::address>) override {}
        std::expected<void, mdns::EngineError> set_txt(std::string name, std::string value) override {
            std::lock_guard lock(m_state->mutex);
            // Appended, never replaced, so a test can find an entry whenever it looks, even if a
            // later engine sets it again.
            m_state->txt.push_back(name + "=" + value);
            return {};
        }
        void add_interface(asio::ip::address_v4) override {}
        void remove_interface(asio::ip::address_v4) override {}

    private:
        std::shared_ptr<State> m_state;
        std::size_t m_number;
    };

    std::shared_ptr<State> m_state = std::make_shared<State>();
};

/// An address for every key, so where it sits in the endpoint's lookup list shows in what the list resolves.
class FixedLookup final : public p2p::AddressLookup {
public:
    explicit FixedLookup(udp::endpoint address) : m_address(address) {}
    std::vector<udp::endpoint> addresses(const p2p::PublicKey&) const override { return {m_address}; }

private:
    udp::endpoint m_address;
};

// Small fixed ports serve as marks that tell lookups apart in a result; nothing has to listen on
// them. Port 0 is used where a socket should get a free port.
udp::endpoint loopback(std::uint16_t port) { return udp::endpoint(asio::ip::address_v4::loopback(), port); }

/// A key that is a curve point (y = 3), as the lookup insists on.
protocol::DeviceId curve_point_id() {
    protocol::DeviceId::Bytes bytes{};
    // Public keys store y with the lowest byte first, so setting the first byte gives the number
    // 3.
    bytes[0] = 3;
    return protocol::DeviceId(bytes);
}

class NodeServices : public testing::Test {
protected:
    void SetUp() override {
        auto rt = platform::runtime::Runtime::start();
        ASSERT_TRUE(rt.has_value());
        m_runtime = std::move(*rt);
        // A random number and the test's name keep parallel runs and neighbouring tests out of
        // each other's folders.
        m_dir = std::filesystem::temp_directory_path() /
                ("vellumtide-services-" + std::to_string(std::random_device{}()) + "-" +
                 testing::UnitTest::GetInstance()->current_test_info()->name());
    }
    void TearDown() override {
        // Empty when a test never got a node to start. Otherwise the node must finish on the
        // runtime that is dropped right after, and before its folder is deleted.
        if (m_node) {
            EXPECT_TRUE(m_node->shutdown_and_wait(limit));
            m_node.reset();
        }
        m_runtime.reset();
        std::filesystem::remove_all(m_dir);
    }

    // Bound to IPv4 loopback with IPv6 left out, so the endpoint has a single local address.
    // Discovery and away mode are not set here; tests that need them switch them on.
    node::StartConfig config() const {
        node::StartConfig config;
        config.data_dir = m_dir / "data";
        config.local.device.name = "Test PC";
        config.protector = std::make_shared<PlainProtector>();
        config.ipv4_address = asio::ip::address_v4::loopback();
        config.ipv6_address.reset();
        return config;
    }

    std::expected<std::shared_ptr<node::Node>, core::RequestError> start(node::StartConfig config) {
        auto starting = node::start_node(std::move(config), m_runtime->executor(), m_runtime->blocking_executor(),
                                         platform::runtime::steady_clock());
        auto started = m_runtime->block_on(std::move(starting));
        if (started) {
            // Keeps the node for TearDown(). A failed start leaves m_node as it was, and the
            // caller gets the error.
            m_node = *started;
        }
        return started;
    }

    // Keeps the order in which the endpoint's lookups answer, which makes their position in the
    // list visible as a row of port numbers.
    std::vector<std::uint16_t> resolved_ports(const protocol::DeviceId& id) {
        std::vector<std::uint16_t> ports;
        for (const auto& address : m_node->endpoint().lookups().resolve(id.bytes())) {
            ports.push_back(address.port());
        }
        return ports;
    }

    std::unique_ptr<platform::runtime::Runtime> m_runtime;
    std::filesystem::path m_dir;
    std::shared_ptr<node::Node> m_node;
};

TEST_F(NodeServices, WithoutAProtectorTheDeviceKeyIsSealedWithTheUsersKey) {
    const auto config_home = m_dir / "config";
    // Has to be set before the start, since the user's key is looked for below this folder when
    // the node seals its device key.
    ASSERT_EQ(setenv("XDG_CONFIG_HOME", config_home.c_str(), 1), 0);
    auto plain = config();
    // With no protector given the node falls back to the platform's own, the case under test here.
    plain.protector.reset();
    auto started = start(std::move(plain));
    ASSERT_TRUE(started.has_value()) << started.error().message();

    EXPECT_TRUE(std::filesystem::exists(config_home / "vellumtide" / platform::windows::user_key_file_name));
    std::ifstream file(m_dir / "data" / core::identity::key_file_name, std::ios::binary);
    const std::string content{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    ASSERT_GT(content.size(), core::identity::key_file_magic.size());
    // The byte right after the magic names the sealing method. The size check above makes the
    // index valid, and the cast avoids a negative value where char is signed.
    EXPECT_EQ(static_cast<std::uint8_t>(content[core::identity::key_file_magic.size()]),
              platform::windows::user_key_method_id);
}

TEST_F(NodeServices, AwayModeLookupsSitBetweenTheKnownAddressesAndLocalDiscoveryAcrossRestarts) {
    FakeDiscovery discovery;
    auto away = config();
    away.away_mode = true;
    away.lan_discovery = true;
    away.discovery = discovery.factory();
    away.internet.lookups.push_back(
        []() -> std::expected<std::shared_ptr<const p2p::AddressLookup>, core::RequestError> {
            return std::make_shared<FixedLookup>(loopback(2));
        });
    auto started = start(std::move(away));
    ASSERT_TRUE(started.has_value()) << started.error().message();
    EXPECT_EQ(m_node->discovery().cadence(), node::DiscoveryCadence::Slow);

    const auto device = curve_point_id();
    m_node->endpoint_services().address_lookup()->add(device.bytes(), {loopback(1)});
    // The three sources get their own ports: 1 for the known address, 2 for the internet lookup, 3
    // for local discovery. The expected list 1, 2, 3 is thus the order of the lookups.
    discovery.report(device, loopback(3), std::nullopt);
    // A report is handled on the lookup's own loop, so the third address turns up a little later
    // than the call.
    ASSERT_TRUE(eventually(*m_runtime, [&] { return resolved_ports(device).size() == 3; }, limit));
    EXPECT_EQ(resolved_ports(device), (std::vector<std::uint16_t>{1, 2, 3}));

    // The cadence switch and a re-application of away mode each replace the discovery lookup; the order holds.
    m_node->discovery().set_fast(true);
    m_runtime->block_on(m_node->endpoint_services().apply_internet_services());
    // One entry for each lookup made: the slow 30 s one at the start, the fast 700 ms one after
    // set_fast, and another fast one when the internet services were applied again, which shows
    // that the cadence survives.
    EXPECT_EQ(discovery.cadences(), (std::vector<std::chrono::nanoseconds>{30s, 700ms, 700ms}));
    // Still three: the discovery lookup was replaced and no second one was added beside it.
    EXPECT_EQ(m_node->endpoint().lookups().size(), 3U);
    // Port 4 instead of 3 tells the new lookup's answer from anything the replaced one might have
    // left behind.
    discovery.report(device, loopback(4), std::nullopt);
    ASSERT_TRUE(eventually(*m_runtime, [&] { return resolved_ports(device).size() == 3; }, limit));
    EXPECT_EQ(resolved_ports(device), (std::vector<std::uint16_t>{1, 2, 4}));
}

/// One relay and one internet lookup configured; away mode decides whether they apply.
node::StartConfig with_internet_services(node::StartConfig local) {
    local.internet.relay_urls = {"https://relay.example"};
    local.internet.lookups.push_back(
        []() -> std::expected<std::shared_ptr<const p2p::AddressLookup>, core::RequestError> {
            return std::make_shared<FixedLookup>(loopback(2));
        });
    return local;
}

TEST_F(NodeServices, AwayModeOffHasNoInternetLookupsAndNoRelays) {
    auto started = start(with_internet_services(config()));
    ASSERT_TRUE(started.has_value()) << started.error().message();
    // What remains is the lookup for known addresses; local discovery is not switched on in this
    // configuration.
    EXPECT_EQ(m_node->endpoint().lookups().size(), 1U);
    EXPECT_TRUE(m_node->endpoint_services().relays().empty());
    EXPECT_EQ(m_node->endpoint().local_addresses().size(), 1U);
}

TEST_F(NodeServices, SwitchingAwayModeAppliesRelaysAndInternetLookupsWithoutANewBind) {
    auto started = start(with_internet_services(config()));
    ASSERT_TRUE(started.has_value()) << started.error().message();
    // Taken before the switch and compared at the end: equal addresses, ports included, show that
    // the socket was not bound anew.
    const auto bound = m_node->endpoint().local_addresses();

    m_node->set_away_mode(true);
    // The switch is applied in the background, hence the polling. The known-address lookup and the
    // configured one make 2; switching off leaves 1.
    ASSERT_TRUE(eventually(*m_runtime, [&] { return m_node->endpoint().lookups().size() == 2; }, limit));
    EXPECT_EQ(m_node->endpoint_services().relays(), std::vector<std::string>{"https://relay.example"});
    m_node->set_away_mode(false);
    ASSERT_TRUE(eventually(*m_runtime, [&] { return m_node->endpoint().lookups().size() == 1; }, limit));
    EXPECT_TRUE(m_node->endpoint_services().relays().empty());
    EXPECT_EQ(m_node->endpoint().local_addresses(), bound);
}

TEST_F(NodeServices, RelaysFromTheSettingsReachTheEndpointWhileAwayModeIsOn) {
    TurnServer relay(TurnServer::Options{});
    auto local = config();
    // The second relay carries no usable credentials and stands at an address reserved for
    // documentation, so it must not hold up the first.
    local.internet.relay_urls = {relay.url(), "turn:no-credentials@192.0.2.1"};
    auto started = start(std::move(local));
    ASSERT_TRUE(started.has_value()) << started.error().message();
    EXPECT_TRUE(m_node->endpoint().relays().empty());

    m_node->set_away_mode(true);
    // The usable relay is allocated on the endpoint; the one it cannot use stays off it.
    ASSERT_TRUE(eventually(*m_runtime, [&] {
        const auto relays = m_node->endpoint().relays();
        // Both conditions matter: a relay can be listed before its allocation on the server is
        // ready.
        return relays.size() == 1 && relays[0].ready;
    }, limit));
    EXPECT_EQ(m_node->endpoint().relays()[0].url, relay.url());
    m_node->set_away_mode(false);
    ASSERT_TRUE(eventually(*m_runtime, [&] { return m_node->endpoint().relays().empty(); }, limit));
}

TEST_F(NodeServices, AdvertisesTheDeviceNameCutOnACharacterBoundary) {
    FakeDiscovery discovery;
    auto named = config();
    named.lan_discovery = true;
    named.discovery = discovery.factory();
    std::string name;
    for (int i = 0; i < 150; ++i) {
        name += "\xc3\xa9";  // two bytes each: byte 245 falls inside a character
    }
    named.local.device.name = name;
    auto started = start(std::move(named));
    ASSERT_TRUE(started.has_value()) << started.error().message();
    const auto advertised = m_node->endpoint().advertised_text();
    // The name has 150 × 2 = 300 bytes. Cutting at 245 would keep half of the 123rd character, so
    // the cut moves back to 244, which is 122 whole ones.
    EXPECT_EQ(advertised, name.substr(0, 244));
    // The text reaches the engine some time after the start returns; "user-data" is the same entry
    // that report() fills for other devices.
    ASSERT_TRUE(eventually(*m_runtime, [&] {
        const auto txt = discovery.txt();
        return std::find(txt.begin(), txt.end(), "user-data=" + advertised) != txt.end();
    }, limit));
}

TEST_F(NodeServices, FailingInternetLookupFailsTheStartAndReleasesThePorts) {
    auto away = config();
    away.away_mode = true;
    away.internet.lookups.push_back(
        []() -> std::expected<std::shared_ptr<const p2p::AddressLookup>, core::RequestError> {
            return std::unexpected(core::RequestError::network("no DNS service"));
        });
    // Passed as a copy because the same configuration is used again below, without the failing
    // lookup.
    auto failed = start(away);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().message(), "network error: no DNS service");

    // The failed start stopped what it had started, so the same data folder starts again.
    away.internet.lookups.clear();
    // Succeeds only if the failed attempt let go of the data folder; m_node is set here for the
    // first time in this test.
    auto started = start(std::move(away));
    ASSERT_TRUE(started.has_value()) << started.error().message();
}

// Takes both kinds of change, so a wait returns whichever comes first and the comparison after it
// catches the wrong one.
bool is_nearby(const node::NodeEvent& event) {
    return std::holds_alternative<node::event::NearbyRoute>(event) ||
           std::holds_alternative<node::event::NearbyRouteGone>(event);
}

TEST(LocalDiscoveryFeed, NearbyDevicesAreListedAndTheFastCadenceRebuildsTheList) {
    auto rt = platform::runtime::Runtime::start();
    ASSERT_TRUE(rt.has_value());
    auto& runtime = **rt;
    auto pc = TestNode::create(runtime, {});
    ASSERT_TRUE(pc.has_value()) << pc.error();
    FakeDiscovery discovery;
    // Subscribed before discovery starts, so no change of the nearby list can slip by.
    auto events = (*pc)->node().subscribe();
    ASSERT_TRUE((*pc)->node().discovery().init("Test PC", discovery.factory()).has_value());

    const auto stranger = curve_point_id();
    // The report needs a running feed: until the engine has announced, nothing in the node takes
    // up what it hears.
    ASSERT_TRUE(eventually(runtime, [&] { return discovery.announced(); }, limit));
    discovery.report(stranger, udp::endpoint(asio::ip::make_address("192.168.1.30"), 4433), "Tablet");
    auto nearby = next_event(runtime, events, is_nearby, limit);
    ASSERT_TRUE(nearby.has_value());
    EXPECT_EQ(*nearby, node::NodeEvent(node::event::NearbyRoute{"Tablet", stranger}));
    ASSERT_TRUE((*pc)->node().discovery().tables().lan_addresses(stranger).has_value());

    (*pc)->node().discovery().set_fast(true);
    // A change of cadence replaces the lookup and empties the list. The device is announced gone
    // even though it never left the network.
    auto gone = next_event(runtime, events, is_nearby, limit);
    ASSERT_TRUE(gone.has_value());
    EXPECT_EQ(*gone, node::NodeEvent(node::event::NearbyRouteGone{stranger}));
    // Waits for the second engine this time; the first one's announcement no longer counts.
    ASSERT_TRUE(eventually(runtime, [&] { return discovery.announced(); }, limit));
    // The same report as before gives a new event, because the rebuilt list does not know the
    // device yet.
    discovery.report(stranger, udp::endpoint(asio::ip::make_address("192.168.1.30"), 4433), "Tablet");
    nearby = next_event(runtime, events, is_nearby, limit);
    ASSERT_TRUE(nearby.has_value());
    EXPECT_EQ(*nearby, node::NodeEvent(node::event::NearbyRoute{"Tablet", stranger}));
}

/// A real public key (the lookup insists on one), the same in every run.
protocol::DeviceId key_of(std::uint16_t n) {
    std::array<std::uint8_t, platform::crypto::ed25519_seed_size> seed{};
    seed[0] = 0x5e;
    // The number is spread over two seed bytes, high byte first, so each one gives a seed of its
    // own: 258 becomes 1 and 2.
    seed[1] = static_cast<std::uint8_t>(n >> 8);
    seed[2] = static_cast<std::uint8_t>(n);
    const auto pair = platform::crypto::ed25519_from_seed(platform::crypto::Ed25519Seed(seed));
    EXPECT_TRUE(pair.has_value());
    return protocol::DeviceId(pair ? pair->public_key : protocol::DeviceId::Bytes{});
}

// A network where ever more device ids are announced: the node keeps a bounded part of them, announces a bounded
// number of changes, and never loses the paired phone's local-network addresses to the flood.
TEST(LocalDiscoveryFeed, AFloodOfAnnouncedIdsIsBoundedAndKeepsThePairedPhone) {
    auto rt = platform::runtime::Runtime::start();
    ASSERT_TRUE(rt.has_value());
    auto& runtime = **rt;
    auto pc = TestNode::create(runtime, {});
    ASSERT_TRUE(pc.has_value()) << pc.error();
    auto& node = (*pc)->node();
    const auto phone = key_of(0);
    // Stored as a peer before discovery starts, so the phone is already known as paired when it is
    // first heard.
    ASSERT_TRUE(node.store().save_peer(phone, device_of(Role::Phone), 1'700'000'000).has_value());
    FakeDiscovery discovery;
    auto events = node.subscribe();
    ASSERT_TRUE(node.discovery().init("Test PC", discovery.factory()).has_value());
    ASSERT_TRUE(eventually(runtime, [&] { return discovery.announced(); }, limit));
    const udp::endpoint phone_address(asio::ip::make_address("192.168.1.20"), 4433);
    discovery.report(phone, phone_address, "Test Phone");
    ASSERT_TRUE(eventually(runtime, [&] { return node.discovery().tables().lan_addresses(phone).has_value(); }, limit));

    std::size_t listed = 0;
    std::size_t gone = 0;
    // Empties the receiver without blocking. Called after each report, it keeps the backlog short
    // and both counts complete.
    auto count_events = [&] {
        for (auto next = events.try_receive(); next; next = events.try_receive()) {
            listed += std::holds_alternative<node::event::NearbyRoute>(*next) ? 1 : 0;
            gone += std::holds_alternative<node::event::NearbyRouteGone>(*next) ? 1 : 0;
        }
    };
    // Ten more devices than the table may hold, so some must be pushed out.
    const auto flood = static_cast<std::uint16_t>(node::max_lan_devices + 10);
    const auto started = std::chrono::steady_clock::now();
    // Starts at 1, because key_of(0) is the paired phone. The number also serves as the port,
    // which gives each stranger an address of its own.
    for (std::uint16_t n = 1; n <= flood; ++n) {
        const auto id = key_of(n);
        discovery.report(id, udp::endpoint(asio::ip::make_address("192.168.1.99"), n), "Stranger");
        // One report at a time, so none is dropped by the lookup's short queue.
        ASSERT_TRUE(eventually(runtime, [&] { return node.discovery().tables().lan_addresses(id).has_value(); }, limit)) << n;
        count_events();
    }
    const auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    // The first stranger has been dropped to make room, while the phone, reported even earlier,
    // keeps its address.
    EXPECT_FALSE(node.discovery().tables().lan_addresses(key_of(1)).has_value());
    EXPECT_EQ(node.discovery().tables().lan_addresses(phone)->addresses, std::vector<udp::endpoint>{phone_address});
    const auto nearby = node.discovery().tables().nearby();
    EXPECT_LE(nearby.size(), node::max_nearby_devices);
    EXPECT_GE(listed, node::nearby_change_burst);
    // Changes are limited to a burst plus a steady rate over the time taken, with one more for
    // rounding. With made-up values of 20 for the burst, 2 a second and 3 seconds, the bound would
    // be 20 + 6 + 1 = 27.
    EXPECT_LE(static_cast<double>(listed),
              static_cast<double>(node::nearby_change_burst) + node::nearby_changes_per_second * took + 1.0);
    // The desktop's view matches: every device announced is still listed or was announced gone.
    EXPECT_EQ(listed - gone, nearby.size());
}

bool connected_link(const node::NodeEvent& event) {
    const auto* link = std::get_if<node::event::PeerLink>(&event);
    return link && std::holds_alternative<node::LinkConnected>(link->state);
}

// The PC's back-off runs on a virtual clock that the test never moves: only the discovery wakes the loop.
TEST(LocalDiscoveryFeed, PairedPhoneSeenOnTheNetworkIsDialledAtOnce) {
    auto rt = platform::runtime::Runtime::start();
    ASSERT_TRUE(rt.has_value());
    auto& runtime = **rt;
    platform::runtime::VirtualClock clock;
    TestNodeOptions pc_options;
    // Only the PC gets the virtual clock; the options passed for the phone are left at their
    // defaults.
    pc_options.clock = &clock;
    auto nodes = paired_pc_and_phone(runtime, pc_options, {});
    ASSERT_TRUE(nodes.has_value()) << nodes.error();
    auto& pc = nodes->pc;
    auto& phone = nodes->phone;
    // Read while the phone still runs; the restarted node takes its identity from these options,
    // so the PC's stored pairing still fits it.
    const auto phone_restart = phone->restart_options();
    phone->stop();

    FakeDiscovery discovery;
    ASSERT_TRUE(pc->node().discovery().init("Test PC", discovery.factory()).has_value());
    auto events = pc->node().subscribe();
    pc->node().start_reconnecting();
    // The dial to the stopped phone fails and the loop waits out its back-off.
    ASSERT_TRUE(eventually(runtime, [&] {
        // One counted failure and a pending deadline together show that the loop is past its dial
        // and asleep. A report before that could not prove that discovery wakes it.
        return pc->node().routes().dial_failures(phone->id()) == 1 && clock.next_deadline().has_value();
    }, limit));

    ASSERT_TRUE(discovery.announced());
    auto restarted = TestNode::create(runtime, phone_restart);
    ASSERT_TRUE(restarted.has_value()) << restarted.error();
    (*restarted)->node().start_accepting();
    discovery.report((*restarted)->id(), (*restarted)->address(), "Test Phone");
    // Nearby events are let through on purpose: a paired phone listed as a stranger would then
    // arrive first and fail the next check.
    auto link = next_event(runtime, events, [](const auto& e) { return connected_link(e) || is_nearby(e); }, limit);
    ASSERT_TRUE(link.has_value());
    ASSERT_TRUE(connected_link(*link)) << int(node::tag_of(*link));
    EXPECT_EQ(std::get<node::event::PeerLink>(*link).peer, (*restarted)->id());
    EXPECT_TRUE(pc->node().discovery().tables().nearby().empty());
}

class DialOutcomes : public testing::Test {
protected:
    void SetUp() override {
        auto rt = platform::runtime::Runtime::start();
        ASSERT_TRUE(rt.has_value());
        m_runtime = std::move(*rt);
        auto pc = TestNode::create(*m_runtime, {});
        ASSERT_TRUE(pc.has_value()) << pc.error();
        m_pc = std::move(*pc);
        TestNodeOptions phone;
        phone.role = Role::Phone;
        auto created = TestNode::create(*m_runtime, phone);
        ASSERT_TRUE(created.has_value()) << created.error();
        m_phone = std::move(*created);
        ASSERT_TRUE(pair(*m_pc, *m_phone).has_value());
        m_phone->node().start_accepting();
        // Gives the PC the phone's address directly, so dial() needs no discovery.
        m_pc->node().routes().set_known_addresses(m_phone->id(), {m_phone->address()});
    }
    void TearDown() override {
        // The nodes go before the runtime they run on.
        m_pc.reset();
        m_phone.reset();
        m_runtime.reset();
    }

    // One dial, run to its end on the runtime. The reconnect loop is not started in this fixture,
    // so no dial of its own gets in between.
    std::expected<std::shared_ptr<core::session::Session>, core::RequestError> dial() {
        return m_runtime->block_on(m_pc->node().dial(m_phone->id()));
    }

    std::unique_ptr<platform::runtime::Runtime> m_runtime;
    std::unique_ptr<TestNode> m_pc;
    std::unique_ptr<TestNode> m_phone;
};

TEST_F(DialOutcomes, FailuresCountUntilASessionIsAdmitted) {
    auto& pc = m_pc->node();
    // A ready-made failure, so the counting can be checked without waiting for real dials to fail.
    const std::expected<std::shared_ptr<core::session::Session>, core::RequestError> failed =
        std::unexpected(core::RequestError::offline());
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(pc.routes().note_dial_result(failed, m_phone->id(), 1s));
    }
    EXPECT_EQ(pc.routes().dial_failures(m_phone->id()), 3U);

    const auto session = dial();
    ASSERT_TRUE(session.has_value()) << session.error().message();
    // The result tells an admitted session (true) from a failure (false), and success sets the
    // count from 3 back to 0.
    EXPECT_TRUE(pc.routes().note_dial_result(session, m_phone->id(), 1s));
    EXPECT_EQ(pc.routes().dial_failures(m_phone->id()), 0U);
    EXPECT_FALSE(pc.routes().note_dial_result(failed, m_phone->id(), 1s));
    // Counting starts afresh after the success: this failure gives 1, not 4.
    EXPECT_EQ(pc.routes().dial_failures(m_phone->id()), 1U);
}

TEST_F(DialOutcomes, AnIdThatIsNoPublicKeyFailsBeforeConnecting) {
    protocol::DeviceId::Bytes bytes{};
    bytes.fill(0xff);  // y above the field's prime: no point of the curve
    const auto result = m_runtime->block_on(m_pc->node().dial(protocol::DeviceId(bytes)));
    ASSERT_FALSE(result.has_value());
    // The kind tells this apart from a phone that cannot be reached, which would be reported as
    // offline.
    EXPECT_EQ(result.error().kind(), core::RequestError::Kind::Protocol);
    EXPECT_EQ(result.error().message(), "protocol error: invalid device ID");
}

TEST_F(DialOutcomes, StoredCapabilitiesAreMatchedExactly) {
    const auto session = dial();
    ASSERT_TRUE(session.has_value()) << session.error().message();
    auto& pc = m_pc->node();
    // Writes the stored list directly; the checks below must answer from it. A name in other
    // letter case and a mere prefix both have to miss.
    ASSERT_TRUE(pc.store().set_peer_caps(m_phone->id(), std::set<std::string>{"call.sims"}, std::nullopt).has_value());
    EXPECT_TRUE(node::peer_directory(pc).peer_declares_method((*session)->peer(), "call.sims").value_or(false));
    EXPECT_FALSE(node::peer_directory(pc).peer_declares_method((*session)->peer(), "Call.Sims").value_or(false));
    EXPECT_FALSE(node::peer_directory(pc).peer_declares_method((*session)->peer(), "call").value_or(false));
}

// The PC dials an address where nothing answers; the phone's route turning up drops that dial for one to it
// (the endpoint would also find the new address for the running dial, only later).
TEST(ReconnectLoop, ALocalRouteFoundDuringADialConnectsThePhone) {
    auto rt = platform::runtime::Runtime::start();
    ASSERT_TRUE(rt.has_value());
    auto& runtime = **rt;
    TestNodeOptions pc_options;
    // Far longer than the 20 s the test waits, so a connection within that time cannot come from
    // the first dial running out and being tried again.
    pc_options.connect_limit = 120s;
    auto pc = TestNode::create(runtime, pc_options);
    ASSERT_TRUE(pc.has_value()) << pc.error();
    TestNodeOptions phone_options;
    phone_options.role = Role::Phone;
    auto phone = TestNode::create(runtime, phone_options);
    ASSERT_TRUE(phone.has_value()) << phone.error();
    ASSERT_TRUE(pair(**pc, **phone).has_value());
    (*phone)->node().start_accepting();

    asio::io_context io;
    // A bound socket that never answers. The PC's packets arrive, so the dial neither succeeds nor
    // is turned away by a closed port; it just keeps waiting.
    udp::socket silent(io, loopback(0));
    (*pc)->node().routes().set_known_addresses((*phone)->id(), {silent.local_endpoint()});
    auto events = (*pc)->node().subscribe();
    (*pc)->node().start_reconnecting();

    // The dial has begun once its first packet reaches the silent address.
    std::array<std::uint8_t, 2048> packet{};
    udp::endpoint sender;
    silent.async_receive_from(asio::buffer(packet), sender, [](auto, auto) {});
    // The receive is the context's only work, so run_for returns as soon as a packet comes in.
    // stopped() is then true; after a mere time-out it is false.
    io.run_for(limit);
    ASSERT_TRUE(io.stopped()) << "no dial reached the known address";

    // The route is reported while the dial to the silent address is known to be running, the
    // situation under test.
    node::usb_host((*pc)->node())
        .usb_route_changed((*phone)->id(), "USB", (*phone)->address(), platform::runtime::CancellationToken(), false);
    auto link = next_event(runtime, events, connected_link, limit);
    ASSERT_TRUE(link.has_value());
    EXPECT_EQ(std::get<node::event::PeerLink>(*link).peer, (*phone)->id());
}

// A phone linked through USB gets a few seconds to open its own session over the tunnel before the PC dials it.
TEST(ReconnectLoop, UsbLinkedPhoneGetsItsGraceWaitBeforeTheDial) {
    auto rt = platform::runtime::Runtime::start();
    ASSERT_TRUE(rt.has_value());
    auto& runtime = **rt;
    platform::runtime::VirtualClock clock;
    TestNodeOptions pc_options;
    pc_options.clock = &clock;
    auto pc = TestNode::create(runtime, pc_options);
    ASSERT_TRUE(pc.has_value()) << pc.error();
    TestNodeOptions phone_options;
    phone_options.role = Role::Phone;
    auto phone = TestNode::create(runtime, phone_options);
    ASSERT_TRUE(phone.has_value()) << phone.error();
    ASSERT_TRUE(pair(**pc, **phone).has_value());
    (*phone)->node().start_accepting();

    auto& node = (*pc)->node();
    // The link and its route are both in place before the loop starts, so its first decision about
    // this phone already sees them.
    node.routes().set_usb_linked((*phone)->id(), true);
    node::usb_host(node).usb_route_changed((*phone)->id(), "USB", (*phone)->address(),
                                           platform::runtime::CancellationToken(), false);
    auto events = node.subscribe();
    node.start_reconnecting();
    // Read once per look: another task's short sleep can come and go between two reads of the clock, so the
    // earliest deadline seen first need not be the grace wait, nor still be there a moment later.
    std::optional<platform::runtime::VirtualClock::duration> wait;
    ASSERT_TRUE(eventually(
        runtime,
        [&] {
            const auto deadline = clock.next_deadline();
            if (deadline) wait = *deadline - clock.now();
            // An exact comparison works because the virtual clock has not moved: a wait of 6 s
            // begun at the current time reads as just that. The variable keeps the last wait seen
            // for the failure message.
            return wait == std::chrono::seconds(6);
        },
        limit))
        << "the earliest wait seen last: " << (wait ? std::to_string(wait->count()) + " ns" : "none");
    // Nothing has connected while the wait lasts, although the phone accepts connections and its
    // address is known.
    EXPECT_EQ(node.session((*phone)->id()), nullptr);

    // Moves the clock by just the length of the wait. That ends it, and the dial over the USB
    // route follows.
    clock.advance(6s);
    auto link = next_event(runtime, events, connected_link, limit);
    ASSERT_TRUE(link.has_value());
    EXPECT_EQ(std::get<node::event::PeerLink>(*link).peer, (*phone)->id());
}

}  // namespace
}  // namespace vellumtide::test_support
