// The Connection Doctor of the running program in a network lab: the test moves itself into a network namespace
// of its own, builds the network a case needs (nothing but loopback; a wired network; a wired network and a
// tunnel), and everything it then starts (the X server, the bus, the program, the phone) lives there. The doctor
// sheet, opened from Settings as a person does, must show the rows those networks call for.

#include <gtest/gtest.h>

#include "paired_display.hpp"
#include "session_bus.hpp"

#include <sched.h>
#include <unistd.h>

#include <sstream>

namespace vellumtide::desktop::test {
namespace {

struct Lab {
    const char* name;
    std::vector<std::vector<std::string>> setup;  // `ip` commands
    std::vector<std::string> shown;                // texts the sheet shows (regular expressions)
};

class DoctorLab : public PairedOnDisplay, public testing::WithParamInterface<Lab> {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "a network namespace needs root here";
        ASSERT_EQ(::unshare(CLONE_NEWNET), 0) << "no network namespace: " << std::strerror(errno);
        ASSERT_EQ(ip({"link", "set", "lo", "up"}), 0);
        for (const auto& command : GetParam().setup) ASSERT_EQ(ip(command), 0) << command.front();
        ASSERT_NO_FATAL_FAILURE(PairedOnDisplay::SetUp());
        ASSERT_NO_FATAL_FAILURE(start());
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
        m_reader_env = bus_env;
        m_reader_env.push_back(m_bus->environment());
        return {{"DBUS_SESSION_BUS_ADDRESS", m_bus->address()},
                {"XDG_RUNTIME_DIR", runtime.string()},
                {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1"}};
    }

    std::optional<Box> find(const std::string& role, const std::string& name) {
        Program reader(m_dir.path(), {VELLUMTIDE_A11Y_PROBE, "find", role, name, "90"}, m_reader_env, "/usr/bin/python3");
        if (!reader.started() || reader.wait() != 0) {
            save_window(std::string("doctor-lab-failed-") + GetParam().name);
            ADD_FAILURE() << "no " << role << " named " << name << " on screen: " << reader.err() << "\n" << log();
            return std::nullopt;
        }
        Box box;
        std::istringstream line(reader.out());
        line >> box.x >> box.y >> box.width >> box.height;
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
    std::vector<std::string> m_reader_env;
};

TEST_P(DoctorLab, TheSheetShowsWhatTheNetworkCallsFor) {
    const auto& lab = GetParam();
    ASSERT_TRUE(click("page tab", "Settings"));
    ASSERT_TRUE(click("page tab", "Connection & About"));
    ASSERT_TRUE(click("push button", "Check"));
    ASSERT_TRUE(find("push button", "Check again"));
    for (const auto& text : lab.shown) EXPECT_TRUE(find("label", text)) << text;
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
            {"Issues blocking your phone from reaching this PC:", "A VPN is on", "Connected to a network"}}),
    [](const testing::TestParamInfo<Lab>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vellumtide::desktop::test
