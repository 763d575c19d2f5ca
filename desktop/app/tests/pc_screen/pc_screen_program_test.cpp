// Two scripted phones and the real program on a private X server, started once for the whole suite: the phone
// that may view this PC asks for its screen and gets the mirror stream, a format first, then a key frame with its
// parameter sets; it decodes the pictures and finds the colours of a test window drawn over the screen, and its
// touch moves the PC's pointer; the phone that may not view the PC is refused with the mirroring error, gets no
// stream, moves nothing and is asked about in the window, where "Allow" starts the session it asked for.

#include <gtest/gtest.h>

#include "two_phones_program.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace vellumtide::desktop::test {
namespace {

namespace fs = std::filesystem;
using test_support::PhoneProcess;

struct Rgb {
    int r, g, b;
};
constexpr Rgb quadrant_colours[4] = {{230, 30, 30}, {30, 200, 40}, {40, 60, 220}, {250, 250, 250}};

/// A window of the test's own, one colour in each quarter; gone with the object. Without a title it lies over
/// everything outside the window order; with one it is an ordinary window of that title.
class Painted {
public:
    Painted(const std::string& display, int width, int height, int x = 0, int y = 0, const std::string& title = {},
            std::optional<Rgb> one = std::nullopt)
        : m_display(XOpenDisplay(display.c_str())) {
        if (!m_display) return;
        XSetWindowAttributes attributes{};
        attributes.override_redirect = title.empty() ? True : False;
        attributes.background_pixel = 0;
        m_window = XCreateWindow(m_display, DefaultRootWindow(m_display), x, y, width, height, 0, CopyFromParent,
                                 InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
        if (!title.empty()) XStoreName(m_display, m_window, title.c_str());
        XSelectInput(m_display, m_window, ExposureMask);
        XMapRaised(m_display, m_window);
        XEvent event;
        XWindowEvent(m_display, m_window, ExposureMask, &event);
        GC gc = XCreateGC(m_display, m_window, 0, nullptr);
        for (int q = 0; q < 4; ++q) {
            const auto& c = one ? *one : quadrant_colours[q];
            XSetForeground(m_display, gc, static_cast<unsigned long>(c.r << 16 | c.g << 8 | c.b));
            XFillRectangle(m_display, m_window, gc, (q % 2) * width / 2, (q / 2) * height / 2, width / 2, height / 2);
        }
        XFreeGC(m_display, gc);
        XSync(m_display, False);
        m_drawn = true;
    }
    ~Painted() {
        if (m_display) XCloseDisplay(m_display);
    }
    [[nodiscard]] bool drawn() const { return m_drawn; }
    [[nodiscard]] Window id() const { return m_window; }

private:
    Display* m_display = nullptr;
    Window m_window = 0;
    bool m_drawn = false;
};

class PcScreenProgram : public testing::Test {
protected:
    // The allowed phone may view the PC ("pc_mirror") and drive it from its view ("remote_input"), and says it
    // acknowledges what it reads ("mirror.pace"), so the PC paces its stream by them.
    static inline std::unique_ptr<TwoPhonesProgram> s_world;
    static inline std::string s_failure;

    static void SetUpTestSuite() {
        auto w = std::make_unique<TwoPhonesProgram>();
        if (auto started = w->start({"pc_mirror", "remote_input"}, {}, {"mirror.pace"}, true); !started)
            return void(s_failure = started.error());
        s_world = std::move(w);
    }
    static void TearDownTestSuite() { s_world.reset(); }
    void SetUp() override { ASSERT_TRUE(s_world) << s_failure; }

    TwoPhonesProgram& w() { return *s_world; }
    [[nodiscard]] std::string log() const { return s_world->log(); }
    static std::string request(PhoneProcess& phone, std::string_view type, std::string_view json) {
        return TwoPhonesProgram::request(phone, type, json);
    }
    std::pair<int, int> pointer() { return s_world->pointer(); }

    /// The colour the viewing phone decoded at the fractions of its picture.
    static std::optional<Rgb> colour_at(PhoneProcess& phone, double fx, double fy) {
        std::ostringstream command;
        command << "pcview-colour " << fx << " " << fy;
        if (!phone.command(command.str())) return std::nullopt;
        const auto line = phone.await("pcview-colour");
        if (!line) return std::nullopt;
        Rgb c{};
        if (std::sscanf(line->c_str(), "pcview-colour %d %d %d", &c.r, &c.g, &c.b) != 3) return std::nullopt;
        return c;
    }

    static bool seen(PhoneProcess& phone, std::string_view text) {
        for (const auto& line : phone.lines())
            if (line.find(text) != std::string::npos) return true;
        return false;
    }
};

TEST_F(PcScreenProgram, APhoneNotAllowedIsRefusedGetsNoStreamMovesNothingAndIsAskedAbout) {
    // The remote-control prompt it raises comes down by itself 4 s after the last input any phone drove this PC
    // with: this case runs before the cases that drive it, and reads the prompt only once the window is drawn.
    const auto qml_log = w().paired->data() / "logs" / "qml.log";
    ASSERT_TRUE(eventually([&] { return read_all(qml_log).find("window drawn at") != std::string::npos; }))
        << read_all(qml_log);
    ASSERT_EQ(w().display->xdotool_at(700, 500), 0);
    auto& stranger = *w().stranger;
    EXPECT_NE(request(stranger, "mirror.start", R"({"max_size":1280,"fps":30,"bitrate":4000000})")
                  .find(R"("code":"DENIED","msg":"mirroring is off for this device")"),
              std::string::npos);
    EXPECT_NE(request(stranger, "mirror.start", R"({"max_size":1280,"fps":30,"bitrate":4000000,"app":"com.x"})")
                  .find(R"("code":"BAD_MESSAGE","msg":"invalid mirroring options")"),
              std::string::npos)
        << "bad options are refused as such whoever asks";
    ASSERT_TRUE(stranger.command(R"(send mirror.input {"type":"touch","action":"down","x":0.1,"y":0.1})"));
    ASSERT_TRUE(stranger.command(R"(send mirror.input {"type":"touch","action":"up","x":0.1,"y":0.1})"));
    // A request after the input: once it is answered, the input before it was handled.
    EXPECT_NE(request(stranger, "remote.check", "{}").find("DENIED"), std::string::npos);
    EXPECT_EQ(pointer(), (std::pair{700, 500})) << "the stranger moved nothing";
    EXPECT_TRUE(eventually([&] {
        return read_all(qml_log).find("prompt shown: pcMirrorPromptSheet") != std::string::npos;
    })) << read_all(qml_log);
    EXPECT_FALSE(seen(stranger, "pcview-")) << stranger.transcript();
    EXPECT_FALSE(seen(stranger, "stream mirror")) << stranger.transcript();
    const auto main = w().display->await_window("Vellumtide");
    const auto box = w().display->geometry(main);
    EXPECT_TRUE(PrivateDisplay::save(w().display->settled_capture(box), "pc-screen-prompt"));

    // The remote-control prompt its touches raised is answered first ("Not now": it stays refused); its sheet is
    // read before the screen's, so once it shows each first answer found is that sheet's.
    const std::string remote_question = "^Allow Scripted Phone to control this PC\\?$";
    ASSERT_TRUE(w().reader->find("label", remote_question)) << log();
    ASSERT_TRUE(w().reader->press("push button", "^Not now$")) << log();
    // While it fades out it still names the phone: its question gone from the tree means its answers are gone.
    EXPECT_TRUE(w().reader->absent("label", "^Allow\\s+to control this PC\\?$")) << log();
    ASSERT_TRUE(eventually([&] { return read_all(qml_log).find("prompt hidden: remotePromptSheet") != std::string::npos; }))
        << read_all(qml_log);
    // Its sheet shows while it closes: the next "Allow" found would still be its own.
    ASSERT_TRUE(eventually([&] { return w().reader->absent("label", remote_question); })) << log();
    // "Allow" (this time only) starts the session the phone asked for, at the size it asked for.
    ASSERT_TRUE(w().reader->press("push button", "^Allow$")) << log();
    const auto format = stranger.await("pcview-format");
    ASSERT_TRUE(format) << stranger.transcript() << log();
    EXPECT_EQ(*format, "pcview-format h264 1280 720");
    ASSERT_TRUE(stranger.await("pcview-decoded")) << stranger.transcript();
    // The window says whom the screen is shown to, at its normal and its smallest size.
    EXPECT_TRUE(PrivateDisplay::save(w().display->settled_capture(w().display->geometry(main)), "pc-screen-sharing"));
    ASSERT_TRUE(w().display->resize_drawn(main, 880, 600, qml_log));
    EXPECT_TRUE(PrivateDisplay::save(w().display->settled_capture(w().display->geometry(main)), "pc-screen-sharing-min"));
    EXPECT_NE(request(stranger, "mirror.stop", R"({"session":0})").find("recv ok"), std::string::npos);
    ASSERT_TRUE(stranger.await("pcview-end")) << stranger.transcript();
    // Allowed once is over with that session: the next ask is refused again, and "Not now" gives it nothing.
    EXPECT_NE(request(stranger, "mirror.start", R"({"max_size":1280,"fps":30,"bitrate":4000000})")
                  .find(R"("code":"DENIED","msg":"mirroring is off for this device")"),
              std::string::npos);
    ASSERT_TRUE(w().reader->press("push button", "^Not now$")) << log();
    EXPECT_TRUE(eventually([&] { return w().reader->absent("push button", "^Allow for this device$"); })) << log();
}

TEST_F(PcScreenProgram, TheAllowedPhoneGetsAKeyFrameFirstSeesTheScreensColoursAndDrivesThePointer) {
    ASSERT_EQ(w().display->xdotool_at(5, 5), 0);
    auto painted = std::make_unique<Painted>(w().display->name(), PrivateDisplay::width, PrivateDisplay::height);
    ASSERT_TRUE(painted->drawn());
    auto& viewer = *w().allowed;
    EXPECT_NE(request(viewer, "mirror.start", R"({"max_size":1920,"fps":10,"bitrate":2000000})").find("recv ok"),
              std::string::npos);
    // 1920 x 1080 fits the longest side; the height is cut to a multiple of 16.
    const auto format = viewer.await("pcview-format");
    ASSERT_TRUE(format) << viewer.transcript();
    EXPECT_EQ(*format, "pcview-format h264 1920 1072");
    const auto first = viewer.await("pcview-first");
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, "pcview-first key params") << "the first picture is a key frame carrying SPS and PPS";
    ASSERT_TRUE(viewer.await("pcview-decoded")) << viewer.transcript();
    for (int q = 0; q < 4; ++q) {
        const double fx = (q % 2) * 0.5 + 0.25, fy = (q / 2) * 0.5 + 0.25;
        const auto colour = colour_at(viewer, fx, fy);
        ASSERT_TRUE(colour) << viewer.transcript();
        const auto& want = quadrant_colours[q];
        EXPECT_NEAR(colour->r, want.r, 16) << "quadrant " << q;
        EXPECT_NEAR(colour->g, want.g, 16) << "quadrant " << q;
        EXPECT_NEAR(colour->b, want.b, 16) << "quadrant " << q;
    }
    // The phone's touch on its view lands on the same spot of the PC's screen.
    ASSERT_TRUE(viewer.command(R"(send mirror.input {"type":"touch","action":"down","x":0.5,"y":0.25})"));
    ASSERT_TRUE(viewer.command(R"(send mirror.input {"type":"touch","action":"up","x":0.5,"y":0.25})"));
    EXPECT_TRUE(eventually([&] { return pointer() == std::pair{960, 270}; })) << pointer().first << "," << pointer().second;
    painted.reset();

    EXPECT_NE(request(viewer, "mirror.stop", R"({"session":0})").find("recv ok"), std::string::npos);
    const auto end = viewer.await("pcview-end");
    ASSERT_TRUE(end) << viewer.transcript();
    EXPECT_TRUE(eventually([&] { return log().find("stopped sharing this PC's screen") != std::string::npos; }));
    // The share is on the timeline as an outgoing session, with how long it lasted; the stranger's share of the
    // first case has a row of its own.
    const auto shared = [&]() -> std::optional<core::store::TimelineEntry> {
        auto store = core::store::Store::open(w().paired->data());
        if (!store) return std::nullopt;
        core::store::TimelineQuery query;
        query.kind = core::store::TimelineKind::Session;
        auto page = store->timeline_page(query);
        if (!page) return std::nullopt;
        for (auto& entry : *page)
            if (entry.title == "Screen mirroring" && !entry.incoming && entry.duration_secs > 0 &&
                entry.device_id.to_string() == viewer.id())
                return std::move(entry);
        return std::nullopt;
    };
    std::optional<core::store::TimelineEntry> entry;
    ASSERT_TRUE(eventually([&] { return (entry = shared()).has_value(); })) << log();
    EXPECT_EQ(entry->target, "mirror");
}

TEST_F(PcScreenProgram, OneWindowChosenInThePromptIsAllThePhoneSees) {
    auto& stranger = *w().stranger;
    // An ordinary window of another program, away from this program's own window, one colour all over.
    auto board = std::make_unique<Painted>(w().display->name(), 320, 240, 1580, 820, "Blue Board", Rgb{40, 60, 220});
    ASSERT_TRUE(board->drawn());
    EXPECT_NE(request(stranger, "mirror.start", R"({"max_size":1280,"fps":10,"bitrate":2000000})")
                  .find(R"("code":"DENIED","msg":"mirroring is off for this device")"),
              std::string::npos);
    // The prompt says who asks, and offers the whole screen, chosen unless another is, and each window of other
    // programs.
    EXPECT_TRUE(w().reader->find("label", "^Allow Scripted Phone to view this PC's screen\\?$", 30)) << log();
    ASSERT_TRUE(w().reader->find("push button", "^Whole screen$", 30)) << log();
    EXPECT_TRUE(w().reader->absent("push button", "^Vellumtide$")) << "this program's own window is not offered";
    ASSERT_TRUE(w().reader->press("push button", "^Blue Board$")) << log();
    const auto main = w().display->await_window("Vellumtide");
    const auto qml_log = w().paired->data() / "logs" / "qml.log";
    ASSERT_TRUE(w().display->resize_drawn(main, 1120, 740, qml_log));
    EXPECT_TRUE(PrivateDisplay::save(w().display->settled_capture(w().display->geometry(main)), "pc-screen-prompt-window"));
    ASSERT_TRUE(w().display->resize_drawn(main, 880, 600, qml_log));
    EXPECT_TRUE(PrivateDisplay::save(w().display->settled_capture(w().display->geometry(main)), "pc-screen-prompt-window-min"));
    ASSERT_TRUE(w().reader->press("push button", "^Allow$")) << log();
    // The stream is the window's own size and shows nothing but the window.
    const auto format = stranger.await("pcview-format");
    ASSERT_TRUE(format) << stranger.transcript() << log();
    EXPECT_EQ(*format, "pcview-format h264 320 240");
    ASSERT_TRUE(stranger.await("pcview-decoded")) << stranger.transcript();
    for (const auto& [fx, fy] : std::array<std::pair<double, double>, 3>{{{0.5, 0.5}, {0.05, 0.05}, {0.95, 0.95}}}) {
        const auto colour = colour_at(stranger, fx, fy);
        ASSERT_TRUE(colour) << stranger.transcript();
        EXPECT_NEAR(colour->r, 40, 16) << fx << "," << fy;
        EXPECT_NEAR(colour->g, 60, 16) << fx << "," << fy;
        EXPECT_NEAR(colour->b, 220, 16) << fx << "," << fy;
    }
    // Moved half off the screen, the window is still shared: its part on the screen as it was, the rest black.
    const auto ends = [&] {
        const auto lines = stranger.lines();
        return std::count_if(lines.begin(), lines.end(), [](const auto& line) { return line.starts_with("pcview-end"); });
    };
    const auto ends_before = ends();
    ASSERT_EQ(w().display->xdotool({"windowmove", std::to_string(board->id()), "1760", "820"}), 0);
    const auto half_off = [&] {
        const auto off = colour_at(stranger, 0.8, 0.5);
        const auto on = colour_at(stranger, 0.2, 0.5);
        return off && on && off->r + off->g + off->b < 60 && std::abs(on->b - 220) < 16 && std::abs(on->r - 40) < 16;
    };
    EXPECT_TRUE(eventually(half_off)) << stranger.transcript() << log();
    EXPECT_EQ(ends(), ends_before) << stranger.transcript();
    EXPECT_EQ(log().find("the shared window is gone; stopping"), std::string::npos) << log();
    // Taken off the screen altogether it still is, its last picture kept; only its end ends the session.
    ASSERT_EQ(w().display->xdotool({"windowmove", std::to_string(board->id()), "2400", "820"}), 0);
    ASSERT_TRUE(eventually([&] {
        const auto on = colour_at(stranger, 0.2, 0.5);
        return on && std::abs(on->b - 220) < 16;
    })) << stranger.transcript();
    EXPECT_EQ(ends(), ends_before) << stranger.transcript();
    // The window closing ends the session.
    board.reset();
    ASSERT_TRUE(stranger.await("pcview-end")) << stranger.transcript() << log();
    EXPECT_TRUE(eventually([&] { return log().find("the shared window is gone; stopping") != std::string::npos; })) << log();
    // That window was all the user allowed: the next ask, which would show the whole screen, is asked about again.
    EXPECT_NE(request(stranger, "mirror.start", R"({"max_size":1280,"fps":10,"bitrate":2000000})")
                  .find(R"("code":"DENIED","msg":"mirroring is off for this device")"),
              std::string::npos);
    ASSERT_TRUE(w().reader->press("push button", "^Not now$")) << log();
    EXPECT_TRUE(eventually([&] { return w().reader->absent("push button", "^Whole screen$"); })) << log();
}

TEST_F(PcScreenProgram, ThePromptOffersAtMostEightWindowsTitlesCutTo40AndFollowsWindowsOpenedAndClosed) {
    auto& stranger = *w().stranger;
    EXPECT_NE(request(stranger, "mirror.start", R"({"max_size":1280,"fps":10,"bitrate":2000000})")
                  .find(R"("code":"DENIED","msg":"mirroring is off for this device")"),
              std::string::npos);
    // With no window of another program open, the prompt offers the whole screen alone, without a choice.
    ASSERT_TRUE(w().reader->find("label", "^Allow Scripted Phone to view this PC's screen\\?$", 30)) << log();
    EXPECT_TRUE(w().reader->absent("push button", "^Whole screen$"));
    // Nine windows of another program open while the prompt shows, small and away from this program's window,
    // each titled longer than a chip holds.
    std::vector<std::unique_ptr<Painted>> sheets;
    for (int i = 1; i <= 9; ++i) {
        sheets.push_back(std::make_unique<Painted>(w().display->name(), 24, 24, 1860, 1000 + 6 * i,
                                                   "Sheet " + std::to_string(i) + " of the quarterly ledger for the depot",
                                                   Rgb{200, 200, 40}));
        ASSERT_TRUE(sheets.back()->drawn());
    }
    const auto chips = [&] {
        const auto shown = w().reader->boxes("^push button$", "^Sheet .*$");
        return shown ? std::optional(shown->size()) : std::nullopt;
    };
    EXPECT_TRUE(eventually([&] { return chips() == std::optional<std::size_t>(8); })) << log();
    EXPECT_TRUE(w().reader->find("push button", "^Whole screen$", 5)) << log();
    const auto main = w().display->await_window("Vellumtide");
    const auto qml_log = w().paired->data() / "logs" / "qml.log";
    ASSERT_TRUE(w().display->resize_drawn(main, 1120, 740, qml_log));
    EXPECT_TRUE(PrivateDisplay::save(w().display->settled_capture(w().display->geometry(main)), "pc-screen-prompt-eight"));
    ASSERT_TRUE(w().display->resize_drawn(main, 880, 600, qml_log));
    EXPECT_TRUE(PrivateDisplay::save(w().display->settled_capture(w().display->geometry(main)), "pc-screen-prompt-eight-min"));
    // Each title is cut to 40 characters, the last an ellipsis.
    const auto shown = w().reader->boxes("^push button$", "^Sheet .*$");
    ASSERT_TRUE(shown);
    for (const auto& chip : *shown)
        EXPECT_TRUE(std::regex_match(chip.what, std::regex("push button: Sheet [1-9] of the quarterly ledger for the\xE2\x80\xA6")))
            << chip.what;
    // Windows closed meanwhile leave the list: the ninth is offered alone once the other eight are gone.
    sheets.erase(sheets.begin(), sheets.begin() + 8);
    EXPECT_TRUE(eventually([&] { return chips() == std::optional<std::size_t>(1); })) << log();
    EXPECT_TRUE(w().reader->find("push button", "^Sheet 9 of the quarterly ledger for the\xE2\x80\xA6$", 5)) << log();
    sheets.clear();
    EXPECT_TRUE(eventually([&] { return chips() == std::optional<std::size_t>(0); })) << log();
    EXPECT_TRUE(eventually([&] { return w().reader->absent("push button", "^Whole screen$"); })) << log();
    ASSERT_TRUE(w().reader->press("push button", "^Not now$")) << log();
    EXPECT_TRUE(eventually([&] { return w().reader->absent("label", "^Allow Scripted Phone to view this PC's screen\\?$"); }))
        << log();
}

TEST_F(PcScreenProgram, AViewerThatFallsBehindStallsTheStreamAndTheBitRateComesDownAQuarterAtATime) {
    auto& viewer = *w().allowed;
    auto painted = std::make_unique<Painted>(w().display->name(), PrivateDisplay::width, PrivateDisplay::height);
    ASSERT_TRUE(painted->drawn());
    EXPECT_NE(request(viewer, "mirror.start", R"({"max_size":640,"fps":30,"bitrate":2000000})").find("recv ok"),
              std::string::npos);
    ASSERT_TRUE(viewer.await("pcview-decoded")) << viewer.transcript() << log();
    // The viewer stops acknowledging: what the PC sent stays in flight, the stream stalls, its queue fills and the
    // pictures dropped bring the bit rate down by a quarter, at most once every 2 s.
    ASSERT_TRUE(viewer.command("pcview-acks hold")) << viewer.transcript();
    EXPECT_TRUE(eventually([&] { return log().find("bitrate=1500000 why=dropped") != std::string::npos; }))
        << log();
    EXPECT_TRUE(eventually([&] { return log().find("bitrate=1125000 why=dropped") != std::string::npos; }))
        << log();
    const auto text = log();
    std::size_t steps = 0;
    for (auto at = text.find("why=dropped"); at != std::string::npos; at = text.find("why=dropped", at + 1)) ++steps;
    EXPECT_EQ(steps, 2u) << "one step at a time: " << text;
    // It catches up: the acknowledgements it owed go back and pictures come again.
    ASSERT_TRUE(viewer.command("pcview-acks go")) << viewer.transcript();
    EXPECT_TRUE(viewer.await("pcview-decoded")) << viewer.transcript();
    painted.reset();
    EXPECT_NE(request(viewer, "mirror.stop", R"({"session":0})").find("recv ok"), std::string::npos);
    EXPECT_TRUE(viewer.await("pcview-end")) << viewer.transcript();
}

}  // namespace
}  // namespace vellumtide::desktop::test
