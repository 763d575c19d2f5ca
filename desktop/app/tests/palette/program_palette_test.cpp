/*
 * Checks that the palette's sources turn a core host's state and its settings file into what the
 * catalogue shows. The fixture creates a host over a temporary folder; the tests put values into
 * the shared state under its lock or save settings through the host, then ask the sources for
 * hotkeys, snapshots, window access or history. No test starts a node, so whatever depends on one
 * has to come back absent. The last test builds the whole catalogue with the registry's rows
 * added.
 */
#include "palette/program_palette.hpp"

#include "core_host/core_host.hpp"
#include "network/offers.hpp"
#include "base/settings.hpp"
#include "temp_dir.hpp"
#include "tests/palette/program_rows.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace {

namespace cp = vellumtide::desktop::command_palette;
namespace desktop = vellumtide::desktop;
namespace core = vellumtide::core;
namespace protocol = vellumtide::protocol;

// Fills the whole id with one byte value, so different n give different ids and equal n compare
// equal.
protocol::DeviceId id(std::uint8_t n) {
    protocol::DeviceId::Bytes b{};
    b.fill(n);
    return protocol::DeviceId(b);
}

// Without `connected` the link keeps its default value, which the tests below expect to read as
// not connected.
desktop::state::DeviceEntry device(std::uint8_t n, std::string name, bool connected) {
    desktop::state::DeviceEntry e;
    e.device = id(n);
    e.info.name = std::move(name);
    if (connected) e.link = core::node::LinkConnected{};
    return e;
}

// The catalogue's view of a real core host (no node started) and a settings file in its data folder.
struct ProgramSourcesTest : testing::Test {
    void SetUp() override {
        auto made = desktop::core_host::CoreHost::create(dir.path());
        ASSERT_TRUE(made.has_value()) << made.error();
        host = std::move(*made);
    }
    // The lock is held just while `change` runs and is released before the test asks the sources.
    void with_state(auto change) {
        auto& shared = host->shared();
        const std::lock_guard lock(shared.state_mutex);
        change(shared.state);
    }
    // Declared before the host, so it is destroyed after it and the folder outlasts the host that
    // works in it.
    desktop::TempDir dir;
    std::unique_ptr<desktop::core_host::CoreHost> host;
};

TEST_F(ProgramSourcesTest, HotkeysFromTheSettingsFile) {
    cp::ProgramSources sources(host.get());
    const desktop::settings::Settings defaults;
    EXPECT_EQ(sources.hotkeys().shelf, defaults.shelf_hotkey);  // no file yet
    desktop::settings::Settings s;
    s.shelf_hotkey = "Ctrl+Shift+S";
    s.continuity_photo_hotkey = "";
    ASSERT_TRUE(host->settings().save(s).has_value());
    // The same sources object was already asked before the save, so an answer remembered from that
    // first call would fail here.
    const cp::Hotkeys keys = sources.hotkeys();
    EXPECT_EQ(keys.shelf, "Ctrl+Shift+S");
    EXPECT_EQ(keys.continuity_photo, "");
    EXPECT_EQ(keys.continuity_scan, defaults.continuity_scan_hotkey);
}

TEST_F(ProgramSourcesTest, SnapshotOfDevicesTogglesAndAdapters) {
    desktop::settings::Settings s;
    // Nicknames are keyed by the id's text, whereas the toggles below are keyed by the id itself.
    s.device_nicknames[id(2).to_string()] = "Work phone";
    ASSERT_TRUE(host->settings().save(s).has_value());
    with_state([](desktop::state::AppState& state) {
        state.devices = {device(1, "Pixel", false), device(2, "Galaxy", true)};
        protocol::PhoneToggles t;
        t.dnd = true;
        t.wifi = true;
        state.phone_toggles[id(2)] = t;
        state.wake_adapters = {{"eth0", "aa:bb:cc:dd:ee:ff", {"192.168.1.255"}, true, "disabled"}};
    });
    const cp::AppSnapshot snap = cp::ProgramSources(host.get()).app_snapshot();
    // The nickname replaces the reported name "Galaxy"; device 1 has none and keeps "Pixel".
    EXPECT_EQ(snap.devices, (std::vector<cp::DeviceSnapshot>{{id(1).to_string(), "Pixel", false},
                                                             {id(2).to_string(), "Work phone", true}}));
    // Device 1 reported no toggles and so gets no entry. The size is asserted first because `at`
    // throws on a missing key.
    ASSERT_EQ(snap.toggles.size(), 1u);
    // Two toggles were set to true; of the other two, one comes out as unknown (nullopt) and one
    // as false, and the two must not be mixed up.
    EXPECT_EQ(snap.toggles.at(id(2).to_string()), (cp::ToggleStates{true, std::nullopt, true, false}));
    EXPECT_EQ(snap.wake_adapters, (std::vector<cp::WakeAdapterStatus>{{"eth0", "disabled"}}));
}

TEST_F(ProgramSourcesTest, TheWakeSentenceSaysWhetherPhonesCanWakeThisPc) {
    struct Case {
        const char* name;
        std::vector<desktop::state::WakeAdapter> adapters;
        std::string said;
    };
    const auto adapter = [](std::string wake) {
        return desktop::state::WakeAdapter{"eth0 (e1000e)", "aa:bb:cc:dd:ee:ff", {"192.168.1.255"}, true, std::move(wake)};
    };
    const Case cases[] = {
        {"none", {}, "No physical network adapter found for Wake-on-LAN."},
        {"enabled", {adapter("enabled")}, "Wake-on-LAN is ready on eth0 (e1000e) (phones can wake this PC)."},
        {"disabled", {adapter("disabled")}, "Wake-on-LAN on eth0 (e1000e) is disabled. Check Settings."},
        {"unknown", {adapter("unknown")}, "Wake-on-LAN on eth0 (e1000e) is unknown. Check Settings."},
        {"the first decides", {adapter("disabled"), adapter("enabled")},
         "Wake-on-LAN on eth0 (e1000e) is disabled. Check Settings."},
    };
    for (const auto& c : cases) {
        // Replaces the whole adapter list, so nothing carries over from the previous case.
        with_state([&](desktop::state::AppState& state) { state.wake_adapters = c.adapters; });
        EXPECT_EQ(desktop::network::wake_status_text(host.get()), c.said) << c.name;
    }
}

TEST_F(ProgramSourcesTest, AppWindowsOnlyForAConnectedPhoneWithTheCapability) {
    using Kind = core::identity::FeatureState::Kind;
    // Device 1 meets both conditions. Device 2 has the capability but no link, and device 3 has a
    // link but its capability is locked, so each of them fails on one condition alone.
    with_state([](desktop::state::AppState& state) {
        state.devices = {device(1, "Pixel", true), device(2, "Galaxy", false), device(3, "Moto", true)};
        state.peer_caps[id(1)]["mirroring.app_windows"] = {Kind::Available, {}, {}};
        state.peer_caps[id(2)]["mirroring.app_windows"] = {Kind::Available, {}, {}};
        state.peer_caps[id(3)]["mirroring.app_windows"] = {Kind::Locked, {}, {}};
        state.notification_apps["org.maps"] = "Maps";
    });
    cp::ProgramSources sources(host.get());
    const cp::AppWindowAccess first = sources.app_window_access(id(1).to_string());
    EXPECT_TRUE(first.may_open);
    EXPECT_EQ(first.app_names, (std::map<std::string, std::string>{{"org.maps", "Maps"}}));
    EXPECT_FALSE(sources.app_window_access(id(2).to_string()).may_open);
    EXPECT_FALSE(sources.app_window_access(id(3).to_string()).may_open);
    // Text that does not parse as an id has to be refused like an unknown device, without an
    // exception.
    EXPECT_FALSE(sources.app_window_access("not a device id").may_open);
}

// Absent is not the same as empty: the optional has no value, so a caller can tell "no node yet"
// from "nothing recorded".
TEST_F(ProgramSourcesTest, NodeSourcesAreAbsentBeforeTheNodeStarted) {
    cp::ProgramSources sources(host.get());
    EXPECT_FALSE(sources.chat_threads(id(1).to_string()).has_value());
    EXPECT_FALSE(sources.clipboard_history().has_value());
    EXPECT_FALSE(sources.recent_timeline().has_value());
}

// The program's sources with the rows its features bring, as the user interface installs them.
struct WithFeatures : cp::ProgramSources {
    using cp::ProgramSources::ProgramSources;
    std::vector<cp::OfferedRow> offered_rows() override { return desktop::palette_testing::program_rows(); }
};

TEST_F(ProgramSourcesTest, CatalogueOfTheProgram) {
    with_state([](desktop::state::AppState& state) { state.devices = {device(7, "Pixel", true)}; });
    // The sources live just until the end of this statement, so the checks below work on the
    // entries alone.
    const auto entries = cp::catalogue(*std::make_shared<WithFeatures>(host.get()), std::nullopt);
    ASSERT_FALSE(entries.empty());
    // An action's id ends in the id of the phone it acts on, and the badge names that phone.
    EXPECT_EQ(entries.front().id, "action:send_clipboard:" + id(7).to_string());
    EXPECT_EQ(entries.front().badge, "Pixel");
    EXPECT_TRUE(std::any_of(entries.begin(), entries.end(), [](const auto& e) { return e.id == "nav:settings"; }));
}

}  // namespace
