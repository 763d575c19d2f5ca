// The Connection Doctor of the running program in a network lab: the test moves itself into a network namespace
// of its own, builds the network a case needs (nothing but loopback; a wired network; a wired network and a
// tunnel; a firewall that drops the program's port; a second phone in a namespace of its own that announces itself
// on the wire but has no route back), and everything it then starts (the X server, the bus, the program, the
// phone) lives there. The doctor sheet, opened from Settings as a person does, must show the rows those networks
// call for.

#include <gtest/gtest.h>

#include "paired_display.hpp"
#include "probe_server.hpp"
#include "session_bus.hpp"

#include "vellumtide/core/node/ports.hpp"
#include "vellumtide/test_support/phone_process.hpp"

#include <sched.h>
#include <unistd.h>

#include <fstream>

namespace vellumtide::desktop::test {
namespace {

struct Lab {
    const char* name;
    std::vector<std::vector<std::string>> setup;  // `ip` commands
    std::vector<std::string> shown;                // texts the sheet shows (regular expressions)
    /// An nft script loaded once the program has bound; "PORT" stands for its IPv4 port.
    std::string firewall = {};
    /// A second paired phone, "Lab Phone", runs in a network namespace of its own on the far end of lan1 at
    /// 192.168.50.3/32: it announces itself over multicast DNS, but has no route back to this PC.
    bool phone_without_route = false;
    /// The chain ("FAMILY TABLE CHAIN") the sheet's firewall rule to copy puts the program's ports in; empty:
    /// the sheet gives none.
    std::string rule = {};
};

constexpr std::string_view lab_phone_name = "Lab Phone";

class DoctorLab : public PairedOnDisplay, public testing::WithParamInterface<Lab> {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "a network namespace needs root here";
        ASSERT_EQ(::unshare(CLONE_NEWNET), 0) << "no network namespace: " << std::strerror(errno);
        ASSERT_EQ(ip({"link", "set", "lo", "up"}), 0);
        for (const auto& command : GetParam().setup) ASSERT_EQ(ip(command), 0) << command.front();
        ASSERT_NO_FATAL_FAILURE(PairedOnDisplay::SetUp());
        if (GetParam().phone_without_route) {
            ASSERT_NO_FATAL_FAILURE(start_lab_phone());
        }
        ASSERT_NO_FATAL_FAILURE(start());
        if (!GetParam().firewall.empty()) {
            ASSERT_NO_FATAL_FAILURE(load_firewall(GetParam().firewall));
        }
        if (m_lab_phone) {
            ASSERT_NO_FATAL_FAILURE(announce_lab_phone());
        }
    }

    void TearDown() override {
        // Its namespace goes with it, and lan1 with that.
        if (m_lab_phone) m_lab_phone->kill();
        PairedOnDisplay::TearDown();
    }

    /// The scripted phone, started in a network namespace of its own (unshare execs it: one pid) and stored as
    /// paired in the program's folder.
    void start_lab_phone() {
        const auto wrapper = m_dir.path() / "phone-in-netns";
        // The phone's path is the build's, which may hold spaces: quoted for the shell.
        std::ofstream(wrapper) << "#!/bin/sh\nexec /usr/bin/unshare --net -- '" VELLUMTIDE_SCRIPTED_PHONE_EXE "' \"$@\"\n";
        fs::permissions(wrapper, fs::perms::owner_all);
        m_lab_phone = std::make_unique<test_support::PhoneProcess>(m_dir.path() / "lab-phone", std::vector<std::string>{},
                                                                   wrapper.string());
        ASSERT_TRUE(m_lab_phone->started()) << m_lab_phone->transcript();
        const auto id = protocol::DeviceId::from_str(m_lab_phone->id());
        ASSERT_TRUE(id);
        auto store = core::store::Store::open(paired().data());
        ASSERT_TRUE(store);
        auto device = test_support::device_of(test_support::Role::Phone);
        device.name = std::string(lab_phone_name);
        ASSERT_TRUE(store->save_peer(*id, device, static_cast<std::int64_t>(core::node::unix_now_secs())).has_value());
    }

    /// Hands lan1 to the phone's namespace with an address but no route towards this PC (multicast aside), then
    /// lets the phone announce itself.
    void announce_lab_phone() {
        const auto pid = std::to_string(m_lab_phone->pid());
        ASSERT_EQ(ip({"link", "set", "lan1", "netns", pid}), 0);
        for (std::vector<std::string> command : std::vector<std::vector<std::string>>{
                 {"link", "set", "lo", "up"},
                 {"addr", "add", "192.168.50.3/32", "dev", "lan1"},
                 {"link", "set", "lan1", "up"},
                 {"route", "add", "224.0.0.0/4", "dev", "lan1"}}) {
            command.insert(command.begin(), {"--net=/proc/" + pid + "/ns/net", "/usr/sbin/ip"});
            Program run(m_dir.path(), std::move(command), {}, "/usr/bin/nsenter");
            ASSERT_TRUE(run.started());
            ASSERT_EQ(run.wait(), 0) << run.err();
        }
        const auto nearby = m_lab_phone->command("nearby");
        ASSERT_TRUE(nearby) << nearby.error();
    }

    void load_firewall(std::string script) {
        const auto ports = core::node::load_ports(paired().data());
        ASSERT_TRUE(ports);
        for (auto at = script.find("PORT"); at != std::string::npos; at = script.find("PORT"))
            script.replace(at, 4, std::to_string(ports->ipv4_port));
        const auto file = m_dir.path() / "lab.nft";
        std::ofstream(file) << script;
        Program run(m_dir.path(), {"-f", file.string()}, {}, "/usr/sbin/nft");
        ASSERT_TRUE(run.started()) << "nft is missing: scripts/setup installs nftables";
        ASSERT_EQ(run.wait(), 0) << run.err();
    }

    int ip(std::vector<std::string> args) {
        Program run(m_dir.path(), std::move(args), {}, "/usr/sbin/ip");
        return run.started() ? run.wait().value_or(-1) : -1;
    }

    std::vector<std::pair<std::string, std::string>> extra_env() override {
        const auto runtime = m_dir.path() / "a11y-run";
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
        std::vector<std::string> bus_env{"XDG_RUNTIME_DIR=" + runtime.string()};
        for (const auto& [name, value] : m_display->env()) bus_env.push_back(name + "=" + value);
        m_bus = std::make_unique<SessionBus>(m_dir.path() / "bus", bus_env);
        auto reader_env = bus_env;
        reader_env.push_back(m_bus->environment());
        // One reader for the case, kept running: a look then costs a walk of the tree, not the start of a Python
        // reader and its connection to the accessibility bus as well. It starts on the first look, inside the
        // case's namespace.
        m_probe = std::make_unique<ProbeServer>(m_dir.path(), std::move(reader_env));
        return {{"DBUS_SESSION_BUS_ADDRESS", m_bus->address()},
                {"XDG_RUNTIME_DIR", runtime.string()},
                {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1"}};
    }

    std::optional<Box> find(const std::string& role, const std::string& name, bool required = true,
                            double seconds = 90) {
        auto box = m_probe->ask("find", role, name, seconds);
        if (!box && required) {
            save_window(std::string("doctor-lab-failed-") + GetParam().name);
            ADD_FAILURE() << "no " << role << " named " << name << " on screen: " << m_probe->err() << "\n" << log();
        }
        return box;
    }
    bool click(const std::string& role, const std::string& name) {
        const auto box = find(role, name);
        return box && m_display->click_at(box->centre_x(), box->centre_y()) == 0;
    }
    [[nodiscard]] Box window_box() const { return m_display->geometry(main_window()); }
    void save_window(const std::string& name) {
        (void)PrivateDisplay::save(m_display->settled_capture(window_box()), name);
    }

    std::unique_ptr<SessionBus> m_bus;
    std::unique_ptr<ProbeServer> m_probe;
    std::unique_ptr<test_support::PhoneProcess> m_lab_phone;
};

TEST_P(DoctorLab, TheSheetShowsWhatTheNetworkCallsFor) {
    const auto& lab = GetParam();
    ASSERT_TRUE(click("page tab", "Settings"));
    ASSERT_TRUE(click("page tab", "Connection & About"));
    ASSERT_TRUE(click("push button", "Check"));
    ASSERT_TRUE(find("push button", "Check again"));
    // A row may need more than the first run saw (a phone heard, a dial to it failed): each run looks again.
    ASSERT_TRUE(eventually([&] {
        if (find("label", lab.shown.back(), false, 5)) return true;
        (void)click("push button", "Check again");
        return false;
    }));
    for (const auto& text : lab.shown) EXPECT_TRUE(find("label", text)) << text;
    // Here the program changes no firewall: no row offers a button that could only do nothing.
    for (const char* label : {"^Allow$", "^Firewall settings$"})
        EXPECT_EQ(m_probe->answer_to("absent", "push button", label, 0), "absent") << label;
    if (!lab.rule.empty()) {
        // The rule a firewall row gives is what its Copy button puts on the clipboard, as another program pastes it.
        const auto ports = core::node::load_ports(paired().data());
        ASSERT_TRUE(ports);
        std::vector<std::uint16_t> bound{ports->ipv4_port};
        if (ports->ipv6_port && *ports->ipv6_port != ports->ipv4_port) bound.push_back(*ports->ipv6_port);
        std::ranges::sort(bound);
        std::string list = std::to_string(bound.front());
        if (bound.size() == 2) list = "{ " + list + ", " + std::to_string(bound.back()) + " }";
        const std::string rule = "nft insert rule " + lab.rule + " udp dport " + list + " accept";
        ASSERT_TRUE(click("push button", "^Copy rule$"));
        std::vector<std::string> xenv;
        for (const auto& [k, v] : m_display->env()) xenv.push_back(k + "=" + v);
        std::string pasted;
        EXPECT_TRUE(eventually([&] {
            Program reader(m_dir.path(), {"-selection", "clipboard", "-o"}, xenv, "xclip");
            pasted = reader.started() && reader.wait() == 0 ? reader.out() : std::string();
            return pasted == rule;
        })) << "pasted: " << pasted << ", wanted: " << rule << " (xclip: the Debian package xclip)\n" << log();
    }
    save_window(std::string("doctor-lab-") + lab.name);
    ASSERT_TRUE(eventually([&] {
        const Box now = window_box();
        if (now.width != 880 || now.height != 600) {
            (void)m_display->xdotool({"windowsize", "--sync", std::to_string(main_window()), "880", "600"});
            return false;
        }
        return true;
    }));
    save_window(std::string("doctor-lab-") + lab.name + "-min");
}

INSTANTIATE_TEST_SUITE_P(
    Networks, DoctorLab,
    testing::Values(
        Lab{"no_network",
            {},
            {"Issues blocking your phone from reaching this PC:", "This PC isn't on a network",
             "Connect it to the same Wi-Fi or wired network as your phone\\.", ".* is connected"}},
        Lab{"wired",
            {{"link", "add", "lan0", "type", "veth", "peer", "name", "lan1"},
             {"addr", "add", "192.168.50.2/24", "dev", "lan0"},
             {"link", "set", "lan1", "up"},
             {"link", "set", "lan0", "up"}},
            {"Everything looks right\\.", "Connected to a network", ".* is connected"}},
        Lab{"wired_and_tunnel",
            {{"link", "add", "lan0", "type", "veth", "peer", "name", "lan1"},
             {"addr", "add", "192.168.50.2/24", "dev", "lan0"},
             {"link", "set", "lan1", "up"},
             {"link", "set", "lan0", "up"},
             {"link", "add", "wg0", "type", "veth", "peer", "name", "wg1"},
             {"addr", "add", "10.8.0.2/24", "dev", "wg0"},
             {"link", "set", "wg1", "up"},
             {"link", "set", "wg0", "up"}},
            {"Issues blocking your phone from reaching this PC:", "A VPN is on", "Connected to a network"}},
        Lab{"blocked_port",
            {{"link", "add", "lan0", "type", "veth", "peer", "name", "lan1"},
             {"addr", "add", "192.168.50.2/24", "dev", "lan0"},
             {"link", "set", "lan1", "up"},
             {"link", "set", "lan0", "up"}},
            // Loopback stays open: the test's own phone is connected over it.
            {"Issues blocking your phone from reaching this PC:", "The firewall blocks Vellumtide",
             "A firewall rule drops the connections your phone makes\\. Let UDP reach Vellumtide's ports in your "
             "firewall \\(nftables, ufw or firewalld\\), and your phone can connect\\.\nTo let it through, run as "
             "root:\nnft insert rule inet lab input udp dport .+ accept",
             ".* is connected"},
            "table inet lab {\n chain input {\n  type filter hook input priority 0; policy accept;\n"
            "  iifname != \"lo\" udp dport PORT drop\n }\n}\n",
            false,
            "inet lab input"},
        Lab{"public_address_only",
            {{"link", "add", "lan0", "type", "veth", "peer", "name", "lan1"},
             {"addr", "add", "203.0.113.2/24", "dev", "lan0"},
             {"link", "set", "lan1", "up"},
             {"link", "set", "lan0", "up"}},
            {"Issues blocking your phone from reaching this PC:", "Your phone can't reach this PC on this network",
             "This PC has no address on a home or office network .*", "Connected to a network"}},
        Lab{"missing_route",
            {{"link", "add", "lan0", "type", "veth", "peer", "name", "lan1"},
             {"addr", "add", "192.168.50.2/24", "dev", "lan0"},
             {"link", "set", "lan0", "up"}},
            {"Issues blocking your phone from reaching this PC:", "Lab Phone isn't connected",
             "Lab Phone is on this Wi-Fi, but the router blocks direct connections \\(AP isolation\\)"},
            "",
            true}),
    [](const testing::TestParamInfo<Lab>& info) { return std::string(info.param.name); });

/// The pairing sheet's code in such a network: it says whether a phone can reach this PC with it.
class PairingLab : public DoctorLab {
protected:
    std::vector<std::pair<std::string, std::string>> extra_env() override {
        auto env = DoctorLab::extra_env();
        // The program gives up waiting for a network address at once: these networks get none.
        env.emplace_back("VELLUMTIDE_PAIRING_ADDRESS_WAIT_MS", "0");
        return env;
    }
};

TEST_P(PairingLab, ThePairingCodeSaysWhetherAPhoneCanReachThisPc) {
    const auto& lab = GetParam();
    // The rail's "Pair a new device" button: centred in the 80-wide rail, 18 above the window's bottom.
    const auto box = window_box();
    ASSERT_EQ(m_display->click_at(box.x + 40, box.y + box.height - 18 - 17), 0);
    for (const auto& text : lab.shown) EXPECT_TRUE(find("label", text)) << text;
    save_window(std::string("pairing-lab-") + lab.name);
}

INSTANTIATE_TEST_SUITE_P(
    Networks, PairingLab,
    testing::Values(
        Lab{"loopback_only", {}, {"Code refreshes in .*A phone can't reach this PC: it has no address on a home or office network"}},
        Lab{"public_address_only",
            {{"link", "add", "lan0", "type", "veth", "peer", "name", "lan1"},
             {"addr", "add", "203.0.113.2/24", "dev", "lan0"},
             {"link", "set", "lan1", "up"},
             {"link", "set", "lan0", "up"}},
            {"Code refreshes in .*A phone can't reach this PC: it has no address on a home or office network"}},
        Lab{"wired",
            {{"link", "add", "lan0", "type", "veth", "peer", "name", "lan1"},
             {"addr", "add", "192.168.50.2/24", "dev", "lan0"},
             {"link", "set", "lan1", "up"},
             {"link", "set", "lan0", "up"}},
            {"Code refreshes in .*Works on this network"}}),
    [](const testing::TestParamInfo<Lab>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vellumtide::desktop::test
