// Away mode between two real nodes behind NAT routers (tests/support/netns-lab.sh): a PC and a phone, each with the
// relay and the DNS publishing service of "the internet" namespace. Needs root, coturn and Knot DNS: the test fails,
// not skips, without them.

#include "knot_server.hpp"

#include "vellumtide/addressing/dns.hpp"
#include "vellumtide/addressing/record.hpp"
#include "vellumtide/addressing/resolver.hpp"
#include "vellumtide/core/requests/network_change.hpp"
#include "vellumtide/core/node/node.hpp"
#include "vellumtide/core/assembly/startup.hpp"
#include "vellumtide/p2p/endpoint.hpp"
#include "vellumtide/protocol/cbor.hpp"
#include "vellumtide/protocol/message.hpp"
#include "vellumtide/runtime/runtime.hpp"
#include "vellumtide/test_support/net_lab.hpp"
#include "vellumtide/test_support/test_node.hpp"
#include "vellumtide/test_support/turn_server.hpp"
#include "vellumtide/test_support/plain_protector.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace vellumtide::test_support {
namespace {

namespace asio = boost::asio;
namespace node = core::node;
namespace addressing = platform::addressing;
using addressing::testing::KnotServer;
using udp = asio::ip::udp;
using namespace std::chrono_literals;

// Bounds each wait and each node's shutdown separately, not the test as a whole.
constexpr auto limit = 60s;

/// One device of the lab: its runtime's threads live in its namespace, so every socket the node makes is there.
struct Device {
    std::unique_ptr<platform::runtime::Runtime> runtime;
    std::shared_ptr<node::Node> node;
    std::filesystem::path dir;

    ~Device() { stop(); }
    // Safe to repeat: TearDown calls it and the destructor calls it again, when nothing is left to
    // do. The node shuts down while its runtime's threads still run, then the runtime goes, and
    // the data folder is removed last, when neither uses it.
    void stop() {
        if (node) {
            // An EXPECT, so that a slow shutdown is reported and the rest of the cleanup still
            // happens.
            EXPECT_TRUE(node->shutdown_and_wait(limit));
            node.reset();
        }
        runtime.reset();
        if (!dir.empty()) std::filesystem::remove_all(dir);
        dir.clear();
    }
};

// The relay and the DNS server run in the "net" namespace, and a test starts each device in a
// namespace of its own with start(). Both devices are given the same relay and DNS zone, which is
// how one can look up what the other published.
class AwayLab : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(std::filesystem::exists(addressing::testing::knotd_path))
            << "Knot DNS (package knot) is needed: " << addressing::testing::knotd_path;
        m_lab = std::make_unique<NetLab>("cone");
        m_relay = std::make_unique<TurnServer>(TurnServer::Options{.listen_ip = "10.99.0.1", .netns = m_lab->ns("net")});
        // The relay is told its namespace by an option; the DNS server is instead constructed from
        // within it.
        m_knot = m_lab->inside("net", [] { return std::make_unique<KnotServer>("10.99.0.53"); });
        // A fatal failure in SetUp skips the test body but not TearDown, which therefore has to
        // cope with members that are still null.
        ASSERT_TRUE(m_knot->started());
    }

    // Goes from the users to what they use: the nodes stop while the relay and the DNS server are
    // still up, and the lab with the namespaces goes last.
    void TearDown() override {
        m_phone.stop();
        m_pc.stop();
        m_knot.reset();
        m_relay.reset();
        m_lab.reset();
    }

    // A failed ASSERT in here returns from this helper only, so the test must check for failures
    // before it uses the device's node.
    void start(Device& device, const char* ns, const char* name) {
        // A new thread inherits the network namespace of the thread that creates it, so the
        // runtime has to be started from inside. A failed start becomes null and is caught just
        // below.
        device.runtime = m_lab->inside(ns, [] {
            auto rt = platform::runtime::Runtime::start();
            return rt ? std::move(*rt) : nullptr;
        });
        ASSERT_NE(device.runtime, nullptr);
        // The random suffix keeps runs apart. The path is stored before the node starts, so stop()
        // removes the folder even if the start fails.
        device.dir = std::filesystem::temp_directory_path() /
                     ("vellumtide-away-lab-" + std::string(name) + "-" + std::to_string(std::random_device{}()));
        node::StartConfig config;
        config.data_dir = device.dir;
        config.local.device.name = name;
        config.protector = std::make_shared<PlainProtector>();
        config.away_mode = true;
        config.ipv6_address.reset();
        config.internet.relay_urls = {m_relay->url()};
        config.addressing.origin = KnotServer::zone;
        config.addressing.dns_server = m_knot->address();
        config.addressing.tsig_key_name = KnotServer::key_name;
        config.addressing.tsig_secret = KnotServer::key_secret;
        // Entered again for the start itself, so a socket opened on the calling thread would land
        // in the namespace too.
        auto started = m_lab->inside(ns, [&] {
            return device.runtime->block_on(node::start_node(std::move(config), device.runtime->executor(),
                                                             device.runtime->blocking_executor(),
                                                             platform::runtime::steady_clock()));
        });
        ASSERT_TRUE(started.has_value()) << started.error().message();
        // Set only on success; otherwise it stays null and stop() skips the shutdown.
        device.node = *started;
    }

    /// The device's record as the DNS server holds it now, read from the PC's namespace.
    std::optional<addressing::AddressRecord> published(const node::Node& device) {
        // Runs on the PC's runtime, so the PC must be started before this or publishes_address()
        // is called, whichever device is asked about.
        auto records = m_pc.runtime->block_on(addressing::query_txt(
            *addressing::parse_server(m_knot->address()),
            addressing::record_name(device.own_id().bytes(), KnotServer::zone), 2000ms));
        // A failed query, an empty answer and an undecodable record all give nullopt, so a caller
        // that polls simply tries again.
        if (!records || records->empty()) return std::nullopt;
        // One string in a TXT record holds at most 255 bytes, so a longer value is split and must
        // be joined before it is decoded.
        auto record = addressing::decode_record(addressing::join_txt(records->front()));
        if (!record) return std::nullopt;
        return *record;
    }

    bool publishes_address(const node::Node& device, const char* ip) {
        const auto record = published(device);
        return record && std::ranges::any_of(record->direct, [&](const udp::endpoint& address) {
                   return address.address() == asio::ip::make_address(ip);
               });
    }

    /// Both nodes hold a session with the other, neither closed.
    bool connected() {
        // Both ends are asked, since one can notice a lost link later than the other, and a
        // session may still be held after its link has closed.
        auto pc_side = m_pc.node->session(m_phone.node->own_id());
        auto phone_side = m_phone.node->session(m_pc.node->own_id());
        return pc_side && phone_side && !pc_side->link().close_reason() && !phone_side->link().close_reason();
    }

    std::unique_ptr<NetLab> m_lab;
    std::unique_ptr<TurnServer> m_relay;
    std::unique_ptr<KnotServer> m_knot;
    Device m_pc;
    Device m_phone;
};

TEST_F(AwayLab, PhoneThatChangesItsAddressKeepsOrRegainsItsSessionAndRepublishes) {
    start(m_pc, "pc", "Lab PC");
    start(m_phone, "phone", "Lab phone");
    // Stops here if either start() failed, before a null node is dereferenced below.
    ASSERT_FALSE(HasFailure());
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch()).count();
    // Each store is given the other device directly, with the other's role, in place of a pairing
    // exchange.
    ASSERT_TRUE(m_pc.node->store().save_peer(m_phone.node->own_id(), device_of(Role::Phone), now).has_value());
    ASSERT_TRUE(m_phone.node->store().save_peer(m_pc.node->own_id(), device_of(Role::Pc), now).has_value());

    // Each finds the other only through its record: its allocation on the relay and its public address.
    ASSERT_TRUE(eventually(*m_pc.runtime, [&] { return publishes_address(*m_phone.node, "192.168.2.2"); }, limit))
        << "the phone never published its address";
    ASSERT_TRUE(eventually(*m_pc.runtime, [&] {
        const auto record = published(*m_phone.node);
        return record && !record->relayed.empty();
    }, limit)) << "the phone never published its allocation on the relay";
    // Asked for only once the phone's record holds both kinds of address, so a timeout below is
    // not due to an incomplete record.
    m_pc.node->ensure_reconnect(m_phone.node->own_id());
    m_pc.node->wake_reconnect(m_phone.node->own_id());
    ASSERT_TRUE(eventually(*m_pc.runtime, [&] { return connected(); }, limit)) << "no session across the NATs";

    // The phone's interface moves to another address; its router maps it anew.
    const auto phone_ns = m_lab->ns("phone");
    // Flushing the address also drops the routes that depend on it, so the default route is set
    // again. The && chain makes the status nonzero if one of the steps fails.
    const auto moved = std::system(("ip -n " + phone_ns + " addr flush dev eth0 && ip -n " + phone_ns +
                                    " addr add 192.168.2.3/24 dev eth0 && ip -n " + phone_ns +
                                    " route replace default via 192.168.2.1")
                                       .c_str());
    ASSERT_EQ(moved, 0) << "could not move the phone's address";
    // The test reports the change itself, and on the phone's own runtime, whose threads are in the
    // phone's namespace.
    m_phone.runtime->block_on(core::requests::network_changed(m_phone.node));

    ASSERT_TRUE(eventually(*m_pc.runtime, [&] { return publishes_address(*m_phone.node, "192.168.2.3"); }, limit))
        << "the phone's record still names its old address";
    // The wait above would also pass if the new address had merely been added beside the old one.
    EXPECT_FALSE(publishes_address(*m_phone.node, "192.168.2.2"));

    // Within the heartbeat's limits a request crosses again: on the same session, or on a new one.
    protocol::cbor::Writer body;
    // The map's declared size, 1, has to match the single ts entry that follows.
    body.map(1).key("ts").uint(0);
    protocol::Message ping("ping");
    ping.b = body.take();
    bool answered = false;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // A request sent on a session that is about to die gets no answer, so it is given 2 seconds
    // and then tried again until the deadline.
    while (!answered && std::chrono::steady_clock::now() < deadline) {
        ASSERT_TRUE(eventually(*m_pc.runtime, [&] { return connected(); }, limit)) << "the session did not come back";
        // Fetched anew on each pass because a reconnect may have replaced it, and tested for null
        // because it can vanish after connected() returned true.
        auto session = m_pc.node->session(m_phone.node->own_id());
        answered = session && m_pc.runtime->block_on(session->request(ping, 2s)).has_value();
    }
    EXPECT_TRUE(answered) << "no request reached the phone at its new address";
}

}  // namespace
}  // namespace vellumtide::test_support
