#include "shell/window_placement.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace vellumtide::desktop::qt {
using shell::WindowPlacement;
namespace {

struct FitCase {
    std::string name;
    QSize stored;
    bool has_position = false;
    QPoint position;
    QSize screen{1920, 1080};
    QRect expected;
};

std::ostream& operator<<(std::ostream& out, const FitCase& c) { return out << c.name; }

class WindowPlacementFit : public testing::TestWithParam<FitCase> {};

// The main window's minimum size.
constexpr QSize minimum{880, 600};

TEST_P(WindowPlacementFit, PutsTheStoredGeometryInsideTheScreen) {
    const FitCase& c = GetParam();
    EXPECT_EQ(WindowPlacement::fitted(c.stored, c.has_position, c.position, c.screen, minimum), c.expected);
}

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

}  // namespace
}  // namespace vellumtide::desktop::qt
