// The running program with a phone paired beforehand: a phone-role node in this process dials the real
// program over loopback QUIC and sees what the program tells phones about this PC.
#include "paired_program.hpp"
#include "program.hpp"
#include "temp_dir.hpp"

#include "vellumtide/core/clipboard/clipboard_sends.hpp"
#include "vellumtide/core/session/action_parts.hpp"
#include "vellumtide/core/session/own_toggles.hpp"
#include "vellumtide/test_support/test_node.hpp"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <expected>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace vellumtide::desktop {
namespace {

namespace core = vellumtide::core;
namespace ts = vellumtide::test_support;

/// The phone's side of the PC's toggle requests: each one is recorded and taken.
class PhoneToggles final : public core::session::OwnToggles {
public:
    std::expected<void, std::string> set_phone_toggle(std::string id, protocol::PhoneToggleValue value) override {
        std::lock_guard lock(m_mutex);
        m_seen.emplace_back(std::move(id), std::move(value));
        return {};
    }
    [[nodiscard]] bool seen(std::string_view id, const protocol::PhoneToggleValue& value) {
        std::lock_guard lock(m_mutex);
        for (const auto& [i, v] : m_seen)
            if (i == id && v == value) return true;
        return false;
    }

private:
    std::mutex m_mutex;
    std::vector<std::pair<std::string, protocol::PhoneToggleValue>> m_seen;
};

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};

class PairedPhone : public testing::Test {
protected:
    void SetUp() override {
        // A private X server: the program reads the user's idle time from it.
        m_server = std::make_unique<Program>(
            m_dir.path(), std::vector<std::string>{"-displayfd", "1", "-nolisten", "tcp"}, std::vector<std::string>{},
            "Xvfb");
        ASSERT_TRUE(m_server->started()) << "Xvfb is missing (Debian package xvfb)";
        ASSERT_TRUE(eventually([&] { return m_server->out().find('\n') != std::string::npos; })) << m_server->err();
        const std::string display_name = ":" + m_server->out().substr(0, m_server->out().find('\n'));
        m_display.reset(XOpenDisplay(display_name.c_str()));
        ASSERT_TRUE(m_display) << "can't open " << display_name;

        m_paired = std::make_unique<PairedProgram>(
            m_dir.path(), std::vector<std::pair<std::string, std::string>>{{"DISPLAY", display_name}});
        ts::TestNodeOptions options;
        options.capabilities = {"toggles.read"};
        options.action_parts = core::session::parts_of<core::session::OwnToggles>(m_toggles);
        const auto paired = m_paired->pair(options);
        ASSERT_TRUE(paired) << paired.error();
    }

    void TearDown() override {
        if (!m_paired) return;
        m_paired->stop_phone();
        // Ended by its pid, as the display tests end theirs: nothing is checked of how it ends.
        if (m_paired->running()) m_paired->program().stop();
    }

    /// Starts the program and connects the phone to it.
    void connect() {
        const auto started = m_paired->start_program();
        ASSERT_TRUE(started) << started.error();
        const auto connected = m_paired->connect(std::chrono::duration_cast<std::chrono::milliseconds>(limit));
        ASSERT_TRUE(connected) << connected.error() << ": " << log();
    }

    /// The user touches the PC: the X server's idle time starts again from zero.
    void touch() {
        XResetScreenSaver(m_display.get());
        XSync(m_display.get(), False);
    }

    [[nodiscard]] std::string log() const { return read_all(m_paired->data() / "logs" / "vellumtide.log"); }
    [[nodiscard]] std::set<std::string> pc_caps() {
        auto record = m_paired->phone().node().store().peer(m_paired->pc());
        return record && *record ? (*record)->caps : std::set<std::string>{};
    }

    TempDir m_dir;
    std::unique_ptr<Program> m_server;
    std::unique_ptr<Display, DisplayCloser> m_display;
    std::shared_ptr<PhoneToggles> m_toggles = std::make_shared<PhoneToggles>();
    std::unique_ptr<PairedProgram> m_paired;
};

TEST_F(PairedPhone, HearsThePcsCapabilitiesAndThatSomebodyIsUsingIt) {
    ASSERT_NO_FATAL_FAILURE(connect());
    EXPECT_TRUE(eventually([&] {
        const auto caps = pc_caps();
        return caps.contains("pc.power") && caps.contains("mirror.view") && caps.contains("mic.listen");
    })) << "the hello carries the PC's own capabilities";
    // The presence loop looks every 15 s; input keeps coming until the phone has heard of it.
    EXPECT_TRUE(eventually([&] {
        touch();
        return m_toggles->seen("pc_active", protocol::PhoneToggleValue(true));
    })) << log();
}

TEST_F(PairedPhone, PutsTextOnThePcClipboardThroughTheProgram) {
    ASSERT_NO_FATAL_FAILURE(connect());
    ASSERT_TRUE(eventually([&] { return log().find("interface loaded") != std::string::npos; })) << log();
    // The PC answers "ok" only for what its own side did; the interface's default refuses.
    const auto sent = m_paired->runtime().block_on(core::requests::send_clipboard_text(
        m_paired->phone().handle(), m_paired->phone().records(), m_paired->pc(), "from the phone", {}, {}));
    EXPECT_TRUE(sent.has_value()) << sent.error().message() << "\n" << log();
}

}  // namespace
}  // namespace vellumtide::desktop
