#include "presence/wake_adapters.hpp"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <string>

namespace vellumtide::desktop::presence {
namespace {

std::vector<std::uint8_t> mac(std::uint8_t last) { return {0x02, 0x11, 0x22, 0x33, 0x44, last}; }
std::string mac_text(std::uint8_t last) {
    char text[3];
    std::snprintf(text, sizeof text, "%02x", last);
    return std::string("02:11:22:33:44:") + text;
}
DeviceRecord hardware(std::optional<bool> wake = std::nullopt, std::optional<bool> may_wake = std::nullopt) {
    return {true, wake, may_wake};
}
InterfaceFacts wired(std::string name, std::uint8_t last, std::vector<Ipv4Address> addresses = {},
                     std::optional<DeviceRecord> device = hardware()) {
    return {std::move(name), "e1000e", true, LinkKind::Ethernet, mac(last), device, std::move(addresses)};
}
constexpr std::uint32_t ip(int a, int b, int c, int d) {
    return static_cast<std::uint32_t>(a) << 24 | static_cast<std::uint32_t>(b) << 16 |
           static_cast<std::uint32_t>(c) << 8 | static_cast<std::uint32_t>(d);
}

struct Case {
    const char* name;
    std::vector<InterfaceFacts> interfaces;
    std::vector<std::string> labels;  // the adapters listed, best first
    std::vector<std::string> states;
    std::vector<std::string> broadcasts;  // of the first adapter
};
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class Scan : public testing::TestWithParam<Case> {};

TEST_P(Scan, ListsTheAdaptersBestFirst) {
    const auto got = scan(GetParam().interfaces);
    std::vector<std::string> labels;
    std::vector<std::string> states;
    for (const auto& a : got.adapters) {
        labels.push_back(a.label);
        states.emplace_back(state_text(a.state));
    }
    EXPECT_EQ(labels, GetParam().labels);
    EXPECT_EQ(states, GetParam().states);
    EXPECT_EQ(got.adapters.empty() ? std::vector<std::string>{} : got.adapters.front().broadcasts,
              GetParam().broadcasts);
}

INSTANTIATE_TEST_SUITE_P(
    Interfaces, Scan,
    testing::Values(
        Case{"broadcast_of_a_24_bit_subnet", {wired("eth0", 1, {{ip(192, 168, 1, 20), 24}})}, {"eth0 (e1000e)"},
             {"unknown"}, {"192.168.1.255"}},
        Case{"prefixes_31_32_and_link_local_give_none",
             {wired("eth0", 1, {{ip(10, 0, 0, 1), 31}, {ip(10, 0, 1, 1), 32}, {ip(169, 254, 3, 4), 16}})},
             {"eth0 (e1000e)"},
             {"unknown"},
             {}},
        Case{"virtual_names_in_any_case_are_left_out",
             {InterfaceFacts{"vpn0", "", true, LinkKind::Ethernet, mac(1), hardware(), {}},
              InterfaceFacts{"eth1", "Hyper-V switch", true, LinkKind::Ethernet, mac(2), hardware(), {}},
              InterfaceFacts{"bt0", "BlueTooth PAN", true, LinkKind::Ethernet, mac(3), hardware(), {}},
              wired("eth0", 4)},
             {"eth0 (e1000e)"},
             {"unknown"},
             {}},
        Case{"a_device_the_kernel_made_up_is_left_out",
             {InterfaceFacts{"lan0", "veth", true, LinkKind::Ethernet, mac(1), DeviceRecord{false, std::nullopt, std::nullopt}, {}},
              wired("eth0", 2, {}, std::nullopt)},
             {"eth0 (e1000e)"},
             {"unknown"},
             {}},
        Case{"down_loopback_and_bad_addresses_are_left_out",
             {InterfaceFacts{"eth0", "", false, LinkKind::Ethernet, mac(1), hardware(), {}},
              InterfaceFacts{"lo", "", true, LinkKind::Other, std::vector<std::uint8_t>(6, 0), std::nullopt, {}},
              InterfaceFacts{"eth1", "", true, LinkKind::Ethernet, {0x01, 0, 0x5e, 0, 0, 1}, hardware(), {}},
              InterfaceFacts{"eth2", "", true, LinkKind::Ethernet, std::vector<std::uint8_t>(6, 0), hardware(), {}}},
             {},
             {},
             {}},
        Case{"wake_settings_give_the_state",
             {wired("a", 1, {}, hardware(true)), wired("b", 2, {}, hardware(false)),
              wired("c", 3, {}, hardware(true, false)), wired("d", 4, {}, hardware(true, true))},
             {"a (e1000e)", "d (e1000e)", "b (e1000e)", "c (e1000e)"},
             {"enabled", "enabled", "disabled", "disabled"},
             {}},
        Case{"wired_without_address_before_wifi_with_one",
             {InterfaceFacts{"wlan0", "iwlwifi", true, LinkKind::WiFi, mac(1), hardware(true),
                             {{ip(192, 168, 1, 5), 24}}},
              wired("eth1", 2), wired("eth0", 3, {{ip(10, 1, 2, 3), 16}})},
             {"eth0 (e1000e)", "eth1 (e1000e)", "wlan0 (iwlwifi)"},
             {"unknown", "unknown", "enabled"},
             {"10.1.255.255"}},
        Case{"label_without_a_repeated_description",
             {InterfaceFacts{" eth0 ", "ETH0", true, LinkKind::Ethernet, mac(1), std::nullopt, {}}},
             {"eth0"},
             {"unknown"},
             {}}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(Scan, TenAdaptersAreListedButAtMostEightMacsAreSent) {
    std::vector<InterfaceFacts> ten;
    for (std::uint8_t i = 0; i < 10; ++i) ten.push_back(wired("eth" + std::to_string(i), i, {{ip(10, 0, i, 2), 24}}));
    const auto got = scan(ten);
    EXPECT_EQ(got.adapters.size(), 10u);
    ASSERT_EQ(got.macs.size(), 8u);
    EXPECT_EQ(got.macs.front(), mac_text(0));
    EXPECT_EQ(got.broadcasts.size(), 10u);
    EXPECT_EQ(got.broadcasts.front(), "10.0.0.255");
}

TEST(Scan, NoUsableAdapterSendsNothing) {
    const auto got = scan({InterfaceFacts{"wg0", "wireguard", true, LinkKind::Ethernet, mac(1), hardware(),
                                          {{ip(10, 8, 0, 2), 24}}}});
    EXPECT_TRUE(got.adapters.empty());
    EXPECT_TRUE(got.macs.empty());
    EXPECT_TRUE(got.broadcasts.empty());
}

/// Runs `ip` with `args` in this process's network namespace.
int ip(const std::vector<std::string>& args) {
    const pid_t child = ::fork();
    if (child == 0) {
        std::vector<char*> argv{const_cast<char*>("ip")};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv("/usr/sbin/ip", argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SystemInterfaces, ReadsTheNamespacesLinksWithTheirAddressesAndDevices) {
    if (::geteuid() != 0) GTEST_SKIP() << "a network namespace needs root here";
    // The namespace is this test process's own: it goes when the process ends, however it ends.
    ASSERT_EQ(::unshare(CLONE_NEWNET), 0) << std::strerror(errno);
    for (const auto& command : std::vector<std::vector<std::string>>{
             {"link", "set", "lo", "up"},
             {"link", "add", "lan0", "address", "02:aa:bb:cc:dd:01", "type", "veth", "peer", "name", "lan1"},
             {"addr", "add", "192.168.50.2/24", "dev", "lan0"},
             {"link", "set", "lan1", "up"},
             {"link", "set", "lan0", "up"}})
        ASSERT_EQ(ip(command), 0) << command.front() << " " << command[1] << " (iproute2 is in the package list)";
    // The kernel settles a link's operational state a moment after the link came up.
    std::vector<InterfaceFacts> interfaces;
    const auto lan0_up = [&] {
        interfaces = system_interfaces();
        const auto found = std::ranges::find(interfaces, std::string("lan0"), &InterfaceFacts::name);
        return found != interfaces.end() && found->up;
    };
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!lan0_up() && std::chrono::steady_clock::now() < until) ::usleep(20'000);
    const auto lan0 = std::ranges::find(interfaces, std::string("lan0"), &InterfaceFacts::name);
    ASSERT_NE(lan0, interfaces.end());
    ASSERT_TRUE(lan0->up);
    EXPECT_EQ(lan0->kind, LinkKind::Ethernet);
    EXPECT_EQ(lan0->hardware_address, (std::vector<std::uint8_t>{0x02, 0xaa, 0xbb, 0xcc, 0xdd, 0x01}));
    EXPECT_EQ(lan0->description, "veth");
    ASSERT_EQ(lan0->addresses.size(), 1u);
    EXPECT_EQ(lan0->addresses.front().address, ip(192, 168, 50, 2));
    EXPECT_EQ(lan0->addresses.front().prefix, 24);
    // A pair of links the kernel made, with no hardware behind them: never offered for waking the PC.
    ASSERT_TRUE(lan0->device);
    EXPECT_FALSE(lan0->device->physical);
    const auto lo = std::ranges::find(interfaces, std::string("lo"), &InterfaceFacts::name);
    ASSERT_NE(lo, interfaces.end());
    EXPECT_EQ(lo->kind, LinkKind::Other);
    EXPECT_TRUE(scan(interfaces).adapters.empty());
}

}  // namespace
}  // namespace vellumtide::desktop::presence
