/*
 * Pushes raw pictures into a shared FrameStore and checks what the VideoView items bound to it by
 * stream name then report. A push or drop reaches a view through the event loop, so the tests pump
 * events before they read its counters, while setStream refreshes the view at once. frames()
 * counts refreshes, including the one setStream makes with no picture there, which is why expected
 * counts start from 1. The last test runs the whole path: a producer thread, views made in QML,
 * and the pixels of a window grab.
 */
#include "qt/video_view.hpp"

#include "qt/engine_parts.hpp"
#include "qt/video_frames.hpp"
#include "qt_app.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

namespace vellumtide::desktop::qt {
namespace {

/// A 1920 × 1080 RGB32 picture: left half red, right half blue, a green band across rows 500 to 579.
std::vector<std::uint8_t> test_picture() {
    constexpr int w = 1920, h = 1080;
    std::vector<std::uint8_t> bytes(std::size_t{w} * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Rows are packed with no padding, so pixel (x, y) starts at byte (y * 1920 + x) * 4.
            // Pixel (0, 1) starts at byte 7680.
            auto* p = &bytes[(std::size_t{static_cast<std::size_t>(y)} * w + x) * 4];
            const bool band = y >= 500 && y < 580;
            p[0] = band ? 0 : (x < w / 2 ? 0 : 255);          // blue
            p[1] = band ? 255 : 0;                            // green
            p[2] = band ? 0 : (x < w / 2 ? 255 : 0);          // red
            p[3] = 0xFF;
        }
    return bytes;
}

TEST(FrameStore, AShortBufferIsIgnoredAndAFullOneStored) {
    application();
    const auto store = std::make_shared<videoframes::FrameStore>();
    VideoView view(store);
    view.setStream("short-buffer");
    // Taken after setStream, whose own refresh would otherwise be counted as a stored frame.
    const auto frames = view.frames();
    // 8,294,400 is 1920 * 1080 * 4, exactly one picture. The span below drops a single byte, so
    // the length check is tested right at its limit.
    const std::vector<std::uint8_t> bytes(8'294'400, 0x40);
    store->push_frame("short-buffer", 1920, 1080, std::span(bytes).first(8'294'399));
    // Gives a wrongly queued notification the chance to arrive. Without it the unchanged count
    // would prove nothing.
    drain_events();
    EXPECT_EQ(view.frames(), frames);
    EXPECT_TRUE(store->picture("short-buffer").image.isNull());

    store->push_frame("short-buffer", 1920, 1080, bytes);
    ASSERT_TRUE(process_until([&] { return view.frames() == frames + 1; }));
    EXPECT_EQ(view.frameSize(), QSize(1920, 1080));
}

// One counter serves the whole store: the pushes go a, b, a, so the second picture of serial-a
// must be numbered one above serial-b's, not one above its own first. Numbers start above 0.
TEST(FrameStore, SerialsRunOnAcrossStreams) {
    application();
    const auto store = std::make_shared<videoframes::FrameStore>();
    const std::vector<std::uint8_t> pixel(4, 0);
    store->push_frame("serial-a", 1, 1, pixel);
    store->push_frame("serial-b", 1, 1, pixel);
    const auto b = store->picture("serial-b").serial;
    store->push_frame("serial-a", 1, 1, pixel);
    EXPECT_EQ(store->picture("serial-a").serial, b + 1);
    EXPECT_GT(b, 0u);
}

TEST(FrameStore, ViewsOfTheExactNameAreToldAndADropRefreshesThemEmpty) {
    application();
    const auto store = std::make_shared<videoframes::FrameStore>();
    // The last view's stream differs from the pushed one only in its capital W, so it must stay
    // untold: names are compared with case.
    VideoView first(store), second(store), other(store), capital(store);
    first.setStream("webcam-test");
    second.setStream("webcam-test");
    other.setStream("another");
    capital.setStream("Webcam-test");
    drain_events();
    const std::vector<std::uint8_t> pixels(4 * 8 * 4, 0x80);
    store->push_frame("webcam-test", 8, 4, pixels);
    drain_events();
    // One refresh from setStream and one from the push. The views of other names stay at the 1
    // they got from setStream.
    EXPECT_EQ(first.frames(), 2u);
    EXPECT_EQ(second.frames(), 2u);
    EXPECT_EQ(other.frames(), 1u);
    EXPECT_EQ(capital.frames(), 1u);
    EXPECT_EQ(first.frameSize(), QSize(8, 4));

    store->drop_stream("webcam-test");
    // Dropping a name the store has never seen must be harmless and must not refresh views of
    // other streams.
    store->drop_stream("never-pushed");
    drain_events();
    // The drop is the third refresh, and the view now reports an empty size instead of keeping the
    // last picture's.
    EXPECT_EQ(first.frames(), 3u);
    EXPECT_EQ(first.frameSize(), QSize(0, 0));
    EXPECT_EQ(other.frames(), 1u);

    // A view made after the push shows the newest picture as soon as it names the stream.
    store->push_frame("late", 8, 4, pixels);
    VideoView late(store);
    late.setStream("late");
    // No events are pumped after setStream, so the picture has to be picked up inside that call.
    EXPECT_EQ(late.frames(), 1u);
    EXPECT_EQ(late.frameSize(), QSize(8, 4));
}

TEST(FrameStore, Nv12IsConvertedToRgb) {
    application();
    const auto store = std::make_shared<videoframes::FrameStore>();
    // 2 × 2 NV12 of BT.601 limited-range pure red: Y 81, Cb 90, Cr 240.
    const std::vector<std::uint8_t> planes = {81, 81, 81, 81, 90, 240};
    // A 2 × 2 NV12 picture takes 6 bytes: four of luma, then one Cb and Cr pair shared by all four
    // pixels.
    store->push_nv12_frame("nv12", 2, 2, planes);
    const QImage image = store->picture("nv12").image;
    ASSERT_EQ(image.size(), QSize(2, 2));
    const QColor c = image.pixelColor(1, 1);
    // By the BT.601 formula red is 1.164 * (81 - 16) + 1.596 * (240 - 128), about 254, while green
    // and blue come out just below 0 and clamp. The margin of 5 allows for rounding.
    EXPECT_GE(c.red(), 250);
    EXPECT_LE(c.green(), 5);
    EXPECT_LE(c.blue(), 5);
    // Five bytes hold the luma and Cb but no Cr, so nothing may be stored.
    store->push_nv12_frame("nv12-short", 2, 2, std::span(planes).first(5));
    EXPECT_TRUE(store->picture("nv12-short").image.isNull());
}

TEST(VideoView, PictureRectFitsAndCentres) {
    application();
    const auto store = std::make_shared<videoframes::FrameStore>();
    VideoView view(store);
    view.setSize(QSizeF(400, 400));
    // With no picture there is nothing to fit, so the rectangle is null even though the item has a
    // size.
    EXPECT_EQ(view.pictureRect(), QRectF());
    const std::vector<std::uint8_t> pixels(std::size_t{1080} * 2400 * 4, 0);
    store->push_frame("tall", 1080, 2400, pixels);
    view.setStream("tall");
    // The height limits the scale: 400 / 2400 is 1/6, so the width is 1080 / 6 = 180 and the left
    // margin (400 - 180) / 2 = 110.
    EXPECT_EQ(view.pictureRect(), QRectF(110, 0, 180, 400));
}

TEST(VideoView, TwoViewsShowFramesPushedByAThreadAndTheWindowGrabHasTheirPixels) {
    application();
    const auto store = std::make_shared<videoframes::FrameStore>();
    QQmlEngine engine;
    // QML creates the views itself and can't pass them a store, so the engine has to carry it
    // before the component is created.
    give_part(engine, videoframes::qml_part, store);
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    QQmlComponent component(&engine);
    component.setData(R"(import QtQuick
import app.vellumtide
Window {
    width: 480; height: 270; visible: true; color: "black"
    Row {
        VideoView { objectName: "left"; stream: "mirror-1"; width: 240; height: 135 }
        VideoView { objectName: "right"; stream: "mirror-1"; width: 240; height: 135 }
    }
})",
                      QUrl(QStringLiteral("qrc:/test/Grab.qml")));
    std::unique_ptr<QObject> root(component.create());
    ASSERT_TRUE(root) << component.errorString().toStdString();
    auto* window = qobject_cast<QQuickWindow*>(root.get());
    ASSERT_TRUE(window);
    auto* left = window->findChild<VideoView*>("left");
    auto* right = window->findChild<VideoView*>("right");
    ASSERT_TRUE(left && right);

    const auto picture = test_picture();
    std::atomic<bool> stop{false};
    std::jthread producer([&] {
        for (int i = 0; i < 5 && !stop; ++i) store->push_frame("mirror-1", 1920, 1080, picture);
    });
    // This blocks the thread that runs the event loop until all five pushes are done, so
    // push_frame must not wait for a view to take its picture.
    producer.join();
    // Six is one refresh from naming the stream plus five pushes, so each push must reach both
    // views; merging notifications would make this time out.
    ASSERT_TRUE(process_until([&] { return left->frames() >= 6 && right->frames() >= 6; }))
        << left->frames() << " " << right->frames();
    EXPECT_EQ(left->frameSize(), QSize(1920, 1080));

    const QImage grab = window->grabWindow();
    ASSERT_FALSE(grab.isNull());
    TempDir dir;
    const char* keep = std::getenv("VELLUMTIDE_GRAB_PNG_DIR");
    const QString file = keep ? QString::fromUtf8(keep) + "/video-views.png"
                              : QString::fromStdString((dir.path() / "video-views.png").string());
    ASSERT_TRUE(grab.save(file, "PNG"));
    // The colours are read back from the PNG, so the file kept for viewing is the one that was
    // checked. Converting fixes the pixel format whatever the loader chose.
    const QImage saved = QImage(file).convertToFormat(QImage::Format_RGB32);
    const auto near = [](QColor got, QColor want) {
        return std::abs(got.red() - want.red()) < 8 && std::abs(got.green() - want.green()) < 8 &&
               std::abs(got.blue() - want.blue()) < 8;
    };
    // Each view is 240 × 135 showing the whole 16:9 picture; the band sits at rows 62.5 to 72.5.
    for (const int x0 : {0, 240}) {
        EXPECT_TRUE(near(saved.pixelColor(x0 + 60, 30), Qt::red)) << x0;
        EXPECT_TRUE(near(saved.pixelColor(x0 + 180, 30), Qt::blue)) << x0;
        EXPECT_TRUE(near(saved.pixelColor(x0 + 60, 67), Qt::green)) << x0;
        EXPECT_TRUE(near(saved.pixelColor(x0 + 180, 110), Qt::blue)) << x0;
    }
    // The views end at row 135, so row 200 shows the window's own background.
    EXPECT_TRUE(near(saved.pixelColor(240, 200), Qt::black)) << "below the views";
}

}  // namespace
}  // namespace vellumtide::desktop::qt
