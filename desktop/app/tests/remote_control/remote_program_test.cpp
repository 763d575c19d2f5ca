// Two scripted phones and the real program on a private X server, started once for the whole suite: the phone
// allowed to drive this PC moves and clicks the pointer (read back with xdotool; events in their named and their
// compact forms), types into a focused window of
// the test's own (an X client that records its key and button events) and sends presentation keys; a flood of
// its datagrams is dropped without the log or the program's memory growing; the phone that may not drive the PC
// is refused with the remote-input errors, moves nothing and raises the consent prompt once, which goes four
// seconds after the last input that reached this PC.

#include <gtest/gtest.h>

#include "process_status.hpp"
#include "two_phones_program.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace vellumtide::desktop::test {
namespace {

namespace fs = std::filesystem;
using test_support::PhoneProcess;

/// An X client of the test's own: one window that records the keys (as key symbols, with the modifier state)
/// and the buttons it receives.
class Recorder {
public:
    explicit Recorder(const std::string& display) : m_display(XOpenDisplay(display.c_str())) {
        if (!m_display) return;
        m_window = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 100, 100, 400, 300, 0, 0, 0xffffff);
        XStoreName(m_display, m_window, "input recorder");
        XSelectInput(m_display, m_window, KeyPressMask | ButtonPressMask | StructureNotifyMask);
        XMapRaised(m_display, m_window);
        XSync(m_display, False);
    }
    ~Recorder() {
        if (m_display) XCloseDisplay(m_display);
    }
    [[nodiscard]] bool mapped() {
        pump();
        return m_mapped;
    }
    void focus() {
        XRaiseWindow(m_display, m_window);
        XSetInputFocus(m_display, m_window, RevertToParent, CurrentTime);
        XSync(m_display, False);
    }
    /// Reads what arrived so far.
    void pump() {
        while (XPending(m_display) > 0) {
            XEvent event;
            XNextEvent(m_display, &event);
            if (event.type == MapNotify) m_mapped = true;
            if (event.type == MappingNotify) XRefreshKeyboardMapping(&event.xmapping);
            if (event.type == ButtonPress) m_buttons.push_back(event.xbutton.button);
            if (event.type == KeyPress) {
                KeySym keysym = NoSymbol;
                char bytes[16];
                (void)XLookupString(&event.xkey, bytes, sizeof bytes, &keysym, nullptr);
                m_keys.push_back({static_cast<std::uint32_t>(keysym), event.xkey.state});
            }
        }
    }
    struct Key {
        std::uint32_t keysym;
        unsigned state;
    };
    /// The text the keys spell, modifiers and other keys left out.
    [[nodiscard]] std::u32string text() const {
        std::u32string out;
        for (const auto& k : m_keys) {
            if (k.state & (ControlMask | Mod1Mask | Mod4Mask)) continue;
            if ((k.keysym >= 0x20 && k.keysym <= 0x7e) || (k.keysym >= 0xa0 && k.keysym <= 0xff)) out += char32_t(k.keysym);
            if ((k.keysym & 0xff000000u) == 0x01000000u) out += char32_t(k.keysym & 0xffffff);
        }
        return out;
    }
    [[nodiscard]] bool saw_key(std::uint32_t keysym, unsigned state_bits = 0) const {
        for (const auto& k : m_keys)
            if (k.keysym == keysym && (k.state & state_bits) == state_bits) return true;
        return false;
    }
    void clear() {
        pump();
        m_keys.clear();
        m_buttons.clear();
    }
    [[nodiscard]] const std::vector<unsigned>& buttons() const { return m_buttons; }
    [[nodiscard]] const std::vector<Key>& keys() const { return m_keys; }

private:
    Display* m_display = nullptr;
    Window m_window = 0;
    bool m_mapped = false;
    std::vector<unsigned> m_buttons;
    std::vector<Key> m_keys;
};

class RemoteControlProgram : public testing::Test {
protected:
    // The allowed phone may drive the PC ("remote_input"); the recorder window is the test's own X client.
    static inline std::unique_ptr<TwoPhonesProgram> s_world;
    static inline std::unique_ptr<Recorder> s_recorder;
    static inline std::string s_failure;

    static void SetUpTestSuite() {
        auto w = std::make_unique<TwoPhonesProgram>();
        // Freed memory is handed back at once rather than held by the sanitiser, so the program's size says
        // what it keeps.
        const char* asan = std::getenv("ASAN_OPTIONS");
        const std::string quarantine =
            std::string(asan != nullptr ? asan : "") + ":quarantine_size_mb=0:thread_local_quarantine_size_kb=0";
        if (auto started = w->start({"remote_input"}, {{"ASAN_OPTIONS", quarantine}}); !started)
            return void(s_failure = started.error());
        auto recorder = std::make_unique<Recorder>(w->display->name());
        if (!eventually([&] { return recorder->mapped(); })) return void(s_failure = "the recorder window isn't mapped");
        s_recorder = std::move(recorder);
        s_world = std::move(w);
    }
    static void TearDownTestSuite() {
        s_recorder.reset();
        s_world.reset();
    }
    void SetUp() override { ASSERT_TRUE(s_world) << s_failure; }

    struct View {
        TwoPhonesProgram& program;
        PrivateDisplay* display;
        PairedProgram* paired;
        PhoneProcess* phone;
        PhoneProcess* stranger;
        Recorder* recorder;
    };
    View w() { return {*s_world, s_world->display.get(), s_world->paired.get(), s_world->allowed.get(), s_world->stranger.get(), s_recorder.get()}; }
    [[nodiscard]] std::string log() const { return s_world->log(); }
    static std::string request(PhoneProcess& phone, std::string_view type, std::string_view json) {
        return TwoPhonesProgram::request(phone, type, json);
    }
    std::pair<int, int> pointer() { return s_world->pointer(); }
    void move_pointer(int x, int y) { ASSERT_EQ(w().display->xdotool_at(x, y), 0); }

    /// Sends move datagrams of `dy` until the pointer's height changes: every datagram before it was then either
    /// applied or dropped. The pointer's place after it.
    std::pair<int, int> settle_after_datagrams(PhoneProcess& phone, int dy) {
        const auto before = pointer();
        for (int attempt = 0; attempt < 20; ++attempt) {
            if (!phone.command("remote-datagram {\"type\":\"move\",\"dx\":0,\"dy\":" + std::to_string(dy) + "}"))
                break;
            if (eventually([&] { return pointer().second != before.second; }, std::chrono::seconds(1))) break;
        }
        return pointer();
    }

    static std::size_t rss_kib(pid_t pid) { return status_kib(pid, "VmRSS"); }
};

// First: no input of the allowed phone came before, so the prompt stays until that phone's input stops.
TEST_F(RemoteControlProgram, APhoneThatMayNotDriveThePcIsRefusedMovesNothingAndIsAskedOnceUntilInputStops) {
    ASSERT_NO_FATAL_FAILURE(move_pointer(700, 500));
    w().recorder->focus();
    w().recorder->clear();
    for (int i = 0; i < 3; ++i) {
        const auto answer = request(*w().stranger, "remote.input", R"({"type":"text","text":"x"})");
        EXPECT_NE(answer.find(R"("code":"DENIED","msg":"remote input is turned off for this device")"), std::string::npos)
            << answer << "\n" << w().stranger->transcript();
    }
    EXPECT_NE(request(*w().stranger, "remote.check", "{}").find("DENIED"), std::string::npos);
    ASSERT_TRUE(w().stranger->command(R"(remote-datagram {"type":"move","dx":50,"dy":50})"));
    ASSERT_TRUE(w().stranger->command(R"(motion 2 {"type":"move","dx":50,"dy":50})"));
    const auto qml_log = w().paired->data() / "logs" / "qml.log";
    const auto count = [&](const std::string& line) {
        const auto text = read_all(qml_log);
        std::size_t n = 0;
        for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
        return n;
    };
    EXPECT_TRUE(eventually([&] { return count("prompt shown: remotePromptSheet") >= 1; })) << read_all(qml_log);
    // The sheet that asks, once it has slid in.
    const auto main = w().display->await_window("Vellumtide");
    EXPECT_TRUE(PrivateDisplay::save(w().display->settled_capture(w().display->geometry(main)), "remote-input-prompt"));
    EXPECT_EQ(count("prompt hidden: remotePromptSheet"), 0u) << "no input has come yet that could time it out";

    // The allowed phone's input after all of the stranger's: once it shows, the stranger's was handled.
    const auto before = pointer();
    ASSERT_TRUE(w().phone->command(R"(remote-datagram {"type":"move","dx":1,"dy":0})"));
    EXPECT_TRUE(eventually([&] { return pointer().first == before.first + 1; }));
    EXPECT_EQ(pointer(), (std::pair{701, 500})) << "the stranger moved nothing";
    EXPECT_EQ(count("prompt shown: remotePromptSheet"), 1u) << read_all(qml_log);
    w().recorder->pump();
    EXPECT_TRUE(w().recorder->keys().empty()) << "the stranger typed nothing";
    // Input reached this PC and then stopped: four seconds later the prompt is taken down.
    EXPECT_TRUE(eventually([&] { return count("prompt hidden: remotePromptSheet") == 1; })) << read_all(qml_log);
    EXPECT_EQ(count("prompt shown: remotePromptSheet"), 1u) << read_all(qml_log);
}

TEST_F(RemoteControlProgram, ThePhoneMovesAndClicksThePointer) {
    ASSERT_NO_FATAL_FAILURE(move_pointer(500, 400));
    // A datagram may be lost on the way: it is sent again until one arrives, and one moves the pointer once.
    for (int attempt = 0; attempt < 10 && pointer() == std::pair{500, 400}; ++attempt) {
        ASSERT_TRUE(w().phone->command(R"(remote-datagram {"type":"move","dx":30,"dy":-20})")) << w().phone->transcript();
        (void)eventually([&] { return pointer() != std::pair{500, 400}; }, std::chrono::seconds(2));
    }
    EXPECT_EQ(pointer(), (std::pair{530, 380})) << log();
    // On a motion stream, in order; fractions of a pixel carry over to the next move.
    ASSERT_TRUE(w().phone->command(R"(motion 4 {"type":"move","dx":2.5,"dy":0})")) << w().phone->transcript();
    EXPECT_TRUE(eventually([&] { return pointer() == std::pair{540, 380}; })) << pointer().first << "," << pointer().second;
    // The compact form a phone may write instead: the kind's position, then its fields in order.
    ASSERT_TRUE(w().phone->command(R"(motion 2 [0,5,-5])")) << w().phone->transcript();
    EXPECT_TRUE(eventually([&] { return pointer() == std::pair{550, 370}; })) << pointer().first << "," << pointer().second;
    // A move as a request is not how motion travels.
    EXPECT_NE(request(*w().phone, "remote.input", R"({"type":"move","dx":1,"dy":1})").find(
                  R"("code":"BAD_MESSAGE","msg":"invalid remote input")"),
              std::string::npos);

    // Over the recorder's window: a click and a wheel notch down.
    ASSERT_NO_FATAL_FAILURE(move_pointer(300, 250));
    w().recorder->clear();
    EXPECT_EQ(request(*w().phone, "remote.input", R"({"type":"button","button":"left","action":"click"})").substr(0, 8),
              "recv ok ");
    EXPECT_EQ(request(*w().phone, "remote.input", R"({"type":"scroll","dx":0,"dy":1})").substr(0, 8), "recv ok ");
    EXPECT_EQ(request(*w().phone, "remote.input", R"({"type":"button","button":"right","action":"click"})").substr(0, 8),
              "recv ok ");
    // The same click with its names given by position, and as the compact array; one past the names fails.
    EXPECT_EQ(request(*w().phone, "remote.input", R"({"type":1,"button":0,"action":2})").substr(0, 8), "recv ok ");
    EXPECT_EQ(request(*w().phone, "remote.input", R"([1,"middle","click"])").substr(0, 8), "recv ok ");
    EXPECT_EQ(request(*w().phone, "remote.input", R"({"type":"button","button":3,"action":"click"})").find("recv ok "),
              std::string::npos);
    EXPECT_TRUE(eventually([&] {
        w().recorder->pump();
        return w().recorder->buttons() == std::vector<unsigned>{1, 5, 3, 1, 2};
    })) << w().recorder->buttons().size();
}

TEST_F(RemoteControlProgram, TypedTextKeysAndSlidesReachTheFocusedWindow) {
    w().recorder->focus();
    w().recorder->clear();
    // Upper case and punctuation through the keyboard map, the rest on lent key codes.
    EXPECT_EQ(request(*w().phone, "remote.input", R"({"type":"text","text":"Hi, wörld €5!"})").substr(0, 8), "recv ok ");
    const std::u32string expected = U"Hi, wörld €5!";
    EXPECT_TRUE(eventually([&] {
        w().recorder->pump();
        return w().recorder->text() == expected;
    })) << w().recorder->keys().size() << " keys\n" << log();

    w().recorder->clear();
    EXPECT_EQ(request(*w().phone, "remote.input", R"({"type":"key","key":"a","mods":["ctrl"]})").substr(0, 8), "recv ok ");
    for (const char* slide : {"next", "previous", "start", "stop", "black"})
        EXPECT_EQ(request(*w().phone, "remote.input", std::string(R"({"type":"slide","action":")") + slide + "\"}").substr(0, 8),
                  "recv ok ")
            << slide;
    EXPECT_TRUE(eventually([&] {
        w().recorder->pump();
        return w().recorder->saw_key(XK_a, ControlMask) && w().recorder->saw_key(XK_Next) &&
               w().recorder->saw_key(XK_Prior) && w().recorder->saw_key(XK_F5) && w().recorder->saw_key(XK_Escape) &&
               w().recorder->saw_key(XK_b);
    })) << w().recorder->keys().size() << " keys";
    // A key the table does not allow, and text with a control character, are refused.
    EXPECT_NE(request(*w().phone, "remote.input", R"({"type":"key","key":"c"})").find("BAD_MESSAGE"), std::string::npos);
    EXPECT_NE(request(*w().phone, "remote.input", R"({"type":"text","text":"a\tb"})").find("BAD_MESSAGE"), std::string::npos);
}

TEST_F(RemoteControlProgram, AFloodOfDatagramsIsDroppedWithoutTheLogOrMemoryGrowing) {
    ASSERT_NO_FATAL_FAILURE(move_pointer(100, 300));
    const auto log_file = w().paired->data() / "logs" / "vellumtide.log";
    const auto pid = w().paired->program().pid();
    // One flood first, so what the first one allocates for good (the phone's rate entry) is not counted.
    ASSERT_TRUE(w().phone->command(R"(remote-flood 250 {"type":"move","dx":2,"dy":0})"));
    const auto after_one = settle_after_datagrams(*w().phone, 40);
    EXPECT_GT(after_one.first, 100) << "some of the flood is applied";
    EXPECT_LT(after_one.first, 100 + 2 * 250) << "and the rest dropped, not queued";

    // Measured once the program has settled after its start.
    ASSERT_TRUE(eventually([&] { return read_all(log_file).find("interface loaded") != std::string::npos; }));
    const auto log_before = fs::file_size(log_file);
    // The program settles for a while after its start; what matters is that the later floods add nothing.
    std::vector<std::size_t> rss;
    for (int round = 0; round < 30; ++round) {
        ASSERT_NO_FATAL_FAILURE(move_pointer(100, 300));
        ASSERT_TRUE(w().phone->command(R"(remote-flood 250 {"type":"move","dx":2,"dy":0})"));
        const auto after = settle_after_datagrams(*w().phone, 40);
        EXPECT_LT(after.first, 100 + 2 * 250) << "round " << round;
        rss.push_back(rss_kib(pid));
    }
    std::string rss_text;
    for (auto k : rss) rss_text += std::to_string(k) + " ";
    std::fprintf(stderr, "rss per round (KiB): %s\n", rss_text.c_str());
    EXPECT_LT(fs::file_size(log_file), log_before + 2048) << "dropped input is not logged one by one";
    // 5,000 datagrams in the last twenty floods: kept at even a kilobyte each they would add 5 MiB.
    EXPECT_LT(rss.back(), rss[9] + 6 * 1024) << "dropped input is not kept: " << rss_text;
}

}  // namespace
}  // namespace vellumtide::desktop::test
