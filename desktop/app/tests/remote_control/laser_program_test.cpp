// A phone used as a presentation remote holds its laser pointer on: the real program draws a click-through dot
// over the screen at the point the phone names, follows it, and hides it when the phone lets go or falls silent.
#include <gtest/gtest.h>

#include "vellumtide/protocol/cbor.hpp"

#include "paired_display.hpp"

#include <optional>
#include <string>
#include <vector>

namespace vellumtide::desktop::test {
namespace {

std::vector<std::uint8_t> laser(bool on, double x = 0, double y = 0) {
    protocol::cbor::Writer w;
    w.map(4).key("type").text("laser").key("on").boolean(on).key("x").float64(x).key("y").float64(y);
    return w.take();
}

class Laser : public PairedOnDisplay {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(PairedOnDisplay::SetUp());
        ASSERT_NO_FATAL_FAILURE(set_toggle("remote_input", true));
        ASSERT_NO_FATAL_FAILURE(start());
    }

    /// The program's answer to one laser event, "ok" or the error's text.
    std::string send(bool on, double x = 0, double y = 0) {
        const auto answer = request("remote.input", laser(on, x, y));
        return answer ? answer->t.str() : "failed: " + answer.error();
    }

    /// The dot's window: the one 56 x 56 top-level window.
    [[nodiscard]] std::optional<PrivateDisplay::TopLevel> dot() const {
        for (const auto& top : m_display->top_levels())
            if (top.box.width == 56 && top.box.height == 56) return top;
        return std::nullopt;
    }

    [[nodiscard]] std::string windows() const {
        std::string text;
        for (const auto& top : m_display->top_levels())
            text += "'" + top.title + "' " + std::to_string(top.box.width) + "x" + std::to_string(top.box.height) + "+" +
                    std::to_string(top.box.x) + "+" + std::to_string(top.box.y) + "\n";
        return text;
    }

    [[nodiscard]] bool dot_at(int x, int y) const {
        const auto d = dot();
        return d && d->box.x == x && d->box.y == y;
    }
};

TEST_F(Laser, TheDotFollowsThePhonesPointPassesClicksThroughAndGoesWhenThePhoneLetsGo) {
    // The middle of a 1920 x 1080 screen: the window's corner 28 up and left of (960, 540).
    ASSERT_EQ(send(true, 0.5, 0.5), "ok") << windows() << log();
    ASSERT_TRUE(eventually([&] { return dot_at(932, 512); })) << windows() << log();
    // Mapped first, drawn a frame later: the dot's centre in the accent colour, ringed in white.
    EXPECT_TRUE(eventually([&] { return m_display->pixel(960, 540).saturation() > 60; }))
        << m_display->pixel(960, 540).name().toStdString();
    EXPECT_TRUE(eventually([&] { return m_display->pixel(966, 540).lightness() > 230; }))
        << m_display->pixel(966, 540).name().toStdString();
    EXPECT_TRUE(PrivateDisplay::save(m_display->capture({900, 480, 120, 120}), "laser-dot"));

    // The pointer over the dot is over whatever lies beneath it: the dot takes no input.
    ASSERT_EQ(m_display->xdotool_at(960, 540), 0);
    Window root = 0;
    Window child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned int mask = 0;
    ASSERT_TRUE(XQueryPointer(m_display->x(), DefaultRootWindow(m_display->x()), &root, &child, &rx, &ry, &wx, &wy,
                              &mask));
    EXPECT_NE(child, dot()->window);

    // The far corner: the window reaches beyond the screen's edge.
    ASSERT_EQ(send(true, 1.0, 1.0), "ok");
    ASSERT_TRUE(eventually([&] { return dot_at(1892, 1052); })) << windows() << log();
    // A point outside the screen is not a laser event the program takes.
    EXPECT_NE(send(true, 1.2, 0.5), "ok");
    EXPECT_TRUE(dot_at(1892, 1052));

    ASSERT_EQ(send(false), "ok");
    EXPECT_TRUE(eventually([&] { return !dot(); })) << windows() << log();
}

TEST_F(Laser, APhoneThatFallsSilentLosesItsDot) {
    ASSERT_EQ(send(true, 0.0, 0.0), "ok") << windows() << log();
    ASSERT_TRUE(eventually([&] { return dot_at(-28, -28); })) << windows() << log();
    // No "off" follows: the dot goes once the phone has said nothing for a while.
    EXPECT_TRUE(eventually([&] { return !dot(); })) << windows() << log();
}

}  // namespace
}  // namespace vellumtide::desktop::test
