// The built program on a private X server (Xvfb): the main window it shows, where and how large, its icon, a
// picture of it, closing it to the tray, opening it again, and a start in the tray that shows no window.
#include "base/mark.hpp"
#include "program.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "x_display.hpp"

#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vellumtide::desktop {
namespace {

constexpr int screen_width = test::PrivateDisplay::width;
constexpr int screen_height = test::PrivateDisplay::height;
using Geometry = test::Box;

/// The images of a window's _NET_WM_ICON by their side, as the server holds them: one ARGB value per pixel, rows
/// top to bottom. Empty while the window has no icon.
std::map<unsigned long, std::vector<std::uint32_t>> window_icons(Display* d, Window window) {
    std::map<unsigned long, std::vector<std::uint32_t>> icons;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long left = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, window, XInternAtom(d, "_NET_WM_ICON", False), 0, 1L << 24, False, XA_CARDINAL, &type,
                           &format, &count, &left, &data) != Success || data == nullptr)
        return icons;
    // Xlib hands 32-bit items over as longs.
    const auto* values = reinterpret_cast<const unsigned long*>(data);
    for (unsigned long at = 0; format == 32 && at + 2 <= count;) {
        const unsigned long width = values[at];
        const unsigned long height = values[at + 1];
        if (width == 0 || width != height || width * height > count - at - 2) break;
        auto& pixels = icons[width];
        for (unsigned long i = 0; i < width * height; ++i) pixels.push_back(static_cast<std::uint32_t>(values[at + 2 + i]));
        at += 2 + width * height;
    }
    XFree(data);
    return icons;
}

/// How far `icon` (ARGB values) is from the mark drawn at `side`: its first pixel that differs, or none. Alpha
/// must match everywhere; colour where the mark is opaque (elsewhere the window system's premultiplying rounds it).
std::optional<std::string> differs_from_mark(const std::vector<std::uint32_t>& icon, std::uint32_t side) {
    const auto mark = mark::render(side);
    if (icon.size() * 4 != mark.size()) return "size " + std::to_string(icon.size()) + " pixels";
    for (std::size_t i = 0; i < icon.size(); ++i) {
        const std::uint8_t* m = &mark[i * 4];
        const std::uint32_t alpha = icon[i] >> 24;
        const std::uint32_t rgb = icon[i] & 0xFFFFFFu;
        const std::uint32_t mark_rgb = (std::uint32_t{m[0]} << 16) | (std::uint32_t{m[1]} << 8) | m[2];
        if (alpha != m[3] || (alpha == 255 && rgb != mark_rgb)) return "pixel " + std::to_string(i);
    }
    return std::nullopt;
}

/// A private X server for one test, with a client connection to it.
class PrivateScreen : public testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(m_dir.path() / "run");
        fs::permissions(m_dir.path() / "run", fs::perms::owner_all, fs::perm_options::replace);
        m_screen = std::make_unique<test::PrivateDisplay>(m_dir.path() / "x");
        ASSERT_TRUE(m_screen->started()) << m_screen->error();
        m_env = {"DISPLAY=" + m_screen->name(),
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
        const auto all = m_screen->windows("Vellumtide");
        return all.empty() ? 0 : all.front();
    }
    [[nodiscard]] Window await_window() const { return m_screen->await_window("Vellumtide"); }
    [[nodiscard]] Geometry geometry(Window window) const { return m_screen->geometry(window); }
    [[nodiscard]] QColor pixel(int x, int y) const { return m_screen->pixel(x, y); }
    [[nodiscard]] QImage screenshot() const { return m_screen->screenshot(); }
    void request_close(Window window) const { m_screen->request_close(window); }

    TempDir m_dir;
    std::unique_ptr<test::PrivateDisplay> m_screen;
    std::vector<std::string> m_env;
};

TEST_F(PrivateScreen, TheMainWindowOpensCentredAndReopensWhereItWasLeftAfterClosingToTheTray) {
    auto program = start({});
    const Window window = await_window();
    ASSERT_NE(window, 0u) << log() << stacks(program->pid());
    const Geometry expected{(screen_width - 1120) / 2, (screen_height - 740) / 2, 1120, 740};
    // The restore settles its geometry 180 ms after the show.
    ASSERT_TRUE(eventually([&] { return geometry(window) == expected; })) << geometry(window);

    // The window carries the mark at the program's eight icon sizes.
    std::map<unsigned long, std::vector<std::uint32_t>> icons;
    ASSERT_TRUE(eventually([&] {
        icons = window_icons(m_screen->x(), window);
        return icons.size() == 8;
    })) << icons.size() << " icon sizes";
    for (const std::uint32_t side : {16u, 20u, 24u, 32u, 40u, 48u, 64u, 256u}) {
        ASSERT_TRUE(icons.contains(side)) << side;
        const auto difference = differs_from_mark(icons[side], side);
        EXPECT_FALSE(difference) << "size " << side << ": " << difference.value_or("");
    }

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
    // made again while the window's own restore (settling 180 ms after the show) puts it back; a move that
    // lands while the restore's request is under way is stored all the same.
    const Geometry moved{100, 80, 1000, 700};
    ASSERT_TRUE(eventually([&] {
        if (geometry(window) != moved) {
            XMoveResizeWindow(m_screen->x(), window, moved.x, moved.y, static_cast<unsigned>(moved.width),
                              static_cast<unsigned>(moved.height));
            XFlush(m_screen->x());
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
    Display* d = m_screen->x();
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
