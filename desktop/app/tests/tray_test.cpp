// The built program's tray icon in a real XEmbed tray (trayer) on a private X server: the icon sits in the
// tray, its menu holds the entries in order, "Open Vellumtide" shows the main window, "Quit Vellumtide" ends
// the program with 0, "Command palette" opens the palette over the main window, a window closed to the tray is
// destroyed and comes back from the icon on its page; and a wake notice from a stand-in logind on a private
// system bus reaches the node.
#include "program.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include <QColor>
#include <QCoreApplication>
#include <QImage>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusConnectionInterface>
#include <QtDBus/QDBusMessage>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "x_screen.hpp"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

namespace vellumtide::desktop {
namespace {

constexpr int screen_width = 1280;
constexpr int screen_height = 800;

int ignore_x_errors(Display*, XErrorEvent*) { return 0; }

/// A rectangle of screen pixels, its right and bottom edges inclusive.
struct Box {
    int left = 0;
    int top = 0;
    int right = -1;  // inclusive
    int bottom = -1;
    [[nodiscard]] bool empty() const { return right < left; }
    [[nodiscard]] int width() const { return right - left + 1; }
    [[nodiscard]] int height() const { return bottom - top + 1; }
    friend std::ostream& operator<<(std::ostream& out, const Box& b) {
        return out << b.width() << "x" << b.height() << "+" << b.left << "+" << b.top;
    }
};

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};

QCoreApplication& qt_application() {
    static int argc = 1;
    static char name[] = "vellumtide_desktop_tray_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

/// A private X server with trayer as its tray, a private bus standing in for the system bus, and a client
/// connection to the server: made once for the suite, each case starting its program on a folder of its own.
struct TrayScreen {
    TempDir dir;
    std::unique_ptr<Program> server;
    std::unique_ptr<Program> bus;
    std::unique_ptr<Program> tray;
    std::string display_name;
    std::string bus_address;
    std::unique_ptr<Display, DisplayCloser> display;
};

class TrayHost : public testing::Test {
protected:
    static inline std::unique_ptr<TrayScreen> s_screen;

    static void SetUpTestSuite() {
        qt_application();
        s_screen = std::make_unique<TrayScreen>();
        TrayScreen& s = *s_screen;
        s.server = std::make_unique<Program>(
            s.dir.path(),
            std::vector<std::string>{"-displayfd", "1", "-screen", "0",
                                     std::to_string(screen_width) + "x" + std::to_string(screen_height) + "x24",
                                     "-nolisten", "tcp"},
            std::vector<std::string>{}, "Xvfb");
        ASSERT_TRUE(s.server->started()) << "Xvfb is missing (Debian package xvfb)";
        ASSERT_TRUE(eventually([&] { return s.server->out().find('\n') != std::string::npos; })) << s.server->err();
        s.display_name = ":" + s.server->out().substr(0, s.server->out().find('\n'));
        XSetErrorHandler(ignore_x_errors);
        s.display.reset(XOpenDisplay(s.display_name.c_str()));
        ASSERT_TRUE(s.display) << "can't open " << s.display_name;

        s.bus = std::make_unique<Program>(
            s.dir.path(),
            std::vector<std::string>{"--session", "--nofork", "--print-address=1",
                                     "--address=unix:dir=" + s.dir.path().string()},
            std::vector<std::string>{}, "dbus-daemon");
        ASSERT_TRUE(s.bus->started()) << "dbus-daemon is missing (Debian package dbus)";
        ASSERT_TRUE(eventually([&] { return s.bus->out().find('\n') != std::string::npos; })) << s.bus->err();
        s.bus_address = s.bus->out().substr(0, s.bus->out().find('\n'));

        s.tray = std::make_unique<Program>(
            s.dir.path(),
            std::vector<std::string>{"--edge", "top", "--align", "right", "--widthtype", "request", "--height", "32",
                                     "--transparent", "false", "--tint", "0x404040", "--SetDockType", "true"},
            std::vector<std::string>{"DISPLAY=" + s.display_name}, "trayer");
        ASSERT_TRUE(s.tray->started()) << "trayer is missing (Debian package trayer)";
        // The tray is ready once it owns the screen's tray selection.
        const Atom selection = XInternAtom(s.display.get(), "_NET_SYSTEM_TRAY_S0", False);
        ASSERT_TRUE(eventually([&] { return XGetSelectionOwner(s.display.get(), selection) != None; }))
            << s.tray->err();
    }

    static void TearDownTestSuite() { s_screen.reset(); }

    void SetUp() override {
        ASSERT_TRUE(s_screen && s_screen->display && s_screen->tray) << "the suite's screen did not come up";
        ASSERT_FALSE(s_screen->tray->poll().has_value())
            << "the tray ended in an earlier case: " << s_screen->tray->err();
        m_display_name = s_screen->display_name;
        m_bus_address = s_screen->bus_address;
        m_display = s_screen->display.get();
        fs::create_directories(m_dir.path() / "run");
        fs::permissions(m_dir.path() / "run", fs::perms::owner_all, fs::perm_options::replace);
        m_env = {"DISPLAY=" + m_display_name,
                 "QT_QPA_PLATFORM=xcb",
                 "VELLUMTIDE_NO_ADB=1",
                 // Both buses are the private one: no status-notifier host there, so the icon goes to trayer.
                 "DBUS_SYSTEM_BUS_ADDRESS=" + m_bus_address,
                 "DBUS_SESSION_BUS_ADDRESS=" + m_bus_address,
                 "XDG_CONFIG_HOME=" + (m_dir.path() / "config").string(),
                 "XDG_RUNTIME_DIR=" + (m_dir.path() / "run").string(),
                 "XDG_DATA_HOME=" + (m_dir.path() / "share").string(),
                 "HOME=" + (m_dir.path() / "home").string()};
    }

    void TearDown() override {
        // The program goes with its case: the next one finds the screen and the tray without it.
        if (m_program && m_program->started() && !m_program->poll()) (void)quit_by_request();
        for (const QString& name : m_connections) QDBusConnection::disconnectFromBus(name);
    }

    std::optional<int> quit_by_request() {
        Program asking(m_dir.path(), {"--data-dir", data().string(), "--quit"}, m_env);
        (void)asking.wait();
        return m_program->wait();
    }

    void start(std::vector<std::string> args) {
        // The tray's tests look at the home page's light window, not the first start's walkthrough.
        fs::create_directories(data());
        if (!fs::exists(data() / "desktop-settings.json"))
            std::ofstream(data() / "desktop-settings.json")
                << R"({"walkthroughCompleted": true, "whatsNewDismissed": true, "hiveInviteDismissed": true})";
        args.insert(args.begin(), {"--data-dir", data().string()});
        m_program = std::make_unique<Program>(m_dir.path(), args, m_env);
        ASSERT_TRUE(m_program->started());
    }

    [[nodiscard]] fs::path data() const { return m_dir.path() / "data"; }
    [[nodiscard]] std::string log() const { return read_all(data() / "logs" / "vellumtide.log"); }
    [[nodiscard]] std::string qml_log() const { return read_all(data() / "logs" / "qml.log"); }

    [[nodiscard]] std::string class_of(Window window) const {
        XClassHint hint{};
        if (XGetClassHint(m_display, window, &hint) == 0) return {};
        std::string text = std::string(hint.res_name != nullptr ? hint.res_name : "") + "/" +
                           std::string(hint.res_class != nullptr ? hint.res_class : "");
        if (hint.res_name != nullptr) XFree(hint.res_name);
        if (hint.res_class != nullptr) XFree(hint.res_class);
        return text;
    }

    [[nodiscard]] std::vector<Window> children(Window window) const {
        Window root = 0;
        Window parent = 0;
        Window* list = nullptr;
        unsigned int count = 0;
        std::vector<Window> found;
        if (XQueryTree(m_display, window, &root, &parent, &list, &count) == 0) return found;
        found.assign(list, list + count);
        if (list != nullptr) XFree(list);
        return found;
    }

    /// The first window below `top` (itself included) that `match` accepts, depth first.
    [[nodiscard]] Window find_below(Window top, const std::function<bool(Window)>& match) const {
        if (match(top)) return top;
        for (Window child : children(top))
            if (Window found = find_below(child, match); found != 0) return found;
        return 0;
    }

    [[nodiscard]] bool viewable(Window window) const {
        XWindowAttributes attributes;
        return XGetWindowAttributes(m_display, window, &attributes) != 0 && attributes.map_state == IsViewable;
    }

    /// The program's window embedded in trayer's panel: the tray icon.
    [[nodiscard]] Window tray_icon() const {
        const Window root = DefaultRootWindow(m_display);
        for (Window top : children(root)) {
            if (class_of(top).find("trayer") == std::string::npos) continue;
            if (Window icon = find_below(top, [&](Window w) {
                    return w != top && class_of(w).find("Vellumtide") != std::string::npos && viewable(w);
                });
                icon != 0)
                return icon;
        }
        return 0;
    }

    /// A viewable top-level window of the program named `title` (empty: any override-redirect one, a menu).
    [[nodiscard]] Window program_window(const std::string& title) const {
        for (Window top : children(DefaultRootWindow(m_display))) {
            if (!viewable(top) || class_of(top).find("Vellumtide") == std::string::npos) continue;
            XWindowAttributes attributes;
            XGetWindowAttributes(m_display, top, &attributes);
            char* name = nullptr;
            std::string window_name;
            if (XFetchName(m_display, top, &name) != 0 && name != nullptr) {
                window_name = name;
                XFree(name);
            }
            if (title.empty() ? attributes.override_redirect != 0 : window_name == title) return top;
        }
        return 0;
    }

    /// Where `window` lies on the screen.
    [[nodiscard]] Box geometry(Window window) const {
        Display* d = m_display;
        XWindowAttributes attributes;
        if (XGetWindowAttributes(d, window, &attributes) == 0) return {};
        int x = 0;
        int y = 0;
        Window child = 0;
        XTranslateCoordinates(d, window, DefaultRootWindow(d), 0, 0, &x, &y, &child);
        return {x, y, x + attributes.width - 1, y + attributes.height - 1};
    }

    /// The bounds, on the screen, of the dark pixels in the lowest `rows` rows of `area` right of the rail (the
    /// light window surface has none of its own there; the rail's pair button has its ink glyph; the toast's fill
    /// is the theme's ink).
    [[nodiscard]] Box dark_box(Box area, int rows) const {
        constexpr int rail_width = 80;
        area.left += rail_width;
        Display* d = m_display;
        const int top = std::max(area.top, area.bottom - rows + 1);
        Box found{area.right + 1, area.bottom + 1, area.left - 1, area.top - 1};
        XImage* image = XGetImage(d, DefaultRootWindow(d), area.left, top, static_cast<unsigned>(area.width()),
                                  static_cast<unsigned>(area.bottom - top + 1), AllPlanes, ZPixmap);
        if (image == nullptr) return {};
        for (int y = top; y <= area.bottom; ++y)
            for (int x = area.left; x <= area.right; ++x) {
                const QRgb rgb = static_cast<QRgb>(XGetPixel(image, x - area.left, y - top)) | 0xFF000000u;
                if (QColor::fromRgb(rgb).lightness() >= 100) continue;
                found.left = std::min(found.left, x);
                found.right = std::max(found.right, x);
                found.top = std::min(found.top, y);
                found.bottom = std::max(found.bottom, y);
            }
        XDestroyImage(image);
        return found;
    }

    /// The lightness of the pixel at the middle of `window`, as the screen shows it.
    [[nodiscard]] int centre_lightness(Window window) const {
        Display* d = m_display;
        XWindowAttributes attributes;
        if (XGetWindowAttributes(d, window, &attributes) == 0) return -1;
        int x = 0;
        int y = 0;
        Window child = 0;
        XTranslateCoordinates(d, window, DefaultRootWindow(d), attributes.width / 2, attributes.height / 2, &x, &y,
                              &child);
        const QColor colour = test::screen_pixel(d, x, y);
        return colour.isValid() ? colour.lightness() : -1;
    }

    [[nodiscard]] QImage screenshot() const {
        return test::screen_picture(m_display, screen_width, screen_height);
    }

    void save_screenshot(const std::string& name) const {
        const fs::path shots = VELLUMTIDE_SCREENSHOT_DIR;
        fs::create_directories(shots);
        EXPECT_TRUE(screenshot().save(QString::fromStdString((shots / name).string())));
    }

    /// Runs xdotool against the private server; its exit code.
    int xdotool(const std::vector<std::string>& args) const {
        Program run(m_dir.path(), args, {"DISPLAY=" + m_display_name}, "xdotool");
        EXPECT_TRUE(run.started()) << "xdotool is missing (Debian package xdotool)";
        return run.wait().value_or(-1);
    }

    void click(Window window, int button) const {
        ASSERT_EQ(xdotool({"mousemove", "--window", std::to_string(window), "8", "8", "click", std::to_string(button)}),
                  0);
    }

    /// Asks `window` to close, as a window manager's close button does.
    void request_close(Window window) const {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(m_display, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(XInternAtom(m_display, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(m_display, window, False, NoEventMask, &event);
        XFlush(m_display);
    }

    /// Whether the server still has `window`, shown or not.
    [[nodiscard]] bool exists(Window window) const {
        XWindowAttributes attributes;
        return XGetWindowAttributes(m_display, window, &attributes) != 0;
    }

    /// Opens the icon's menu and awaits it.
    Window open_menu(Window icon) {
        click(icon, 3);
        Window menu = 0;
        EXPECT_TRUE(eventually([&] { return (menu = program_window("")) != 0; })) << log();
        return menu;
    }

    QDBusConnection bus_connection(const QString& name) {
        m_connections.push_back(name);
        return QDBusConnection::connectToBus(QString::fromStdString(m_bus_address), name);
    }

    TempDir m_dir;
    std::unique_ptr<Program> m_program;
    std::string m_display_name;
    std::string m_bus_address;
    /// The suite's connection to its server.
    Display* m_display = nullptr;
    std::vector<std::string> m_env;
    std::vector<QString> m_connections;
};

TEST_F(TrayHost, TheIconSitsInTheTrayItsMenuOpensTheWindowAndQuitEndsTheProgramWithZero) {
    start({"--minimized"});
    Window icon = 0;
    ASSERT_TRUE(eventually([&] { return (icon = tray_icon()) != 0 || m_program->poll(); })) << log();
    ASSERT_NE(icon, 0u) << log() << m_program->err();
    save_screenshot("tray-icon.png");
    // The menu as the program built it, in order.
    EXPECT_NE(log().find("tray icon set up menu=\"Take photo with phone|Scan document with phone|-|Open Vellumtide|"
                         "Command palette|Toggle Shelf|Find my phone|Open copied link on phone|-|Quit Vellumtide\""),
              std::string::npos)
        << log();

    // "Open Vellumtide": the first entry that works without a phone.
    ASSERT_NE(open_menu(icon), 0u);
    save_screenshot("tray-menu.png");
    ASSERT_EQ(xdotool({"key", "Down", "Return"}), 0);
    Window main = 0;
    ASSERT_TRUE(eventually([&] { return (main = program_window("Vellumtide")) != 0; })) << log();
    // Pictured once its first frame is out: the window's surface is a warm near-white on the black screen.
    ASSERT_TRUE(eventually([&] { return centre_lightness(main) > 200; })) << centre_lightness(main);
    save_screenshot("tray-open.png");

    // "Quit Vellumtide": the last entry, once the first menu is gone: a click on the icon while it is still up
    // only closes it.
    ASSERT_TRUE(eventually([&] { return program_window("") == 0; })) << "the menu stayed open\n" << log();
    ASSERT_NE(open_menu(icon), 0u);
    ASSERT_EQ(xdotool({"key", "Up", "Return"}), 0);
    EXPECT_EQ(m_program->wait(), 0) << log();
}

/// Whether `toast` is the settled toast of a window at `window`: 44 px high, 24 px above the window's bottom,
/// centred, and wholly inside the window (a pixel of anti-aliasing either way).
bool settled_toast(const Box& toast, const Box& window) {
    const auto near = [](int a, int b) { return std::abs(a - b) <= 1; };
    return !toast.empty() && near(toast.height(), 44) && near(toast.bottom, window.bottom - 24) &&
           std::abs((toast.left + toast.right) - (window.left + window.right)) <= 2 && toast.width() > 100 &&
           toast.left > window.left + 20 && toast.right < window.right - 20;
}

TEST_F(TrayHost, TheCommandPaletteFromTheMenuOpensOverTheWindowAndACommandsNoticeRisesAtItsFoot) {
    start({});
    Window icon = 0;
    Window main = 0;
    ASSERT_TRUE(eventually([&] { return (icon = tray_icon()) != 0 || m_program->poll(); })) << log();
    ASSERT_NE(icon, 0u) << log() << m_program->err();
    ASSERT_TRUE(eventually([&] { return (main = program_window("Vellumtide")) != 0; })) << log();
    // Centred on the screen at its normal size once the restore has settled, its first frame out.
    const Box normal{80, 30, 80 + 1120 - 1, 30 + 740 - 1};
    ASSERT_TRUE(eventually([&] {
        const Box g = geometry(main);
        return g.left == normal.left && g.top == normal.top && g.width() == 1120 && g.height() == 740;
    })) << geometry(main);
    ASSERT_TRUE(eventually([&] { return centre_lightness(main) > 200; })) << centre_lightness(main);
    ASSERT_TRUE(dark_box(normal, 120).empty()) << dark_box(normal, 120);

    // The pointer rests where the toast will rise, which holds it for the pictures; then "Command palette",
    // the entry after "Open Vellumtide" (the phone's entries are off with no phone).
    const int foot_x = (normal.left + normal.right) / 2;
    const int foot_y = normal.bottom - 24 - 22;
    // The window beside the palette's card, read before the palette is asked for: read after, a program quick
    // enough to have dimmed it already gave the dimmed shade as the undimmed one.
    const auto beside_card = [&] {
        return test::screen_pixel(m_display, normal.left + 40, normal.top + 370).lightness();
    };
    const int undimmed = beside_card();
    ASSERT_NE(open_menu(icon), 0u);
    ASSERT_EQ(xdotool({"mousemove", std::to_string(foot_x), std::to_string(foot_y)}), 0);
    ASSERT_EQ(xdotool({"key", "Down", "Down", "Return"}), 0);
    // The palette is up: it noted how long it took to show, and its scrim dims the window beside the card.
    ASSERT_TRUE(eventually([&] { return log().find("command palette shown") != std::string::npos; })) << log();
    ASSERT_TRUE(eventually([&] { return beside_card() < undimmed - 40; })) << beside_card() << " " << undimmed;
    EXPECT_TRUE(dark_box(normal, 120).empty()) << dark_box(normal, 120);

    // A command of the palette whose phone is missing says so in the window's toast, the palette gone.
    ASSERT_EQ(xdotool({"type", "take photo"}), 0);
    ASSERT_EQ(xdotool({"key", "Return"}), 0);
    ASSERT_TRUE(eventually([&] { return !dark_box(normal, 120).empty(); })) << log();
    ASSERT_EQ(xdotool({"mousemove", std::to_string(foot_x + 1), std::to_string(foot_y)}), 0);
    ASSERT_TRUE(eventually([&] { return settled_toast(dark_box(normal, 120), normal); })) << dark_box(normal, 120);
    EXPECT_NE(log().find("Pair your phone first to take a photo or scan a document."), std::string::npos) << log();
    EXPECT_EQ(beside_card(), undimmed) << "the palette closed";
    save_screenshot("toast-normal.png");

    // At the smallest size, its foot where it was, the toast follows and still fits.
    const Box smallest{foot_x - 440, normal.bottom - 600 + 1, foot_x - 440 + 880 - 1, normal.bottom};
    ASSERT_TRUE(eventually([&] { return count(qml_log(), "main window placed") == 1; })) << qml_log();
    XMoveResizeWindow(m_display, main, smallest.left, smallest.top, 880, 600);
    XFlush(m_display);
    ASSERT_TRUE(eventually([&] {
        const Box g = geometry(main);
        return g.left == smallest.left && g.top == smallest.top && g.width() == 880 && g.height() == 600;
    })) << geometry(main);
    ASSERT_TRUE(eventually([&] { return settled_toast(dark_box(smallest, 120), smallest); }))
        << dark_box(smallest, 120);
    save_screenshot("toast-minimum.png");

    ASSERT_NE(open_menu(icon), 0u);
    ASSERT_EQ(xdotool({"key", "Up", "Return"}), 0);
    EXPECT_EQ(m_program->wait(), 0) << log();
}

TEST_F(TrayHost, AToastAskedForWhileTheWindowIsInTheTrayIsNotShownWhenItOpens) {
    start({"--minimized"});
    ASSERT_TRUE(eventually([&] { return log().find("interface loaded") != std::string::npos || m_program->poll(); }))
        << log();
    // A launch task whose answer is a notice (no phone to take the photo), with no window to show it.
    Program task(m_dir.path(), {"--data-dir", data().string(), "--task", "take-photo"}, m_env);
    EXPECT_EQ(task.wait(), 0);
    ASSERT_TRUE(eventually([&] {
        return log().find("Pair your phone first to take a photo or scan a document.") != std::string::npos;
    })) << log();
    // A second start hands a show request to the running program.
    Program second(m_dir.path(), {"--data-dir", data().string()}, m_env);
    EXPECT_EQ(second.wait(), 0);
    Window main = 0;
    ASSERT_TRUE(eventually([&] { return (main = program_window("Vellumtide")) != 0; })) << log();
    ASSERT_TRUE(eventually([&] {
        const Box g = geometry(main);
        return g.width() == 1120 && g.height() == 740 && centre_lightness(main) > 200;
    })) << geometry(main);
    EXPECT_TRUE(dark_box(geometry(main), 120).empty()) << dark_box(geometry(main), 120);
}

// Qt takes a press of the button pressed last, within its double-click time (400 ms on X without a desktop's
// settings), for a double-click: a right-click that soon after the one that opened the menu, the menu closed in
// between, opens it too. The pair is tried until its two presses fall well inside that time, as a loaded machine
// can stretch it; what the menus take to show after the second press is not part of it.
TEST_F(TrayHost, ARightClickSoonAfterTheMenuClosedOpensItAgain) {
    start({"--minimized"});
    Window icon = 0;
    ASSERT_TRUE(eventually([&] { return (icon = tray_icon()) != 0 || m_program->poll(); })) << log();
    ASSERT_NE(icon, 0u) << log() << m_program->err();
    using Clock = std::chrono::steady_clock;
    // A right-click, when it was sent, and whether a menu came of it (a running program shows one in well under
    // 20 s).
    const auto menu_after_click = [&](Clock::time_point& sent) {
        sent = Clock::now();
        click(icon, 3);
        return eventually([&] { return program_window("") != 0; }, std::chrono::seconds(20));
    };
    const auto close_menu = [&] {
        return xdotool({"key", "Escape"}) == 0 && eventually([&] { return program_window("") == 0; });
    };
    // The menu's first showing makes its window, which a slow build takes longer than the double-click time for.
    Clock::time_point first;
    Clock::time_point second;
    ASSERT_TRUE(menu_after_click(first)) << log();
    ASSERT_TRUE(close_menu()) << "the menu stayed open\n" << log();

    bool paired = false;
    for (int attempt = 0; attempt < 10 && !paired; ++attempt) {
        ASSERT_TRUE(menu_after_click(first)) << "the right-click opened no menu\n" << log();
        ASSERT_TRUE(close_menu()) << "the menu stayed open\n" << log();
        const bool opened = menu_after_click(second);
        paired = second - first < 300ms;
        ASSERT_TRUE(opened) << "the second right-click opened no menu (within 300 ms: " << paired << ")\n" << log();
        ASSERT_TRUE(close_menu()) << "the menu stayed open\n" << log();
    }
    EXPECT_TRUE(paired) << "no two right-clicks came within 300 ms of each other";
}

TEST_F(TrayHost, AClickOnTheIconShowsTheMainWindow) {
    start({"--minimized"});
    Window icon = 0;
    ASSERT_TRUE(eventually([&] { return (icon = tray_icon()) != 0 || m_program->poll(); })) << log();
    ASSERT_NE(icon, 0u) << log();
    click(icon, 1);
    EXPECT_TRUE(eventually([&] { return program_window("Vellumtide") != 0; })) << log();
}

// A page left is released once the window settles on the next. Closed to the tray, the window is destroyed, its
// X window with it, and the program trims what it held; the icon brings a new window back on the page it showed, whole at its normal and its smallest size.
TEST_F(TrayHost, AWindowClosedToTheTrayIsDestroyedAndComesBackFromTheIconOnItsPage) {
    start({});
    Window icon = 0;
    Window main = 0;
    ASSERT_TRUE(eventually([&] { return (icon = tray_icon()) != 0 || m_program->poll(); })) << log();
    ASSERT_NE(icon, 0u) << log() << m_program->err();
    ASSERT_TRUE(eventually([&] { return (main = program_window("Vellumtide")) != 0; })) << log();
    ASSERT_TRUE(eventually([&] { return centre_lightness(main) > 200; })) << centre_lightness(main);

    // The timeline, reached through the palette as a person would.
    ASSERT_EQ(xdotool({"windowfocus", "--sync", std::to_string(main)}), 0);
    ASSERT_EQ(xdotool({"key", "ctrl+k"}), 0);
    ASSERT_TRUE(eventually([&] { return log().find("command palette shown") != std::string::npos; })) << log();
    ASSERT_EQ(xdotool({"type", "--delay", "20", "Go to Timeline"}), 0);
    ASSERT_EQ(xdotool({"key", "Return"}), 0);
    ASSERT_TRUE(eventually([&] { return count(qml_log(), "page shown: timeline") == 1; })) << qml_log();
    // What the home page left goes back once the window stays on the timeline.
    EXPECT_TRUE(eventually([&] { return log().find("left pages released") != std::string::npos; })) << log();

    const auto trims = count(log(), "working set trimmed");
    request_close(main);
    ASSERT_TRUE(eventually([&] { return !exists(main); })) << "the X window stayed: " << qml_log();
    EXPECT_TRUE(eventually([&] { return count(qml_log(), "main window destroyed") == 1; })) << qml_log();
    EXPECT_TRUE(eventually([&] { return count(log(), "working set trimmed") > trims; })) << log();
    ASSERT_FALSE(m_program->poll().has_value()) << "the program ended instead of staying in the tray";
    EXPECT_EQ(program_window("Vellumtide"), 0u);

    click(icon, 1);
    Window reopened = 0;
    ASSERT_TRUE(eventually([&] { return (reopened = program_window("Vellumtide")) != 0; })) << log();
    EXPECT_NE(reopened, main);
    EXPECT_TRUE(eventually([&] { return count(qml_log(), "page shown: timeline") == 2; })) << qml_log();
    EXPECT_EQ(count(qml_log(), "page shown: home"), 1u) << "the new window opened on the home page first";
    ASSERT_TRUE(eventually([&] {
        const Box g = geometry(reopened);
        return g.width() == 1120 && g.height() == 740 && centre_lightness(reopened) > 200;
    })) << geometry(reopened);
    ASSERT_TRUE(eventually([&] { return count(qml_log(), "window drawn at 1120x740") == 2; })) << qml_log();
    save_screenshot("tray-reopened-normal.png");

    const auto settled = count(qml_log(), "main window resizing: false");
    // The new window is placed anew; a size set before that is put back.
    ASSERT_TRUE(eventually([&] { return count(qml_log(), "main window placed") == 2; })) << qml_log();
    XMoveResizeWindow(m_display, reopened, 80, 30, 880, 600);
    XFlush(m_display);
    ASSERT_TRUE(eventually([&] {
        const Box g = geometry(reopened);
        return g.width() == 880 && g.height() == 600 && count(qml_log(), "window drawn at 880x600") == 1;
    })) << geometry(reopened);
    ASSERT_TRUE(eventually([&] { return count(qml_log(), "main window resizing: false") > settled; })) << qml_log();
    save_screenshot("tray-reopened-minimum.png");
}

TEST_F(TrayHost, ALaunchTaskFromASecondStartOpensTheWindowOnItsPage) {
    start({"--minimized"});
    ASSERT_TRUE(eventually([&] { return log().find("interface loaded") != std::string::npos || m_program->poll(); }))
        << log();
    Program second(m_dir.path(), {"--data-dir", data().string(), "--task", "open-settings"}, m_env);
    EXPECT_EQ(second.wait(), 0);
    Window main = 0;
    ASSERT_TRUE(eventually([&] { return (main = program_window("Vellumtide")) != 0; })) << log();
    EXPECT_TRUE(eventually([&] { return centre_lightness(main) > 200; })) << centre_lightness(main);
}

TEST_F(TrayHost, LogindsWakeNoticeReachesTheRunningProgram) {
    // logind owns its name before any desktop program starts. Taken after the program's match, the name's new
    // owner could reach the program's bus thread after the signal, which it would then drop as from a stranger.
    QDBusConnection logind = bus_connection(QStringLiteral("logind"));
    ASSERT_TRUE(logind.registerService(QStringLiteral("org.freedesktop.login1")));
    start({"--minimized"});
    ASSERT_TRUE(eventually([&] {
        return log().find("following sleep and wake") != std::string::npos || m_program->poll();
    })) << log();
    ASSERT_FALSE(m_program->poll()) << log();
    for (const bool starting : {true, false}) {
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
                                                         QStringLiteral("org.freedesktop.login1.Manager"),
                                                         QStringLiteral("PrepareForSleep"));
        signal << starting;
        ASSERT_TRUE(logind.send(signal));
    }
    EXPECT_TRUE(eventually([&] { return log().find("resumed from sleep; reconnecting") != std::string::npos; }))
        << log();
    EXPECT_EQ(count(log(), "resumed from sleep; reconnecting"), 1u);
}

}  // namespace
}  // namespace vellumtide::desktop
