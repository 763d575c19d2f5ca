/*
 * Checks two pieces of window geometry with tables of worked cases. The first table feeds a stored
 * size and place to WindowPlacement and expects a rectangle inside the screen. The second asks
 * WindowSpot where a window's top left corner may go on a set of screens, once with Qt rectangles
 * and once with JavaScript objects, and both answers must agree. Each row runs as a test of its
 * own, named after the row.
 */
#include "shell/window_placement.hpp"
#include "shell/window_spot.hpp"

#include <gtest/gtest.h>

#include <QJSEngine>
#include <QJSValue>

#include "qt_app.hpp"

#include <ostream>
#include <string>

namespace vellumtide::desktop::qt {
using shell::WindowPlacement;
using shell::WindowSpot;
namespace {

struct FitCase {
    // Becomes the end of the test's name, so it must be unique in its table and use letters,
    // digits and underscores, as GoogleTest requires.
    std::string name;
    QSize stored;
    // When false, position is left empty and the window is expected in the centre of the screen.
    bool has_position = false;
    QPoint position;
    QSize screen{1920, 1080};
    QRect expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name on a failure
// instead of its raw bytes.
std::ostream& operator<<(std::ostream& out, const FitCase& c) { return out << c.name; }

class WindowPlacementFit : public testing::TestWithParam<FitCase> {};

// The main window's minimum size.
constexpr QSize minimum{880, 600};

TEST_P(WindowPlacementFit, PutsTheStoredGeometryInsideTheScreen) {
    const FitCase& c = GetParam();
    EXPECT_EQ(WindowPlacement::fitted(c.stored, c.has_position, c.position, c.screen, minimum), c.expected);
}

// Centring halves the spare space: (1920 - 1120) / 2 = 400 and (1080 - 740) / 2 = 170. An odd
// spare rounds the corner up, so 801 spare pixels leave 401 on the left and 400 on the right. A
// place too far out stops at screen minus size, 1920 - 1000 = 920. The screen wins over the
// minimum: 800 x 500 is filled although the minimum is 880 x 600.
INSTANTIATE_TEST_SUITE_P(
    Table, WindowPlacementFit,
    testing::Values(
        FitCase{"NothingStoredOpensCentredAtTheDefaultSize", {0, 0}, false, {}, {1920, 1080}, {400, 170, 1120, 740}},
        FitCase{"AnOddSparePixelGoesRightAndBelow", {1120, 739}, false, {}, {1921, 1080}, {401, 171, 1120, 739}},
        FitCase{"AStoredPlaceIsKept", {1000, 700}, true, {100, 80}, {1920, 1080}, {100, 80, 1000, 700}},
        FitCase{"APlacePastTheFarEdgesIsPulledIn", {1000, 700}, true, {1500, 900}, {1920, 1080}, {920, 380, 1000, 700}},
        FitCase{"APlaceBeforeTheCornerIsPulledIn", {1000, 700}, true, {-40, -10}, {1920, 1080}, {0, 0, 1000, 700}},
        FitCase{"ASizeBelowTheMinimumGrowsToIt", {300, 200}, true, {10, 10}, {1920, 1080}, {10, 10, 880, 600}},
        FitCase{"ASizeLargerThanTheScreenShrinksToIt", {2500, 1500}, true, {10, 10}, {1920, 1080}, {0, 0, 1920, 1080}},
        FitCase{"AScreenBelowTheMinimumGetsTheWholeScreen", {1120, 740}, false, {}, {800, 500}, {0, 0, 800, 500}}),
    [](const testing::TestParamInfo<FitCase>& info) { return info.param.name; });


struct SpotCase {
    std::string name;
    QPoint wanted;
    QSize size;
    QList<QRect> screens;
    // The screen to clamp onto when the wanted corner isn't accepted; it need not be the first in
    // screens, which may be empty.
    QRect fallback;
    QPoint expected;
};

std::ostream& operator<<(std::ostream& out, const SpotCase& c) { return out << c.name; }

class WindowSpotRule : public testing::TestWithParam<SpotCase> {};

// A main screen and one to its left, as a laptop with a monitor beside it has them.
const QRect main_screen{0, 0, 1920, 1080};
// Ends where the main screen begins, so valid corners here have a negative x.
const QRect left_screen{-1920, 0, 1920, 1080};

TEST_P(WindowSpotRule, KeepsAReachableTitleBarElseClampsOntoTheFallback) {
    const SpotCase& c = GetParam();
    EXPECT_EQ(WindowSpot::spot(c.wanted, c.size, c.screens, c.fallback), c.expected);
    // QML hands its screens as objects of the four numbers: the same answer.
    (void)application();
    // Comes after the application() call because a QJSEngine needs a Qt application object to
    // exist.
    QJSEngine engine;
    const auto object = [&](const QRect& r) {
        QJSValue o = engine.newObject();
        o.setProperty("virtualX", r.x());
        o.setProperty("virtualY", r.y());
        o.setProperty("width", r.width());
        o.setProperty("height", r.height());
        return o;
    };
    // With no screens this stays an empty array, so the script path also covers those rows.
    QJSValue screens = engine.newArray(static_cast<uint>(c.screens.size()));
    for (qsizetype i = 0; i < c.screens.size(); ++i) screens.setProperty(static_cast<quint32>(i), object(c.screens[i]));
    WindowSpot spot;
    EXPECT_EQ(spot.spot(c.wanted.x(), c.wanted.y(), c.size.width(), c.size.height(), screens, object(c.fallback)),
              c.expected);
}

// The margin is 80 pixels and must be exceeded: a 400 wide window at x = -320 shows exactly 80 and
// is moved to 0, while at -319 it shows 81 and stays. Clamping treats each coordinate alone, so x
// = 1700 becomes 1920 - 400 = 1520 while y = 120 is kept.
INSTANTIATE_TEST_SUITE_P(
    Table, WindowSpotRule,
    testing::Values(
        SpotCase{"AWindowOnAMonitorLeftOfTheMainOneStays", {-1500, 200}, {400, 800}, {main_screen, left_screen},
                 main_screen, {-1500, 200}},
        SpotCase{"ATopEdgeAPixelAboveEveryScreenMovesDownOnly", {300, -1}, {400, 800}, {main_screen, left_screen},
                 main_screen, {300, 0}},
        SpotCase{"ARightEdgeOverlappingByExactlyTheMarginIsNotTaken", {-320, 100}, {400, 800}, {main_screen},
                 main_screen, {0, 100}},
        SpotCase{"ARightEdgeOverlappingByMoreThanTheMarginIsTaken", {-319, 100}, {400, 800}, {main_screen},
                 main_screen, {-319, 100}},
        SpotCase{"ALeftEdgeTheMarginFromTheRightEdgeIsNotTaken", {1840, 100}, {400, 800}, {main_screen}, main_screen,
                 {1520, 100}},
        SpotCase{"ATopEdgeExactlyTheMarginAboveTheBottomIsNotTaken", {300, 1000}, {400, 300}, {main_screen},
                 main_screen, {300, 780}},
        SpotCase{"ATopEdgeMoreThanTheMarginAboveTheBottomIsTaken", {300, 999}, {400, 300}, {main_screen}, main_screen,
                 {300, 999}},
        SpotCase{"AWindowLargerThanTheFallbackTakesItsTopLeftCorner", {-50, -40}, {2400, 1300}, {}, main_screen,
                 {0, 0}},
        SpotCase{"NoScreensAlwaysClampsOntoTheFallback", {100, 120}, {400, 800}, {}, main_screen, {100, 120}},
        SpotCase{"NoScreensAndOutOfRangeMovesOnlyTheCoordinateThatIsOut", {1700, 120}, {400, 800}, {}, main_screen,
                 {1520, 120}},
        SpotCase{"TheFallbackIsTheWindowsOwnScreenNotTheFirst", {-5000, 100}, {400, 800}, {main_screen, left_screen},
                 left_screen, {-1920, 100}}),

    [](const testing::TestParamInfo<SpotCase>& info) { return info.param.name; });

}  // namespace
}  // namespace vellumtide::desktop::qt
