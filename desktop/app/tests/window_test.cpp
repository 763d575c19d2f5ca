// The built program on a private X server (Xvfb): the main window it shows, where and how large, a picture
// of it, closing it to the tray, opening it again, and a start in the tray that shows no window.
#include "program.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "x_screen.hpp"

#include <cstdlib>
#include <memory>
#include <string>

namespace vellumtide::desktop {
namespace {

constexpr int screen_width = 1920;
constexpr int screen_height = 1080;

struct Geometry {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    friend bool operator==(const Geometry&, const Geometry&) = default;
};

std::ostream& operator<<(std::ostream& out, const Geometry& g) {
    return out << g.width << "x" << g.height << "+" << g.x << "+" << g.y;
}

/// Windows come and go while the test looks at them; a request on a gone one is not an error here.
int ignore_x_errors(Display*, XErrorEvent*) { return 0; }

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};

/// A private X server for one test, with a client connection to it.
class PrivateScreen : public testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(m_dir.path() / "run");
        fs::permissions(m_dir.path() / "run", fs::perms::owner_all, fs::perm_options::replace);
        // The server writes its display number to its standard output once it accepts clients.
        m_server = std::make_unique<Program>(
            m_dir.path(),
            std::vector<std::string>{"-displayfd", "1", "-screen", "0",
                                     std::to_string(screen_width) + "x" + std::to_string(screen_height) + "x24",
                                     "-nolisten", "tcp"},
            std::vector<std::string>{}, "Xvfb");
        ASSERT_TRUE(m_server->started()) << "Xvfb is missing (Debian package xvfb)";
        ASSERT_TRUE(eventually([&] { return m_server->out().find('\n') != std::string::npos; }))
            << m_server->err();
        m_display_name = ":" + m_server->out().substr(0, m_server->out().find('\n'));
        XSetErrorHandler(ignore_x_errors);
        m_display.reset(XOpenDisplay(m_display_name.c_str()));
        ASSERT_TRUE(m_display) << "can't open " << m_display_name;
        m_env = {"DISPLAY=" + m_display_name,
                 "QT_QPA_PLATFORM=xcb",
                 "VELLUMTIDE_NO_ADB=1",
                 "XDG_CONFIG_HOME=" + (m_dir.path() / "config").string(),
                 "XDG_RUNTIME_DIR=" + (m_dir.path() / "run").string(),
                 "XDG_DATA_HOME=" + (m_dir.path() / "share").string(),
                 "HOME=" + (m_dir.path() / "home").string()};
    }

    std::unique_ptr<Program> start(std::vector<std::string> args) {
        args.insert(args.begin(), {"--data-dir", data().string()});
        auto p = std::make_unique<Program>(m_dir.path(), args, m_env);
        EXPECT_TRUE(p->started());
        return p;
    }

    [[nodiscard]] fs::path data() const { return m_dir.path() / "data"; }
    [[nodiscard]] std::string log() const { return read_all(data() / "logs" / "vellumtide.log"); }

    /// The viewable top-level window titled "Vellumtide", or none.
    [[nodiscard]] Window main_window() const {
        Window root_return = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        Display* d = m_display.get();
        if (XQueryTree(d, DefaultRootWindow(d), &root_return, &parent, &children, &count) == 0) return 0;
        Window found = 0;
        for (unsigned int i = 0; i < count && found == 0; ++i) {
            XWindowAttributes attributes;
            if (XGetWindowAttributes(d, children[i], &attributes) == 0 || attributes.map_state != IsViewable) continue;
            char* name = nullptr;
            if (XFetchName(d, children[i], &name) != 0 && name != nullptr) {
                if (std::string(name) == "Vellumtide") found = children[i];
                XFree(name);
            }
        }
        if (children != nullptr) XFree(children);
        return found;
    }

    [[nodiscard]] Window await_window() const {
        Window window = 0;
        (void)eventually([&] {
            window = main_window();
            return window != 0;
        });
        return window;
    }

    [[nodiscard]] Geometry geometry(Window window) const {
        Display* d = m_display.get();
        XWindowAttributes attributes;
        if (XGetWindowAttributes(d, window, &attributes) == 0) return {};
        int x = 0;
        int y = 0;
        Window child = 0;
        XTranslateCoordinates(d, window, DefaultRootWindow(d), 0, 0, &x, &y, &child);
        return {x, y, attributes.width, attributes.height};
    }

    /// One pixel of the screen.
    [[nodiscard]] QColor pixel(int x, int y) const {
        return test::screen_pixel(m_display.get(), x, y);
    }

    /// The whole screen as a picture.
    [[nodiscard]] QImage screenshot() const {
        return test::screen_picture(m_display.get(), screen_width, screen_height);
    }

    /// Asks the window to close, as a window manager's close button does.
    void request_close(Window window) const {
        Display* d = m_display.get();
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(d, window, False, NoEventMask, &event);
        XFlush(d);
    }

    TempDir m_dir;
    std::unique_ptr<Program> m_server;
    std::string m_display_name;
    std::unique_ptr<Display, DisplayCloser> m_display;
    std::vector<std::string> m_env;
};

TEST_F(PrivateScreen, TheMainWindowOpensCentredAndReopensWhereItWasLeftAfterClosingToTheTray) {
    auto program = start({});
    const Window window = await_window();
    ASSERT_NE(window, 0u) << log() << stacks(program->pid());
    const Geometry expected{(screen_width - 1120) / 2, (screen_height - 740) / 2, 1120, 740};
    // The restore settles its geometry 180 ms after the show.
    ASSERT_TRUE(eventually([&] { return geometry(window) == expected; })) << geometry(window);

    // The window's surface is drawn inside it (Bloom, honey, light: a warm near-white) once its first frame
    // is out; the bare screen around it is black.
    ASSERT_TRUE(eventually([&] { return pixel(expected.x + 560, expected.y + 500).lightness() > 200; }))
        << pixel(expected.x + 560, expected.y + 500).name().toStdString();
    const QImage picture = screenshot();
    ASSERT_FALSE(picture.isNull());
    const fs::path shots = VELLUMTIDE_SCREENSHOT_DIR;
    fs::create_directories(shots);
    EXPECT_TRUE(picture.save(QString::fromStdString((shots / "main-window.png").string())));
    EXPECT_EQ(picture.pixelColor(expected.x - 20, expected.y + 300), QColor(Qt::black));

    // Moved and resized, the window stores its new place once it has been still for a moment. The move is
    // made again while the window's own restore (settling 180 ms after the show) puts it back.
    const Geometry moved{100, 80, 1000, 700};
    ASSERT_TRUE(eventually([&] {
        if (geometry(window) != moved) {
            XMoveResizeWindow(m_display.get(), window, moved.x, moved.y, static_cast<unsigned>(moved.width),
                              static_cast<unsigned>(moved.height));
            XFlush(m_display.get());
        }
        const std::string settings = read_all(data() / "desktop-settings.json");
        return settings.find("\"windowX\": 100") != std::string::npos &&
               settings.find("\"windowWidth\": 1000") != std::string::npos;
    })) << read_all(data() / "desktop-settings.json") << program->err() << log() << stacks(program->pid());

    request_close(window);
    ASSERT_TRUE(eventually([&] { return main_window() == 0; })) << "the window stayed";
    EXPECT_FALSE(program->poll().has_value()) << "the program ended instead of staying in the tray";

    // A second start hands a show request to the running program, which opens its window again.
    auto second = start({});
    EXPECT_EQ(second->wait(), 0);
    const Window reopened = await_window();
    ASSERT_NE(reopened, 0u);
    EXPECT_TRUE(eventually([&] { return geometry(reopened) == moved; })) << geometry(reopened);

    auto quit = start({"--quit"});
    EXPECT_EQ(quit->wait(), 0);
    EXPECT_EQ(program->wait(), 0);
}

TEST_F(PrivateScreen, AMinimizedStartShowsNoWindow) {
    Display* d = m_display.get();
    XSelectInput(d, DefaultRootWindow(d), SubstructureNotifyMask);
    XSync(d, False);
    auto program = start({"--minimized"});
    ASSERT_TRUE(eventually([&] { return log().find("interface loaded") != std::string::npos || program->poll(); }))
        << log() << stacks(program->pid());
    ASSERT_FALSE(program->poll()) << log() << program->err();
    auto quit = start({"--quit"});
    EXPECT_EQ(quit->wait(), 0);
    EXPECT_EQ(program->wait(), 0);
    // Everything the program asked of the server happened before it ended.
    XSync(d, False);
    int maps = 0;
    while (XPending(d) > 0) {
        XEvent event;
        XNextEvent(d, &event);
        if (event.type == MapNotify) ++maps;
    }
    EXPECT_EQ(maps, 0);
}

}  // namespace
}  // namespace vellumtide::desktop
