// The built program's shelf on a private X server, with a phone-role node paired beforehand: the tray's "Toggle
// Shelf" opens it at the right edge of the screen, a file dragged onto it from another program waits out the
// undo bar and then reaches the phone, the file's row drags it out again, and its close button closes it.
#include "paired_program.hpp"
#include "vellumtide/core/clipboard/clipboard_sends.hpp"
#include "vellumtide/core/transfer/file_sends.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <QUrl>

#include "file_drag.hpp"
#include "x_display.hpp"

#include <X11/extensions/shape.h>

#include <fstream>
#include <functional>

namespace vellumtide::desktop {
namespace {

using test::Box;
using test::PrivateDisplay;

QCoreApplication& qt_application() {
    static int argc = 1;
    static char name[] = "vellumtide_desktop_shelf_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

/// Whether the colours differ enough to tell a lit banner from an idle one.
bool differs(const QColor& a, const QColor& b) {
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) > 24;
}

class ShelfOnScreen : public testing::Test {
protected:
    void SetUp() override {
        qt_application();
        m_display = std::make_unique<PrivateDisplay>(m_dir.path() / "x");
        ASSERT_TRUE(m_display->started()) << m_display->error();
        // A private bus with no status-notifier host: the program's icon goes to the XEmbed tray.
        m_bus = std::make_unique<Program>(m_dir.path(),
                                          std::vector<std::string>{"--session", "--nofork", "--print-address=1",
                                                                   "--address=unix:dir=" + m_dir.path().string()},
                                          std::vector<std::string>{}, "dbus-daemon");
        ASSERT_TRUE(m_bus->started()) << "dbus-daemon is missing (Debian package dbus)";
        ASSERT_TRUE(eventually([&] { return m_bus->out().find('\n') != std::string::npos; })) << m_bus->err();
        m_bus_address = m_bus->out().substr(0, m_bus->out().find('\n'));
        m_tray = std::make_unique<Program>(
            m_dir.path(),
            std::vector<std::string>{"--edge", "top", "--align", "left", "--widthtype", "request", "--height", "32",
                                     "--transparent", "false", "--tint", "0x404040", "--SetDockType", "true"},
            std::vector<std::string>{"DISPLAY=" + m_display->name()}, "trayer");
        ASSERT_TRUE(m_tray->started()) << "trayer is missing (Debian package trayer)";
        const Atom selection = XInternAtom(m_display->x(), "_NET_SYSTEM_TRAY_S0", False);
        ASSERT_TRUE(eventually([&] { return XGetSelectionOwner(m_display->x(), selection) != None; }))
            << m_tray->err();

        auto env = m_display->env();
        env.emplace_back("DBUS_SESSION_BUS_ADDRESS", m_bus_address);
        env.emplace_back("DBUS_SYSTEM_BUS_ADDRESS", m_bus_address);
        m_paired = std::make_unique<PairedProgram>(m_dir.path() / "p", env);
        test_support::TestNodeOptions phone;
        phone.file_transfer = true;
        auto paired = m_paired->pair(phone);
        ASSERT_TRUE(paired) << paired.error();
    }

    void TearDown() override {
        if (m_paired && m_paired->running()) {
            (void)m_paired->quit();
            (void)m_paired->program().wait();
        }
        if (m_paired) m_paired->stop_phone();
    }

    /// The program's log and its QML messages.
    [[nodiscard]] std::string log() const {
        return read_all(m_paired->data() / "logs" / "vellumtide.log") + read_all(m_paired->data() / "logs" / "qml.log");
    }

    /// "name/class" of the window's WM_CLASS.
    [[nodiscard]] std::string class_of(Window window) const {
        XClassHint hint{};
        if (XGetClassHint(m_display->x(), window, &hint) == 0) return {};
        std::string text = std::string(hint.res_name != nullptr ? hint.res_name : "") + "/" +
                           std::string(hint.res_class != nullptr ? hint.res_class : "");
        if (hint.res_name != nullptr) XFree(hint.res_name);
        if (hint.res_class != nullptr) XFree(hint.res_class);
        return text;
    }

    /// The first viewable window below `top` (itself excluded) whose class names the program, depth first.
    [[nodiscard]] Window program_below(Window top) const {
        Display* d = m_display->x();
        Window root = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(d, top, &root, &parent, &children, &count) == 0) return 0;
        Window found = 0;
        for (unsigned int i = 0; i < count && found == 0; ++i) {
            XWindowAttributes attributes;
            if (class_of(children[i]).find("Vellumtide") != std::string::npos &&
                XGetWindowAttributes(d, children[i], &attributes) != 0 && attributes.map_state == IsViewable)
                found = children[i];
            else
                found = program_below(children[i]);
        }
        if (children != nullptr) XFree(children);
        return found;
    }

    /// The program's window inside the tray: its icon.
    [[nodiscard]] Window tray_icon() const {
        for (const auto& top : m_display->top_levels()) {
            if (class_of(top.window).find("trayer") == std::string::npos) continue;
            if (const Window icon = program_below(top.window); icon != 0) return icon;
        }
        return 0;
    }

    /// The top-level windows with their classes, for a failure's message.
    [[nodiscard]] std::string windows() const {
        std::string text;
        for (const auto& top : m_display->top_levels())
            text += "\n" + class_of(top.window) + " \"" + top.title + "\"";
        return text;
    }

    /// Picks "Toggle Shelf" from the icon's menu. A phone is paired, so its entries ("Take photo with phone",
    /// "Scan document with phone") can be chosen though it is away, as the keys step through them: the shelf is
    /// the fifth entry that can be chosen. With them greyed the keys would land on "Quit Vellumtide" and round to
    /// "Open Vellumtide".
    void toggle_from_tray(Window icon) {
        const Box at = m_display->geometry(icon);
        ASSERT_EQ(m_display->click_at(at.centre_x(), at.centre_y(), 3), 0);
        // The menu is the program's override-redirect window.
        ASSERT_TRUE(eventually([&] {
            for (const auto& top : m_display->top_levels()) {
                XWindowAttributes attributes;
                if (top.title.empty() && XGetWindowAttributes(m_display->x(), top.window, &attributes) != 0 &&
                    attributes.override_redirect != 0 && top.box.height > 100)
                    return true;
            }
            return false;
        })) << log();
        ASSERT_EQ(m_display->xdotool({"key", "Down", "Down", "Down", "Down", "Down", "Return"}), 0);
    }

    TempDir m_dir;
    std::unique_ptr<PrivateDisplay> m_display;
    std::unique_ptr<Program> m_bus;
    std::unique_ptr<Program> m_tray;
    std::string m_bus_address;
    std::unique_ptr<PairedProgram> m_paired;
};

TEST_F(ShelfOnScreen, AFileDraggedOntoTheShelfReachesThePhoneAfterTheUndoBarAndItsRowDragsItOut) {
    ASSERT_TRUE(m_paired->start_program()) << log();
    Window icon = 0;
    ASSERT_TRUE(eventually([&] { return (icon = tray_icon()) != 0 || !m_paired->running(); })) << windows() << log();
    ASSERT_NE(icon, 0U) << windows() << log() << m_paired->program().err();

    toggle_from_tray(icon);
    const Window shelf = m_display->await_window("Vellumtide Shelf");
    ASSERT_NE(shelf, 0U) << log() << m_paired->program().err();
    // At the right edge of the work area (the whole screen here), centred, at its tallest.
    const Box expected{PrivateDisplay::width - 348 - 12, (PrivateDisplay::height - 620) / 2, 348, 620};
    ASSERT_TRUE(eventually([&] { return m_display->geometry(shelf) == expected; })) << m_display->geometry(shelf);
    // The panel's surface is drawn once its first frame is out.
    const int banner_x = expected.x + 14 + 40;
    const int banner_y = expected.y + 14 + 36 + 10 + 26;
    ASSERT_TRUE(eventually([&] { return m_display->pixel(expected.centre_x(), expected.y + 4).lightness() > 200; }));
    // No compositor runs here: the window is cut to the panel's rounded outline (more than one rectangle).
    int rectangles = 0;
    int ordering = 0;
    if (XRectangle* shape = XShapeGetRectangles(m_display->x(), shelf, ShapeBounding, &rectangles, &ordering))
        XFree(shape);
    EXPECT_GT(rectangles, 1);

    auto connected = m_paired->connect(std::chrono::seconds(60));
    ASSERT_TRUE(connected) << connected.error() << log();
    ASSERT_TRUE(PrivateDisplay::save(m_display->capture(expected), "shelf-window"));

    // Another program offers a file to drag.
    const fs::path file = m_dir.path() / "out" / "ticket.pdf";
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << "a ticket for the 9:40 ferry";
    auto shown = test::show_drag_source(*m_display, m_dir.path(), file.string());
    ASSERT_TRUE(shown) << shown.error();
    Program& source = *shown->program;
    const Box from = m_display->geometry(shown->window);

    // Pressed on the source, carried over the shelf until the shelf lights its banner, then let go there.
    const QColor idle = m_display->pixel(banner_x, banner_y);
    ASSERT_EQ(m_display->xdotool_at(from.centre_x(), from.centre_y(), {"mousedown", "1"}), 0);
    int step = 0;
    ASSERT_TRUE(eventually([&] {
        // Each move is a motion the drag sees; the shelf answers when the pointer is over it.
        const int x = expected.centre_x() + (step++ % 2 == 0 ? 0 : 6);
        (void)m_display->xdotool({"mousemove", std::to_string(x), std::to_string(banner_y)});
        return differs(m_display->pixel(banner_x, banner_y), idle);
    })) << "the shelf never showed the drag over it";
    ASSERT_TRUE(PrivateDisplay::save(m_display->capture(expected), "shelf-drag-over"));
    ASSERT_EQ(m_display->xdotool({"mouseup", "1"}), 0);
    ASSERT_TRUE(eventually([&] { return source.out().find("dropped") != std::string::npos; })) << source.err();
    EXPECT_NE(source.out().find("dropped copy"), std::string::npos) << source.out();
    // The undo bar: its countdown runs along the banner's foot in the accent colour, over the lit banner.
    const int foot_y = expected.y + 14 + 36 + 10 + 52 - 2;
    ASSERT_TRUE(eventually([&] { return differs(m_display->pixel(banner_x, foot_y), m_display->pixel(banner_x, banner_y)); }));
    // While the bar runs nothing has gone to the controller's send yet.
    EXPECT_EQ(log().find("shelf drop"), std::string::npos) << log();
    ASSERT_TRUE(PrivateDisplay::save(m_display->capture(expected), "shelf-undo-bar"));
    ASSERT_TRUE(PrivateDisplay::save(m_display->screenshot(), "shelf-screen"));

    // After the undo bar's time the controller sends it; the phone receives the very file.
    const fs::path arrived = m_paired->phone().node().store().data_dir() / "received" / "Vellumtide" / "ticket.pdf";
    ASSERT_TRUE(eventually([&] {
        std::error_code ec;
        return fs::exists(arrived, ec);
    })) << log();
    EXPECT_EQ(read_all(arrived), "a ticket for the 9:40 ferry");
    EXPECT_NE(log().find("shelf drop sent"), std::string::npos) << log();
    ASSERT_TRUE(eventually([&] { return !differs(m_display->pixel(banner_x, banner_y), idle); }));
    ASSERT_TRUE(PrivateDisplay::save(m_display->capture(expected), "shelf-after-send"));

    // What the phone sends is a recent file (what went out to it is not); its row drags it out to the other
    // program.
    const fs::path from_phone = m_dir.path() / "phone-out" / "boarding.pdf";
    fs::create_directories(from_phone.parent_path());
    std::ofstream(from_phone) << "a boarding pass";
    const auto came = m_paired->runtime().block_on(core::requests::send_files(
        m_paired->phone().handle(), m_paired->phone().records(), m_paired->pc().bytes(), {from_phone}));
    ASSERT_TRUE(came) << came.error().message();
    // The program's own home (the paired program's folder) holds its download folder.
    const fs::path saved = m_dir.path() / "p" / "home" / "Downloads" / "Vellumtide" / "boarding.pdf";
    ASSERT_TRUE(eventually([&] {
        std::error_code ec;
        return fs::exists(saved, ec);
    })) << log();
    const int row_y = expected.y + 446;
    const auto row_shown = [&] {
        for (int x = expected.x + 28; x < expected.x + 48; ++x)
            if (m_display->pixel(x, row_y).lightness() < 170) return true;
        return false;
    };
    ASSERT_TRUE(eventually(row_shown)) << log();
    ASSERT_TRUE(PrivateDisplay::save(m_display->capture(expected), "shelf-recent-file"));
    ASSERT_EQ(
        m_display->xdotool_at(expected.x + 70, row_y,
                              {"mousedown", "1", "mousemove", std::to_string(expected.x + 90), std::to_string(row_y)}),
        0);
    ASSERT_TRUE(eventually([&] {
        (void)m_display->xdotool({"mousemove", std::to_string(from.centre_x() + (step++ % 2 == 0 ? 0 : 6)),
                                  std::to_string(from.centre_y())});
        // Not let go before the shelf has the other program's answer: a drop it has not heard accepted is none.
        return source.out().find("accepted") != std::string::npos;
    })) << "the drag from the shelf never reached the other program\n" << source.out() << log();
    ASSERT_EQ(m_display->xdotool({"mouseup", "1"}), 0);
    ASSERT_TRUE(eventually([&] { return source.out().find("received") != std::string::npos; })) << log();
    EXPECT_NE(source.out().find("received " +
                                QUrl::fromLocalFile(QString::fromStdString(saved.string())).toString().toStdString()),
              std::string::npos)
        << source.out();

    // A picture the phone copies becomes the clip card, shown by its preview.
    QImage picture(64, 48, QImage::Format_RGB32);
    picture.fill(qRgb(200, 20, 160));
    QByteArray png;
    QBuffer buffer(&png);
    ASSERT_TRUE(buffer.open(QIODevice::WriteOnly) && picture.save(&buffer, "PNG"));
    const auto clip = m_paired->runtime().block_on(core::requests::send_clipboard_image(
        m_paired->phone().handle(), m_paired->phone().records(), m_paired->pc(), "image/png",
        std::vector<std::uint8_t>(png.begin(), png.end())));
    ASSERT_TRUE(clip) << clip.error().message() << log();
    const auto preview_pixels = [&] {
        const QImage now = m_display->capture(expected);
        int count = 0;
        for (int y = 0; y < now.height(); ++y)
            for (int x = 0; x < now.width(); ++x)
                if (!differs(now.pixelColor(x, y), QColor(200, 20, 160))) ++count;
        return count;
    };
    ASSERT_TRUE(eventually([&] { return preview_pixels() > 40 * 30; })) << "the clip card never showed the picture\n" << log();
    ASSERT_TRUE(PrivateDisplay::save(m_display->capture(expected), "shelf-clip-picture"));

    // Nothing of the shelf warned on the way.
    EXPECT_EQ(log().find("ShelfWindow.qml"), std::string::npos) << log();
    EXPECT_EQ(log().find("qml/shelf/"), std::string::npos) << log();

    // Its close button closes it.
    ASSERT_EQ(m_display->click_at(expected.x + expected.width - 14 - 17, expected.y + 14 + 18), 0);
    ASSERT_TRUE(eventually([&] { return m_display->windows("Vellumtide Shelf").empty(); })) << log();
}

}  // namespace
}  // namespace vellumtide::desktop
