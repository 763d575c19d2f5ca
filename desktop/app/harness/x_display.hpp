#pragma once
// A private X server (Xvfb) for one test: the environment that points the program at it, its top-level
// windows by title, their place on the screen, pictures of the screen saved where the test run keeps its
// screenshots, and xdotool driving the keyboard and the pointer. Include it after gtest: Xlib's macros
// clash with names gtest uses.

#include "program.hpp"

#include <QImage>
#include <QString>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "x_screen.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace vellumtide::desktop::test {

struct Box {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    friend bool operator==(const Box&, const Box&) = default;
    [[nodiscard]] bool contains(const Box& inner) const {
        return inner.x >= x && inner.y >= y && inner.x + inner.width <= x + width &&
               inner.y + inner.height <= y + height;
    }
    [[nodiscard]] int centre_x() const { return x + width / 2; }
    [[nodiscard]] int centre_y() const { return y + height / 2; }
};

inline std::ostream& operator<<(std::ostream& out, const Box& b) {
    return out << b.width << "x" << b.height << "+" << b.x << "+" << b.y;
}

class PrivateDisplay {
public:
    static constexpr int width = 1920;
    static constexpr int height = 1080;

    /// Starts the server; its files (output, xdotool runs) go into `folder`. Check `started()`.
    explicit PrivateDisplay(fs::path folder) : m_folder(std::move(folder)) {
        fs::create_directories(m_folder);
        // The server writes its display number to its standard output once it accepts clients.
        m_server = std::make_unique<Program>(
            m_folder,
            std::vector<std::string>{"-displayfd", "1", "-screen", "0",
                                     std::to_string(width) + "x" + std::to_string(height) + "x24", "-nolisten",
                                     "tcp"},
            std::vector<std::string>{}, "Xvfb");
        if (!m_server->started()) {
            m_error = "Xvfb is missing (Debian package xvfb)";
            return;
        }
        if (!eventually([&] { return m_server->poll() || m_server->out().find('\n') != std::string::npos; }) ||
            m_server->out().find('\n') == std::string::npos) {
            m_error = "Xvfb did not start: " + m_server->err();
            return;
        }
        m_name = ":" + m_server->out().substr(0, m_server->out().find('\n'));
        XSetErrorHandler(ignore_x_errors);
        m_display.reset(XOpenDisplay(m_name.c_str()));
        if (!m_display) m_error = "can't open " + m_name;
    }
    PrivateDisplay(const PrivateDisplay&) = delete;
    PrivateDisplay& operator=(const PrivateDisplay&) = delete;

    [[nodiscard]] bool started() const { return m_display != nullptr; }
    /// Why the server is not usable; empty when it is.
    [[nodiscard]] const std::string& error() const { return m_error; }
    /// ":N".
    [[nodiscard]] const std::string& name() const { return m_name; }
    /// What a program started on this server needs in its environment.
    [[nodiscard]] std::vector<std::pair<std::string, std::string>> env() const {
        return {{"DISPLAY", m_name}, {"QT_QPA_PLATFORM", "xcb"}};
    }
    [[nodiscard]] Display* x() const { return m_display.get(); }

    /// Ends the server as a crash or the end of the session would: every client loses its connection at once.
    /// The test's own connection is closed first (Xlib ends a process whose connection breaks), so nothing of
    /// this display may be used after it.
    void end_server() {
        m_display.reset();
        if (m_server) m_server->stop();
    }

    struct TopLevel {
        Window window = 0;
        std::string title;
        Box box;
    };

    /// The viewable top-level windows (a server without a window manager: the root's children), bottom first.
    [[nodiscard]] std::vector<TopLevel> top_levels() const {
        std::vector<TopLevel> found;
        Display* d = x();
        Window root_return = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(d, DefaultRootWindow(d), &root_return, &parent, &children, &count) == 0) return found;
        for (unsigned int i = 0; i < count; ++i) {
            XWindowAttributes attributes;
            if (XGetWindowAttributes(d, children[i], &attributes) == 0 || attributes.map_state != IsViewable) continue;
            TopLevel top{children[i], {}, {attributes.x, attributes.y, attributes.width, attributes.height}};
            char* name = nullptr;
            if (XFetchName(d, children[i], &name) != 0 && name != nullptr) {
                top.title = name;
                XFree(name);
            }
            found.push_back(std::move(top));
        }
        if (children != nullptr) XFree(children);
        return found;
    }

    /// The viewable top-level windows titled `title`.
    [[nodiscard]] std::vector<Window> windows(std::string_view title) const {
        std::vector<Window> found;
        for (const auto& top : top_levels())
            if (top.title == title) found.push_back(top.window);
        return found;
    }

    /// The first viewable top-level window titled `title`; 0 when none shows within the wait.
    [[nodiscard]] Window await_window(std::string_view title) const {
        Window window = 0;
        (void)eventually([&] {
            const auto all = windows(title);
            window = all.empty() ? 0 : all.front();
            return window != 0;
        });
        return window;
    }

    /// Where `window` lies on the screen; all zero for a gone window.
    [[nodiscard]] Box geometry(Window window) const {
        Display* d = x();
        XWindowAttributes attributes;
        if (XGetWindowAttributes(d, window, &attributes) == 0) return {};
        int wx = 0;
        int wy = 0;
        Window child = 0;
        XTranslateCoordinates(d, window, DefaultRootWindow(d), 0, 0, &wx, &wy, &child);
        return {wx, wy, attributes.width, attributes.height};
    }

    [[nodiscard]] QColor pixel(int px, int py) const { return screen_pixel(x(), px, py); }
    [[nodiscard]] QImage screenshot() const { return screen_picture(x(), width, height); }
    /// The part of the screen `box` covers.
    [[nodiscard]] QImage capture(const Box& box) const {
        // Only the box is read when it lies on the screen; one reaching past an edge is cut from the whole screen,
        // which fills what lies beyond with black.
        if (box.x >= 0 && box.y >= 0 && box.width > 0 && box.height > 0 && box.x + box.width <= width &&
            box.y + box.height <= height)
            return screen_picture(x(), box.x, box.y, box.width, box.height);
        return screenshot().copy(box.x, box.y, box.width, box.height);
    }

    /// Sizes `window` with xdotool and awaits the new size; false when it never took it. Unlike a pointer move
    /// (see `xdotool_at`), xdotool's --sync here returns at once for a window already at that size.
    [[nodiscard]] bool resize(Window window, int width, int height) const {
        if (xdotool({"windowsize", "--sync", std::to_string(window), std::to_string(width), std::to_string(height)}) != 0)
            return false;
        return eventually([&] {
            const Box b = geometry(window);
            return b.width == width && b.height == height;
        });
    }

    /// Sizes the program's main window like `resize`, then awaits the program's first picture at that size (its
    /// "window drawn at" line in `qml_log`): before it, the screen still holds the old size's picture, where a
    /// busy program's buttons are not where it now takes clicks.
    [[nodiscard]] bool resize_drawn(Window window, int width, int height, const fs::path& qml_log) const {
        // Until the program has placed a new window it puts back any size set from outside.
        if (!eventually([&] { return count(read_all(qml_log), "main window placed") > 0; })) return false;
        const Box before = geometry(window);
        if (before.width == width && before.height == height) return true;
        const std::string line = "window drawn at " + std::to_string(width) + "x" + std::to_string(height);
        const auto drawn = count(read_all(qml_log), line);
        return resize(window, width, height) && eventually([&] { return count(read_all(qml_log), line) > drawn; });
    }

    /// The part of the screen `box` covers once it stopped changing: every picture alike for `settle_span`, so
    /// an animation under way is not caught half-drawn. The last picture when it never settles within the wait.
    [[nodiscard]] QImage settled_capture(const Box& box) const {
        QImage last = capture(box);
        auto since = std::chrono::steady_clock::now();
        (void)eventually([&] {
            QImage now = capture(box);
            const auto at = std::chrono::steady_clock::now();
            if (now != last) {
                last = std::move(now);
                since = at;
                return false;
            }
            return at - since >= settle_span;
        });
        return last;
    }

    /// How long a picture must stay the same to count as settled: a busy program draws a fade's frames further
    /// apart than two quick pictures, so two alike in a row are not enough. As long as the two pictures of a
    /// whole screen read pixel by pixel (as they once were) spanned.
    static constexpr auto settle_span = std::chrono::milliseconds(150);

    /// Saves `picture` as `<name>.png` in the run's screenshot folder (VELLUMTIDE_SCREENSHOT_DIR); a suite run
    /// by hand, without one, saves in a temporary folder of its own, named on standard error. False when the
    /// picture can't be written.
    static bool save(const QImage& picture, std::string_view name) {
        const fs::path folder = screenshot_folder();
        if (folder.empty() || picture.isNull()) return false;
        std::error_code ec;
        fs::create_directories(folder, ec);
        return picture.save(QString::fromStdString((folder / (std::string(name) + ".png")).string()));
    }

    static fs::path screenshot_folder() {
        const char* folder = std::getenv("VELLUMTIDE_SCREENSHOT_DIR");
#ifdef VELLUMTIDE_SCREENSHOT_DIR
        if (folder == nullptr || *folder == '\0') folder = VELLUMTIDE_SCREENSHOT_DIR;
#endif
        if (folder != nullptr && *folder != '\0') return folder;
        static const fs::path own = [] {
            std::string pattern = (fs::temp_directory_path() / "vellumtide-screenshots.XXXXXX").string();
            if (::mkdtemp(pattern.data()) == nullptr) return fs::path();
            std::fprintf(stderr, "screenshots go to %s\n", pattern.c_str());
            return fs::path(pattern);
        }();
        return own;
    }

    /// Runs xdotool against this server; its exit code (-1 when it can't run).
    int xdotool(const std::vector<std::string>& args) const {
        Program run(m_folder, args, {"DISPLAY=" + m_name}, "xdotool");
        if (!run.started()) return -1;
        return run.wait().value_or(-1);
    }

    /// Whether the pointer is at (`px`, `py`) on the screen now.
    [[nodiscard]] bool pointer_at(int px, int py) const {
        Display* d = x();
        Window root = 0;
        Window child = 0;
        int rx = -1;
        int ry = -1;
        int wx = 0;
        int wy = 0;
        unsigned int mask = 0;
        return XQueryPointer(d, DefaultRootWindow(d), &root, &child, &rx, &ry, &wx, &wy, &mask) != 0 && rx == px &&
               ry == py;
    }

    /// Runs xdotool's `then` once the pointer is at (`px`, `py`): moved there and awaited unless it is there
    /// already, since xdotool's --sync waits for a move away from where the pointer was, which a pointer already
    /// at its goal never makes (the command then stalls for its own 15 s limit). Its exit code.
    int xdotool_at(int px, int py, const std::vector<std::string>& then = {}) const {
        std::vector<std::string> args;
        if (!pointer_at(px, py)) args = {"mousemove", "--sync", std::to_string(px), std::to_string(py)};
        args.insert(args.end(), then.begin(), then.end());
        return args.empty() ? 0 : xdotool(args);
    }

    /// Moves the pointer to the screen's bottom right corner, away from `window`; false when the window lies
    /// there too or the move failed.
    [[nodiscard]] bool pointer_away_from(Window window) const {
        const Box box = geometry(window);
        constexpr int px = width - 4;
        constexpr int py = height - 4;
        if (box.x + box.width > px && box.y + box.height > py) return false;
        return xdotool_at(px, py) == 0;
    }

    /// Moves the pointer to (`px`, `py`) and clicks `button` there.
    int click_at(int px, int py, int button = 1) const { return xdotool_at(px, py, {"click", std::to_string(button)}); }

    /// Brings `window` to the front and gives it the keyboard focus (there is no window manager to do it). The
    /// --sync returns at once for a window that has the focus already.
    int focus(Window window) const {
        return xdotool({"windowraise", std::to_string(window), "windowfocus", "--sync", std::to_string(window)});
    }

    /// Asks the window to close, as a window manager's close button does.
    void request_close(Window window) const {
        Display* d = x();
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

private:
    /// Windows come and go while the test looks at them; a request on a gone one is not an error here.
    static int ignore_x_errors(Display*, XErrorEvent*) { return 0; }
    struct Closer {
        void operator()(Display* display) const { XCloseDisplay(display); }
    };

    fs::path m_folder;
    std::unique_ptr<Program> m_server;
    std::string m_name;
    std::string m_error;
    std::unique_ptr<Display, Closer> m_display;
};

}  // namespace vellumtide::desktop::test
