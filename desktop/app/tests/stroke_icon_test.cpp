#include "qt/stroke_icon.hpp"

#include <gtest/gtest.h>

#include <QPainterPath>
#include <QString>

#include <cmath>
#include <ostream>
#include <string>

// Path data as the icon set writes it, read into painter paths; and the pictures drawn from them.
namespace vellumtide::desktop::qt {
namespace {

/// A path's elements as text, each point rounded to a hundredth: "M3,10 L10,4 C...".
std::string elements(const QPainterPath& path) {
    std::string out;
    for (int i = 0; i < path.elementCount(); ++i) {
        const auto e = path.elementAt(i);
        const char kind = e.isMoveTo() ? 'M' : e.isLineTo() ? 'L' : e.isCurveTo() ? 'C' : 'c';
        auto round = [](double v) {
            const double r = std::round(v * 100) / 100;
            return QString::number(r == 0 ? 0.0 : r).toStdString();
        };
        if (!out.empty()) out += ' ';
        out += kind + round(e.x) + "," + round(e.y);
    }
    return out;
}

struct SameCase {
    const char* name;
    const char* data;
    const char* same_as;
};
std::ostream& operator<<(std::ostream& o, const SameCase& c) { return o << c.name; }

// Each pair draws one figure: the forms on the left are the shorthand of the ones on the right.
const SameCase same_cases[] = {
    {"RelativeLines", "M3 10l7-6 7 6", "M3 10L10 4L17 10"},
    {"PairsAfterAMoveAreLines", "M1 1 5 5 9 1", "M1 1L5 5L9 1"},
    {"RelativePairsAfterARelativeMove", "m1 1 4 4", "M1 1L5 5"},
    {"HorizontalAndVertical", "M2 2h4v3H1V0", "M2 2L6 2L6 5L1 5L1 0"},
    {"UnseparatedNumbers", "M.5.5-1-1.5", "M0.5 0.5L-1 -1.5"},
    {"CommasAndExponents", "M1e1,2E-1L3,4", "M10 0.2L3 4"},
    {"CloseReturnsToTheStart", "M2 2h4zl1 1", "M2 2L6 2L2 2M2 2L3 3"},
    {"SmoothCubicMirrorsTheLastControl", "M0 0C0 5 5 5 5 0S10-5 10 0", "M0 0C0 5 5 5 5 0C5 -5 10 -5 10 0"},
    {"SmoothCubicWithoutOneBeforeStartsAtThePoint", "M0 0S5 5 10 0", "M0 0C0 0 5 5 10 0"},
    {"SmoothQuadraticMirrorsTheLastControl", "M0 0Q5 5 10 0T20 0", "M0 0Q5 5 10 0Q15 -5 20 0"},
    {"ArcFlagsRunIntoTheNextNumber", "M0 10a10 10 0 0010 10", "M0 10A10 10 0 0 0 10 20"},
    {"ZeroRadiusArcIsALine", "M0 0A0 5 0 0 1 4 4", "M0 0L4 4"},
    {"ArcToItsOwnStartDrawsNothing", "M3 3A2 2 0 0 1 3 3", "M3 3"},
};

class SvgPathSame : public testing::TestWithParam<SameCase> {};
TEST_P(SvgPathSame, ReadsAsTheLongForm) {
    const auto path = parse_svg_path(QString::fromLatin1(GetParam().data));
    const auto expected = parse_svg_path(QString::fromLatin1(GetParam().same_as));
    ASSERT_TRUE(path.has_value());
    ASSERT_TRUE(expected.has_value());
    EXPECT_EQ(elements(*path), elements(*expected));
}
INSTANTIATE_TEST_SUITE_P(Cases, SvgPathSame, testing::ValuesIn(same_cases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(SvgPath, ReadsAbsoluteLinesAsTheyStand) {
    const auto path = parse_svg_path(u"M3 10L10 4L17 10");
    ASSERT_TRUE(path.has_value());
    EXPECT_EQ(elements(*path), "M3,10 L10,4 L17,10");
}

// Arcs come out as cubic pieces: the half circle from (0, 10) to (20, 10) bulges the way its sweep says and
// passes a radius from the centre; radii too small to reach are grown until they do.
TEST(SvgPath, ArcsFollowTheirFlags) {
    struct Case {
        const char* data;
        double top;
        double bottom;
    };
    for (const Case c : {Case{"M0 10A10 10 0 0 1 20 10", 0, 10}, Case{"M0 10A10 10 0 0 0 20 10", 10, 20},
                         Case{"M0 10A1 1 0 0 1 20 10", 0, 10}, Case{"M0 10a10 10 0 1 1 20 0", 0, 10}}) {
        const auto path = parse_svg_path(QString::fromLatin1(c.data));
        ASSERT_TRUE(path.has_value()) << c.data;
        const QRectF box = path->boundingRect();
        EXPECT_NEAR(box.top(), c.top, 0.01) << c.data;
        EXPECT_NEAR(box.bottom(), c.bottom, 0.01) << c.data;
        EXPECT_NEAR(box.left(), 0, 0.01) << c.data;
        EXPECT_NEAR(box.right(), 20, 0.01) << c.data;
        EXPECT_NEAR(path->pointAtPercent(0.5).x(), 10, 0.05) << c.data;
        EXPECT_EQ(path->currentPosition(), QPointF(20, 10)) << c.data;
    }
}

TEST(SvgPath, RefusesMalformedData) {
    for (const char* data : {"L1 1", "3 3", "M1", "M1 1 Z 3 3", "M1 1 X2 2", "M1 1 A1 1 0 2 0 3 3", "M1 1 L2",
                             "M1 1 C1 2 3", "M--1 2", "M1 1e L2 2 L"}) {
        EXPECT_FALSE(parse_svg_path(QString::fromLatin1(data)).has_value()) << data;
    }
}

int inked(const QImage& image, QRect area) {
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) count += qAlpha(image.pixel(x, y)) > 128 ? 1 : 0;
    return count;
}

// The icon is scaled to the picture's smaller side and centred; the stroke is in grid units, so it widens with
// the picture.
TEST(StrokeIcon, ScalesToTheSmallerSideAndCentres) {
    const QImage square = stroke_icon(u"M0 12H24", Qt::black, 2, QSize(48, 48));
    ASSERT_EQ(square.size(), QSize(48, 48));
    EXPECT_EQ(inked(square, QRect(0, 0, 48, 21)), 0) << "above the line";
    EXPECT_EQ(inked(square, QRect(0, 27, 48, 21)), 0) << "below the line";
    EXPECT_GE(inked(square, QRect(2, 22, 44, 4)), 44 * 3) << "a line four pixels thick";
    EXPECT_EQ(QColor(square.pixel(24, 24)).rgb() & 0xFFFFFF, 0u) << "in the colour asked for";

    const QImage wide = stroke_icon(u"M0 12H24", Qt::black, 2, QSize(96, 48));
    EXPECT_EQ(inked(wide, QRect(0, 0, 22, 48)), 0) << "left margin";
    EXPECT_EQ(inked(wide, QRect(74, 0, 22, 48)), 0) << "right margin";
    EXPECT_GT(inked(wide, QRect(26, 22, 44, 4)), 0);
}

TEST(StrokeIcon, MalformedDataDrawsNothing) {
    const QImage image = stroke_icon(u"M1 1 L", Qt::black, 2, QSize(24, 24));
    ASSERT_EQ(image.size(), QSize(24, 24));
    EXPECT_EQ(inked(image, image.rect()), 0);
    EXPECT_TRUE(stroke_icon(u"M0 12H24", Qt::black, 2, QSize(0, 24)).isNull());
}

}  // namespace
}  // namespace vellumtide::desktop::qt
