// The running program serves a scripted phone's deck: the phone gets the layout of the user's deck.json (kinds
// only, never what a tile runs), a tap runs the tile through the recorders standing in for the desktop tools,
// refusals are answered as refusals, an edit of the file reaches the phone and the next tap, and a device's
// own deck and sound are heard by the desktop and never answered.

#include "paired_program.hpp"
#include "program.hpp"
#include "temp_dir.hpp"
#include "vellumtide/core/deck/file.hpp"
#include "vellumtide/core/node/ports.hpp"
#include "vellumtide/core/store/store.hpp"
#include "vellumtide/test_support/phone_process.hpp"
#include "vellumtide/test_support/test_node.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

namespace vellumtide::desktop {
namespace {

namespace fs = std::filesystem;
namespace d = core::deck;

/// A run of the program with the phone's process, in a folder of its own: recorders for the desktop tools on
/// the program's path, the program paired, then the scripted phone stored as its paired phone.
struct DeckRun {
    TempDir dir;
    std::unique_ptr<PairedProgram> paired;
    std::unique_ptr<test_support::PhoneProcess> phone;

    DeckRun() = default;
    DeckRun(const DeckRun&) = delete;
    DeckRun& operator=(const DeckRun&) = delete;
    ~DeckRun() { end(); }

    /// The phone first, then the program.
    void end() {
        if (phone) (void)phone->command("quit");
        phone.reset();
        if (paired && paired->running()) (void)paired->quit();
        paired.reset();
    }
};

/// A case either starts a run of its own (`own_run`: the first case puts its deck in place before the start)
/// or takes the run the other cases hand on to each other (`shared_run`), which starts on the default deck and is
/// started by whichever of them comes first. A case that takes the run over reads the phone's lines and the
/// tools' records from where it took over; one that fails ends the run.
class DeckProgram : public testing::Test {
protected:
    static inline std::unique_ptr<DeckRun> s_run;
    static void TearDownTestSuite() { s_run.reset(); }

    void SetUp() override {}

    /// The shared run, started here when no case left one, else taken over.
    void shared_run() {
        if (s_run) {
            ASSERT_TRUE(s_run->paired->running()) << "the program ended in an earlier case\n" << program_log();
            use(*s_run);
            m_lines_from = m_phone->lines().size();
            m_calls_from = read_lines(calls_file()).size();
            m_taken_over = true;
            return;
        }
        s_run = std::make_unique<DeckRun>();
        use(*s_run);
        // Commands run from the home folder: with it there, nothing but the check stops a command.
        ASSERT_NO_FATAL_FAILURE(set_up());
        fs::create_directories(m_folder / "pc" / "home");
        ASSERT_NO_FATAL_FAILURE(start_and_connect());
    }

    void TearDown() override {
        if (m_own) {
            m_own.reset();
            return;
        }
        // A case that failed may have left the program anywhere: the next one starts its own.
        if (HasFailure()) s_run.reset();
    }

    /// This case's own run, made and set up but not started: for the case that changes how the program starts.
    void own_run() {
        m_own = std::make_unique<DeckRun>();
        use(*m_own);
        m_taken_over = false;
        m_lines_from = 0;
        m_calls_from = 0;
        ASSERT_NO_FATAL_FAILURE(set_up());
    }

    void use(DeckRun& run) {
        m_folder = run.dir.path();
        m_run = &run;
        m_paired = run.paired.get();
        m_phone = run.phone.get();
    }

    /// Recorders for the desktop tools, the program paired and the scripted phone stored as its paired phone.
    void set_up() {
        // Recorders for the desktop tools: each writes its name and arguments and exits with the status in
        // "<name>.status" (0 when there is none).
        const auto bin = m_folder / "bin";
        fs::create_directories(bin);
        for (const char* name : {"xdotool", "pactl", "loginctl", "xdg-open", "systemctl"}) {
            std::ofstream(bin / name) << "#!/bin/sh\n{ printf '%s' \"" << name
                                      << "\"; for a in \"$@\"; do printf ' [%s]' \"$a\"; done; echo; } >> \""
                                      << calls_file().string() << "\"\nexit $(cat \""
                                      << (m_folder / (std::string(name) + ".status")).string()
                                      << "\" 2>/dev/null || echo 0)\n";
            fs::permissions(bin / name, fs::perms::owner_all);
        }
        const char* path = std::getenv("PATH");
        m_run->paired = std::make_unique<PairedProgram>(
            m_folder / "pc",
            std::vector<std::pair<std::string, std::string>>{
                {"PATH", bin.string() + ":" + (path != nullptr ? path : "/usr/bin:/bin")},
                {"VELLUMTIDE_LOG", "info,vellumtide_desktop::deck::peers=debug"}});
        ASSERT_TRUE(m_run->paired->pair());
        m_run->paired->stop_phone();
        m_run->phone = std::make_unique<test_support::PhoneProcess>(m_folder / "phone");
        ASSERT_TRUE(m_run->phone->started()) << m_run->phone->transcript();
        m_paired = m_run->paired.get();
        m_phone = m_run->phone.get();
        auto store = core::store::Store::open(m_paired->data());
        ASSERT_TRUE(store);
        const auto id = *protocol::DeviceId::from_str(m_phone->id());
        ASSERT_TRUE(store->save_peer(id, test_support::device_of(test_support::Role::Phone), 1'700'000'000));
        ASSERT_TRUE(store->set_peer_toggle(id, "remote_input", true).has_value());
    }

    [[nodiscard]] std::string program_log() const {
        return read_all(s_run->paired->data() / "logs" / "vellumtide.log") + s_run->paired->program().err();
    }

    static std::vector<std::string> read_lines(const fs::path& file) {
        std::ifstream in(file);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    fs::path calls_file() const { return m_folder / "calls"; }
    /// The program's log lines that hold `part`.
    std::vector<std::string> log_lines(std::string_view part) const {
        std::ifstream in(m_paired->data() / "logs" / "vellumtide.log");
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) {
            if (line.find(part) != std::string::npos) lines.push_back(line);
        }
        return lines;
    }
    fs::path deck_file() const { return m_paired->data() / "deck.json"; }
    /// What the recorders noted since this case began.
    std::vector<std::string> calls() const {
        auto lines = read_lines(calls_file());
        lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(std::min(m_calls_from, lines.size())));
        return lines;
    }
    /// What the phone wrote since this case began.
    std::vector<std::string> phone_lines() const {
        auto lines = m_phone->lines();
        lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(std::min(m_lines_from, lines.size())));
        return lines;
    }

    void start_and_connect() {
        const auto started = m_paired->start_program();
        ASSERT_TRUE(started) << started.error();
        const auto ports = core::node::load_ports(m_paired->data());
        ASSERT_TRUE(ports);
        ASSERT_TRUE(m_phone->command("pc 127.0.0.1:" + std::to_string(ports->ipv4_port)));
        ASSERT_TRUE(m_phone->command("connect " + m_paired->pc().to_string())) << m_phone->transcript();
    }

    /// Sends a request from the phone; the program's reply line ("recv ok re=N null", "recv error re=N {...}").
    /// The reply may be reported before the phone's own "sent" line, so it is looked for among all lines.
    std::string request(std::string_view type, std::string_view json) {
        if (!m_phone->command("request " + std::string(type) + " " + std::string(json))) return "not sent";
        const auto sent = m_phone->await("sent", std::string(type));
        if (!sent) return "not sent";
        const auto re = " re=" + sent->substr(sent->find("id=") + 3) + " ";
        std::string reply = "no reply";
        (void)eventually([&] {
            for (const auto& line : m_phone->lines()) {
                if (line.starts_with("recv ") && line.find(re) != std::string::npos) {
                    reply = line;
                    return true;
                }
            }
            return false;
        });
        return reply;
    }

    /// Taps a tile from the phone; the program's reply line.
    std::string tap(std::string_view tile) { return request("deck.press", "{\"tile\":\"" + std::string(tile) + "\"}"); }

    /// The next layout the phone receives that holds `part`.
    std::string next_layout(std::string_view part = "deck.layout") {
        const auto line = m_phone->await("recv", part);
        return line ? *line : "";
    }

    /// The layout holding `part` that the phone was given on this run: awaited unless it came in an earlier case,
    /// as the connection's first layouts do on a run taken over.
    std::string layout_on_run(std::string_view part = "deck.layout") {
        if (m_taken_over) {
            for (const auto& line : m_phone->lines())
                if (line.starts_with("recv deck.layout") && line.find(part) != std::string::npos) return line;
        }
        return next_layout(part);
    }

    /// Whether the phone was given, since this case began, a layout holding `part`; awaited.
    bool given_layout_since(std::string_view part) {
        return std::ranges::any_of(phone_lines(), [&](const std::string& line) {
            return line.starts_with("recv deck.layout") && line.find(part) != std::string::npos;
        }) || m_phone->await("recv", part).has_value();
    }

    /// Where this case's run keeps its folders: the recorders, their records and the program's and phone's own.
    fs::path m_folder;
    DeckRun* m_run = nullptr;
    std::unique_ptr<DeckRun> m_own;
    PairedProgram* m_paired = nullptr;
    test_support::PhoneProcess* m_phone = nullptr;
    bool m_taken_over = false;
    std::size_t m_lines_from = 0;
    std::size_t m_calls_from = 0;
};

TEST_F(DeckProgram, APhoneTapsTheUsersTilesAndIsToldWhatHappened) {
    ASSERT_NO_FATAL_FAILURE(own_run());
    auto config = d::default_config();
    config.pages.push_back(d::DeckPageConfig{
        "tools",
        "Tools",
        {d::DeckTileConfig::with_defaults("docs", d::OpenUrl{"https://example.org/docs?a=1"}),
         d::DeckTileConfig::with_defaults("cmd", d::RunCommand{"touch " + (m_folder / "ran").string()})}});
    ASSERT_TRUE(d::save_config(config, m_paired->data() / "deck.json"));
    ASSERT_NO_FATAL_FAILURE(start_and_connect());

    // A phone that connects before the program has read the file is shown the default deck first.
    const auto layout = next_layout(R"({"id":"tools")");
    EXPECT_NE(layout.find(R"("id":"docs","label":"Open website","icon":"globe","color":"blue","kind":"open_url")"),
              std::string::npos)
        << layout;
    // What a tile runs stays on the PC.
    EXPECT_EQ(layout.find("example.org"), std::string::npos) << layout;
    EXPECT_EQ(layout.find("touch"), std::string::npos) << layout;

    struct Case {
        const char* tile;
        const char* reply;
        std::vector<std::string> recorded;
    };
    const std::vector<Case> cases = {
        {"lock_pc", "recv ok", {"loginctl [lock-session]"}},
        {"docs", "recv ok", {"xdg-open [https://example.org/docs?a=1]"}},
        {"vol_up", "recv ok", {"pactl [set-sink-mute] [@DEFAULT_SINK@] [0]", "pactl [set-sink-volume] [@DEFAULT_SINK@] [+5%]"}},
        {"cmd", R"("code":"DENIED","msg":"commands are turned off for this device")", {}},
        {"nothing_here", R"("code":"NOT_FOUND","msg":"unknown tile")", {}},
        {"bad id", R"("code":"BAD_MESSAGE","msg":"invalid tile ID")", {}},
    };
    for (const auto& c : cases) {
        const auto before = calls().size();
        const auto reply = tap(c.tile);
        EXPECT_NE(reply.find(c.reply), std::string::npos) << c.tile << ": " << reply << "\n" << m_phone->transcript();
        const auto now = calls();
        EXPECT_EQ(std::vector<std::string>(now.begin() + static_cast<std::ptrdiff_t>(std::min(before, now.size())), now.end()),
                  c.recorded)
            << c.tile;
    }
    EXPECT_FALSE(fs::exists(m_folder / "ran")) << "a refused command never runs";

    // A tool that fails is a failure for the phone, never "ok".
    std::ofstream(m_folder / "loginctl.status") << 1;
    EXPECT_NE(tap("lock_pc").find(R"("code":"INTERNAL","msg":"failed")"), std::string::npos) << m_phone->transcript();
}

TEST_F(DeckProgram, AnEditOfTheFileReachesThePhoneAndTheNextTap) {
    ASSERT_NO_FATAL_FAILURE(shared_run());
    ASSERT_NE(layout_on_run(R"("id":"lock_pc")").find(R"("id":"lock_pc")"), std::string::npos)
        << "the default deck is written and sent";
    ASSERT_TRUE(fs::exists(deck_file()));

    auto edited = d::load_config(deck_file());
    edited.pages[0].tiles.push_back(d::DeckTileConfig::with_defaults("notes", d::OpenUrl{"https://example.org/notes"}));
    ASSERT_TRUE(d::save_config(edited, deck_file()));
    fs::last_write_time(deck_file(), fs::last_write_time(deck_file()) + std::chrono::seconds(5));

    // Phones only name tiles they were given: until the file is read again the new tile is unknown. Any tap
    // reads the changed file first, so the phone is given the new layout and its next tap runs the new tile.
    EXPECT_NE(tap("notes").find(R"("code":"NOT_FOUND")"), std::string::npos) << m_phone->transcript();
    EXPECT_NE(tap("lock_pc").find("recv ok"), std::string::npos) << m_phone->transcript();
    EXPECT_TRUE(given_layout_since(R"("id":"notes")")) << m_phone->transcript();
    EXPECT_NE(tap("notes").find("recv ok"), std::string::npos) << m_phone->transcript();
    EXPECT_EQ(calls(), (std::vector<std::string>{"loginctl [lock-session]", "xdg-open [https://example.org/notes]"}));
}

TEST_F(DeckProgram, ATileEditedIntoACommandIsNotRunForAPhoneWithoutCommands) {
    // The run's home folder is there (see `shared_run`): nothing but the check stops the command.
    ASSERT_NO_FATAL_FAILURE(shared_run());
    ASSERT_TRUE(fs::is_directory(m_folder / "pc" / "home"));
    ASSERT_NE(layout_on_run(R"("id":"lock_pc")").find(R"("id":"lock_pc")"), std::string::npos);
    auto edited = d::load_config(deck_file());
    auto& tile = *std::ranges::find_if(edited.pages[0].tiles, [](const auto& t) { return t.id == "lock_pc"; });
    tile.action = d::RunCommand{"touch " + (m_folder / "ran").string()};
    ASSERT_TRUE(d::save_config(edited, deck_file()));
    fs::last_write_time(deck_file(), fs::last_write_time(deck_file()) + std::chrono::seconds(5));

    // The phone pressed what it knew as a lock tile; the file now makes it a command.
    EXPECT_NE(tap("lock_pc").find(R"("code":"INTERNAL","msg":"failed")"), std::string::npos) << m_phone->transcript();
    EXPECT_TRUE(given_layout_since(R"("kind":"run_command")")) << m_phone->transcript();
    EXPECT_NE(tap("lock_pc").find(R"("code":"DENIED","msg":"commands are turned off for this device")"),
              std::string::npos)
        << m_phone->transcript();
    EXPECT_FALSE(fs::exists(m_folder / "ran"));
    EXPECT_EQ(calls(), std::vector<std::string>{});
}

TEST_F(DeckProgram, APhoneOpensWebLinksAndLocksOrSuspendsThePc) {
    ASSERT_NO_FATAL_FAILURE(shared_run());
    struct Case {
        const char* type;
        const char* body;
        const char* reply;
        std::vector<std::string> recorded;
    };
    const std::vector<Case> cases = {
        {"link.open", R"({"url":"https://example.org/x?y=1","title":null})", "recv ok", {"xdg-open [https://example.org/x?y=1]"}},
        {"link.open", R"({"url":"geo:48.1,11.5"})", "recv ok",
         {"xdg-open [https://www.google.com/maps/search/?api=1&query=48.1,11.5]"}},
        // A place left blank names none: the map opens at the coordinates, not on an empty search.
        {"link.open", R"({"url":"geo:48.1,11.5?q=%20"})", "recv ok",
         {"xdg-open [https://www.google.com/maps/search/?api=1&query=48.1,11.5]"}},
        {"link.open", R"({"url":"geo:0,0?Q=Main+St+1"})", "recv ok",
         {"xdg-open [https://www.google.com/maps/search/?api=1&query=Main+St+1]"}},
        {"link.open", R"({"url":"file:///etc/passwd"})", R"("code":"BAD_MESSAGE","msg":"not a web link")", {}},
        {"link.open", R"({"url":"--help"})", R"("code":"BAD_MESSAGE","msg":"not a web link")", {}},
        {"pc.power", R"({"action":"Lock"})", R"("code":"UNSUPPORTED","msg":"unknown action")", {}},
        {"pc.power", R"({"action":"lock"})", "recv ok", {"loginctl [lock-session]"}},
        {"pc.power", R"({"action":"sleep"})", "recv ok", {"systemctl [suspend]"}},
    };
    for (const auto& c : cases) {
        const auto before = calls().size();
        const auto reply = request(c.type, c.body);
        EXPECT_NE(reply.find(c.reply), std::string::npos) << c.body << ": " << reply << "\n" << m_phone->transcript();
        // A power action runs after its "ok" has left: await its record.
        if (!c.recorded.empty()) {
            EXPECT_TRUE(eventually([&] { return calls().size() >= before + c.recorded.size(); })) << c.body;
        }
        const auto now = calls();
        EXPECT_EQ(std::vector<std::string>(now.begin() + static_cast<std::ptrdiff_t>(std::min(before, now.size())), now.end()),
                  c.recorded)
            << c.body;
    }
}

// A paired device that is a PC itself tells this one its own deck and sound. They reach the desktop cleaned (a
// page with a bad id and a tile of an unknown kind are dropped, the volume capped), a layout with nothing usable left reaches it not at all, and
// the device is never answered.
TEST_F(DeckProgram, ADevicesOwnDeckAndSoundReachTheDesktopCleanedAndUnanswered) {
    ASSERT_NO_FATAL_FAILURE(shared_run());
    ASSERT_NE(layout_on_run(R"("id":"lock_pc")").find(R"("id":"lock_pc")"), std::string::npos);
    const auto lines_before = m_phone->lines().size();
    ASSERT_TRUE(m_phone->command(R"(send deck.layout {"pages":[{"id":"has blank","name":"Gone"}]})"));
    ASSERT_TRUE(m_phone->await("sent", "deck.layout"));
    ASSERT_TRUE(m_phone->command(
        R"(send deck.layout {"pages":[{"id":"bad id","name":"Gone"},{"id":"main","name":"Their deck","tiles":[)"
        R"({"id":"t1","label":"Lock","icon":"lock","color":"blue","kind":"lock_pc"},)"
        R"({"id":"t2","label":"Mute","icon":"mute","color":"red","kind":"volume_mute"},)"
        R"({"id":"t3","label":"Odd","icon":"lock","color":"blue","kind":"format_disk"}]}]})"));
    ASSERT_TRUE(m_phone->command(R"(send deck.state {"volume":250,"muted":true})"));
    ASSERT_TRUE(eventually([&] { return !log_lines("announced its sound").empty(); })) << m_phone->transcript();
    ASSERT_TRUE(eventually([&] { return !log_lines("announced its deck").empty(); })) << m_phone->transcript();
    const auto device = m_phone->id().substr(0, 8);
    const auto decks = log_lines("a paired device announced its deck");
    ASSERT_EQ(decks.size(), 1U) << "a layout with nothing usable left was told";
    EXPECT_NE(decks[0].find("device=" + device + " pages=1 tiles=2"), std::string::npos) << decks[0];
    const auto sounds = log_lines("a paired device announced its sound");
    ASSERT_EQ(sounds.size(), 1U);
    EXPECT_NE(sounds[0].find(" volume=100 muted=yes outputs=0"), std::string::npos) << sounds[0];
    const auto now = m_phone->lines();
    EXPECT_TRUE(std::none_of(now.begin() + static_cast<std::ptrdiff_t>(lines_before), now.end(),
                             [](const std::string& line) { return line.starts_with("recv ok") || line.starts_with("recv error"); }))
        << "an announcement was answered\n"
        << m_phone->transcript();
}

}  // namespace
}  // namespace vellumtide::desktop
