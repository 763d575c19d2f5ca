// The shelf of the real program on a private X server with the scripted phone program as the phone: its refresh
// asks the phone for its newest photo again, and a street address dragged onto it from another program opens on
// the phone as a map link, where other text would go to the phone's clipboard.

#include <gtest/gtest.h>

#include "phone_on_display.hpp"
#include "file_drag.hpp"

#include <QColor>

#include <cstdlib>

#include <string>
#include <vector>

namespace vellumtide::desktop {
namespace {

using test::Box;
using test::PrivateDisplay;

class ShelfWithScriptedPhone : public test::ScriptedPhoneOnDisplay {
protected:
    /// The shelf's window, opened with its hotkey.
    Window open_shelf() {
        EXPECT_EQ(m_display->xdotool({"key", "ctrl+alt+s"}), 0);
        const Window shelf = m_display->await_window("Vellumtide Shelf");
        EXPECT_NE(shelf, 0U) << log();
        return shelf;
    }
};

TEST_F(ShelfWithScriptedPhone, RefreshAsksThePhoneForItsNewestPhotoAndADroppedAddressOpensAsAMapLink) {
    ASSERT_TRUE(m_phone->command("caps photos.read link.open clip.write device.battery files.transfer"))
        << m_phone->transcript();
    ASSERT_TRUE(m_phone->command(
        R"(answer photos.list photos.items {"items":[{"id":"p41","name":"IMG_2041.jpg","date":1765000003000,"size":2048}]})"))
        << m_phone->transcript();
    ASSERT_NO_FATAL_FAILURE(connect_phone());
    // The home page asks for the newest photo once it shows the phone.
    ASSERT_TRUE(m_phone->await("recv", "photos.list")) << m_phone->transcript() << log();
    const Window shelf = open_shelf();
    ASSERT_NE(shelf, 0U);
    ASSERT_TRUE(find("push button", "^Refresh Shelf$")) << log();
    const std::size_t asked = phone_count("photos.list");
    ASSERT_TRUE(press("push button", "^Refresh Shelf$")) << log();
    EXPECT_TRUE(eventually([&] { return phone_count("photos.list") > asked; }))
        << "the refresh did not ask the phone for its newest photo; " << m_phone->transcript() << log();
    const Box box = m_display->geometry(shelf);
    EXPECT_TRUE(PrivateDisplay::save(m_display->settled_capture(box), "shelf-scripted-phone"));

    // Another program offers a street address to drag; it is carried over the shelf until the shelf lights its
    // banner, and let go there.
    auto shown = test::show_drag_source(*m_display, m_folder, "text:12 Main Street");
    ASSERT_TRUE(shown) << shown.error();
    Program& source = *shown->program;
    const Box from = m_display->geometry(shown->window);
    const int banner_x = box.x + 14 + 40;
    const int banner_y = box.y + 14 + 36 + 10 + 26;
    const QColor idle = m_display->pixel(banner_x, banner_y);
    const auto lit = [&] {
        const QColor now = m_display->pixel(banner_x, banner_y);
        return std::abs(now.red() - idle.red()) + std::abs(now.green() - idle.green()) +
                   std::abs(now.blue() - idle.blue()) > 24;
    };
    ASSERT_EQ(m_display->xdotool_at(from.centre_x(), from.centre_y(), {"mousedown", "1"}), 0);
    int step = 0;
    ASSERT_TRUE(eventually([&] {
        (void)m_display->xdotool({"mousemove", std::to_string(box.centre_x() + (step++ % 2 == 0 ? 0 : 6)),
                                  std::to_string(banner_y)});
        return lit();
    })) << "the shelf never showed the drag over it; " << log();
    ASSERT_EQ(m_display->xdotool({"mouseup", "1"}), 0);
    ASSERT_TRUE(eventually([&] { return source.out().find("dropped copy") != std::string::npos; })) << source.out();
    // After the undo bar's time the phone is asked to open it as a map.
    ASSERT_TRUE(m_phone->await("recv", "link.open")) << m_phone->transcript() << log();
    EXPECT_TRUE(phone_got("link.open", "Main")) << m_phone->transcript();
    EXPECT_FALSE(phone_got("clip.set", "12 Main Street")) << "the address went to the phone's clipboard";
}

}  // namespace
}  // namespace vellumtide::desktop
