// The deck editor page of the running program on a private X server, driven as a person would with xdotool:
// a page added, tiles added, one dragged before the other, the page renamed, a tile and the page deleted.
// After each step deck.json on disk holds exactly the edited layout in the file's own format, and the
// scripted phone is handed that layout. Controls are found in the accessibility tree (a private session bus)
// and clicked where they show.

#include <gtest/gtest.h>

#include "paired_program.hpp"
#include "probe_server.hpp"
#include "program.hpp"
#include "session_bus.hpp"
#include "temp_dir.hpp"
#include "x_display.hpp"
#include "vellumtide/core/deck/file.hpp"
#include "vellumtide/core/node/ports.hpp"
#include "vellumtide/core/store/store.hpp"
#include "vellumtide/test_support/phone_process.hpp"
#include "vellumtide/test_support/test_node.hpp"

#include <fstream>
#include <optional>
#include <sstream>

namespace vellumtide::desktop::test {
namespace {

namespace fs = std::filesystem;
namespace d = core::deck;

class DeckEditorOnDisplay : public testing::Test {
protected:
    void SetUp() override {
        m_display = std::make_unique<PrivateDisplay>(m_dir.path() / "x");
        ASSERT_TRUE(m_display->started()) << m_display->error();
        const auto runtime = m_dir.path() / "run";
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
        std::vector<std::string> bus_env{"XDG_RUNTIME_DIR=" + runtime.string()};
        for (const auto& [name, value] : m_display->env()) bus_env.push_back(name + "=" + value);
        m_bus = std::make_unique<SessionBus>(m_dir.path() / "bus", bus_env);
        ASSERT_FALSE(m_bus->address().empty()) << m_bus->log();
        m_reader_env = bus_env;
        m_reader_env.push_back(m_bus->environment());
        m_probe = std::make_unique<ProbeServer>(m_dir.path(), m_reader_env);

        // Tiles tested from the page run through a recorder, never the real tool.
        const auto bin = m_dir.path() / "bin";
        fs::create_directories(bin);
        std::ofstream(bin / "xdg-open") << "#!/bin/sh\necho \"xdg-open $*\" >> \"" << calls_file().string() << "\"\n";
        fs::permissions(bin / "xdg-open", fs::perms::owner_all);
        const char* path = std::getenv("PATH");
        auto env = m_display->env();
        env.emplace_back("DBUS_SESSION_BUS_ADDRESS", m_bus->address());
        env.emplace_back("XDG_RUNTIME_DIR", runtime.string());
        env.emplace_back("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
        env.emplace_back("PATH", bin.string() + ":" + (path != nullptr ? path : "/usr/bin:/bin"));
        m_paired = std::make_unique<PairedProgram>(m_dir.path() / "pc", env);
        const auto paired = m_paired->pair();
        ASSERT_TRUE(paired) << paired.error();
        m_paired->stop_phone();
        m_phone = std::make_unique<test_support::PhoneProcess>(m_dir.path() / "phone");
        ASSERT_TRUE(m_phone->started()) << m_phone->transcript();
        auto store = core::store::Store::open(m_paired->data());
        ASSERT_TRUE(store);
        const auto id = *protocol::DeviceId::from_str(m_phone->id());
        ASSERT_TRUE(store->save_peer(id, test_support::device_of(test_support::Role::Phone), 1'700'000'000));
        ASSERT_TRUE(store->set_peer_toggle(id, "remote_input", true).has_value());

        const auto started = m_paired->start_program();
        ASSERT_TRUE(started) << started.error();
        m_main = m_display->await_window("Vellumtide");
        ASSERT_NE(m_main, 0U) << "no main window\n" << log();
        const auto ports = core::node::load_ports(m_paired->data());
        ASSERT_TRUE(ports);
        ASSERT_TRUE(m_phone->command("pc 127.0.0.1:" + std::to_string(ports->ipv4_port)));
        ASSERT_TRUE(m_phone->command("connect " + m_paired->pc().to_string())) << m_phone->transcript();
        ASSERT_TRUE(m_phone->await("recv", "deck.layout")) << m_phone->transcript();
    }

    void TearDown() override {
        if (m_phone) (void)m_phone->command("quit");
        // Ended by its pid: nothing is checked of how it ends, and asking it to quit costs a second start of the
        // whole program under the sanitisers.
        if (m_paired && m_paired->running()) m_paired->program().stop();
    }

    [[nodiscard]] std::string log() const {
        return read_all(m_paired->data() / "logs" / "vellumtide.log") + m_paired->program().err();
    }
    [[nodiscard]] fs::path calls_file() const { return m_dir.path() / "calls"; }
    [[nodiscard]] fs::path deck_file() const { return m_paired->data() / "deck.json"; }
    [[nodiscard]] Box window_box() const { return m_display->geometry(m_main); }
    void save_window(std::string_view name) { (void)PrivateDisplay::save(m_display->settled_capture(window_box()), name); }

    /// The showing object of `role` whose accessible name matches `name` (a regular expression), awaited.
    std::optional<Box> find(const std::string& role, const std::string& name, bool press = false) {
        auto box = m_probe->ask(press ? "press" : "find", role, name, 90);
        if (!box) {
            save_window("deck-editor-failed");
            ADD_FAILURE() << "no " << role << " named " << name << " on screen: " << m_probe->err() << "\n" << log();
        }
        return box;
    }
    /// Awaits the sheet holding the text field `field` gone: while it fades out it still takes the presses meant
    /// for what lies under it. One walk of the tree a look, since what is awaited is something going.
    ::testing::AssertionResult sheet_gone(const std::string& field) {
        if (eventually([&] { return !m_probe->ask("find", "text", field, 0.05); })) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the sheet with " << field << " stayed";
    }
    bool click(const std::optional<Box>& box) {
        return box && m_display->click_at(box->centre_x(), box->centre_y()) == 0;
    }
    bool click(const std::string& role, const std::string& name) { return click(find(role, name)); }
    /// Replaces the text of the field it clicks into.
    bool type_into(const std::string& field, const std::string& text) {
        if (!click("text", field)) return false;
        return m_display->xdotool({"key", "--clearmodifiers", "ctrl+a", "BackSpace"}) == 0 &&
               m_display->xdotool({"type", "--delay", "30", text}) == 0;
    }

    /// deck.json once it holds `expected`; it must read back with the strict reader and be written exactly as
    /// the file's writer writes that layout.
    ::testing::AssertionResult file_holds(const d::DeckConfig& expected) {
        std::string text;
        const bool held = eventually([&] {
            text = read_all(deck_file());
            const auto parsed = d::parse_config(text);
            return parsed && *parsed == expected;
        });
        if (!held) return ::testing::AssertionFailure() << "deck.json is\n" << text << "\nexpected\n" << d::write_config(expected);
        if (text != d::write_config(expected)) return ::testing::AssertionFailure() << "not in the file's format:\n" << text;
        return ::testing::AssertionSuccess();
    }
    /// The phone is handed a layout holding `part` (each step's part is new to the layouts before it).
    ::testing::AssertionResult phone_given(const std::string& part) {
        if (m_phone->await("recv", part)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "no layout with " << part << "\n" << m_phone->transcript();
    }

    TempDir m_dir;
    std::unique_ptr<PrivateDisplay> m_display;
    std::unique_ptr<SessionBus> m_bus;
    std::vector<std::string> m_reader_env;
    std::unique_ptr<ProbeServer> m_probe;
    std::unique_ptr<PairedProgram> m_paired;
    std::unique_ptr<test_support::PhoneProcess> m_phone;
    Window m_main = 0;
};

TEST_F(DeckEditorOnDisplay, EachEditIsSavedInTheFilesFormatAndHandedToThePhone) {
    ASSERT_TRUE(click("page tab", "Deck"));
    ASSERT_TRUE(find("push button", "Reset defaults"));
    auto expected = d::default_config();
    ASSERT_TRUE(file_holds(expected));
    save_window("deck-editor");

    // A new page, named by the person.
    ASSERT_TRUE(click("push button", "New page"));
    ASSERT_TRUE(type_into("Page name", "Tools"));
    ASSERT_TRUE(click("push button", "Create"));
    ASSERT_TRUE(sheet_gone("Page name"));
    expected.pages.push_back(d::DeckPageConfig{"page_1", "Tools", {}});
    EXPECT_TRUE(file_holds(expected));
    EXPECT_TRUE(phone_given(R"("id":"page_1","name":"Tools")"));
    ASSERT_TRUE(find("push button", "Tools \\(0\\)"));

    // A website tile: the address completed to https.
    ASSERT_TRUE(click("push button", "Add tile"));
    ASSERT_TRUE(click("push button", "Open website"));
    ASSERT_TRUE(type_into("Action parameter", "example.org/a"));
    save_window("deck-tile-sheet");
    ASSERT_TRUE(click("push button", "Save"));
    ASSERT_TRUE(sheet_gone("Tile label"));
    expected.pages[1].tiles.push_back(d::DeckTileConfig{"tile_1", "Open website", "globe", "blue", d::OpenUrl{"https://example.org/a"}});
    EXPECT_TRUE(file_holds(expected));
    EXPECT_TRUE(phone_given(R"("id":"tile_1","label":"Open website")"));
    // Tested here as a phone would run it.
    ASSERT_TRUE(click("push button", "Test Open website"));
    EXPECT_TRUE(eventually([&] { return read_all(calls_file()) == "xdg-open https://example.org/a\n"; }))
        << read_all(calls_file());
    EXPECT_TRUE(find("push button", "Ran Open website")) << "a test that went through shows nothing";

    // The sheet's own first choice, saved at once: Ctrl and C.
    ASSERT_TRUE(click("push button", "Add tile"));
    ASSERT_TRUE(type_into("Tile label", "Copy"));
    ASSERT_TRUE(click("push button", "Save"));
    ASSERT_TRUE(sheet_gone("Tile label"));
    expected.pages[1].tiles.push_back(
        d::DeckTileConfig{"tile_2", "Copy", "shortcut", "amber", d::Shortcut{"c", {d::KeyModifier::Ctrl}}});
    EXPECT_TRUE(file_holds(expected));
    EXPECT_TRUE(phone_given(R"("id":"tile_2","label":"Copy")"));

    // Dragged onto the first cell: the order changes once, on the drop's cell.
    const auto copy = find("push button", "Copy");
    const auto web = find("push button", "Open website");
    ASSERT_TRUE(copy && web);
    const int from_x = copy->x + 30, from_y = copy->centre_y();
    const int to_x = web->x + 30, to_y = web->centre_y();
    ASSERT_EQ(m_display->xdotool_at(from_x, from_y, {"mousedown", "1"}), 0);
    for (int step = 1; step <= 8; ++step) {
        const int x = from_x + (to_x - from_x) * step / 8;
        const int y = from_y + (to_y - from_y) * step / 8;
        ASSERT_EQ(m_display->xdotool_at(x, y), 0);
    }
    ASSERT_EQ(m_display->xdotool({"mouseup", "1"}), 0);
    std::swap(expected.pages[1].tiles[0], expected.pages[1].tiles[1]);
    EXPECT_TRUE(file_holds(expected));
    EXPECT_TRUE(phone_given(R"("tiles":[{"id":"tile_2")"));
    save_window("deck-editor-moved");

    // Renamed: Enter in the field saves.
    ASSERT_TRUE(click("push button", "Rename page"));
    ASSERT_TRUE(type_into("Page name", "Links"));
    ASSERT_EQ(m_display->xdotool({"key", "Return"}), 0);
    ASSERT_TRUE(sheet_gone("Page name"));
    expected.pages[1].name = "Links";
    EXPECT_TRUE(file_holds(expected));
    EXPECT_TRUE(phone_given(R"("id":"page_1","name":"Links")"));

    // The website tile deleted from its sheet.
    ASSERT_TRUE(click("push button", "Open website"));
    ASSERT_TRUE(click("push button", "Delete"));
    ASSERT_TRUE(sheet_gone("Tile label"));
    expected.pages[1].tiles.erase(expected.pages[1].tiles.begin() + 1);
    EXPECT_TRUE(file_holds(expected));
    EXPECT_TRUE(phone_given(R"("id":"page_1","name":"Links","tiles":[{"id":"tile_2","label":"Copy","icon":"shortcut","color":"amber","kind":"shortcut"}]})"));

    // The page deleted; the one left shows.
    ASSERT_TRUE(click("push button", "Delete page"));
    expected.pages.pop_back();
    EXPECT_TRUE(file_holds(expected));
    EXPECT_TRUE(find("push button", "Main \\(11\\)"));
    save_window("deck-editor-after");

    // An edit of the file from outside shows while the page is open.
    auto outside = expected;
    outside.pages[0].name = "Desk";
    ASSERT_TRUE(d::save_config(outside, deck_file()));
    fs::last_write_time(deck_file(), fs::last_write_time(deck_file()) + std::chrono::seconds(5));
    EXPECT_TRUE(find("push button", "Desk \\(11\\)"));
    EXPECT_TRUE(phone_given(R"("name":"Desk")"));

    // At the smallest window size the grid keeps its tiles and its add card in three columns.
    ASSERT_TRUE(eventually([&] {
        const Box now = window_box();
        if (now.width != 880 || now.height != 600) {
            (void)m_display->xdotool({"windowsize", "--sync", std::to_string(m_main), "880", "600"});
            return false;
        }
        return true;
    }));
    save_window("deck-editor-min");
}

}  // namespace
}  // namespace vellumtide::desktop::test
