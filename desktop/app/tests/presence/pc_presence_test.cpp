#include "presence/pc_presence.hpp"

#include "vellumtide/runtime/virtual_clock.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <algorithm>

namespace vellumtide::desktop::core_host {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

protocol::DeviceId id(std::uint8_t n) {
    protocol::DeviceId::Bytes b{};
    b.fill(n);
    return protocol::DeviceId(b);
}

// --- capability list ----------------------------------------------------------------------------------

struct CapsCase {
    std::string name;
    CapabilityFacts facts;
    std::vector<std::string> present;
    std::vector<std::string> absent;
};

void PrintTo(const CapsCase& c, std::ostream* os) { *os << c.name; }

CapabilityFacts facts(bool hevc, bool shared, bool mirror, bool input, bool vcam) {
    CapabilityFacts f;
    f.hevc_decoder = hevc;
    f.pc_screen_shared = shared;
    f.any_pc_mirror = mirror;
    f.any_remote_input = input;
    f.vcam_registered = vcam;
    return f;
}

const std::vector<CapsCase> caps_cases = {
    {"NothingConditional", facts(false, false, false, false, false), {"pc.power", "camera.virtual", "mic.listen"},
     {"camera.virtual.hevc", "mirror.decode.hevc", "mirror.capture", "mirror.input", "input.inject", "addon.vcam"}},
    {"HevcDecoder", facts(true, false, false, false, false), {"camera.virtual.hevc", "mirror.decode.hevc"}, {}},
    {"ScreenSharedWithoutAnyToggle", facts(false, true, false, false, false), {"mirror.capture"}, {"mirror.input"}},
    {"OneDeviceWithPcMirrorNothingRunning", facts(false, false, true, false, false), {"mirror.capture"}, {}},
    {"RemoteInputOn", facts(false, false, false, true, false), {"mirror.input", "input.inject"}, {"mirror.capture"}},
    {"VirtualCameraRegistered", facts(false, false, false, false, true), {"addon.vcam"}, {}},
};

class PcCapabilities : public testing::TestWithParam<CapsCase> {};

TEST_P(PcCapabilities, ConditionalEntriesFollowTheirConditions) {
    const auto caps = pc_capabilities(GetParam().facts);
    for (const auto& name : GetParam().present) EXPECT_NE(std::ranges::find(caps, name), caps.end()) << name;
    for (const auto& name : GetParam().absent) EXPECT_EQ(std::ranges::find(caps, name), caps.end()) << name;
}

INSTANTIATE_TEST_SUITE_P(Variants, PcCapabilities, testing::ValuesIn(caps_cases),
                         [](const testing::TestParamInfo<CapsCase>& info) { return info.param.name; });

TEST(PcCapabilitiesOrder, FixedEntriesThenDecoderThenStreamsThenConditions) {
    const auto caps = pc_capabilities(facts(true, true, false, true, true));
    const std::vector<std::string> tail = {"camera.virtual",     "camera.virtual.hevc", "mirror.decode.hevc",
                                           "media.stream",       "mic.listen",          "mirror.capture",
                                           "mirror.input",       "input.inject",        "addon.vcam"};
    ASSERT_EQ(caps.size(), 27u);
    EXPECT_EQ(caps.front(), "pc.power");
    EXPECT_EQ(std::vector<std::string>(caps.end() - 9, caps.end()), tail);
}

// --- presence -----------------------------------------------------------------------------------------

class FakeIdle final : public IdleSource {
public:
    std::optional<std::chrono::milliseconds> since = 0ms;
    std::optional<std::chrono::milliseconds> since_last_input() override { return since; }
};

class Presence : public testing::Test {
protected:
    void SetUp() override {
        PresenceHooks hooks;
        hooks.online_devices = [this] { return online; };
        hooks.push = [this](const protocol::DeviceId& d, bool active) { pushes.emplace_back(d, active); };
        asio::co_spawn(context, presence_loop(clock, idle, std::move(hooks)), asio::detached);
        platform::runtime::run_until_idle(context);
    }
    /// One pass of the loop: 15 s later.
    std::vector<std::pair<protocol::DeviceId, bool>> pass() {
        pushes.clear();
        clock.advance(15s, [this] { platform::runtime::run_until_idle(context); });
        return pushes;
    }

    asio::io_context context;
    platform::runtime::VirtualClock clock;
    FakeIdle idle;
    std::optional<std::vector<protocol::DeviceId>> online = std::vector{id(1), id(2)};
    std::vector<std::pair<protocol::DeviceId, bool>> pushes;
};

using Pushes = std::vector<std::pair<protocol::DeviceId, bool>>;

TEST_F(Presence, InUseIsPushedAtOnceThenEveryThirtySecondsAndIdleOnce) {
    idle.since = 30'000ms;  // exactly 30 s ago still counts as in use
    EXPECT_EQ(pass(), (Pushes{{id(1), true}, {id(2), true}}));
    EXPECT_EQ(pass(), Pushes{}) << "15 s after the last push";
    EXPECT_EQ(pass(), (Pushes{{id(1), true}, {id(2), true}})) << "30 s after it";
    idle.since = 30'001ms;
    EXPECT_EQ(pass(), (Pushes{{id(1), false}, {id(2), false}}));
    EXPECT_EQ(pass(), Pushes{});
    EXPECT_EQ(pass(), Pushes{}) << "staying idle sends nothing";
}

TEST_F(Presence, AFailedIdleReadingCountsAsNotInUse) {
    (void)pass();
    idle.since.reset();
    EXPECT_EQ(pass(), (Pushes{{id(1), false}, {id(2), false}}));
    EXPECT_EQ(pass(), Pushes{});
}

TEST_F(Presence, NothingIsSentWithoutAnOnlinePhoneOrANode) {
    online = std::vector<protocol::DeviceId>{};
    EXPECT_EQ(pass(), Pushes{});
    online.reset();
    EXPECT_EQ(pass(), Pushes{});
    online = std::vector{id(3)};
    EXPECT_EQ(pass(), (Pushes{{id(3), true}})) << "the first pass that finds a phone online";
}

// --- network watch --------------------------------------------------------------------------------------

TEST(NetworkWatch, StoresAChangeOnceAndSendsWheneverAnAdapterExists) {
    auto host = CoreHost::create("unused");
    ASSERT_TRUE(host.has_value());
    int woken = 0;
    int sent = 0;
    (*host)->listen(0x1, [&] { return ++woken, true; });
    WakeInfo info{{"aa:bb:cc:dd:ee:ff"}, {"192.168.1.255"}, {state::WakeAdapter{"eth0", "aa:bb:cc:dd:ee:ff", {"192.168.1.255"}, true, "unknown"}}};
    const auto send = [&](const WakeInfo&) { ++sent; };
    EXPECT_TRUE(watch_network(**host, info, send));
    EXPECT_FALSE(watch_network(**host, info, send));
    EXPECT_EQ(woken, 1);
    EXPECT_EQ(sent, 2) << "unchanged information is still sent";
    EXPECT_TRUE(watch_network(**host, WakeInfo{}, send));
    EXPECT_EQ(sent, 2) << "no wake-capable adapter: nothing sent";
}

}  // namespace
}  // namespace vellumtide::desktop::core_host
