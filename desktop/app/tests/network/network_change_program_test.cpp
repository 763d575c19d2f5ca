// The running program follows a change of this PC's network: the test moves itself into a network namespace of
// its own before the X server, the bus, the program and the scripted phone start in it, with nothing but
// loopback. An address then added to a new link, and taken away again, must reach the program as a change:
// the node checks its session with the phone again (the phone reports the check), and the Connection Doctor's
// rows, once shown, follow without a click.

#include <gtest/gtest.h>

#include "phone_on_display.hpp"

#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vellumtide::desktop::test {
namespace {

class NetworkChange : public ScriptedPhoneOnDisplay {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "a network namespace needs root here";
        // The namespace is this process's own: it goes with the process, however that ends.
        ASSERT_EQ(::unshare(CLONE_NEWNET), 0) << "no network namespace: " << std::strerror(errno);
        ASSERT_EQ(ip({"link", "set", "lo", "up"}), 0);
        ASSERT_NO_FATAL_FAILURE(ScriptedPhoneOnDisplay::SetUp());
        ASSERT_NO_FATAL_FAILURE(connect_phone());
    }

    int ip(std::vector<std::string> args) {
        Program run(m_dir.path(), std::move(args), {}, "/usr/sbin/ip");
        return run.started() ? run.wait().value_or(-1) : -1;
    }

    /// Waits for the program's next check of the phone's session.
    bool session_checked() {
        const auto line = m_phone->await("recv", R"("ts":0})");
        return line && line->rfind("recv ping ", 0) == 0;
    }
};

TEST_F(NetworkChange, AnAddressAddedAndRemovedIsFollowedByTheNodeAndTheDoctor) {
    ASSERT_TRUE(press("page tab", "Settings"));
    ASSERT_TRUE(press("page tab", "Connection & About"));
    ASSERT_TRUE(press("push button", "Check"));
    ASSERT_TRUE(find("label", "This PC isn't on a network")) << log();

    for (const auto& command : std::vector<std::vector<std::string>>{
             {"link", "add", "lan0", "type", "veth", "peer", "name", "lan1"},
             {"link", "set", "lan1", "up"},
             {"link", "set", "lan0", "up"},
             {"addr", "add", "192.168.50.2/24", "dev", "lan0"}})
        ASSERT_EQ(ip(command), 0) << command[1];
    EXPECT_TRUE(session_checked()) << m_phone->transcript() << log();
    EXPECT_TRUE(find("label", "Connected to a network")) << log();
    save_window("network-change-connected");
    // At the window's smallest size the sheet still holds its rows.
    ASSERT_TRUE(eventually([&] {
        const Box now = window_box();
        if (now.width == 880 && now.height == 600) return true;
        (void)m_display->xdotool({"windowsize", "--sync", std::to_string(m_main), "880", "600"});
        return false;
    }));
    EXPECT_TRUE(find("label", "Connected to a network")) << log();
    save_window("network-change-connected-min");

    ASSERT_EQ(ip({"addr", "del", "192.168.50.2/24", "dev", "lan0"}), 0);
    ASSERT_EQ(ip({"link", "del", "lan0"}), 0);
    EXPECT_TRUE(session_checked()) << m_phone->transcript() << log();
    EXPECT_TRUE(find("label", "This PC isn't on a network")) << log();
    // The phone's session outlived both checks: loopback was never touched.
    EXPECT_EQ(log().find("session after network change"), std::string::npos) << log();
}

}  // namespace
}  // namespace vellumtide::desktop::test
