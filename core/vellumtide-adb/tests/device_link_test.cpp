#include "vellumtide/adb/usb/link.hpp"

#include "vellumtide/adb/client.hpp"
#include "vellumtide/adb/fake_adb_server.hpp"
#include "vellumtide/core/node/node_views.hpp"
#include "vellumtide/adb/scoped_env.hpp"
#include "vellumtide/core/requests/resync.hpp"
#include "vellumtide/runtime/runtime.hpp"
#include "vellumtide/runtime/virtual_clock.hpp"
#include "vellumtide/test_support/test_node.hpp"

#include <boost/asio/ip/address_v4.hpp>

#include <gtest/gtest.h>

#include <charconv>
#include <map>

namespace vellumtide::adb::usb {
namespace {

namespace asio = boost::asio;
namespace runtime = platform::runtime;
using asio::ip::tcp;
using namespace std::chrono_literals;
using testing::FakeAdbServer;
using testing::ScopedEnv;
using testing::SeenRequest;

/// The remote port of a forward request ("host-serial:S:forward:tcp:L;tcp:R").
std::uint16_t remote_port_of(const std::string& command) {
    const auto at = command.rfind(";tcp:");
    unsigned port = 0;
    std::from_chars(command.data() + at + 5, command.data() + command.size(), port);
    return static_cast<std::uint16_t>(port);
}

/// A PC node on a virtual clock (not started: only its USB link runs) and a fake ADB server stamping requests
/// with that clock.
class DeviceLinks : public ::testing::Test {
protected:
    ScopedEnv no_limit{only_serial_variable.data(), nullptr};
    runtime::VirtualClock clock;
    std::unique_ptr<runtime::Runtime> rt = runtime::Runtime::start().value();
    FakeAdbServer fake{&clock};
    std::unique_ptr<test_support::TestNode> pc;
    std::shared_ptr<UsbLink> link = UsbLink::create({});

    void SetUp() override {
        test_support::TestNodeOptions options;
        options.clock = &clock;
        auto created = test_support::TestNode::create(*rt, options);
        ASSERT_TRUE(created.has_value()) << created.error();
        pc = std::move(*created);
    }
    void TearDown() override { pc.reset(); }

    void watch() { link->spawn_device_watch(core::node::shared_usb_host(pc->handle()), fake.address()); }
    [[nodiscard]] std::vector<SeenRequest> forwards() const { return fake.requests_starting("host-serial:"); }
    /// Waits until `links` device links run and all of them wait for their next try.
    [[nodiscard]] bool resting(std::size_t links) const {
        return test_support::eventually(
            *rt, [&] { return link->running_device_links() == links && clock.sleepers() == links; }, 10s);
    }
};

TEST_F(DeviceLinks, FailingLinksBackOffTwoForTheFirstPortAndDoublingToThirtyForTheOthers) {
    fake.set_devices("List of devices attached\nR58M123 device usb:1-1 transport_id:3\n");
    watch();
    ASSERT_TRUE(resting(4));
    const auto start = clock.now();
    while (clock.now() - start < 100s) {
        clock.advance_to(*clock.next_deadline());
        ASSERT_TRUE(resting(4)) << "at " << std::chrono::duration_cast<std::chrono::seconds>(clock.now() - start);
    }
    std::map<std::uint16_t, std::vector<std::chrono::seconds>> tries;  // per remote port, since the first try
    for (const auto& request : forwards()) {
        ASSERT_TRUE(request.command.starts_with("host-serial:R58M123:forward:tcp:")) << request.command;
        tries[remote_port_of(request.command)].push_back(
            std::chrono::duration_cast<std::chrono::seconds>(request.at - start));
    }
    std::vector<std::chrono::seconds> every_two;
    for (int s = 0; s <= 100; s += 2) every_two.push_back(std::chrono::seconds(s));
    EXPECT_EQ(tries[53319], every_two);
    const std::vector<std::chrono::seconds> doubling{0s, 4s, 12s, 28s, 58s, 88s};
    EXPECT_EQ(tries[53320], doubling);
    EXPECT_EQ(tries[53321], doubling);
    EXPECT_EQ(tries[53322], doubling);
    EXPECT_TRUE(fake.requests_starting("host-serial:R58M123:killforward").empty()) << "no forward was made";
}

TEST_F(DeviceLinks, EachRescanWakesOneWaiterTheWatchPollsAndALinkTriesAtOnce) {
    fake.set_devices("R58M123 device\n");
    watch();
    ASSERT_TRUE(resting(4));
    const auto polls = fake.requests_starting("host:devices-l").size();
    const auto tried = forwards().size();
    // Five waiters (the watch and four links): each of five raises wakes the one that has waited longest, and a
    // woken one waits again behind the others, so every waiter is woken exactly once.
    for (int i = 0; i < 5; ++i) {
        pc->node().routes().usb_rescan().notify_one();
    }
    ASSERT_TRUE(fake.wait_until(
        [&] { return fake.requests_starting("host:devices-l").size() == polls + 1 && forwards().size() == tried + 4; },
        10s));
    ASSERT_TRUE(resting(4));
    std::map<std::uint16_t, int> again;
    const auto all = forwards();
    for (std::size_t i = tried; i < all.size(); ++i) {
        ++again[remote_port_of(all[i].command)];
        EXPECT_EQ(all[i].at, clock.now()) << "no time passed";
    }
    EXPECT_EQ(again, (std::map<std::uint16_t, int>{{53319, 1}, {53320, 1}, {53321, 1}, {53322, 1}}));
    EXPECT_EQ(fake.requests_starting("host:devices-l").size(), polls + 1);
}

TEST_F(DeviceLinks, AResyncOfTheNodeMakesTheWatchPollAgain) {
    fake.set_devices("");
    watch();
    // No device, so no link: the watch is the only one that can take the rescan, and it answers with a poll.
    ASSERT_TRUE(fake.wait_until([&] { return !fake.requests_starting("host:track-devices").empty(); }, 10s));
    ASSERT_TRUE(fake.requests_starting("host:devices-l").empty()) << "the tracker's list needs no poll";
    rt->block_on(core::requests::resync(pc->handle(), pc->records()));
    EXPECT_TRUE(fake.wait_until([&] { return fake.requests_starting("host:devices-l").size() == 1; }, 10s));
}

TEST_F(DeviceLinks, LinkSetsFollowTheReadyDevicesOfEachList) {
    fake.set_devices("A device\n");
    watch();
    ASSERT_TRUE(resting(4));
    // The same list again starts nothing; the list after it is handled only once that one was.
    fake.set_devices("A device\n");
    fake.set_devices("A device\nB device\n");
    ASSERT_TRUE(resting(8));
    fake.set_devices("A offline\nB device\n");
    ASSERT_TRUE(resting(4)) << "A's links end with its token";
    const auto tried_a = fake.requests_starting("host-serial:A:").size();
    fake.set_devices("A device\nB unauthorized\n");
    ASSERT_TRUE(fake.wait_until([&] { return fake.requests_starting("host-serial:A:").size() >= tried_a + 4; }, 10s))
        << "A came back with a new link set";
    ASSERT_TRUE(resting(4));
    fake.set_devices("");
    ASSERT_TRUE(resting(0));
}

TEST_F(DeviceLinks, OnlyTheAdmittedSerialGetsLinks) {
    ScopedEnv only(only_serial_variable.data(), "emulator-5554");
    fake.set_devices("R58M123 device\nemulator-5554 device\n");
    watch();
    ASSERT_TRUE(resting(4));
    for (const auto& request : forwards()) {
        EXPECT_TRUE(request.command.starts_with("host-serial:emulator-5554:")) << request.command;
    }
}

TEST_F(DeviceLinks, LostTrackerIsReplacedTwoSecondsLaterAndLinksSurvive) {
    fake.set_devices("R58M123 device\n");
    watch();
    ASSERT_TRUE(resting(4));
    ASSERT_EQ(fake.trackers(), 1u);
    fake.drop_trackers();
    ASSERT_TRUE(test_support::eventually(*rt, [&] { return fake.trackers() == 0 && clock.sleepers() == 5; }, 10s))
        << "the watch pauses on the clock";
    EXPECT_EQ(link->running_device_links(), 4u);
    clock.advance(2s);
    ASSERT_TRUE(fake.wait_until([&] { return fake.trackers() == 1; }, 10s));
    EXPECT_EQ(fake.requests_starting("host:track-devices").size(), 2u);
    ASSERT_TRUE(resting(4)) << "the same list keeps the same links";
}

TEST_F(DeviceLinks, ShutdownEndsEveryLink) {
    fake.set_devices("A device\nB device\n");
    watch();
    ASSERT_TRUE(resting(8));
    pc->stop();
    EXPECT_EQ(link->running_device_links(), 0u);
}

struct SilentCase {
    std::string name;
    std::string unanswered;  // the requests the server accepts and never answers
    std::string devices;
    bool rescan;             // a rescan asks for a device list of its own
    std::size_t held;        // connections the node leaves waiting on it
};

void PrintTo(const SilentCase& c, std::ostream* out) { *out << c.name; }

class SilentAdbServer : public DeviceLinks, public ::testing::WithParamInterface<SilentCase> {};

// A listener on the ADB port that takes a request and never answers holds no task of the node past its
// shutdown, and the node closes the connections it left waiting.
TEST_P(SilentAdbServer, HoldsNoTaskPastTheShutdown) {
    const auto& c = GetParam();
    fake.never_answer(c.unanswered);
    fake.set_devices(c.devices);
    watch();
    if (c.rescan) {
        pc->node().routes().usb_rescan().notify_one();  // kept for the watch if it does not wait yet
    }
    ASSERT_TRUE(fake.wait_until([&] { return fake.held_open() == c.held; }, 10s)) << "the requests never came";
    EXPECT_TRUE(pc->node().shutdown_and_wait(20s)) << "tasks still running after the shutdown";
    EXPECT_EQ(link->running_device_links(), 0u);
    EXPECT_TRUE(fake.wait_until([&] { return fake.held_open() == 0; }, 10s)) << "connections left open";
}

INSTANTIATE_TEST_SUITE_P(Usb, SilentAdbServer, ::testing::ValuesIn(std::vector<SilentCase>{
    {"ForwardRequests", "host-serial:", "R58M123 device\n", false, 4},
    {"DevicePoll", "host:devices-l", "", true, 1},
    {"TrackingRequest", "host:track-devices", "", false, 1},
}), [](const auto& info) { return info.param.name; });

TEST_F(DeviceLinks, ListenerTakesTheConfiguredPortOrOneOfTheNextThree) {
    auto taken = std::make_unique<tcp::acceptor>(rt->executor(), tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    const auto port = taken->local_endpoint().port();
    if (port > 65532) GTEST_SKIP() << "no three ports above " << port;
    ASSERT_TRUE(link->start_tunnel_listener(core::node::shared_usb_host(pc->handle()), port));
    ASSERT_TRUE(link->listener_port().has_value());
    EXPECT_GT(*link->listener_port(), port);
    EXPECT_LE(*link->listener_port(), port + 3);

    auto any = UsbLink::create({});
    ASSERT_TRUE(any->start_tunnel_listener(core::node::shared_usb_host(pc->handle()), 0));
    EXPECT_NE(any->listener_port().value_or(0), 0);
}

struct EnvCase {
    std::string name;
    const char* no_adb;
    const char* only;
    bool on;
};

class AdbServerFromEnvironment : public ::testing::TestWithParam<EnvCase> {};

TEST_P(AdbServerFromEnvironment, FollowsTheTwoVariables) {
    ScopedEnv no_adb(no_adb_variable.data(), GetParam().no_adb);
    ScopedEnv only(only_serial_variable.data(), GetParam().only);
    const auto server = adb_server_from_environment();
    if (GetParam().on) {
        EXPECT_EQ(server, tcp::endpoint(asio::ip::address_v4::loopback(), 5037));
    } else {
        EXPECT_FALSE(server.has_value());
    }
}

INSTANTIATE_TEST_SUITE_P(Usb, AdbServerFromEnvironment, ::testing::ValuesIn(std::vector<EnvCase>{
    {"Unset", nullptr, nullptr, true},
    {"Off", "1", nullptr, false},
    {"OneAndSpace", "1 ", nullptr, true},
    {"True", "true", nullptr, true},
    {"LeadingZero", "01", nullptr, true},
    {"SpaceAndOne", " 1", nullptr, true},
    {"OffButEmulator", "1", "  emulator-5554 ", true},
    {"OffAndPhoneSerial", "1", "R58M123", false},
    {"OffAndBarePrefix", "1", "emulator-", true},
    {"OffAndBareWord", "1", "emulator", false},
}), [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace vellumtide::adb::usb
