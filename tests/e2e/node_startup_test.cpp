/*
 * Starts nodes through `start_node` in a temporary data directory and checks what a start reuses,
 * clears, replaces and delivers. The fixture supplies the runtime, the directory and a loopback
 * configuration, which a test may adjust before it blocks on the start. What must survive from one
 * run to the next passes through that directory, so a test either starts twice on it or plants
 * files there first. The last test gives a phone and a PC a runtime each and uses the USB service
 * as a hook that blocks the PC's start until the phone's battery report has arrived.
 */
#include "vellumtide/core/node/node.hpp"
#include "vellumtide/core/assembly/startup.hpp"

#include "vellumtide/core/node/ports.hpp"
#include "vellumtide/core/node/ui_check.hpp"
#include "vellumtide/core/node/node_views.hpp"
#include "vellumtide/core/node/usb_service.hpp"
#include "vellumtide/protocol/cbor.hpp"
#include "vellumtide/runtime/runtime.hpp"
#include "vellumtide/test_support/test_node.hpp"
#include "vellumtide/test_support/plain_protector.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <future>
#include <random>

namespace vellumtide::test_support {
namespace {

namespace asio = boost::asio;
namespace node = core::node;

// Each test gets its own runtime and directory path. `SetUp` only composes the path, so a test
// that needs files there before the start creates the directory itself.
class NodeStartup : public testing::Test {
protected:
    void SetUp() override {
        auto rt = platform::runtime::Runtime::start();
        ASSERT_TRUE(rt.has_value());
        m_runtime = std::move(*rt);
        // The random number keeps repeated or parallel runs of the same test out of each other's
        // data.
        m_dir = std::filesystem::temp_directory_path() /
                ("vellumtide-startup-" + std::to_string(std::random_device{}()) + "-" +
                 testing::UnitTest::GetInstance()->current_test_info()->name());
    }
    void TearDown() override {
        // The runtime goes before the directory, so that node work on it is not left to use files
        // while they are deleted. `remove_all` accepts a path that was never created.
        m_runtime.reset();
        std::filesystem::remove_all(m_dir);
    }

    // Builds a new configuration on each call, so two starts in one test share nothing but what
    // `m_dir` holds on disk. IPv6 is turned off, which is why the tests expect `std::nullopt` as
    // the second remembered port and read the IPv4 port from address 0.
    node::StartConfig config() const {
        node::StartConfig config;
        config.data_dir = m_dir;
        config.local.device.name = "Test PC";
        config.protector = std::make_shared<PlainProtector>();
        config.ipv4_address = asio::ip::address_v4::loopback();
        config.ipv6_address.reset();
        return config;
    }

    std::expected<std::shared_ptr<node::Node>, core::RequestError> start() { return start(config()); }
    // Blocks the test's thread until the start has finished, and hands back a failed start as an
    // error value for the test to assert on.
    std::expected<std::shared_ptr<node::Node>, core::RequestError> start(node::StartConfig config) {
        auto starting = node::start_node(std::move(config), m_runtime->executor(), m_runtime->blocking_executor(),
                                         platform::runtime::steady_clock());
        return m_runtime->block_on(std::move(starting));
    }

    std::unique_ptr<platform::runtime::Runtime> m_runtime;
    std::filesystem::path m_dir;
};

// Starts twice on one data directory. The port file is checked while the first node still runs, so
// a wrong port in the second half can be told from one that was never saved.
TEST_F(NodeStartup, SecondStartReusesTheIdentityAndThePorts) {
    auto first = start();
    ASSERT_TRUE(first.has_value()) << first.error().message();
    // The ID and the port are copied out here because the node is gone by the time the second one
    // is compared with it.
    const auto id = (*first)->own_id();
    const auto port = (*first)->endpoint().local_addresses().at(0).port();
    EXPECT_EQ(node::load_ports(m_dir), (node::RememberedPorts{port, std::nullopt}));
    // The store is held exclusively: the second start needs the first node closed. Once its tasks have let
    // go of it, the last reference is dropped here, so the store is closed when `reset` returns.
    (*first)->shutdown();
    ASSERT_TRUE(eventually(*m_runtime, [&] { return first->use_count() == 1; }, std::chrono::seconds(20)));
    first->reset();

    auto second = start();
    ASSERT_TRUE(second.has_value()) << second.error().message();
    EXPECT_EQ((*second)->own_id(), id);
    EXPECT_EQ((*second)->endpoint().local_addresses().at(0).port(), port);
    (*second)->shutdown();
}

// A save the process was killed in leaves its hidden staging file in the receive folder: the next start clears
// those too old to be written still, and nothing else there.
TEST_F(NodeStartup, StagingFilesAKilledCaptureLeftInTheReceiveFolderGoAtTheStart) {
    const auto receive = m_dir / "Received files";
    // Creates the receive folder along with a directory that bears the staging prefix; the last
    // check expects that directory to stay.
    std::filesystem::create_directories(receive / ".vellumtide-capture-folder");
    const auto outside = m_dir / "elsewhere.png";
    std::ofstream(outside) << "someone's";
    // `age` is how far back the file's times are set, `link` makes the entry a symbolic link to
    // `outside`, and `gone` is whether the start should remove it.
    struct Case {
        const char* name;
        std::chrono::minutes age;
        bool link;
        bool gone;
    };
    // Only the first row should go: a regular file with the capture prefix, 90 minutes old. Each
    // other row changes one thing: an age of 1 minute, a link in place of a file, another prefix,
    // or an ordinary name.
    const Case cases[] = {
        {".vellumtide-capture-Ab12Cd", std::chrono::minutes(90), false, true},
        {".vellumtide-capture-Xy34Zw", std::chrono::minutes(1), false, false},
        {".vellumtide-capture-Lk56Mn", std::chrono::minutes(90), true, false},
        {".vellumtide-recording-Ab12Cd", std::chrono::minutes(90), false, false},
        {"shot.png", std::chrono::minutes(90), false, false},
    };
    for (const auto& c : cases) {
        const auto path = receive / c.name;
        if (c.link) std::filesystem::create_symlink(outside, path);
        else std::ofstream(path, std::ios::binary) << "half a picture";
        // The age is turned into seconds before it is subtracted: 90 minutes sets the times back
        // by 5400 s, 1 minute by 60 s.
        const auto then = ::time(nullptr) - std::chrono::duration_cast<std::chrono::seconds>(c.age).count();
        const timespec times[2] = {{then, 0}, {then, 0}};
        // Without `AT_SYMLINK_NOFOLLOW` the call would age `elsewhere.png` and leave the link
        // itself new, so the link row would no longer test an old link.
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << c.name;
    }
    // `this->` is needed because the new variable already hides the member function of the same
    // name in its own initializer.
    auto config = this->config();
    // A plain pointer: the fixture keeps the runtime until `TearDown`, after the test body has
    // ended.
    config.file_runtime = m_runtime.get();
    config.receive_folder = receive;
    auto started = start(std::move(config));
    ASSERT_TRUE(started.has_value()) << started.error().message();
    for (const auto& c : cases) {
        // `symlink_status` looks at the link itself. A plain `exists` would follow it, and would
        // report the link as gone if only its target had been deleted.
        EXPECT_EQ(!std::filesystem::exists(std::filesystem::symlink_status(receive / c.name)), c.gone) << c.name;
    }
    EXPECT_TRUE(std::filesystem::exists(outside));
    EXPECT_TRUE(std::filesystem::is_directory(receive / ".vellumtide-capture-folder"));
    (*started)->shutdown();
}

TEST_F(NodeStartup, HeldRememberedPortFallsBackAndIsReplaced) {
    asio::io_context io;
    // Port 0 lets the system pick a free port. The socket stays open to the end of the test, so
    // the node finds the remembered port taken for its whole start.
    asio::ip::udp::socket holder(io, asio::ip::udp::endpoint(asio::ip::address_v4::loopback(), 0));
    const auto held = holder.local_endpoint().port();
    // No node has run yet, so the directory has to be made before the port file can be written
    // into it.
    std::filesystem::create_directories(m_dir);
    node::save_ports(m_dir, node::RememberedPorts{held, std::nullopt});

    auto started = start();
    ASSERT_TRUE(started.has_value()) << started.error().message();
    const auto port = (*started)->endpoint().local_addresses().at(0).port();
    EXPECT_NE(port, held);
    // The file must now name the fallback port and no longer the held one, so that the next start
    // tries the port this node really had.
    EXPECT_EQ(node::load_ports(m_dir), (node::RememberedPorts{port, std::nullopt}));
    (*started)->shutdown();
}

/// Whether an event that `match` accepts comes before the broadcast ends.
asio::awaitable<bool> comes(node::EventReceiver events, std::function<bool(const node::NodeEvent&)> match) {
    for (;;) {
        auto next = co_await events.receive();
        if (!next) {
            // A lagged receiver has missed some events but can still deliver later ones, so the
            // wait goes on. Any other error is taken as the end of the broadcast and gives false.
            if (next.error().kind() == platform::runtime::RuntimeError::Kind::Lagged) continue;
            co_return false;
        }
        if (match(*next)) co_return true;
    }
}

// `get_if` gives null for every other kind of event, so those count as no match. The peer and the
// level must both agree.
bool battery_of(const node::NodeEvent& e, const protocol::DeviceId& peer, std::uint8_t level) {
    const auto* battery = std::get_if<node::event::PhoneBattery>(&e);
    return battery != nullptr && battery->peer == peer && battery->level == level;
}

/// Started by the node after it began accepting and before its start returns (where a USB link starts): holds
/// the start until the phone has connected and the PC has taken in the battery level the phone then reported.
class HoldTheStartForThePhone final : public node::UsbService {
public:
    // Subscribes while the phone is not yet started, so the link event that `start` waits for
    // cannot come before the receiver exists. The phone and its runtime are held by reference and
    // must outlive this service.
    HoldTheStartForThePhone(TestNode& phone, platform::runtime::Runtime& phone_runtime)
        : m_phone(phone), m_phone_runtime(phone_runtime), m_phone_events(phone.node().subscribe()) {}

    /// The node being started, shown to this service when the node was made.
    void set_pc(const std::shared_ptr<node::Node>& pc) { m_pc = pc; }

    // Blocks the calling thread through three steps: the phone reports its link to the PC, the
    // phone sends a battery level, the PC reports that level as an event. Any early return leaves
    // `m_held` false, which the test then reports as a failure.
    void start(const std::shared_ptr<node::UsbHost>&) override {
        const auto pc = m_pc.lock();
        if (!pc) return;
        const auto limit = std::chrono::seconds(60);
        // Subscribed before the phone sends anything, so the battery event cannot pass unseen.
        auto pc_events = pc->subscribe();
        const auto pc_id = pc->own_id();
        // Runs on the phone's runtime, which goes on working while this thread of the PC's is
        // blocked. The receiver is moved away, so the service can hold one start only.
        auto connected = asio::co_spawn(m_phone_runtime.executor(),
                                        comes(std::move(m_phone_events),
                                              [pc_id](const node::NodeEvent& e) {
                                                  const auto* link = std::get_if<node::event::PeerLink>(&e);
                                                  return link != nullptr && link->peer == pc_id &&
                                                         std::holds_alternative<node::LinkConnected>(link->state);
                                              }),
                                        asio::use_future);
        // `get` is reached only once the future is ready; called earlier, it would block past the
        // limit.
        if (connected.wait_for(limit) != std::future_status::ready || !connected.get()) return;
        auto session = m_phone.node().session(pc_id);
        if (!session) return;
        protocol::Message battery("event.battery");
        // `map(2)` announces two entries, so exactly two keys with their values must follow. Level
        // 12 is the value both later checks look for.
        battery.b = protocol::cbor::Writer().map(2).key("level").uint(12).key("charging").boolean(false).take();
        auto sent = asio::co_spawn(m_phone_runtime.executor(), session->send(std::move(battery)), asio::use_future);
        if (sent.wait_for(limit) != std::future_status::ready || !sent.get()) return;
        auto taken = asio::co_spawn(
            pc->executor(),
            comes(std::move(pc_events), [id = m_phone.id()](const node::NodeEvent& e) { return battery_of(e, id, 12); }),
            asio::use_future);
        (void)taken.wait_for(limit);
        // The zero wait asks whether the event came within the limit, without waiting again.
        m_held = taken.wait_for(std::chrono::seconds(0)) == std::future_status::ready && taken.get();
    }
    bool start_elevated(const std::shared_ptr<node::UsbHost>&, std::shared_ptr<core::session::Session>,
                        std::optional<std::uint64_t>, protocol::ElevatedUsbRequest) override {
        return false;
    }

    /// The phone's report reached the PC while its start still ran.
    [[nodiscard]] bool held() const { return m_held; }

private:
    TestNode& m_phone;
    platform::runtime::Runtime& m_phone_runtime;
    node::EventReceiver m_phone_events;
    // Weak, so the service does not keep the node alive; `start` gives up when the node is gone.
    std::weak_ptr<node::Node> m_pc;
    bool m_held = false;
};

// The listener subscribes in `on_created`, the phone reports while the start is blocked, and the
// event is read only after the start has returned. It must therefore have been kept for the
// listener in between.
TEST_F(NodeStartup, AListenerSubscribedWhenTheNodeIsCreatedGetsWhatAPhoneSaysDuringTheStart) {
    auto phone_runtime = platform::runtime::Runtime::start();
    ASSERT_TRUE(phone_runtime.has_value());
    TestNodeOptions phone_options;
    phone_options.role = Role::Phone;
    auto phone = TestNode::create(**phone_runtime, phone_options);
    ASSERT_TRUE(phone.has_value()) << phone.error();
    // Declared after the phone and its runtime, so the test's own reference to the service is
    // dropped before they are destroyed.
    auto hold = std::make_shared<HoldTheStartForThePhone>(**phone, **phone_runtime);

    // Workers to spare: the held start keeps one of them.
    auto pc_runtime = platform::runtime::Runtime::start(platform::runtime::RuntimeOptions{.worker_threads = 4});
    ASSERT_TRUE(pc_runtime.has_value());
    std::optional<node::EventReceiver> early;
    auto options = config();
    options.usb = hold;
    // The order matters: the service learns the node and the listener subscribes before the phone
    // starts at the end. A failed `ASSERT_TRUE` in here leaves only the lambda, and the start
    // itself goes on.
    options.on_created = [&](const std::shared_ptr<node::Node>& pc) {
        hold->set_pc(pc);
        early.emplace(pc->subscribe());
        // Each side knows the other; the phone dials the PC's socket from now on.
        const auto now = static_cast<std::int64_t>(node::unix_now_secs());
        ASSERT_TRUE(pc->store().save_peer((*phone)->id(), device_of(Role::Phone), now));
        ASSERT_TRUE((*phone)->node().store().save_peer(pc->own_id(), device_of(Role::Pc), now));
        (*phone)->node().routes().set_known_addresses(pc->own_id(), pc->endpoint().local_addresses());
        (*phone)->node().start();
    };
    // Calls `start_node` directly because the fixture's `start` would use `m_runtime`, which lacks
    // the extra workers.
    auto started = (*pc_runtime)->block_on(node::start_node(std::move(options), (*pc_runtime)->executor(),
                                                             (*pc_runtime)->blocking_executor(),
                                                             platform::runtime::steady_clock()));
    ASSERT_TRUE(started.has_value()) << started.error().message();
    // Shows that the report arrived during the start. Without this, the event found below could
    // just as well have come afterwards.
    ASSERT_TRUE(hold->held()) << "the phone's report came only after the start";
    ASSERT_TRUE(early.has_value());
    const auto phone_id = (*phone)->id();
    EXPECT_TRUE(next_event(**pc_runtime, *early,
                           [&](const node::NodeEvent& e) { return battery_of(e, phone_id, 12); },
                           std::chrono::seconds(60)));
    (*phone)->stop();
    EXPECT_TRUE((*started)->shutdown_and_wait(std::chrono::seconds(20)));
}

}  // namespace
}  // namespace vellumtide::test_support
