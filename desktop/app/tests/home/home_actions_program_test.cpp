// The home page's action tiles and the typing card in the real program on a private X server, with the scripted
// phone program as the phone: each tile follows what the phone offers (a feature it lacks dims its tile, says
// what unlocks it and acts on no click), a running action fills its tile, the grid takes two or four columns by
// its width; the camera tiles ask the phone for a photo, a scan and its camera; the typing card's keys reach the
// phone by the card's rules. Pictures at the normal and the minimum window size go to the screenshot folder.

#include <gtest/gtest.h>

#include <QImage>

#include "phone_on_display.hpp"

#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace vellumtide::desktop {
namespace {

using test::Box;
using test::PrivateDisplay;

class HomeActionsOnDisplay : public test::ScriptedPhoneOnDisplay {
protected:
    static inline std::unique_ptr<test::KeptPhoneRun> s_run;
    static void TearDownTestSuite() { s_run.reset(); }
    std::unique_ptr<test::KeptPhoneRun>* shared_run() override { return &s_run; }

    /// The tile named `title`, as the screen reader finds it.
    Box tile(const std::string& title) {
        const auto found = find("push button", title);
        EXPECT_TRUE(found) << "no tile " << title << "; " << log();
        return found.value_or(Box{});
    }

    /// Clicks the middle of `box` with the pointer, as a person does.
    void click(const Box& box) { ASSERT_EQ(m_display->click_at(box.centre_x(), box.centre_y()), 0); }

    /// The colour of the screen at `box`'s lower right, inside its corner: a tile's fill, away from its texts.
    QRgb fill_of(const Box& box) {
        const Box spot{box.x + box.width - 14, box.y + box.height - 10, 4, 4};
        return m_display->settled_capture(spot).pixel(1, 1);
    }

    /// The mirror input keys the phone was sent for its screen, in order.
    [[nodiscard]] std::vector<std::string> inputs(const std::string& field) const {
        std::vector<std::string> found;
        const std::string marker = "\"" + field + "\":\"";
        for (const auto& line : m_phone->lines()) {
            if (!line.starts_with("recv mirror.input ")) continue;
            const auto at = line.find(marker);
            if (at == std::string::npos) continue;
            const auto from = at + marker.size();
            found.push_back(line.substr(from, line.find('"', from) - from));
        }
        return found;
    }
};

TEST_F(HomeActionsOnDisplay, EachQuickActionFollowsWhatThePhoneOffersAndARingFillsItsTile) {
    // A phone that can't mirror its screen: its Mirror screen tile says an update of its app unlocks it.
    ASSERT_TRUE(m_phone->command("caps clip.write clip.read files.transfer device.ring device.battery"))
        << m_phone->transcript();
    ASSERT_NO_FATAL_FAILURE(connect_phone());
    const Box mirror = tile("^Mirror screen$");
    EXPECT_TRUE(find("push button", "^Update app$")) << "the dimmed tile does not say what unlocks it; " << log();

    // Two columns at the window's normal size: the grid is narrower than 641 px.
    const Box files = tile("^Send files$");
    const Box clipboard = tile("^Send clipboard$");
    const Box ring = tile("^Find phone$");
    EXPECT_EQ(files.y, mirror.y);
    EXPECT_GT(clipboard.y, mirror.y) << "four columns in a grid narrower than 641 px";
    EXPECT_EQ(ring.y, clipboard.y);
    EXPECT_EQ(clipboard.x, mirror.x);
    EXPECT_NEAR(files.x - (mirror.x + mirror.width), 12, 1) << "the tiles stand 12 px apart";
    EXPECT_TRUE(PrivateDisplay::save(m_display->settled_capture(window_box()), "home-quick-actions-no-mirroring"));

    // A click on the dimmed tile asks nothing of the phone: the ring asked after it is the first message.
    const std::size_t starts = phone_count("mirror.start");
    const QRgb idle = fill_of(ring);
    click(mirror);
    click(ring);
    ASSERT_TRUE(m_phone->await("recv", "device.ring")) << m_phone->transcript() << log();
    EXPECT_EQ(phone_count("mirror.start"), starts) << "the tile of a feature the phone lacks sent mirror.start";

    // Ringing fills its tile; stopping gives the tile its colour back.
    const Box stop = tile("^Stop ringing$");
    EXPECT_NE(fill_of(stop), idle) << "a ringing phone's tile is not filled";
    EXPECT_TRUE(PrivateDisplay::save(m_display->settled_capture(window_box()), "home-quick-actions-ringing"));
    click(stop);
    EXPECT_TRUE(eventually([&] { return phone_got("device.ring", R"("on":false)"); })) << m_phone->transcript();
    EXPECT_EQ(fill_of(tile("^Find phone$")), idle);

    // Wider, the grid has room for four columns in one row.
    ASSERT_TRUE(m_display->resize_drawn(m_main, 1500, 800, m_program->data() / "logs" / "qml.log")) << log();
    const Box wide_mirror = tile("^Mirror screen$");
    EXPECT_EQ(tile("^Send clipboard$").y, wide_mirror.y) << "two columns in a grid wider than 640 px";
    EXPECT_EQ(tile("^Find phone$").y, wide_mirror.y);
    EXPECT_TRUE(PrivateDisplay::save(m_display->settled_capture(window_box()), "home-quick-actions-wide"));
    ASSERT_TRUE(m_display->resize_drawn(m_main, 880, 600, m_program->data() / "logs" / "qml.log")) << log();
    EXPECT_TRUE(find("push button", "^Mirror screen$")) << log();
    EXPECT_TRUE(PrivateDisplay::save(m_display->settled_capture(window_box()), "home-quick-actions-min"));
}

TEST_F(HomeActionsOnDisplay, TheCameraTilesAskThePhoneForAPhotoAScanAndItsCamera) {
    ASSERT_TRUE(m_phone->command("caps camera.capture camera.stream clip.write device.ring device.battery"))
        << m_phone->transcript();
    ASSERT_NO_FATAL_FAILURE(connect_phone());
    // The phone takes no picture: each request waits until it is called off.
    ASSERT_TRUE(m_phone->command("capture-with none")) << m_phone->transcript();

    // A photo is asked; while it waits, the corner (only then "Cancel") cancels it; then the corner asks for a scan.
    ASSERT_TRUE(press("push button", "^Continuity Camera$")) << log();
    ASSERT_TRUE(m_phone->await("recv", "camera.capture.request")) << m_phone->transcript();
    EXPECT_TRUE(phone_got("camera.capture.request", R"("photo")")) << m_phone->transcript();
    EXPECT_TRUE(PrivateDisplay::save(m_display->settled_capture(window_box()), "home-camera-tiles-asking"));
    ASSERT_TRUE(press("push button", "^Cancel$")) << log();
    ASSERT_TRUE(m_phone->await("recv", "camera.capture.cancel")) << m_phone->transcript();
    ASSERT_TRUE(press("push button", "^Scan document$")) << log();
    ASSERT_TRUE(m_phone->await("recv", "camera.capture.request")) << m_phone->transcript();
    EXPECT_TRUE(phone_got("camera.capture.request", R"("scan")")) << m_phone->transcript();
    ASSERT_TRUE(press("push button", "^Cancel$")) << log();
    ASSERT_TRUE(m_phone->await("recv", "camera.capture.cancel")) << m_phone->transcript();

    // The webcam tile starts this phone's camera, and the same tile stops it.
    ASSERT_TRUE(press("push button", "^Phone as webcam$")) << log();
    ASSERT_TRUE(m_phone->await("webcam-started")) << m_phone->transcript() << log();
    // The webcam card's preview moves: the pictures are taken as they are, not once the screen is still.
    EXPECT_TRUE(PrivateDisplay::save(m_display->capture(window_box()), "home-camera-tiles-webcam"));
    ASSERT_TRUE(m_display->resize_drawn(m_main, 880, 600, m_program->data() / "logs" / "qml.log")) << log();
    const Box small = window_box();
    ASSERT_EQ(m_display->xdotool_at(small.x + 480, small.y + 400, {"click", "--repeat", "12", "5"}), 0);
    ASSERT_TRUE(find("push button", "^Phone as webcam$")) << log();
    EXPECT_TRUE(PrivateDisplay::save(m_display->capture(window_box()), "home-camera-tiles-webcam-min"));
    // While it streams, the tile stops it rather than asking again.
    ASSERT_TRUE(press("push button", "^Phone as webcam$")) << log();
    ASSERT_TRUE(m_phone->await("recv", "webcam.stop")) << m_phone->transcript() << log();
    EXPECT_EQ(phone_count("webcam.start"), 1U) << m_phone->transcript();
}

TEST_F(HomeActionsOnDisplay, TheTypingCardSendsKeysByItsRulesAndSaysWhatWentLast) {
    ASSERT_TRUE(m_phone->command("caps mirror.capture mirror.input clip.write device.ring device.battery"))
        << m_phone->transcript();
    ASSERT_NO_FATAL_FAILURE(connect_phone());
    // Another program holds this PC's clipboard while the case runs.
    const auto copied = m_folder / "copied.txt";
    std::ofstream(copied) << "from the PC";
    Program owner(m_folder, {"-selection", "clipboard", "-quiet", copied.string()}, {"DISPLAY=" + m_display->name()},
                  "/usr/bin/xclip");

    ASSERT_EQ(m_display->focus(m_main), 0);
    ASSERT_TRUE(press("push button", "^Start$")) << log();
    ASSERT_TRUE(eventually([&] { return inputs("key").size() == 1; })) << m_phone->transcript();
    EXPECT_EQ(inputs("key").back(), "keyboard_on");
    EXPECT_TRUE(find("label", "^Listening for keys$")) << log();
    ASSERT_TRUE(find("push button", "^Paste$")) << log();

    // A capital and a small letter go as two pieces of text; Ctrl+Left as "left"; Ctrl+C, X and A as editing
    // commands; Ctrl+Shift+C and Ctrl+Alt+2 send nothing; Ctrl+Shift+V pastes this PC's clipboard text.
    ASSERT_EQ(m_display->xdotool({"type", "Ab"}), 0);
    ASSERT_TRUE(eventually([&] { return inputs("text").size() == 2; })) << m_phone->transcript() << log();
    EXPECT_EQ(inputs("text"), (std::vector<std::string>{"A", "b"}));
    EXPECT_TRUE(find("label", "^Sent: b$")) << "the status line does not say what went last; " << log();
    ASSERT_EQ(m_display->xdotool({"key", "ctrl+shift+c", "ctrl+alt+2", "ctrl+Left", "ctrl+c", "ctrl+x", "ctrl+a"}), 0);
    ASSERT_TRUE(eventually([&] { return inputs("key").size() == 5; })) << m_phone->transcript() << log();
    EXPECT_EQ(inputs("key"), (std::vector<std::string>{"keyboard_on", "left", "copy", "cut", "select_all"}));
    EXPECT_TRUE(find("label", "^Sent: left$")) << "an editing command changed the status line; " << log();
    ASSERT_EQ(m_display->xdotool({"key", "ctrl+shift+v"}), 0);
    ASSERT_TRUE(eventually([&] { return inputs("text").size() == 3; })) << m_phone->transcript() << log();
    EXPECT_EQ(inputs("text").back(), "from the PC");
    EXPECT_TRUE(find("label", "^Sent: Clipboard$")) << log();
    // The Paste button sends it too, and gives the keys back to the box.
    ASSERT_TRUE(press("push button", "^Paste$")) << log();
    ASSERT_TRUE(eventually([&] { return inputs("text").size() == 4; })) << m_phone->transcript() << log();
    EXPECT_TRUE(PrivateDisplay::save(m_display->settled_capture(window_box()), "home-typing-card"));
    // At the smallest size the card is below the page's fold: scrolled to.
    ASSERT_TRUE(m_display->resize_drawn(m_main, 880, 600, m_program->data() / "logs" / "qml.log")) << log();
    const Box small = window_box();
    ASSERT_EQ(m_display->xdotool_at(small.x + 480, small.y + 400, {"click", "--repeat", "12", "5"}), 0);
    EXPECT_TRUE(find("push button", "^Paste$")) << "the card is not reached by scrolling; " << log();
    EXPECT_TRUE(PrivateDisplay::save(m_display->settled_capture(window_box()), "home-typing-card-min"));

    // Escape gives the keyboard back, and the card offers to start again.
    ASSERT_EQ(m_display->focus(m_main), 0);
    ASSERT_EQ(m_display->xdotool({"key", "Escape"}), 0);
    ASSERT_TRUE(eventually([&] { return inputs("key").size() == 6; })) << m_phone->transcript() << log();
    EXPECT_EQ(inputs("key").back(), "keyboard_off");
    EXPECT_TRUE(find("push button", "^Start$")) << log();
}

}  // namespace
}  // namespace vellumtide::desktop
