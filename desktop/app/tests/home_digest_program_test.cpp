// The home page's digest of the phone's own data in the real program on a private X server, with the scripted
// phone program as the phone: unread messages and from whom, missed calls and who called, and the newest photo,
// as the phone answers the program's requests for its conversations, call log and photos; and the messages line
// following the phone when it says its messages changed. A screen reader's view of the window (AT-SPI over a
// private session bus) says what shows; pictures at the normal and the minimum window size go to the
// screenshot folder.

#include "vellumtide/core/identity/identity.hpp"
#include "vellumtide/core/node/ports.hpp"
#include "vellumtide/core/store/store.hpp"
#include "vellumtide/test_support/phone_process.hpp"
#include "vellumtide/test_support/test_node.hpp"
#include "vellumtide/windows/data_protection.hpp"

#include <gtest/gtest.h>

#include "paired_program.hpp"
#include "program.hpp"
#include "screen_reader.hpp"
#include "temp_dir.hpp"
#include "x_display.hpp"

#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vellumtide::desktop {
namespace {

namespace fs = std::filesystem;
using test::PrivateDisplay;
using test_support::PhoneProcess;

/// The program on a private X server and session bus with accessibility on, and the scripted phone program stored
/// as its paired phone beforehand: the phone is told the program's id and port and dials it without a pairing
/// round, answering the program's requests with what the test cans.
class HomeDigestOnDisplay : public testing::Test {
protected:
    void SetUp() override {
        m_display = std::make_unique<PrivateDisplay>(m_dir.path() / "x");
        ASSERT_TRUE(m_display->started()) << m_display->error();
        m_reader = std::make_unique<test::ScreenReader>(m_dir.path(), *m_display);
        ASSERT_FALSE(m_reader->bus().address().empty()) << m_reader->bus().log();
        auto env = m_display->env();
        for (auto& e : m_reader->program_env()) env.push_back(std::move(e));
        m_program = std::make_unique<PairedProgram>(m_dir.path(), env);

        m_phone = std::make_unique<PhoneProcess>(m_dir.path() / "phone");
        ASSERT_TRUE(m_phone->started()) << m_phone->transcript();
        ASSERT_NO_FATAL_FAILURE(store_pairing());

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
        // Ended by its pid, as the display tests end theirs: nothing is checked of how it ends.
        if (m_program && m_program->running()) m_program->program().stop();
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
        auto store = core::store::Store::open(m_program->data());
        ASSERT_TRUE(store);
        ASSERT_TRUE(store->save_peer(*phone, test_support::device_of(test_support::Role::Phone),
                                     static_cast<std::int64_t>(core::node::unix_now_secs())));
    }

    std::optional<test::Box> find(const std::string& role, const std::string& name) { return m_reader->find(role, name); }
    bool press(const std::string& role, const std::string& name) { return m_reader->press(role, name); }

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

    [[nodiscard]] std::string log() const {
        return read_all(m_program->data() / "logs" / "vellumtide.log") +
               read_all(m_program->data() / "logs" / "qml.log") + m_program->program().err();
    }
    [[nodiscard]] test::Box window_box() const { return m_display->geometry(m_main); }

    TempDir m_dir;
    std::unique_ptr<PrivateDisplay> m_display;
    std::unique_ptr<test::ScreenReader> m_reader;
    std::unique_ptr<PairedProgram> m_program;
    std::unique_ptr<PhoneProcess> m_phone;
    std::string m_pc;
    Window m_main = 0;
};

TEST_F(HomeDigestOnDisplay, ShowsUnreadMessagesMissedCallsAndTheNewestPhotoAsThePhoneAnswersAndFollowsItsMessages) {
    // Five unread in two conversations, the first with unread (newest first) named; two missed calls of three.
    ASSERT_TRUE(m_phone->command(
        R"(answer sms.threads sms.threads {"threads":[)"
        R"({"id":"t9","addresses":["+15550109"],"names":["Read Already"],"unread":0,"date":1765000009000},)"
        R"({"id":"t1","addresses":["+15550101"],"names":["Ann Example"],"unread":3,"date":1765000008000},)"
        R"({"id":"t2","addresses":["+15550102"],"names":[],"unread":2,"date":1765000007000}]})"))
        << m_phone->transcript();
    ASSERT_TRUE(m_phone->command(
        R"(answer call.log call.log {"entries":[)"
        R"({"id":"c3","direction":"incoming","number":"+15550103","name":"Cy Answered","date":1765000006000},)"
        R"({"id":"c2","direction":"missed","number":"+15550104","name":"Bo Caller","date":1765000005000},)"
        R"({"id":"c1","direction":"missed","number":"+15550105","date":1765000004000}]})"))
        << m_phone->transcript();
    ASSERT_TRUE(m_phone->command(
        R"(answer photos.list photos.items {"items":[{"id":"p41","name":"IMG_2041.jpg","date":1765000003000,"size":2048}]})"))
        << m_phone->transcript();
    ASSERT_TRUE(m_phone->command("connect " + m_pc)) << m_phone->transcript();

    EXPECT_TRUE(find("push button", "5 unread messages · Ann Example")) << m_phone->transcript() << log();
    EXPECT_TRUE(find("push button", "2 missed calls · Bo Caller")) << m_phone->transcript() << log();
    EXPECT_TRUE(find("push button", "Newest photo: IMG_2041\\.jpg · .+")) << m_phone->transcript() << log();
    EXPECT_TRUE(PrivateDisplay::save(m_display->settled_capture(window_box()), "home-digest"));

    // The phone says its messages changed: the program asks again and the line follows, one unread left.
    ASSERT_TRUE(m_phone->command(
        R"(answer sms.threads sms.threads {"threads":[)"
        R"({"id":"t2","addresses":["+15550102"],"names":["Di Newer"],"unread":1,"date":1765000010000}]})"))
        << m_phone->transcript();
    ASSERT_TRUE(m_phone->command("sms-changed t2")) << m_phone->transcript();
    EXPECT_TRUE(find("push button", "1 unread message · Di Newer")) << m_phone->transcript() << log();
    EXPECT_TRUE(find("push button", "2 missed calls · Bo Caller")) << "the calls line did not stay";

    ASSERT_EQ(m_display->xdotool({"windowsize", "--sync", std::to_string(m_main), "880", "600"}), 0);
    EXPECT_TRUE(PrivateDisplay::save(m_display->settled_capture(window_box()), "home-digest-min"));
}

TEST_F(HomeDigestOnDisplay, CancelOnTheTransfersCardStopsTheTransferOnThePhoneToo) {
    // The phone stops reading after 1 MiB, so the transfer is certainly running when Cancel is clicked.
    ASSERT_TRUE(m_phone->command("hold-files 1048576")) << m_phone->transcript();
    ASSERT_TRUE(m_phone->command("connect " + m_pc)) << m_phone->transcript();
    const fs::path file = m_dir.path() / "outbox" / "film.mkv";
    fs::create_directories(file.parent_path());
    {
        std::ofstream out(file, std::ios::binary);
        std::string block(1 << 16, '\0');
        for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 31 + 7);
        for (int i = 0; i < 32 * 16; ++i) out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    const auto sent = send_to(file);
    ASSERT_TRUE(sent);
    EXPECT_EQ(*sent, 0);
    const auto held = m_phone->await("files-held");
    ASSERT_TRUE(held) << m_phone->transcript() << log();
    const std::string id = held->substr(held->rfind(' ') + 1);

    ASSERT_TRUE(find("push button", "Cancel")) << "no Cancel button on the transfers card; " << log();
    EXPECT_TRUE(PrivateDisplay::save(m_display->settled_capture(window_box()), "home-transfer-running"));
    ASSERT_TRUE(m_display->resize_drawn(m_main, 880, 600, m_program->data() / "logs" / "qml.log"));
    const auto cancel = find("push button", "Cancel");
    ASSERT_TRUE(cancel) << "no Cancel button at the minimum size; " << log();
    EXPECT_TRUE(PrivateDisplay::save(m_display->settled_capture(window_box()), "home-transfer-running-min"));
    ASSERT_EQ(m_display->click_at(cancel->centre_x(), cancel->centre_y()), 0);
    EXPECT_TRUE(find("label", "Cancelled")) << "the card did not say the transfer was cancelled; " << log();
    EXPECT_TRUE(PrivateDisplay::save(m_display->settled_capture(window_box()), "home-transfer-cancelled"));

    // The phone reads on and finds the stream stopped: nothing of the file is kept.
    ASSERT_TRUE(m_phone->command("release-files")) << m_phone->transcript();
    EXPECT_TRUE(m_phone->await("files-failed", id)) << m_phone->transcript() << log();
    for (const auto& line : m_phone->lines()) EXPECT_EQ(line.rfind("files-received", 0), std::string::npos) << line;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(m_dir.path() / "phone" / "received", ec), end; !ec && it != end;
         it.increment(ec))
        EXPECT_FALSE(it->is_regular_file()) << "kept on the phone: " << it->path();
}

TEST_F(HomeDigestOnDisplay, ThePhoneControlsReachThePhone) {
    ASSERT_TRUE(m_phone->command("caps toggles.dnd toggles.ringer toggles.volume toggles.brightness toggles.wifi "
                                 "toggles.bluetooth toggles.flashlight device.battery files.transfer"))
        << m_phone->transcript();
    ASSERT_TRUE(m_phone->command("connect " + m_pc)) << m_phone->transcript();
    ASSERT_TRUE(m_phone->command(R"(send phone.toggles {"dnd":false,"ringer":"ring","flashlight":false,"volume":40,)"
                                 R"("brightness":60,"wifi":true,"bluetooth":false})"))
        << m_phone->transcript();

    // Each quick toggle sends the opposite of what it shows; the hotspot what was last asked of it.
    struct Press {
        const char* name;
        const char* sent;
    };
    for (const auto& p : {Press{"Bluetooth", R"("id":"bluetooth","value":true)"},
                          Press{"Do Not Disturb", R"("id":"dnd","value":true)"},
                          Press{"Instant Hotspot", R"("id":"hotspot","value":true)"}}) {
        ASSERT_TRUE(press("check box", p.name)) << p.name << "; " << log();
        EXPECT_TRUE(eventually([&] { return phone_got("phone.toggle.set", p.sent); }))
            << p.name << "\n" << m_phone->transcript();
    }
    // Find phone rings it, and the same tile then stops it.
    ASSERT_TRUE(press("push button", "Find phone")) << log();
    EXPECT_TRUE(eventually([&] { return phone_got("device.ring", R"("on":true)"); })) << m_phone->transcript();
    ASSERT_TRUE(press("push button", "Stop ringing")) << "the tile does not offer to stop; " << log();
    EXPECT_TRUE(eventually([&] { return phone_got("device.ring", R"("on":false)"); })) << m_phone->transcript();
    // Wi‑Fi shows on: turning it off is asked first, and only "Turn off" sends it.
    ASSERT_TRUE(press("check box", "Wi‑Fi"));
    ASSERT_TRUE(find("push button", "Turn off")) << log();
    EXPECT_FALSE(phone_got("phone.toggle.set", R"("id":"wifi")"));
    EXPECT_TRUE(PrivateDisplay::save(m_display->settled_capture(window_box()), "home-phone-controls-wifi-confirm"));
    ASSERT_TRUE(press("push button", "Turn off"));
    EXPECT_TRUE(eventually([&] { return phone_got("phone.toggle.set", R"("id":"wifi","value":false)"); }))
        << m_phone->transcript();

    // "Sound & display": the ringer mode and the volume level (the slider's press action adds 20).
    ASSERT_TRUE(press("push button", "Sound & display"));
    ASSERT_TRUE(press("page tab", "Vibrate")) << log();
    EXPECT_TRUE(eventually([&] { return phone_got("phone.toggle.set", R"("id":"ringer","value":"vibrate")"); }))
        << m_phone->transcript();
    ASSERT_TRUE(press("slider", "Volume")) << log();
    EXPECT_TRUE(eventually([&] { return phone_got("phone.toggle.set", R"("id":"volume","value":60)"); }))
        << m_phone->transcript();
    EXPECT_TRUE(PrivateDisplay::save(m_display->settled_capture(window_box()), "home-phone-controls"));
    ASSERT_EQ(m_display->xdotool({"windowsize", "--sync", std::to_string(m_main), "880", "600"}), 0);
    // One column at this size: the page is scrolled down to the card.
    const auto box = window_box();
    ASSERT_EQ(m_display->click_at(box.x + 480, box.y + 400, 5), 0);
    ASSERT_EQ(m_display->xdotool({"click", "--repeat", "12", "5"}), 0);  // a move to where it is would never end
    EXPECT_TRUE(PrivateDisplay::save(m_display->settled_capture(window_box()), "home-phone-controls-min"));
}

}  // namespace
}  // namespace vellumtide::desktop
