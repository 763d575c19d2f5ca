// The built program's system-wide shortcuts on a private X server: the settings' texts are grabbed on the root
// window, a key press sent with xdotool (to no window of the program in particular) runs the command the slot
// stands for, a combination another client already holds is reported and left out while the others work, and
// "None" leaves its slot free. A press knows the window of another program the user was working in.
#include "program.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <fstream>
#include <memory>
#include <string>

namespace vellumtide::desktop {
namespace {

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};

int ignore_x_errors(Display*, XErrorEvent*) { return 0; }

class Hotkeys : public testing::Test {
protected:
    void SetUp() override {
        m_server = std::make_unique<Program>(
            m_dir.path(),
            std::vector<std::string>{"-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"},
            std::vector<std::string>{}, "Xvfb");
        ASSERT_TRUE(m_server->started()) << "Xvfb is missing (Debian package xvfb)";
        ASSERT_TRUE(eventually([&] { return m_server->out().find('\n') != std::string::npos; })) << m_server->err();
        m_display_name = ":" + m_server->out().substr(0, m_server->out().find('\n'));
        XSetErrorHandler(ignore_x_errors);
        m_display.reset(XOpenDisplay(m_display_name.c_str()));
        ASSERT_TRUE(m_display) << "can't open " << m_display_name;
        fs::create_directories(m_dir.path() / "run");
        fs::permissions(m_dir.path() / "run", fs::perms::owner_all, fs::perm_options::replace);
        m_env = {"DISPLAY=" + m_display_name,
                 "QT_QPA_PLATFORM=xcb",
                 "VELLUMTIDE_NO_ADB=1",
                 "VELLUMTIDE_LOG=info,vellumtide_desktop::hotkeys=debug",
                 "DBUS_SESSION_BUS_ADDRESS=disabled:",
                 "DBUS_SYSTEM_BUS_ADDRESS=disabled:",
                 "XDG_CONFIG_HOME=" + (m_dir.path() / "config").string(),
                 "XDG_RUNTIME_DIR=" + (m_dir.path() / "run").string(),
                 "XDG_DATA_HOME=" + (m_dir.path() / "share").string(),
                 "HOME=" + (m_dir.path() / "home").string()};
    }

    void TearDown() override {
        if (m_program && m_program->started() && !m_program->poll()) {
            Program asking(m_dir.path(), {"--data-dir", data().string(), "--quit"}, m_env);
            (void)asking.wait();
            (void)m_program->wait();
        }
    }

    /// Starts the program minimised with `settings` (a JSON object's members) and waits for its grabs.
    void start(const std::string& settings) {
        fs::create_directories(data());
        std::ofstream(data() / "desktop-settings.json") << R"({"walkthroughCompleted": true)" << settings << "}";
        m_program = std::make_unique<Program>(m_dir.path(),
                                              std::vector<std::string>{"--data-dir", data().string(), "--minimized"},
                                              m_env);
        ASSERT_TRUE(m_program->started());
        ASSERT_TRUE(eventually([&] { return log().find("global hotkeys registered") != std::string::npos || m_program->poll(); }))
            << log();
        ASSERT_FALSE(m_program->poll()) << log() << m_program->err();
    }

    [[nodiscard]] fs::path data() const { return m_dir.path() / "data"; }
    [[nodiscard]] std::string log() const { return read_all(data() / "logs" / "vellumtide.log"); }

    int key(const std::string& combination) const {
        Program run(m_dir.path(), {"key", combination}, {"DISPLAY=" + m_display_name}, "xdotool");
        EXPECT_TRUE(run.started()) << "xdotool is missing (Debian package xdotool)";
        return run.wait().value_or(-1);
    }

    /// Whether a top-level window named `title` is on the screen.
    [[nodiscard]] bool shown(const std::string& title) const {
        Display* d = m_display.get();
        Window root = 0;
        Window parent = 0;
        Window* list = nullptr;
        unsigned int n = 0;
        if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &list, &n) == 0) return false;
        bool found = false;
        for (unsigned int i = 0; i < n && !found; ++i) {
            XWindowAttributes attributes;
            char* name = nullptr;
            if (XGetWindowAttributes(d, list[i], &attributes) == 0 || attributes.map_state != IsViewable) continue;
            if (XFetchName(d, list[i], &name) != 0 && name != nullptr) {
                found = title == name;
                XFree(name);
            }
        }
        if (list != nullptr) XFree(list);
        return found;
    }

    TempDir m_dir;
    std::unique_ptr<Program> m_server;
    std::unique_ptr<Program> m_program;
    std::string m_display_name;
    std::unique_ptr<Display, DisplayCloser> m_display;
    std::vector<std::string> m_env;
};

TEST_F(Hotkeys, TheDefaultKeysRunThePaletteTheShelfAndTheCamera) {
    ASSERT_NO_FATAL_FAILURE(start(""));
    EXPECT_NE(log().find("global hotkeys registered ids=101,102,103,104"), std::string::npos) << log();

    ASSERT_EQ(key("ctrl+alt+space"), 0);
    EXPECT_TRUE(eventually([&] { return log().find("command palette shown") != std::string::npos; })) << log();
    ASSERT_EQ(key("Escape"), 0);

    ASSERT_EQ(key("ctrl+alt+s"), 0);
    EXPECT_TRUE(eventually([&] { return shown("Vellumtide Shelf"); })) << log();
    ASSERT_EQ(key("ctrl+alt+s"), 0);
    EXPECT_TRUE(eventually([&] { return !shown("Vellumtide Shelf"); })) << log();

    // With no phone paired the camera's key answers as the tray's entry does.
    ASSERT_EQ(key("ctrl+alt+c"), 0);
    EXPECT_TRUE(eventually([&] {
        return log().find("Pair your phone first to take a photo or scan a document.") != std::string::npos;
    })) << log();
}

TEST_F(Hotkeys, AKeyAnotherProgramHoldsIsReportedAndTheOthersStillWork) {
    // Another client holds Ctrl+Alt+D (the scan's default) before the program starts.
    Display* d = m_display.get();
    const int keycode = XKeysymToKeycode(d, XStringToKeysym("d"));
    ASSERT_NE(keycode, 0);
    XGrabKey(d, keycode, ControlMask | Mod1Mask, DefaultRootWindow(d), True, GrabModeAsync, GrabModeAsync);
    XSync(d, False);

    // The photo's slot is switched off; the palette's text has blanks and odd letter case.
    ASSERT_NO_FATAL_FAILURE(start(R"(, "continuityPhotoHotkey": "None", "commandPaletteHotkey": "  shift + F5 ")"));
    EXPECT_NE(log().find("could not register Scan Document hotkey hotkey=Ctrl+Alt+D error=\"BadAccess"),
              std::string::npos)
        << log();
    EXPECT_NE(log().find("global hotkeys registered ids=103,104"), std::string::npos) << log();
    EXPECT_EQ(log().find("could not register Take Photo hotkey"), std::string::npos) << log();

    ASSERT_EQ(key("shift+F5"), 0);
    EXPECT_TRUE(eventually([&] { return log().find("command palette shown") != std::string::npos; })) << log();
}

TEST_F(Hotkeys, APressKnowsTheWindowTheUserCameFrom) {
    ASSERT_NO_FATAL_FAILURE(start(""));
    Display* d = m_display.get();
    // Two windows of another program (this test's process), each with a title and its process id.
    const auto open_window = [&](const char* title) {
        const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 10, 10, 300, 200, 0, 0, 0xFFFFFF);
        XStoreName(d, w, title);
        const unsigned long pid = static_cast<unsigned long>(::getpid());
        XChangeProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&pid), 1);
        XMapRaised(d, w);
        XSync(d, False);
        EXPECT_TRUE(eventually([&] {
            XWindowAttributes attributes;
            return XGetWindowAttributes(d, w, &attributes) != 0 && attributes.map_state == IsViewable;
        }));
        XSetInputFocus(d, w, RevertToPointerRoot, CurrentTime);
        XSync(d, False);
        return w;
    };
    const auto front_after_press = [&](std::size_t presses_before) {
        EXPECT_EQ(key("ctrl+alt+c"), 0);
        EXPECT_TRUE(eventually([&] { return count(log(), "the window in front") > presses_before; })) << log();
        const std::string text = log();
        const auto line = text.rfind("the window in front");
        return text.substr(line, text.find('\n', line) - line);
    };
    open_window("Draft notes");
    EXPECT_EQ(front_after_press(0), "the window in front title=\"Draft notes\"");
    const Window terminal = open_window("Terminal");
    EXPECT_EQ(front_after_press(1), "the window in front title=Terminal");
    // The focused window closes: the one below it is where the user is back.
    XUnmapWindow(d, terminal);
    XSetInputFocus(d, PointerRoot, RevertToPointerRoot, CurrentTime);
    XSync(d, False);
    EXPECT_EQ(front_after_press(2), "the window in front title=\"Draft notes\"");
}

}  // namespace
}  // namespace vellumtide::desktop
