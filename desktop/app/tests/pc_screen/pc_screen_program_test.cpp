// Two scripted phones and the real program on a private X server, started once for the whole suite: the phone
// that may view this PC asks for its screen and gets the mirror stream, a format first, then a key frame with its
// parameter sets; it decodes the pictures and finds the colours of a test window drawn over the screen, and its
// touch moves the PC's pointer; the phone that may not view the PC is refused with the mirroring error, gets no
// stream, moves nothing and is asked about in the window, where "Allow" starts the session it asked for.

#include <gtest/gtest.h>

#include "paired_display.hpp"
#include "vellumtide/core/node/ports.hpp"
#include "vellumtide/core/store/store.hpp"
#include "vellumtide/test_support/phone_process.hpp"
#include "vellumtide/test_support/test_node.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <array>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>

namespace vellumtide::desktop::test {
namespace {

namespace fs = std::filesystem;
using test_support::PhoneProcess;

struct Rgb {
    int r, g, b;
};
constexpr Rgb quadrant_colours[4] = {{230, 30, 30}, {30, 200, 40}, {40, 60, 220}, {250, 250, 250}};

/// A window of the test's own over the whole screen, one colour in each quarter; gone with the object.
class Painted {
public:
    explicit Painted(const std::string& display, int width, int height) : m_display(XOpenDisplay(display.c_str())) {
        if (!m_display) return;
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        attributes.background_pixel = 0;
        m_window = XCreateWindow(m_display, DefaultRootWindow(m_display), 0, 0, width, height, 0, CopyFromParent,
                                 InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
        XSelectInput(m_display, m_window, ExposureMask);
        XMapRaised(m_display, m_window);
        XEvent event;
        XWindowEvent(m_display, m_window, ExposureMask, &event);
        GC gc = XCreateGC(m_display, m_window, 0, nullptr);
        for (int q = 0; q < 4; ++q) {
            const auto& c = quadrant_colours[q];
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

private:
    Display* m_display = nullptr;
    Window m_window = 0;
    bool m_drawn = false;
};

struct World {
    TempDir dir;
    std::unique_ptr<PrivateDisplay> display;
    std::unique_ptr<PairedProgram> paired;
    std::unique_ptr<PhoneProcess> viewer;    // "pc_mirror" and "remote_input" on
    std::unique_ptr<PhoneProcess> stranger;  // neither ever set
};

class PcScreenProgram : public testing::Test {
protected:
    static inline std::unique_ptr<World> s_world;
    static inline std::string s_failure;

    static void SetUpTestSuite() {
        auto w = std::make_unique<World>();
        w->display = std::make_unique<PrivateDisplay>(w->dir.path() / "x");
        if (!w->display->started()) return void(s_failure = w->display->error());
        w->paired = std::make_unique<PairedProgram>(w->dir.path() / "pc", w->display->env());
        if (auto paired = w->paired->pair(); !paired) return void(s_failure = paired.error());
        w->paired->stop_phone();
        w->viewer = std::make_unique<PhoneProcess>(w->dir.path() / "viewer");
        w->stranger = std::make_unique<PhoneProcess>(w->dir.path() / "stranger");
        if (!w->viewer->started() || !w->stranger->started()) return void(s_failure = "the scripted phones don't start");
        {
            auto store = core::store::Store::open(w->paired->data());
            if (!store) return void(s_failure = "no store");
            for (const auto* p : {w->viewer.get(), w->stranger.get()}) {
                const auto id = *protocol::DeviceId::from_str(p->id());
                if (!store->save_peer(id, test_support::device_of(test_support::Role::Phone), 1'700'000'000))
                    return void(s_failure = "can't save a phone");
            }
            const auto viewer = *protocol::DeviceId::from_str(w->viewer->id());
            if (!store->set_peer_toggle(viewer, "pc_mirror", true) || !store->set_peer_toggle(viewer, "remote_input", true))
                return void(s_failure = "can't set the toggles");
        }
        if (auto started = w->paired->start_program(); !started) return void(s_failure = started.error());
        if (w->display->await_window("Vellumtide") == 0) return void(s_failure = "no main window");
        const auto ports = core::node::load_ports(w->paired->data());
        if (!ports) return void(s_failure = "no ports file");
        for (auto* p : {w->viewer.get(), w->stranger.get()}) {
            if (!p->command("pc 127.0.0.1:" + std::to_string(ports->ipv4_port)) ||
                !p->command("connect " + w->paired->pc().to_string()) || !p->await("connected"))
                return void(s_failure = "a phone can't connect: " + p->transcript());
        }
        s_world = std::move(w);
    }
    static void TearDownTestSuite() {
        if (s_world) {
            (void)s_world->viewer->command("quit");
            (void)s_world->stranger->command("quit");
            if (s_world->paired->running()) s_world->paired->program().stop();
        }
        s_world.reset();
    }
    void SetUp() override { ASSERT_TRUE(s_world) << s_failure; }

    World& w() { return *s_world; }
    [[nodiscard]] std::string log() const { return program_log(*s_world->paired); }

    /// A request from `phone`; the program's reply line ("recv ok re=N null", "recv error re=N {...}").
    static std::string request(PhoneProcess& phone, std::string_view type, std::string_view json) {
        if (!phone.command("request " + std::string(type) + " " + std::string(json))) return "not sent";
        const auto sent = phone.await("sent", std::string(type));
        if (!sent) return "not sent";
        const auto re = " re=" + sent->substr(sent->find("id=") + 3) + " ";
        std::string reply = "no reply";
        (void)eventually([&] {
            for (const auto& line : phone.lines()) {
                if (line.starts_with("recv ") && line.find(re) != std::string::npos) {
                    reply = line;
                    return true;
                }
            }
            return false;
        });
        return reply;
    }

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

    /// The pointer as `xdotool getmouselocation` reads it.
    std::pair<int, int> pointer() {
        const std::string command = "DISPLAY=" + w().display->name() + " xdotool getmouselocation --shell 2>/dev/null";
        std::FILE* pipe = ::popen(command.c_str(), "r");
        if (!pipe) return {-1, -1};
        int x = -1, y = -1;
        char line[128];
        while (std::fgets(line, sizeof line, pipe)) {
            (void)std::sscanf(line, "X=%d", &x);
            (void)std::sscanf(line, "Y=%d", &y);
        }
        ::pclose(pipe);
        return {x, y};
    }

    static bool seen(PhoneProcess& phone, std::string_view text) {
        for (const auto& line : phone.lines())
            if (line.find(text) != std::string::npos) return true;
        return false;
    }
};

TEST_F(PcScreenProgram, TheAllowedPhoneGetsAKeyFrameFirstSeesTheScreensColoursAndDrivesThePointer) {
    ASSERT_EQ(w().display->xdotool_at(5, 5), 0);
    auto painted = std::make_unique<Painted>(w().display->name(), PrivateDisplay::width, PrivateDisplay::height);
    ASSERT_TRUE(painted->drawn());
    auto& viewer = *w().viewer;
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
}

TEST_F(PcScreenProgram, APhoneNotAllowedIsRefusedGetsNoStreamMovesNothingAndIsAskedAbout) {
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
    const auto qml_log = w().paired->data() / "logs" / "qml.log";
    EXPECT_TRUE(eventually([&] {
        return read_all(qml_log).find("prompt shown: pcMirrorPromptSheet") != std::string::npos;
    })) << read_all(qml_log);
    EXPECT_FALSE(seen(stranger, "pcview-")) << stranger.transcript();
    EXPECT_FALSE(seen(stranger, "stream mirror")) << stranger.transcript();
    const auto main = w().display->await_window("Vellumtide");
    const auto box = w().display->geometry(main);
    EXPECT_TRUE(PrivateDisplay::save(w().display->settled_capture(box), "pc-screen-prompt"));

    // "Allow" (this time only) starts the session the phone asked for, at the size it asked for.
    ASSERT_EQ(w().display->click_at(box.x + box.width / 2, box.y + box.height / 2 + 98), 0);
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
    // Allowed once is over with that session: the next ask is refused again.
    EXPECT_NE(request(stranger, "mirror.start", R"({"max_size":1280,"fps":30,"bitrate":4000000})")
                  .find(R"("code":"DENIED","msg":"mirroring is off for this device")"),
              std::string::npos);
}

}  // namespace
}  // namespace vellumtide::desktop::test
