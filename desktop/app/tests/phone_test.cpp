// The running program with a phone paired beforehand: a phone-role node in this process dials the real
// program over loopback QUIC and sees what the program tells phones about this PC.
#include "program.hpp"
#include "temp_dir.hpp"

#include "vellumtide/core/identity/identity.hpp"
#include "vellumtide/core/node/ports.hpp"
#include "vellumtide/core/node/requests/phone_actions.hpp"
#include "vellumtide/core/node/ui_check.hpp"
#include "vellumtide/core/store/store.hpp"
#include "vellumtide/runtime/runtime.hpp"
#include "vellumtide/test_support/test_node.hpp"
#include "vellumtide/windows/data_protection.hpp"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <cstdlib>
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
class PhoneToggles final : public core::session::PcActions {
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
        fs::create_directories(m_dir.path() / "run");
        fs::permissions(m_dir.path() / "run", fs::perms::owner_all, fs::perm_options::replace);
        // A private X server: the program reads the user's idle time from it.
        m_server = std::make_unique<Program>(
            m_dir.path(), std::vector<std::string>{"-displayfd", "1", "-nolisten", "tcp"}, std::vector<std::string>{},
            "Xvfb");
        ASSERT_TRUE(m_server->started()) << "Xvfb is missing (Debian package xvfb)";
        ASSERT_TRUE(eventually([&] { return m_server->out().find('\n') != std::string::npos; })) << m_server->err();
        const std::string display_name = ":" + m_server->out().substr(0, m_server->out().find('\n'));
        m_display.reset(XOpenDisplay(display_name.c_str()));
        ASSERT_TRUE(m_display) << "can't open " << display_name;

        // What the program keeps for a user lands in this folder; this process reads the same key folder.
        const std::vector<std::pair<std::string, std::string>> env = {
            {"XDG_CONFIG_HOME", (m_dir.path() / "config").string()},
            {"XDG_RUNTIME_DIR", (m_dir.path() / "run").string()},
            {"XDG_DATA_HOME", (m_dir.path() / "share").string()},
            {"HOME", (m_dir.path() / "home").string()},
            {"DISPLAY", display_name},
            {"QT_QPA_PLATFORM", "offscreen"},
            {"VELLUMTIDE_NO_ADB", "1"}};
        for (const auto& [name, value] : env) {
            ::setenv(name.c_str(), value.c_str(), 1);
            m_env.push_back(name + "=" + value);
        }

        // The program's identity made beforehand, so the phone knows whom to dial; each stored as paired.
        fs::create_directories(data());
        const auto key_folder = platform::windows::default_user_key_folder();
        ASSERT_TRUE(key_folder);
        auto protector = platform::windows::UserKeyProtector::open(*key_folder);
        ASSERT_TRUE(protector);
        auto pc = core::identity::load_or_create(data(), **protector);
        ASSERT_TRUE(pc) << pc.error().message();
        m_pc = pc->id;

        m_runtime = platform::runtime::Runtime::start().value();
        ts::TestNodeOptions options;
        options.role = ts::Role::Phone;
        options.capabilities = {"toggles.read"};
        options.pc_actions = m_toggles;
        auto phone = ts::TestNode::create(*m_runtime, options);
        ASSERT_TRUE(phone) << phone.error();
        m_phone = std::move(*phone);
        const auto now = static_cast<std::int64_t>(core::node::unix_now_secs());
        {
            auto store = core::store::Store::open(data());
            ASSERT_TRUE(store);
            ASSERT_TRUE(store->save_peer(m_phone->id(), ts::device_of(ts::Role::Phone), now));
        }
        ASSERT_TRUE(m_phone->node().store().save_peer(m_pc, ts::device_of(ts::Role::Pc), now));
    }

    void TearDown() override {
        if (m_phone) m_phone->stop();
        if (m_program && m_program->started() && !m_program->poll()) {
            Program quit(m_dir.path(), {"--data-dir", data().string(), "--quit"}, m_env);
            (void)quit.wait();
            (void)m_program->wait();
        }
    }

    /// Starts the program and connects the phone to it.
    void connect() {
        m_program = std::make_unique<Program>(m_dir.path(), std::vector<std::string>{"--data-dir", data().string()},
                                              m_env);
        ASSERT_TRUE(m_program->started());
        std::optional<core::node::RememberedPorts> ports;
        ASSERT_TRUE(eventually([&] { return m_program->poll() || (ports = core::node::load_ports(data())).has_value(); }) &&
                    ports)
            << "the program did not bind: " << m_program->err();
        auto events = m_phone->node().subscribe();
        m_phone->node().set_known_addresses(
            m_pc, {boost::asio::ip::udp::endpoint(boost::asio::ip::address_v4::loopback(), ports->ipv4_port)});
        m_phone->node().start();
        const auto connected = ts::next_event(
            *m_runtime, events,
            [&](const core::node::NodeEvent& e) {
                const auto* link = std::get_if<core::node::event::PeerLink>(&e);
                return link != nullptr && link->peer == m_pc &&
                       std::holds_alternative<core::node::LinkConnected>(link->state);
            },
            std::chrono::duration_cast<std::chrono::milliseconds>(limit));
        ASSERT_TRUE(connected) << "the phone did not connect: " << log();
    }

    /// The user touches the PC: the X server's idle time starts again from zero.
    void touch() {
        XResetScreenSaver(m_display.get());
        XSync(m_display.get(), False);
    }

    [[nodiscard]] fs::path data() const { return m_dir.path() / "data"; }
    [[nodiscard]] std::string log() const { return read_all(data() / "logs" / "vellumtide.log"); }
    [[nodiscard]] std::set<std::string> pc_caps() {
        auto record = m_phone->node().store().peer(m_pc);
        return record && *record ? (*record)->caps : std::set<std::string>{};
    }

    TempDir m_dir;
    std::unique_ptr<Program> m_server;
    std::unique_ptr<Display, DisplayCloser> m_display;
    std::vector<std::string> m_env;
    protocol::DeviceId m_pc;
    std::unique_ptr<platform::runtime::Runtime> m_runtime;
    std::shared_ptr<PhoneToggles> m_toggles = std::make_shared<PhoneToggles>();
    std::unique_ptr<ts::TestNode> m_phone;
    std::unique_ptr<Program> m_program;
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
    const auto sent = m_runtime->block_on(
        core::node::requests::send_clipboard_text(m_phone->handle(), m_pc, "from the phone", {}, {}));
    EXPECT_TRUE(sent.has_value()) << sent.error().message() << "\n" << log();
}

}  // namespace
}  // namespace vellumtide::desktop
