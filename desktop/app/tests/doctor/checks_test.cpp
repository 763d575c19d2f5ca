// The network doctor's rows: which rows a set of facts gives, in which order, with which texts and fixes.

#include "doctor/checks.hpp"

#include <gtest/gtest.h>

namespace vellumtide::desktop::doctor {
namespace {

namespace node = core::node;
using ip = boost::asio::ip::address;

// Leaves lan as DoctorDevice sets it up, so a test about a phone seen nearby has to fill in lan
// itself. With the default os an offline phone can also get a battery row; a test that must not
// have one passes "ios".
DoctorDevice phone(std::string name, node::LinkState link, std::optional<std::string> model = std::nullopt,
                   std::string os = "android") {
    DoctorDevice device;
    device.name = std::move(name);
    device.link = link;
    device.model = std::move(model);
    device.os = std::move(os);
    return device;
}

// Row ids in row order, so that one comparison pins both which rows there are and how they are
// sorted.
std::vector<std::string> ids(const std::vector<DoctorCheck>& rows) {
    std::vector<std::string> out;
    for (const auto& row : rows) out.push_back(row.id);
    return out;
}

// The pointer points into the caller's vector, so the result of run_checks has to be kept in a
// variable for as long as the row is read. On a temporary the result may only be compared with
// null within the same expression. Null means no row has this id, which the tests use to check
// that a row is absent.
const DoctorCheck* row(const std::vector<DoctorCheck>& rows, std::string_view id) {
    for (const auto& r : rows)
        if (r.id == id) return &r;
    return nullptr;
}

TEST(DoctorChecks, EverythingFineGivesOnlyOkRowsInTheirOrder) {
    DoctorInput input;
    input.network_up = true;
    input.networks = {{"Home", true}};
    input.firewall = FirewallStatus{true, true, false};
    input.devices = {phone("Aster", node::LinkConnected{12, node::PathKind::Lan}),
                     phone("Briar", node::LinkConnected{40, node::PathKind::Usb})};
    const auto rows = run_checks(input);
    // The whole JSON text is compared, so this also pins the order of the keys and that a row
    // without a fix or a rule leaves those keys out.
    EXPECT_EQ(checks_json(rows),
              R"([{"id":"network","outcome":"ok","title":"Connected to Home","detail":""},)"
              R"({"id":"firewall","outcome":"ok","title":"The firewall lets your phone connect","detail":""},)"
              R"({"id":"device0","outcome":"ok","title":"Aster is connected","detail":"On this network · 12 ms"},)"
              R"({"id":"device1","outcome":"ok","title":"Briar is connected","detail":"On USB · 40 ms"}])");
}

TEST(DoctorChecks, NetworkRowNamesTheFirstNamedNetworkAndOnePublicOne) {
    // A profile of nullopt means that the case must give no "profile" row at all.
    struct Case {
        bool up;
        std::vector<DoctorNetwork> networks;
        std::string title;
        std::optional<std::string> profile;
    };
    // The flag beside a network's name is false for a public one. "This network" gives the same
    // title as an empty list, so it does not count as a name. With Cafe and Hotel both public,
    // only Cafe gets a row. With Home private and Hotel public, the title comes from Home and the
    // profile row from Hotel: the two rows pick their network separately.
    const std::vector<Case> cases = {
        {true, {}, "Connected to a network", std::nullopt},
        {true, {{"This network", true}}, "Connected to a network", std::nullopt},
        {true, {{"Cafe", false}, {"Hotel", false}}, "Connected to Cafe", "Cafe is set as a public network"},
        {true, {{"Home", true}, {"Hotel", false}}, "Connected to Home", "Hotel is set as a public network"},
        {false, {}, "This PC isn't on a network", std::nullopt},
    };
    for (const auto& c : cases) {
        DoctorInput input;
        input.network_up = c.up;
        input.networks = c.networks;
        const auto rows = run_checks(input);
        ASSERT_NE(row(rows, "network"), nullptr);
        EXPECT_EQ(row(rows, "network")->title, c.title);
        EXPECT_EQ(row(rows, "network")->outcome, c.up ? Outcome::Ok : Outcome::Fail);
        const auto* profile = row(rows, "profile");
        // An absent row becomes nullopt, so one comparison covers both whether the row is there
        // and what it says.
        EXPECT_EQ(profile != nullptr ? std::optional(profile->title) : std::nullopt, c.profile);
        // Without a profile row the expected value stands in for the fix, so this only tests cases
        // that have the row.
        EXPECT_EQ(profile != nullptr ? profile->fix : std::optional<std::string>("network-settings"), "network-settings");
    }
}

// Here the program changes no firewall rule: a row that wants one offers no button that could not act, but the
// rule to add, to copy and run.
TEST(DoctorChecks, FirewallRowFollowsItsStatus) {
    const std::string rule = "nft insert rule inet filter input udp dport 4242 accept";
    // An outcome of nullopt means no firewall row. The rule is the text the row must carry, with
    // several rules joined by line breaks.
    struct Case {
        std::optional<FirewallStatus> status;
        std::optional<Outcome> outcome;
        std::string title;
        std::string rule;
    };
    // The first flag decides before the others: false gives Ok even with the third flag set. After
    // that the third flag outweighs the second, so true, true, true is a Fail. With the third flag
    // clear, the second chooses between Ok and Warn. The two-rule case has a second rule that
    // differs only by a trailing space, and both must come through untrimmed, in their order.
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt, "", ""},
        {FirewallStatus{false, false, true}, Outcome::Ok, "No firewall rules filter this PC's incoming traffic", ""},
        {FirewallStatus{true, true, true, {rule}}, Outcome::Fail, "The firewall blocks Vellumtide", rule},
        {FirewallStatus{true, true, false}, Outcome::Ok, "The firewall lets your phone connect", ""},
        {FirewallStatus{true, false, false, {rule}}, Outcome::Warn, "The firewall may not let your phone connect", rule},
        {FirewallStatus{true, false, false, {rule, rule + " "}}, Outcome::Warn,
         "The firewall may not let your phone connect", rule + "\n" + rule + " "},
        {FirewallStatus{true, false, false}, Outcome::Warn, "The firewall may not let your phone connect", ""},
    };
    for (const auto& c : cases) {
        DoctorInput input;
        input.network_up = true;
        input.firewall = c.status;
        const auto rows = run_checks(input);
        const auto* fw = row(rows, "firewall");
        // Once this holds, a null row means the case wanted none, and a row that is there means
        // c.outcome has a value to read below.
        ASSERT_EQ(fw != nullptr, c.outcome.has_value()) << c.title;
        if (fw == nullptr) continue;
        EXPECT_EQ(fw->outcome, *c.outcome);
        EXPECT_EQ(fw->title, c.title);
        EXPECT_EQ(fw->fix, std::nullopt) << c.title;
        EXPECT_EQ(fw->rule, c.rule) << c.title;
        // Compares two truths: the detail contains the instruction exactly when there is a rule.
        // For an empty rule the text searched for is just "run as root:" and a line break, so a
        // row without a rule must not show that introduction either.
        EXPECT_EQ(fw->detail.find("run as root:\n" + c.rule) != std::string::npos, !c.rule.empty()) << fw->detail;
    }
    DoctorInput blocked;
    blocked.network_up = true;
    blocked.firewall = FirewallStatus{true, false, true, {rule}};
    const auto json = checks_json(run_checks(blocked));
    // The rule holds no quote, backslash or line break, so JSON leaves it unescaped and it can be
    // searched for as it stands.
    EXPECT_NE(json.find("\"rule\":\"" + rule + "\""), std::string::npos) << json;
    EXPECT_EQ(json.find("\"fix\":\"firewall\""), std::string::npos) << json;
}

TEST(DoctorChecks, APhoneSeenNearbyButNotReachedSaysWhy) {
    // The age is in seconds and failed counts dials that did not get through. Where id is nullopt
    // neither row may appear, and the case's outcome is not looked at.
    struct Case {
        const char* name;
        node::LinkState link;
        std::uint64_t age;
        std::vector<ip> addresses;
        std::uint32_t failed;
        std::optional<std::string> id;
        Outcome outcome;
    };
    const auto v4 = [](const char* text) { return boost::asio::ip::make_address(text); };
    // An address outside the private ranges is enough for outside-private, even with 0 failed
    // dials. For ap-isolation at least one dial must have failed: the same private address gives
    // the row with 3 failures and none with 0. A sighting counts up to and including 120 seconds.
    // A relay connection lowers the row to Warn, as the phone does work that way, while a LAN or
    // USB connection removes it, even after 4 failures.
    const std::vector<Case> cases = {
        {"outside ranges", node::LinkOffline{}, 10, {v4("198.51.100.7")}, 0, "outside-private", Outcome::Fail},
        {"isolated", node::LinkOffline{}, 10, {v4("192.168.1.20")}, 3, "ap-isolation", Outcome::Fail},
        {"isolated, no address", node::LinkOffline{}, 10, {}, 1, "ap-isolation", Outcome::Fail},
        {"over the relay", node::LinkConnected{90, node::PathKind::Relay}, 10, {v4("192.168.1.20")}, 2, "ap-isolation", Outcome::Warn},
        {"private, never failed", node::LinkOffline{}, 10, {v4("192.168.1.20")}, 0, std::nullopt, Outcome::Ok},
        {"seen 120 s ago", node::LinkOffline{}, 120, {v4("192.168.1.20")}, 1, "ap-isolation", Outcome::Fail},
        {"seen 121 s ago", node::LinkOffline{}, 121, {v4("192.168.1.20")}, 1, std::nullopt, Outcome::Ok},
        {"on the LAN path", node::LinkConnected{5, node::PathKind::Lan}, 10, {v4("198.51.100.7")}, 4, std::nullopt, Outcome::Ok},
        {"over USB", node::LinkConnected{5, node::PathKind::Usb}, 10, {v4("198.51.100.7")}, 4, std::nullopt, Outcome::Ok},
    };
    for (const auto& c : cases) {
        DoctorInput input;
        input.network_up = true;
        auto device = phone("Aster", c.link, std::nullopt, "ios");
        device.lan = LanSighting{true, c.age, c.addresses, c.failed};
        input.devices = {device};
        const auto rows = run_checks(input);
        const DoctorCheck* found = nullptr;
        for (const auto& r : rows)
            if (r.id == "outside-private" || r.id == "ap-isolation") found = &r;
        ASSERT_EQ(found != nullptr ? std::optional(found->id) : std::nullopt, c.id) << c.name;
        if (found == nullptr) continue;
        EXPECT_EQ(found->outcome, c.outcome) << c.name;
        EXPECT_EQ(found->fix, "reconnect") << c.name;
    }
    // The second phone's rows carry its index.
    DoctorInput input;
    input.network_up = true;
    auto first = phone("Aster", node::LinkConnected{5, node::PathKind::Lan});
    auto second = phone("Briar", node::LinkOffline{}, std::nullopt, "ios");
    second.lan = LanSighting{true, 1, {boost::asio::ip::make_address("198.51.100.7")}, 0};
    input.devices = {first, second};
    const auto rows = run_checks(input);
    // The first phone's row has the bare id "outside-private", as the cases above expect; unlike
    // device0 and oem-battery-0, it carries no 0.
    ASSERT_NE(row(rows, "outside-private-1"), nullptr);
    EXPECT_EQ(row(rows, "outside-private-1")->detail,
              "Briar announces itself at 198.51.100.7, which isn't in a private range such as 192.168.x.x. Vellumtide "
              "connects on such a network once both apps are up to date. Until then, turn on Connect over mobile "
              "data on both, or connect with a USB cable.");
}

TEST(DoctorChecks, TheSightingIsWhatDiscoveryLastHeardInWholeSeconds) {
    using namespace std::chrono_literals;
    protocol::DeviceId::Bytes bytes{};
    bytes[0] = 7;
    const protocol::DeviceId heard(bytes);
    bytes[0] = 8;
    const protocol::DeviceId unheard(bytes);
    // One reading of the clock serves both the stored times and the lookups, so the ages are exact
    // however long the test takes.
    const auto now = std::chrono::steady_clock::now();
    const auto at = [](const char* text, std::uint16_t port) {
        return boost::asio::ip::udp::endpoint(boost::asio::ip::make_address(text), port);
    };
    node::DiscoveryTables tables;
    tables.set_lan_addresses(heard, now - 120s - 999ms, {at("192.168.1.20", 4242), at("fe80::1", 4243)}, true);

    // 120.999 seconds count as 120: the row's limit of 120 still holds.
    const auto sighting = lan_sighting(tables, heard, 3, now);
    EXPECT_TRUE(sighting.seen);
    EXPECT_EQ(sighting.age_seconds, 120U);
    // The addresses keep the order they were stored in, and the ports 4242 and 4243 are dropped.
    EXPECT_EQ(sighting.addresses, (std::vector<ip>{boost::asio::ip::make_address("192.168.1.20"),
                                                   boost::asio::ip::make_address("fe80::1")}));
    // The count comes from the caller's argument, not from the tables, which is why the unheard
    // device below still reports its 2.
    EXPECT_EQ(sighting.failed_dials, 3U);
    DoctorInput input;
    input.network_up = true;
    auto device = phone("Aster", node::LinkOffline{});
    device.lan = sighting;
    input.devices = {device};
    // Ties the rounding to the row: 120.999 seconds cut to 120 is within the limit, whereas
    // rounding up to 121 would lose the row. The link-local fe80::1 beside the private address
    // does not prevent it.
    EXPECT_NE(row(run_checks(input), "ap-isolation"), nullptr);

    // Written while the doctor looked: no age, never a wrapped one.
    tables.set_lan_addresses(heard, now + 1s, {}, true);
    EXPECT_EQ(lan_sighting(tables, heard, 0, now).age_seconds, 0U);

    const auto none = lan_sighting(tables, unheard, 2, now);
    EXPECT_FALSE(none.seen);
    EXPECT_TRUE(none.addresses.empty());
    EXPECT_EQ(none.failed_dials, 2U);
}

TEST(DoctorChecks, FailRowsComeFirstThenWarnThenOkInTheirOwnOrder) {
    DoctorInput input;
    input.network_up = true;
    input.vpn_on = true;
    auto device = phone("Aster", node::LinkOffline{1000}, std::string("SM-S911B"));
    device.lan = LanSighting{true, 5, {boost::asio::ip::make_address("192.168.1.20")}, 3};
    input.devices = {device};
    // The phone was last seen at 1000, so 3599 seconds have passed: 59 whole minutes, one second
    // short of an hour.
    input.now = 1000 + 3599;
    const auto rows = run_checks(input);
    // The network row, which leads when everything is Ok, moves to the end here, behind the rows
    // with worse outcomes. Rows of equal outcome must keep the order they were made in, so sorting
    // them has to be stable.
    EXPECT_EQ(ids(rows), (std::vector<std::string>{"ap-isolation", "vpn", "device0", "oem-battery-0", "network"}));
    EXPECT_EQ(rows[0].title, "Aster is on this Wi-Fi, but the router blocks direct connections (AP isolation)");
    EXPECT_EQ(rows[2].title, "Aster isn't connected");
    EXPECT_EQ(rows[2].detail,
              "Last seen 59 minutes ago. Open Vellumtide on the phone and keep both on the same network. If the phone "
              "asks to run in the background, allow it.");
    EXPECT_EQ(rows[2].fix, "reconnect");
    // The maker can only come from the model SM-S911B, since the name Aster says nothing about it.
    EXPECT_EQ(rows[3].title, "Keep Aster reachable in the background (Samsung)");
}

TEST(DoctorChecks, LinkRowsAndLastSeenTimes) {
    struct Case {
        std::int64_t ago;
        std::string text;
    };
    // Units are cut down to whole ones, so the cases sit at the edges: 119 seconds is still one
    // minute, 7199 one hour and 86399 is 23 hours. A negative age, from a last-seen time ahead of
    // the clock, reads as "just now".
    const std::vector<Case> cases = {{59, "just now"},          {119, "a minute ago"},    {3599, "59 minutes ago"},
                                     {7199, "an hour ago"},     {86399, "23 hours ago"},  {172800, "2 days ago"},
                                     {-30, "just now"}};
    for (const auto& c : cases) EXPECT_EQ(relative_time(c.ago), c.text) << c.ago;

    DoctorInput input;
    input.network_up = true;
    // Briar's offline state carries no last-seen time, so its detail starts with "It hasn't
    // connected yet" instead of a "Last seen" text.
    input.devices = {phone("Aster", node::LinkPending{}), phone("Briar", node::LinkOffline{}, std::nullopt, "ios")};
    const auto rows = run_checks(input);
    ASSERT_NE(row(rows, "device0"), nullptr);
    EXPECT_EQ(row(rows, "device0")->title, "Connecting to Aster…");
    EXPECT_EQ(row(rows, "device0")->detail, "This usually takes a few seconds.");
    ASSERT_NE(row(rows, "device1"), nullptr);
    EXPECT_EQ(row(rows, "device1")->detail,
              "It hasn't connected yet. Open Vellumtide on the phone and keep both on the same network. If the phone "
              "asks to run in the background, allow it.");
}

TEST(DoctorChecks, BatteryAdviceOnlyForAnOfflineAndroidPhoneOfAKnownMaker) {
    struct Case {
        node::LinkState link;
        std::string name;
        std::optional<std::string> model;
        std::string os;
        std::optional<std::string> label;
    };
    // The model names the maker where it can, and outweighs the name: a phone called Galaxy with
    // the model Pixel 8 gets the Pixel advice. Without a model the name is searched, as with "My
    // Redmi Note". The os is matched regardless of case, and an empty one still gets advice. A
    // pending or connected phone gets none, nor does a model of no known maker.
    const std::vector<Case> cases = {
        {node::LinkOffline{}, "Phone", "SM-A546B", "android", "Samsung"},
        {node::LinkOffline{}, "My Redmi Note", std::nullopt, "Android", "Xiaomi"},
        {node::LinkOffline{}, "Galaxy", "Pixel 8", "", "Pixel"},
        {node::LinkOffline{}, "Galaxy", "Pixel 8", "ios", std::nullopt},
        {node::LinkPending{}, "Galaxy", std::nullopt, "android", std::nullopt},
        {node::LinkConnected{}, "Galaxy", std::nullopt, "android", std::nullopt},
        {node::LinkOffline{}, "Phone", "XQ-DQ54", "android", std::nullopt},
    };
    for (const auto& c : cases) {
        DoctorInput input;
        input.network_up = true;
        input.devices = {phone(c.name, c.link, c.model, c.os)};
        const auto rows = run_checks(input);
        const auto* battery = row(rows, "oem-battery-0");
        const auto expected = c.label ? std::optional("Keep " + c.name + " reachable in the background (" + *c.label + ")")
                                      : std::nullopt;
        EXPECT_EQ(battery != nullptr ? std::optional(battery->title) : std::nullopt, expected) << c.name;
    }
}

TEST(DoctorAdapters, OnlyAnUpNonTunnelAdapterWithAUsableAddressIsTheNetwork) {
    const auto v4 = [](const char* text) { return boost::asio::ip::make_address(text); };
    struct Case {
        const char* name;
        std::vector<Adapter> adapters;
        bool up;
        bool vpn;
    };
    // After the name come the flags for up, loopback and point to point. wg0 and tailscale0 have
    // the same flags as a wired eth0, so the flags alone cannot tell a tunnel. A tunnel sets vpn
    // but never up: on its own it leaves the PC without a network. A 169.254 address does not
    // count as usable.
    const std::vector<Case> cases = {
        {"none", {}, false, false},
        {"loopback", {{"lo", true, true, false, {v4("127.0.0.1")}}}, false, false},
        {"link-local only", {{"eth0", true, false, false, {v4("169.254.3.4")}}}, false, false},
        {"down", {{"eth0", false, false, false, {v4("192.168.1.5")}}}, false, false},
        {"wired", {{"eth0", true, false, false, {v4("192.168.1.5")}}}, true, false},
        {"only a tunnel", {{"wg0", true, false, false, {v4("10.8.0.2")}}}, false, true},
        {"point to point", {{"ppp0", true, false, true, {v4("10.64.0.2")}}}, false, true},
        {"wired and a tunnel", {{"eth0", true, false, false, {v4("192.168.1.5")}}, {"tailscale0", true, false, false, {v4("100.64.0.1")}}}, true, true},
    };
    for (const auto& c : cases) {
        // These two facts are the network_up and vpn_on that the tests above set by hand on
        // DoctorInput.
        const auto facts = adapter_facts(c.adapters);
        EXPECT_EQ(facts.network_up, c.up) << c.name;
        EXPECT_EQ(facts.vpn_on, c.vpn) << c.name;
    }
}

}  // namespace
}  // namespace vellumtide::desktop::doctor
