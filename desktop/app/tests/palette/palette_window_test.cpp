// The command palette of the real program on a private X server, a phone paired and connected: Ctrl+K opens
// it over the main window, typing narrows its rows, Enter runs the best one (the settings page here) and
// Escape closes it, at the window's normal and its smallest size.
#include <gtest/gtest.h>

#include "paired_display.hpp"

#include <string>
#include <string_view>

namespace vellumtide::desktop::test {
namespace {

std::size_t count(std::string_view text, std::string_view what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string_view::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

class PaletteProgram : public PairedOnDisplay {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(PairedOnDisplay::SetUp());
        ASSERT_NO_FATAL_FAILURE(start());
    }

    /// The lightness at (`dx`, `dy`) of the main window.
    [[nodiscard]] int lightness(int dx, int dy) const {
        const Box g = m_display->geometry(main_window());
        return m_display->pixel(g.x + dx, g.y + dy).lightness();
    }

    /// Ctrl+K in the focused main window; waits until the palette reported itself shown for the `nth` time.
    void open_palette(std::size_t nth) {
        ASSERT_EQ(m_display->focus(main_window()), 0);
        ASSERT_EQ(m_display->xdotool({"key", "ctrl+k"}), 0);
        ASSERT_TRUE(eventually([&] { return count(log(), "command palette shown") >= nth; })) << log();
    }

    /// Whether the palette's row `n` (from 0) shows as the selected one: its fill is the selection's tint, more
    /// colourful than the card under the rows around it. `card_x` and `card_y` are the card's corner in the window.
    [[nodiscard]] bool row_selected(int card_x, int card_y, int n) const {
        const Box g = m_display->geometry(main_window());
        // Inside the row, left of its icon box: nothing but the row's fill there.
        const int x = g.x + card_x + 6 + 3;
        const auto saturation = [&](int row) {
            return m_display->pixel(x, g.y + card_y + 54 + 1 + 6 + row * 54 + 26).hsvSaturation();
        };
        const int other = saturation(n == 0 ? 1 : 0);
        return saturation(n) > other + 8;
    }

    void save(std::string_view name) const {
        EXPECT_TRUE(PrivateDisplay::save(m_display->settled_capture(m_display->geometry(main_window())), name));
    }
};

TEST_F(PaletteProgram, CtrlKOpensThePaletteTypingNarrowsItAndEnterOpensThePage) {
    ASSERT_TRUE(eventually([&] {
        const Box g = m_display->geometry(main_window());
        return g.width == 1120 && g.height == 740;
    })) << m_display->geometry(main_window());
    // Beside the card (left of it) and where a full card ends: the card is 580 wide, 89 from the top.
    const int beside_x = 40, beside_y = 370;
    const int low_x = 560, low_y = 89 + 440;
    ASSERT_TRUE(eventually([&] { return lightness(beside_x, beside_y) > 200; })) << lightness(beside_x, beside_y);
    // The page as it stands once drawn whole (its lower cards follow its first picture) is what the scrim dims.
    ASSERT_TRUE(eventually([&] { return log().find("page drawn: home") != std::string::npos; })) << log();
    const QImage page = m_display->settled_capture(m_display->geometry(main_window()));
    const int window_light = QColor(page.pixel(beside_x, beside_y)).lightness();
    const int low_light = QColor(page.pixel(low_x, low_y)).lightness();

    open_palette(1);
    // The scrim dims the window; the phone's rows fill the card to its full height.
    ASSERT_TRUE(eventually([&] { return lightness(beside_x, beside_y) < window_light - 40; }));
    const int dimmed = lightness(beside_x, beside_y);
    ASSERT_TRUE(eventually([&] { return lightness(low_x, low_y) > dimmed + 30; })) << lightness(low_x, low_y);
    // The first row is the selected one, wherever the pointer happens to rest (the middle of the screen: over
    // the fifth row).
    EXPECT_TRUE(eventually([&] { return row_selected(270, 89, 0); }));
    save("palette-normal");
    EXPECT_TRUE(row_selected(270, 89, 0)) << "still, once the card stopped scaling in";

    // Typing narrows the rows: the card shrinks above where it ended.
    ASSERT_EQ(m_display->xdotool({"type", "settings"}), 0);
    // Where the card ended, the page shows through the scrim (black at 28 % over the light theme).
    ASSERT_TRUE(eventually([&] { return std::abs(lightness(low_x, low_y) - 0.72 * low_light) <= 6; }))
        << lightness(low_x, low_y) << " " << 0.72 * low_light;
    EXPECT_TRUE(row_selected(270, 89, 0));
    save("palette-narrowed");

    // Enter runs the best row, the settings page; the palette is gone.
    ASSERT_EQ(m_display->xdotool({"key", "Return"}), 0);
    ASSERT_TRUE(eventually([&] { return log().find("command palette ran command=nav page=settings") != std::string::npos; }))
        << log();
    ASSERT_TRUE(eventually([&] { return log().find("page shown: settings") != std::string::npos; })) << log();
    ASSERT_TRUE(eventually([&] { return lightness(beside_x, beside_y) == window_light; })) << lightness(beside_x, beside_y);
    save("palette-ran-settings");
}

TEST_F(PaletteProgram, AtTheSmallestSizeThePaletteFitsAndEscapeClosesIt) {
    Box g{};
    ASSERT_TRUE(eventually([&] {
        g = m_display->geometry(main_window());
        return g.width == 1120 && g.height == 740;
    })) << g;
    // The window settles its restored size just after it opens: the resize waits until it has drawn its page,
    // and is asked for again until the window has drawn itself at the new size and kept it.
    ASSERT_TRUE(eventually([&] { return log().find("page shown: home") != std::string::npos; })) << log();
    (void)m_display->settled_capture(g);
    ASSERT_TRUE(eventually([&] {
        const Box now = m_display->geometry(main_window());
        if (now.width != 880 || now.height != 600) {
            (void)m_display->xdotool({"windowsize", "--sync", std::to_string(main_window()), "880", "600"});
            return false;
        }
        (void)m_display->settled_capture(now);
        return m_display->geometry(main_window()) == now;
    })) << m_display->geometry(main_window());
    ASSERT_TRUE(eventually([&] { return lightness(20, 590) > 200; })) << lightness(20, 590);
    const int window_light = lightness(20, 590);

    open_palette(1);
    // The card (580 wide, 72 from the top, at most 448 high) leaves the scrim all round it.
    for (const auto& [x, y] : {std::pair{20, 300}, std::pair{860, 300}, std::pair{440, 590}, std::pair{440, 40}})
        EXPECT_TRUE(eventually([&] { return lightness(x, y) < window_light - 40; })) << x << "," << y;
    // The card fades in after the scrim has dimmed: its search bar is judged once it has come up.
    EXPECT_TRUE(eventually([&] { return lightness(440, 72 + 20) > window_light - 40; }))
        << "the search bar: " << lightness(440, 72 + 20) << " against " << window_light;
    save("palette-minimum");

    ASSERT_EQ(m_display->xdotool({"type", "zzqqxxjj"}), 0);
    save("palette-minimum-no-match");
    ASSERT_EQ(m_display->xdotool({"key", "Escape"}), 0);
    ASSERT_TRUE(eventually([&] { return lightness(20, 300) == window_light; })) << lightness(20, 300);

    // Ctrl+K toggles: pressed again in the palette's own search field, it closes the palette.
    open_palette(2);
    ASSERT_TRUE(eventually([&] { return lightness(20, 300) < window_light - 40; }));
    ASSERT_EQ(m_display->xdotool({"type", "wifi"}), 0);
    ASSERT_EQ(m_display->xdotool({"key", "ctrl+k"}), 0);
    ASSERT_TRUE(eventually([&] { return lightness(20, 300) == window_light; })) << lightness(20, 300);
    EXPECT_EQ(log().find("command palette ran"), std::string::npos) << "closing runs nothing";
}

}  // namespace
}  // namespace vellumtide::desktop::test
