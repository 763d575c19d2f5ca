#pragma once
// The real program on a private X server and session bus with accessibility on, and the scripted phone program
// stored as its paired phone beforehand: the phone is told the program's port and dials it without a pairing
// round when a case says "connect", answering the program's requests with what the test cans. A screen reader's
// view of the window says what shows. Include it after gtest (Xlib's macros).

#include "vellumtide/core/identity/identity.hpp"
#include "vellumtide/core/node/ports.hpp"
#include "vellumtide/core/store/store.hpp"
#include "vellumtide/test_support/phone_process.hpp"
#include "vellumtide/test_support/test_node.hpp"
#include "vellumtide/windows/data_protection.hpp"

#include "paired_program.hpp"
#include "program.hpp"
#include "screen_reader.hpp"
#include "temp_dir.hpp"
#include "x_display.hpp"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellumtide::desktop::test {

class ScriptedPhoneOnDisplay : public testing::Test {
protected:
    void SetUp() override {
        m_display = std::make_unique<PrivateDisplay>(m_dir.path() / "x");
        ASSERT_TRUE(m_display->started()) << m_display->error();
        m_reader = std::make_unique<ScreenReader>(m_dir.path(), *m_display);
        ASSERT_FALSE(m_reader->bus().address().empty()) << m_reader->bus().log();
        auto env = m_display->env();
        for (auto& e : m_reader->program_env()) env.push_back(std::move(e));
        for (auto& e : extra_env()) env.push_back(std::move(e));
        m_program = std::make_unique<PairedProgram>(m_dir.path(), env);

        m_phone = std::make_unique<test_support::PhoneProcess>(m_dir.path() / "phone");
        ASSERT_TRUE(m_phone->started()) << m_phone->transcript();
        ASSERT_NO_FATAL_FAILURE(store_pairing());
        ASSERT_NO_FATAL_FAILURE(before_start());

        const auto started = m_program->start_program();
        ASSERT_TRUE(started) << started.error();
        m_main = m_display->await_window("Vellumtide");
        ASSERT_NE(m_main, 0U) << "no main window\n" << log();
        const auto ports = core::node::load_ports(m_program->data());
        ASSERT_TRUE(ports);
        ASSERT_TRUE(m_phone->command("pc 127.0.0.1:" + std::to_string(ports->ipv4_port))) << m_phone->transcript();
    }

    void TearDown() override {
        m_phone.reset();
        // Ended by its pid, as the display tests end theirs: how it quits has a check of its own.
        if (m_program && m_program->running()) m_program->program().stop();
    }

    /// What a suite puts in the program's folder before the program starts; the pairing is stored by then.
    virtual void before_start() {}
    /// More of the program's environment (a sound server of the suite's, say); asked before the program is made.
    virtual std::vector<std::pair<std::string, std::string>> extra_env() { return {}; }

    /// The phone dials the program and its session is up.
    void connect_phone() {
        ASSERT_TRUE(m_phone->command("connect " + m_pc)) << m_phone->transcript();
        ASSERT_TRUE(m_phone->await("connected")) << m_phone->transcript() << log();
    }

    /// The program's identity made ahead and the scripted phone stored in its folder as paired.
    void store_pairing() {
        const auto key_folder = platform::windows::default_user_key_folder();
        ASSERT_TRUE(key_folder);
        auto protector = platform::windows::UserKeyProtector::open(*key_folder);
        ASSERT_TRUE(protector) << protector.error().message;
        auto pc = core::identity::load_or_create(m_program->data(), **protector);
        ASSERT_TRUE(pc) << pc.error().message();
        m_pc = pc->id.to_string();
        const auto phone = protocol::DeviceId::from_str(m_phone->id());
        ASSERT_TRUE(phone) << m_phone->id();
        m_phone_id = *phone;
        auto store = core::store::Store::open(m_program->data());
        ASSERT_TRUE(store);
        ASSERT_TRUE(store->save_peer(*phone, test_support::device_of(test_support::Role::Phone),
                                     static_cast<std::int64_t>(core::node::unix_now_secs())));
    }

    std::optional<Box> find(const std::string& role, const std::string& name) {
        return m_reader->find(role, name, m_read_seconds);
    }
    bool press(const std::string& role, const std::string& name) { return m_reader->press(role, name, m_read_seconds); }
    bool absent(const std::string& role, const std::string& name) { return m_reader->absent(role, name); }

    /// A second start handing `file` to the running program, as the file manager's entry does; its exit code.
    std::optional<int> send_to(const fs::path& file) {
        Program second(m_dir.path(), {"--data-dir", m_program->data().string(), "--send-to", m_phone->id(), file.string()},
                       {});
        return second.wait();
    }

    /// Whether the phone was sent `type` with a body holding `part`, among everything it reported so far.
    [[nodiscard]] bool phone_got(const std::string& type, const std::string& part) const {
        for (const auto& line : m_phone->lines())
            if (line.rfind("recv " + type + " ", 0) == 0 && line.find(part) != std::string::npos) return true;
        return false;
    }
    /// How many times the phone was sent `type`.
    [[nodiscard]] std::size_t phone_count(const std::string& type) const {
        std::size_t n = 0;
        for (const auto& line : m_phone->lines())
            if (line.rfind("recv " + type + " ", 0) == 0) ++n;
        return n;
    }

    [[nodiscard]] std::string log() const {
        return read_all(m_program->data() / "logs" / "vellumtide.log") +
               read_all(m_program->data() / "logs" / "qml.log") + m_program->program().err();
    }
    [[nodiscard]] Box window_box() const { return m_display->geometry(m_main); }
    void save_window(std::string_view name) { (void)PrivateDisplay::save(m_display->settled_capture(window_box()), name); }

    TempDir m_dir;
    std::unique_ptr<PrivateDisplay> m_display;
    std::unique_ptr<ScreenReader> m_reader;
    std::unique_ptr<PairedProgram> m_program;
    std::unique_ptr<test_support::PhoneProcess> m_phone;
    std::string m_pc;
    protocol::DeviceId m_phone_id;
    Window m_main = 0;
    /// How long `find` and `press` wait for what they look for: the screen reader's own long wait unless a suite
    /// sets a shorter one.
    std::optional<double> m_read_seconds;
};

}  // namespace vellumtide::desktop::test
