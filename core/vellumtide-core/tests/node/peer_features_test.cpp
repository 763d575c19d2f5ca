#include "vellumtide/core/node/node.hpp"
#include "vellumtide/core/node/node_views.hpp"
#include "vellumtide/core/node/usb_service.hpp"
#include "vellumtide/core/node/peer_directory.hpp"
#include "vellumtide/core/requests/commands.hpp"
#include "vellumtide/core/toggles/feature_toggle.hpp"
#include "vellumtide/core/requests/node_reads.hpp"
#include "vellumtide/core/session/host.hpp"
#include "vellumtide/core/node/capability_reports.hpp"

#include "node/node_impl.hpp"
#include "node_fixture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vellumtide::core::node {
namespace {

using namespace testing_support;
using protocol::DeviceKind;
using protocol::PowerLevel;

template <typename Case>
std::string case_name(const testing::TestParamInfo<Case>& info) {
    return info.param.name;
}

struct ToggleCase {
    std::string name;
    std::string toggle;
    std::optional<bool> stored;
    bool on;
};

class ToggleOn : public OneNode, public testing::WithParamInterface<ToggleCase> {};

TEST_P(ToggleOn, StoredValueElseDefault) {
    const auto phone = pair_device(1, described("Phone", DeviceKind::Phone, "android"));
    if (GetParam().stored) {
        ASSERT_TRUE(node().store().set_peer_toggle(phone, GetParam().toggle, *GetParam().stored).has_value());
    }
    EXPECT_EQ(peer_directory(node()).toggle_on(phone, GetParam().toggle), GetParam().on);
}

INSTANTIATE_TEST_SUITE_P(Table, ToggleOn, testing::ValuesIn(std::vector<ToggleCase>{
    {"StorageDefaultsOff", "storage", std::nullopt, false},
    {"MicDefaultsOn", "mic", std::nullopt, true},
    {"UnknownNameIsOff", "unknown", std::nullopt, false},
    {"StoredOnWins", "storage", true, true},
    {"StoredOffWins", "mic", false, false},
    {"StoredUnknownNameCounts", "unknown", true, true},
}), case_name<ToggleCase>);

struct RecordCase {
    std::string name;
    bool paired;
    DeviceKind kind;
    std::string os;
    std::set<std::string> caps;
    std::optional<bool> calls_toggle;
    bool accepts_notifications;
    bool shows_calls;
};

class RecordTests : public OneNode, public testing::WithParamInterface<RecordCase> {};

TEST_P(RecordTests, ReadTheStoredRecord) {
    const auto& c = GetParam();
    auto peer = testing_support::fake_id(9);
    if (c.paired) {
        peer = pair_device(9, described("Device", c.kind, c.os), c.caps);
        if (c.calls_toggle) {
            ASSERT_TRUE(node().store().set_peer_toggle(peer, "calls", *c.calls_toggle).has_value());
        }
    }
    EXPECT_EQ(requests::peer_accepts_notifications(node(), peer), c.accepts_notifications);
    EXPECT_EQ(peer_directory(node()).peer_shows_calls(peer), c.shows_calls);
    EXPECT_EQ(peer_directory(node()).peer_declares_method(peer, "media.remote").value_or(false),
              c.caps.contains("media.remote"));
    const auto declares = peer_directory(node()).peer_declares_method(peer, "call.show");
    ASSERT_TRUE(declares.has_value());
    EXPECT_EQ(*declares, c.caps.contains("call.show"));
}

INSTANTIATE_TEST_SUITE_P(Table, RecordTests, testing::ValuesIn(std::vector<RecordCase>{
    {"LaptopWithoutNotifyShow", true, DeviceKind::Laptop, "windows", {}, std::nullopt, true, false},
    {"ComputerShowingCalls", true, DeviceKind::Desktop, "windows", {"call.show"}, std::nullopt, true, true},
    {"ComputerWithCallsOff", true, DeviceKind::Desktop, "windows", {"call.show"}, false, true, false},
    {"ComputerWithCallsOn", true, DeviceKind::Laptop, "macos", {"call.show"}, true, true, true},
    {"UnknownKindOnLinuxIsComputer", true, DeviceKind::Unknown, "linux", {"call.show"}, std::nullopt, true, true},
    {"PhoneWithNotifyShow", true, DeviceKind::Phone, "android", {"notify.show", "call.show", "media.remote"},
     std::nullopt, true, false},
    {"PhoneWithout", true, DeviceKind::Phone, "android", {}, std::nullopt, false, false},
    {"Unpaired", false, DeviceKind::Phone, "android", {}, std::nullopt, false, false},
}), case_name<RecordCase>);

TEST_F(OneNode, DeviceNameFallsBackToDiscoveredNameThenShortId) {
    const auto paired = pair_device(1, described("Pixel of Ann", DeviceKind::Phone, "android"));
    const auto discovered = fake_id(2);
    node().routes().set_discovered_name(discovered, "Tablet nearby");
    const auto stranger = fake_id(3);

    EXPECT_EQ(peer_directory(node()).device_name(paired), "Pixel of Ann");
    EXPECT_EQ(peer_directory(node()).device_name(discovered), "Tablet nearby");
    EXPECT_EQ(peer_directory(node()).device_name(stranger), stranger.short_form());
    EXPECT_EQ(peer_directory(node()).device_name(stranger).size(), 8U);
}

TEST_F(OneNode, CapabilityReportIsPublishedOnlyWhenItChanges) {
    const auto phone = pair_device(1, described("Phone", DeviceKind::Phone, "android"), {"notify.post"});
    auto events = node().subscribe();

    session_host(node()).refresh_capabilities(phone);
    session_host(node()).refresh_capabilities(phone);
    auto published = drain<event::PeerCapabilities>(events);
    ASSERT_EQ(published.size(), 1U);
    EXPECT_EQ(published[0].peer, phone);
    EXPECT_FALSE(published[0].features.empty());
    EXPECT_EQ(node().capability_reports().report(phone), published[0].features);

    // A higher power level unlocks features: the report changes and goes out again.
    ASSERT_TRUE(node().store().set_peer_caps(phone, std::nullopt, PowerLevel::Elevated).has_value());
    node().capability_reports().refresh_all();
    published = drain<event::PeerCapabilities>(events);
    ASSERT_EQ(published.size(), 1U);
    EXPECT_NE(node().capability_reports().report(phone), std::nullopt);
    EXPECT_EQ(node().capability_reports().report(phone), published[0].features);
}

TEST_F(OneNode, UnpairedDeviceHasNoReport) {
    auto events = node().subscribe();
    const auto stranger = fake_id(7);
    const auto computed = node().capability_reports().compute(stranger);
    ASSERT_FALSE(computed.has_value());
    EXPECT_EQ(computed.error().kind(), RequestError::Kind::NotPaired);
    session_host(node()).refresh_capabilities(stranger);
    EXPECT_TRUE(drain<event::PeerCapabilities>(events).empty());
    EXPECT_EQ(node().capability_reports().report(stranger), std::nullopt);
}

TEST_F(OneNode, ReachListFollowsRouteAndAwayMode) {
    const auto phone = pair_device(1, described("Phone", DeviceKind::Phone, "android"));
    using identity::PathKind;
    EXPECT_THAT(impl_of(node()).reach_list(phone), testing::ElementsAre(PathKind::Lan));

    node::usb_host(node()).usb_route_changed(phone, std::nullopt, at("127.0.0.1", 40000), {}, false);
    EXPECT_THAT(impl_of(node()).reach_list(phone), testing::ElementsAre(PathKind::Lan, PathKind::Usb));

    node().set_away_mode(true);
    EXPECT_THAT(impl_of(node()).reach_list(phone), testing::ElementsAre(PathKind::Lan, PathKind::Usb, PathKind::Relay));
}

TEST_F(OneNode, SwitchingMediaOffClearsPlayersOfAnUnconnectedPhone) {
    const auto phone = pair_device(1, described("Phone", DeviceKind::Phone, "android"));
    auto events = node().subscribe();
    auto& runtime = *m_runtime;
    const auto toggle = [&](bool on) {
        return runtime.block_on(
            requests::set_feature_toggle(node().shared_from_this(), m_test_node->records(), phone, "media", on));
    };
    ASSERT_TRUE(toggle(true).has_value());
    EXPECT_TRUE(drain<event::MediaPlayers>(events).empty());
    ASSERT_TRUE(toggle(false).has_value());
    const auto cleared = drain<event::MediaPlayers>(events);
    ASSERT_EQ(cleared.size(), 1U);
    EXPECT_EQ(cleared[0].peer, phone);
    EXPECT_TRUE(cleared[0].players.empty());
}

TEST_F(OneNode, OwnDescription) {
    EXPECT_EQ(node().local_device_info(), test_support::device_of(test_support::Role::Pc));
}

}  // namespace
}  // namespace vellumtide::core::node
