/*
 * Builds real nodes for tests, each on its own endpoint and store, and gives the tests ways to
 * pair them and wait on them. TestNode::create binds the endpoint, opens the store, wires up the
 * services and hands all of it to a Node. pair writes each node into the other's store and routes,
 * and paired_pc_and_phone does both steps for a PC whose id sorts before the phone's. The waiting
 * helpers block the test's thread while the runtime does the work, against a deadline on the real
 * steady clock, whatever clock the nodes use.
 */
#include "vellumtide/test_support/test_node.hpp"

#include "vellumtide/core/assembly/feature_records.hpp"
#include "vellumtide/core/requests/services.hpp"
#include "vellumtide/core/clipboard/service.hpp"
#include "vellumtide/core/catch_up/catch_up.hpp"
#include "vellumtide/core/transfer/live_transfers.hpp"
#include "vellumtide/core/node/node_views.hpp"
#include "vellumtide/core/notifications/notification_service.hpp"
#include "vellumtide/core/pairing/state.hpp"
#include "vellumtide/core/telephony/call_service.hpp"
#include "vellumtide/crypto/ed25519.hpp"
#include "vellumtide/p2p/endpoint.hpp"
#include "vellumtide/runtime/first_of.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <random>
#include <cstdio>
#include <cstdlib>

namespace vellumtide::test_support {

namespace asio = boost::asio;
namespace p2p = platform::p2p;
namespace runtime = platform::runtime;
using core::node::NodeEvent;

namespace {

p2p::SecretKey random_secret() {
    std::random_device device;
    p2p::SecretKey key{};
    for (auto& byte : key) {
        byte = static_cast<std::uint8_t>(device());
    }
    return key;
}

// Two random numbers in the name keep test processes that run side by side out of each other's
// directories.
std::filesystem::path fresh_dir() {
    std::random_device device;
    auto dir = std::filesystem::temp_directory_path() /
               ("vellumtide-node-" + std::to_string(device()) + "-" + std::to_string(device()));
    std::filesystem::create_directories(dir);
    return dir;
}

asio::awaitable<void> tick() {
    asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(10));
    co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace

protocol::DeviceInfo device_of(Role role) {
    protocol::DeviceInfo info;
    if (role == Role::Pc) {
        info.name = "Test PC";
        info.kind = protocol::DeviceKind::Desktop;
        info.os = "linux";
        info.os_ver = "6.1";
    } else {
        info.name = "Test Phone";
        info.kind = protocol::DeviceKind::Phone;
        info.os = "android";
        info.os_ver = "14";
        info.model = "Pretend";
    }
    return info;
}

std::expected<std::unique_ptr<TestNode>, std::string> TestNode::create(runtime::Runtime& rt, TestNodeOptions options) {
    std::unique_ptr<TestNode> test(new TestNode());
    // The directory is removed at the end only if it was made here; one passed in by the caller is
    // left in place.
    if (options.data_dir.empty()) {
        options.data_dir = fresh_dir();
        test->m_owns_dir = true;
    }
    if (!options.secret) {
        options.secret = random_secret();
    }
    p2p::EndpointConfig config;
    config.secret_key = *options.secret;
    config.transport = options.transport;
    config.testing = options.hooks;
    config.ipv4 = asio::ip::udp::endpoint(options.bind_address.value_or(asio::ip::address_v4::loopback()), options.port);
    config.ipv6.reset();
    auto endpoint = p2p::Endpoint::bind(rt.executor(), config);
    if (!endpoint) {
        return std::unexpected("bind: " + endpoint.error().text);
    }
    auto store = core::store::Store::open(options.data_dir);
    if (!store) {
        return std::unexpected("store: " + store.error().message());
    }
    // The id and address are read now because the endpoint is moved into the node further down.
    test->m_id = protocol::DeviceId(endpoint->public_key());
    test->m_address = endpoint->local_addresses().at(0);
    // Writes the port the system chose back into the options. If port 0 was asked for and 40001
    // was given, restart_options carries 40001, and peers that stored the old address can still
    // reach the restarted node.
    options.port = test->m_address.port();

    core::node::NodeSettings settings;
    settings.own_id = test->m_id;
    settings.config.app_version = "0.1.0-test";
    settings.connect_limit = options.connect_limit;
    settings.config.device = options.device ? *options.device : device_of(options.role);
    settings.config.elevated_usb = options.elevated_usb;
    settings.config.extra_capabilities = options.capabilities;
    settings.config.power =
        options.role == Role::Pc ? protocol::PowerLevel::NotApplicable : protocol::PowerLevel::Assist;
    settings.services.action_parts = options.action_parts;
    test->m_notifications = std::make_shared<core::notifications::NotificationService>();
    settings.services.notifications = test->m_notifications;
    test->m_clipboard = std::make_shared<core::clipboard::ClipboardService>();
    settings.services.clipboard = test->m_clipboard;
    test->m_catch_up = std::make_shared<core::catch_up::CatchUpState>();
    settings.services.catch_up = test->m_catch_up;
    settings.services.remote_input = options.remote_input;
    settings.services.stream_registry = options.stream_registry;
    test->m_pairing = std::make_shared<core::pairing::PairingState>();
    settings.services.pairing = test->m_pairing;
    settings.services.events = test->m_events;
    // The node keeps using this clock until its tasks end, so a clock passed in must outlive the
    // TestNode or at least its stop.
    auto* clock = options.clock ? options.clock : &runtime::steady_clock();
    test->m_records = core::node::make_feature_records(*clock);
    settings.services.records = std::make_shared<const core::requests::FeatureRecords>(test->m_records);
    test->m_node = core::node::Node::create(std::move(settings), std::move(*store), std::move(*endpoint),
                                            rt.executor(), rt.blocking_executor(), *clock);
    // Made after the node because it looks up peers through the node's directory, then handed back
    // to the node.
    test->m_calls = std::make_shared<core::telephony::CallService>(core::node::peer_directory(*test->m_node));
    test->m_node->set_call_service(test->m_calls);
    if (options.file_transfer) {
        test->m_files = core::node::install_file_transfer(*test->m_node, test->m_records, rt,
                                                          options.data_dir / "received" / "Vellumtide");
    }
    test->m_options = std::move(options);
    return test;
}

// The node goes before its directory, so that its store is not deleted while the node still holds
// it. The error code keeps a failed removal from throwing out of a destructor.
TestNode::~TestNode() {
    stop();
    m_node.reset();
    if (m_owns_dir) {
        std::error_code ignored;
        std::filesystem::remove_all(m_options.data_dir, ignored);
    }
}

// These options have the directory, secret and port filled in, so a node made from them has the
// same identity and data. It does not own the directory: if the first node made it, that node's
// destructor deletes it, so stop the first node but keep the object until the second is done.
TestNodeOptions TestNode::restart_options() const {
    auto options = m_options;
    return options;
}

// The node object stays after this, so its store can still be read. The destructor calls stop
// again, also after a test has done so.
void TestNode::stop() {
    // The node's tasks use the test's clock, which may go as soon as the test ends: wait for them.
    // Tasks still running then would touch a dead clock: stop the run loudly instead.
    if (m_node && !m_node->shutdown_and_wait(std::chrono::seconds(20))) {
        std::fputs("test node: the node's tasks did not end within 20 s of its shutdown\n", stderr);
        std::abort();
    }
}

std::expected<void, std::string> pair(TestNode& a, TestNode& b) {
    const auto now = static_cast<std::int64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
    auto store_in = [&](TestNode& holder, TestNode& other) -> std::expected<void, std::string> {
        auto saved = holder.node().store().save_peer(other.id(), device_of(other.restart_options().role), now);
        if (!saved) {
            return std::unexpected(saved.error().message());
        }
        const core::store::SocketAddress address{other.address().address().to_string() + ":" +
                                                 std::to_string(other.address().port())};
        auto seen = holder.node().store().set_last_seen(other.id(), now, std::span(&address, 1));
        if (!seen) {
            return std::unexpected(seen.error().message());
        }
        // A stored loopback address is never dialled (only a USB tunnel's is): the holder is told it directly.
        holder.node().routes().set_known_addresses(other.id(), {other.address()});
        return {};
    };
    // Stops at the first failure, which can leave a knowing b while b does not know a.
    if (auto r = store_in(a, b); !r) {
        return r;
    }
    return store_in(b, a);
}

namespace {

/// The public key, and so the node id, that a node made with `secret` has.
p2p::PublicKey key_of(const p2p::SecretKey& secret) {
    auto pair = platform::crypto::ed25519_from_seed(platform::crypto::Ed25519Seed(secret));
    return pair ? pair->public_key : p2p::PublicKey{};
}

}  // namespace

// Draws keys until one falls on the wanted side of other: above it if after is true, below it if
// not. An equal key is refused either way. If a quarter of all keys sort below other, finding one
// there takes about four draws. No endpoint or store is made for the keys that are turned down.
p2p::SecretKey secret_sorting(const protocol::DeviceId& other, bool after) {
    while (true) {
        const auto secret = random_secret();
        const auto key = key_of(secret);
        if (after ? key > other.bytes() : key < other.bytes()) return secret;
    }
}

std::expected<PcAndPhone, std::string> paired_pc_and_phone(runtime::Runtime& rt, TestNodeOptions pc_options,
                                                          TestNodeOptions phone_options) {
    pc_options.role = Role::Pc;
    phone_options.role = Role::Phone;
    // The PC's id sorts first. Keys left free are picked so that it does, from their ids alone: making nodes
    // until it did could take thousands of tries when the other id happened to sort near one end.
    const bool pc_free = !pc_options.secret && pc_options.data_dir.empty();
    // A node given a data directory counts as fixed even without a secret, so the other node's key
    // is the one fitted to it.
    const bool phone_free = !phone_options.secret && phone_options.data_dir.empty();
    if (pc_free && phone_free) {
        auto first = random_secret();
        auto second = random_secret();
        if (key_of(second) < key_of(first)) std::swap(first, second);
        pc_options.secret = first;
        phone_options.secret = second;
    }
    // Placeholders, as expected has to hold something: by the final checks each has been replaced
    // by the result of a create.
    std::expected<std::unique_ptr<TestNode>, std::string> pc = std::unexpected("not made");
    std::expected<std::unique_ptr<TestNode>, std::string> phone = std::unexpected("not made");
    // A fixed phone has to be made first, since its id must be known before a PC key can be picked
    // below it. In the other branch the PC comes first and a free phone is fitted above it. When
    // both were free, the swap above has already put the smaller key on the PC.
    if (pc_free && !phone_free) {
        phone = TestNode::create(rt, phone_options);
        if (!phone) return std::unexpected(phone.error());
        pc_options.secret = secret_sorting((*phone)->id(), false);
        pc = TestNode::create(rt, pc_options);
    } else {
        pc = TestNode::create(rt, pc_options);
        if (!pc) return std::unexpected(pc.error());
        if (phone_free && !pc_free) phone_options.secret = secret_sorting((*pc)->id(), true);
        phone = TestNode::create(rt, phone_options);
    }
    if (!phone) {
        return std::unexpected(phone.error());
    }
    if (!pc) {
        return std::unexpected(pc.error());
    }
    // Can be reached when neither node was free, since no key was picked to fit the other then.
    if ((*pc)->id() > (*phone)->id()) {
        return std::unexpected("the fixed keys given make the PC's id sort after the phone's");
    }
    if (auto paired = pair(**pc, **phone); !paired) {
        return std::unexpected(paired.error());
    }
    return PcAndPhone{std::move(*pc), std::move(*phone)};
}

// Events that do not match are taken from the receiver and dropped, so a later call can't find
// them. To wait for several events, ask for them in the order they come.
std::optional<NodeEvent> next_event(runtime::Runtime& rt, core::node::EventReceiver& events,
                                    const std::function<bool(const NodeEvent&)>& match,
                                    std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        // The limit covers the whole call, not each event: with 500 ms, a non-matching event after
        // 200 ms leaves 300 ms for the rest.
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) {
            return std::nullopt;
        }
        auto receive = events.receive();
        auto got = rt.block_on(runtime::with_timeout(runtime::steady_clock(), left, std::move(receive)));
        if (!got) {
            return std::nullopt;
        }
        if (!*got) {
            // A lagged receiver has missed some events but can still deliver newer ones, so the
            // wait goes on. Other errors end it.
            if ((*got).error().kind() == runtime::RuntimeError::Kind::Lagged) {
                continue;
            }
            return std::nullopt;
        }
        if (match(**got)) {
            return std::move(**got);
        }
    }
}

// The condition runs on the calling thread and is checked before the deadline, so a condition that
// already holds succeeds even with a limit of zero. Between checks the thread waits about 10 ms,
// so the call can overrun the limit by a tick.
bool eventually(runtime::Runtime& rt, const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        rt.block_on(tick());
    }
    return true;
}

}  // namespace vellumtide::test_support
