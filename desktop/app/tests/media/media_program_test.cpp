// The phone's now-playing on the home page of the real program on a private X server, with the scripted phone
// program as the phone: the card shows what the phone reports (title, artist, app, artwork kept in the data
// folder's cache), its buttons send the phone's player the commands, a refused command shows its toast, and the
// card follows the phone's next report; and the phone's player is a player of this PC on the session bus that an
// independent client (playerctl) reads and controls. A screen reader's view of the window (AT-SPI over a private session bus)
// says what shows; pictures at the normal and the minimum window size go to the screenshot folder.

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

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vellumtide::desktop {
namespace {

namespace fs = std::filesystem;
using test::PrivateDisplay;
using test_support::PhoneProcess;

// A 16 x 16 orange PNG.
constexpr const char* cover_png =
    "iVBORw0KGgoAAAANSUhEUgAAABAAAAAQCAIAAACQkWg2AAAAFklEQVR4nGN4kGBAEmIY1TCqYfhqAABUHHAQHPDGXgAAAABJRU5ErkJggg==";

/// The player the phone reports, playing or not, with its artwork's bytes or only its key.
std::string media_state(bool playing, bool with_art) {
    return std::string(R"(send media.state {"players":[{"id":"com.tide.music","app":"Tide Music",)") +
           R"("title":"Harbour Lights","artist":"The Breakwaters","playing":)" + (playing ? "true" : "false") +
           R"(,"duration":245000,"position":61000,"actions":["play","pause","next","previous","seek"],)" +
           R"("art_key":"cover-1")" + (with_art ? std::string(R"(,"art":"base64:)") + cover_png + "\"" : "") + "}]}";
}

/// The program on a private X server and session bus with accessibility on, and the scripted phone program stored
/// as its paired phone beforehand: the phone is told the program's id and port and dials it without a pairing
/// round.
class MediaOnDisplay : public testing::Test {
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
        if (m_program && m_program->running()) m_program->program().stop();
    }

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

    /// Whether the phone was sent `type` with a body holding `part`, among everything it reported so far.
    [[nodiscard]] bool phone_got(const std::string& type, const std::string& part) const {
        for (const auto& line : m_phone->lines())
            if (line.rfind("recv " + type + " ", 0) == 0 && line.find(part) != std::string::npos) return true;
        return false;
    }
    [[nodiscard]] std::size_t phone_count(const std::string& type) const {
        std::size_t n = 0;
        for (const auto& line : m_phone->lines())
            if (line.rfind("recv " + type + " ", 0) == 0) ++n;
        return n;
    }

    /// A run of `program` with `args` on the program's session bus, awaited; its standard output.
    [[nodiscard]] std::string on_bus(const std::string& program, const std::vector<std::string>& args) const {
        Program run(m_dir.path(), args, {m_reader->bus().environment()}, program);
        (void)run.wait(std::chrono::seconds(20));
        return run.out();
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

TEST_F(MediaOnDisplay, ThePhonesPlayerShowsOnTheHomeCardAndItsButtonsReachThePhone) {
    ASSERT_TRUE(m_phone->command("connect " + m_pc)) << m_phone->transcript();
    ASSERT_TRUE(m_phone->await("connected")) << m_phone->transcript();
    ASSERT_TRUE(find("label", "Nothing playing")) << log();
    ASSERT_TRUE(m_phone->command(media_state(true, true))) << m_phone->transcript();

    ASSERT_TRUE(find("label", "Harbour Lights")) << m_phone->transcript() << log();
    EXPECT_TRUE(find("label", "The Breakwaters"));
    EXPECT_TRUE(find("label", "Tide Music"));
    EXPECT_TRUE(m_reader->absent("label", "Nothing playing"));
    // The artwork is a file of the cache, named by the phone and the key, not by anything the phone wrote.
    const fs::path art = m_program->data() / "cache" / "art";
    std::size_t files = 0;
    std::error_code ec;
    for (fs::directory_iterator it(art, ec), end; !ec && it != end; it.increment(ec)) {
        ++files;
        EXPECT_EQ(it->path().filename().string().rfind(m_phone->id().substr(0, 8) + "-", 0), 0U) << it->path();
    }
    EXPECT_EQ(files, 1U) << "in " << art;
    EXPECT_TRUE(PrivateDisplay::save(m_display->settled_capture(window_box()), "home-now-playing"));

    // Each button sends its action to the phone's player; a seek carries its position, the others none.
    ASSERT_TRUE(press("push button", "Pause")) << log();
    EXPECT_TRUE(eventually([&] {
        return phone_got("media.command", R"({"player":"com.tide.music","action":"pause"})");
    })) << m_phone->transcript();
    ASSERT_TRUE(press("push button", "Next")) << log();
    EXPECT_TRUE(eventually([&] { return phone_got("media.command", R"("action":"next")"); })) << m_phone->transcript();
    ASSERT_TRUE(press("push button", "More controls")) << log();
    ASSERT_TRUE(press("push button", "Forward 10 seconds")) << log();
    EXPECT_TRUE(eventually([&] { return phone_got("media.command", R"("action":"seek","position":)"); }))
        << m_phone->transcript();
    EXPECT_FALSE(phone_got("media.command", R"("action":"next","position")")) << m_phone->transcript();
    EXPECT_TRUE(PrivateDisplay::save(m_display->settled_capture(window_box()), "home-now-playing-expanded"));

    // The phone reports the player paused, naming the artwork by its key alone: the card offers Play now.
    ASSERT_TRUE(m_phone->command(media_state(false, false))) << m_phone->transcript();
    ASSERT_TRUE(find("push button", "Play")) << log();
    EXPECT_TRUE(find("label", "Harbour Lights"));

    // A player that is gone on the phone: the refusal says so.
    ASSERT_TRUE(m_phone->command("answer media.command error NOT_FOUND no such player")) << m_phone->transcript();
    const auto sent = phone_count("media.command");
    ASSERT_TRUE(press("push button", "Play")) << log();
    EXPECT_TRUE(eventually([&] { return phone_count("media.command") > sent; })) << m_phone->transcript();
    EXPECT_TRUE(find("alert", "That player isn.t playing anymore\\.")) << log();

    ASSERT_TRUE(m_display->resize_drawn(m_main, 880, 600, m_program->data() / "logs" / "qml.log"));
    ASSERT_TRUE(find("label", "Harbour Lights")) << log();
    EXPECT_TRUE(PrivateDisplay::save(m_display->settled_capture(window_box()), "home-now-playing-min"));

    // The phone's players go when it says it has none.
    ASSERT_TRUE(m_phone->command(R"(send media.state {"players":[]})")) << m_phone->transcript();
    EXPECT_TRUE(find("label", "Nothing playing")) << log();
}

TEST_F(MediaOnDisplay, ThePhonesPlayerIsAPlayerOfThisPcThatMediaClientsControl) {
    ASSERT_TRUE(m_phone->command("connect " + m_pc)) << m_phone->transcript();
    ASSERT_TRUE(m_phone->await("connected")) << m_phone->transcript();
    ASSERT_TRUE(m_phone->command(media_state(true, true))) << m_phone->transcript();
    ASSERT_TRUE(eventually([&] { return on_bus("playerctl", {"-l"}).find("vellumtide") != std::string::npos; }))
        << on_bus("playerctl", {"-l"}) << log();
    const auto metadata = on_bus("playerctl", {"-p", "vellumtide", "metadata"});
    EXPECT_NE(metadata.find("Harbour Lights"), std::string::npos) << metadata;
    EXPECT_NE(metadata.find("The Breakwaters \u00B7 Tide Music on "), std::string::npos) << metadata;
    EXPECT_NE(metadata.find("mpris:artUrl"), std::string::npos) << metadata;
    EXPECT_EQ(on_bus("playerctl", {"-p", "vellumtide", "status"}), "Playing\n");

    (void)on_bus("playerctl", {"-p", "vellumtide", "play-pause"});
    EXPECT_TRUE(eventually([&] {
        return phone_got("media.command", R"({"player":"com.tide.music","action":"pause"})");
    })) << m_phone->transcript();
    (void)on_bus("playerctl", {"-p", "vellumtide", "next"});
    EXPECT_TRUE(eventually([&] { return phone_got("media.command", R"("action":"next")"); })) << m_phone->transcript();
    (void)on_bus("playerctl", {"-p", "vellumtide", "position", "100"});
    EXPECT_TRUE(eventually([&] { return phone_got("media.command", R"("action":"seek","position":100000)"); }))
        << m_phone->transcript();

    // No player left on the phone: nothing of it stays on the bus.
    ASSERT_TRUE(m_phone->command(R"(send media.state {"players":[]})")) << m_phone->transcript();
    EXPECT_TRUE(eventually([&] { return on_bus("playerctl", {"-l"}).find("vellumtide") == std::string::npos; }))
        << on_bus("playerctl", {"-l"});
}

}  // namespace
}  // namespace vellumtide::desktop

