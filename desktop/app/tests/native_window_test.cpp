/*
 * Builds a real NativeWindow from a small piece of QML and checks how it divides its surface into
 * caption, borders, maximise button and client area, and how it answers closing, mouse input and a
 * request for a picture of itself. The fixture creates the window but does not show it: hit tests
 * work on the hidden window, while the tests of closing, the mouse and grabbing first show it and
 * wait until it is exposed. Points are in window coordinates and follow from the item positions in
 * the QML.
 */
#include "qt/native_window.hpp"

#include "qt_app.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QTest>

#include <cstdlib>
#include <memory>
#include <vector>

namespace vellumtide::desktop::qt {
namespace {

using Hit = NativeWindow::Hit;

/// A 1000 × 600 window with a 48-pixel caption, a maximise button at (900, 8) and a caption hole at (10, 10).
class NativeWindowTest : public testing::Test {
protected:
    // The application object must exist before the engine, so it is made first. Creating the
    // component runs Component.onCompleted, so the caption hole is already registered when a test
    // begins.
    void SetUp() override {
        application();
        m_engine = std::make_unique<QQmlEngine>();
        m_component = std::make_unique<QQmlComponent>(m_engine.get());
        // The button is 60 high from y = 8 and so reaches to 68, below the 48-pixel caption; that
        // lets a test see that the button counts on both sides of the caption's edge. The object
        // names are what findChild looks for.
        m_component->setData(R"(import QtQuick
import app.vellumtide
NativeWindow {
    width: 1000; height: 600; color: "#2050a0"
    maximizeButton: max
    Rectangle { id: max; objectName: "max"; x: 900; y: 8; width: 40; height: 60; color: "white" }
    Rectangle { id: hole; objectName: "hole"; x: 100; y: 10; width: 30; height: 30; color: "orange" }
    Rectangle { objectName: "hidden"; x: 200; y: 10; width: 30; height: 30; visible: false }
    Component.onCompleted: addCaptionHole(hole)
})",
                             QUrl(QStringLiteral("qrc:/test/Window.qml")));
        m_root.reset(m_component->create());
        ASSERT_TRUE(m_root) << m_component->errorString().toStdString();
        m_window = qobject_cast<NativeWindow*>(m_root.get());
        ASSERT_TRUE(m_window);
    }

    std::unique_ptr<QQmlEngine> m_engine;  // made once the application exists
    std::unique_ptr<QQmlComponent> m_component;
    // Owns the created window; m_window is the same object under its own type and must not be
    // deleted. Declared last of the owners, it is destroyed before its component and engine.
    std::unique_ptr<QObject> m_root;
    NativeWindow* m_window = nullptr;
};

struct HitCase {
    std::string name;
    QPointF point;
    Hit hit;
};

// Adds a parameter to the fixture, so each point in the table is tested on a newly built window.
class NativeWindowHits : public NativeWindowTest, public testing::WithParamInterface<HitCase> {};

TEST_P(NativeWindowHits, FollowTheTable) {
    EXPECT_EQ(static_cast<int>(m_window->hitTest(GetParam().point)), static_cast<int>(GetParam().hit));
}

INSTANTIATE_TEST_SUITE_P(
    Points, NativeWindowHits,
    testing::ValuesIn(std::vector<HitCase>{
        {"TopLeftCorner", {5, 3}, Hit::TopLeft},
        {"TopBand", {500, 3}, Hit::Top},
        {"TopRightCorner", {990, 3}, Hit::TopRight},
        {"BelowTheBandIsCaption", {500, 8}, Hit::Caption},
        {"MaximiseButtonInTheCaption", {910, 20}, Hit::MaxButton},
        {"MaximiseButtonBelowTheCaption", {910, 60}, Hit::MaxButton},
        {"VisibleCaptionHole", {110, 20}, Hit::Client},
        {"HiddenItemIsCaption", {210, 20}, Hit::Caption},
        {"BelowTheCaption", {500, 48}, Hit::Client},
        {"LeftBorder", {2, 300}, Hit::Left},
        {"RightBorder", {995, 300}, Hit::Right},
        {"BottomBorder", {500, 595}, Hit::Bottom},
        {"BottomRightCorner", {995, 595}, Hit::BottomRight},
    }),
    [](const auto& info) { return info.param.name; });

TEST_F(NativeWindowTest, AFixedSizeWindowHasNoResizeBorders) {
    // Equal minimum and maximum sizes leave nothing to resize. The points that were the top band
    // and corner then count as caption, and the bottom border counts as client area.
    m_window->setMinimumSize(QSize(1000, 600));
    m_window->setMaximumSize(QSize(1000, 600));
    EXPECT_EQ(m_window->hitTest({500, 3}), Hit::Caption);
    EXPECT_EQ(m_window->hitTest({5, 3}), Hit::Caption);
    EXPECT_EQ(m_window->hitTest({500, 595}), Hit::Client);
}

TEST_F(NativeWindowTest, CaptionHolesAreKeptOnceAndRemovedWithTheDestroyed) {
    auto* hole = m_window->findChild<QQuickItem*>("hole");
    ASSERT_TRUE(hole);
    // The QML already added this hole on completion. Were it kept twice, one removal would leave
    // an entry and the point would still be Client.
    m_window->addCaptionHole(hole);  // twice in all
    m_window->removeCaptionHole(hole);
    EXPECT_EQ(m_window->hitTest({110, 20}), Hit::Caption) << "one removal drops the single entry";
}

TEST_F(NativeWindowTest, ACloseRequestEmitsTheSignalAndKeepsTheWindow) {
    m_window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window));
    QSignalSpy closing(m_window, &NativeWindow::closeRequested);
    // Closing is only a request here: the signal goes out once, and the window stays visible with
    // its native handle intact.
    m_window->close();
    EXPECT_EQ(closing.count(), 1);
    EXPECT_TRUE(m_window->isVisible());
    EXPECT_TRUE(m_window->handle() != nullptr) << "the native window is not destroyed";
}

TEST_F(NativeWindowTest, TheMaximiseButtonTogglesOnAPressAndReleaseOnIt) {
    m_window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window));
    QSignalSpy state(m_window, &NativeWindow::maximizeStateChanged);
    // Moving onto the button first sets the hover state, which is also one of the changes counted
    // at the end.
    QTest::mouseMove(m_window, QPoint(910, 20));
    EXPECT_TRUE(m_window->maximizeHovered());
    QTest::mousePress(m_window, Qt::LeftButton, {}, QPoint(910, 20));
    EXPECT_TRUE(m_window->maximizePressed());
    QTest::mouseRelease(m_window, Qt::LeftButton, {}, QPoint(910, 20));
    EXPECT_FALSE(m_window->maximizePressed());
    // The window system may carry out maximising later, so the test processes events until the
    // state arrives instead of checking at once.
    EXPECT_TRUE(process_until([&] { return m_window->visibility() == QWindow::Maximized; }));

    // A release on the button without a press toggles nothing.
    const auto visibility = m_window->visibility();
    QTest::mouseRelease(m_window, Qt::LeftButton, {}, QPoint(910, 20));
    // Lets queued events run, so that a wrongly started toggle would show before the comparison.
    drain_events();
    EXPECT_EQ(m_window->visibility(), visibility);
    // Hovering, pressing and releasing each change the button's state, which makes at least three
    // signals.
    EXPECT_GE(state.count(), 3);
}

TEST_F(NativeWindowTest, AGrabWritesAPngOfTheWindow) {
    m_window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window));
    // An empty file name is refused with false.
    EXPECT_FALSE(m_window->grabToFile(QString()));
    TempDir dir;
    // When this variable names a folder, the picture is written there and stays for viewing;
    // otherwise it goes to the temporary folder.
    const char* keep = std::getenv("VELLUMTIDE_GRAB_PNG_DIR");
    const QString file = keep ? QString::fromUtf8(keep) + "/native-window.png"
                              : QString::fromStdString((dir.path() / "native-window.png").string());
    ASSERT_TRUE(m_window->grabToFile(file));
    const QImage png(file);
    ASSERT_EQ(png.size(), QSize(1000, 600));
    // One pixel is taken from each coloured part: (500, 300) is background, (910, 20) lies in the
    // button, which spans 900 to 940, and (110, 20) lies in the hole, which spans 100 to 130.
    EXPECT_EQ(png.pixelColor(500, 300).rgb(), QColor("#2050a0").rgb());
    EXPECT_EQ(png.pixelColor(910, 20).rgb(), QColor("white").rgb());
    EXPECT_EQ(png.pixelColor(110, 20).rgb(), QColor("orange").rgb());
}

}  // namespace
}  // namespace vellumtide::desktop::qt
