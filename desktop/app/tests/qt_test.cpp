// The Qt side: the rendered mark as a PNG, the QML module's root, the Qt message log, and requests queued to
// the application controller. Runs under the offscreen platform.
#include "bridge/app.hpp"
#include "core_host/context.hpp"
#include "core_host/core_host.hpp"
#include "base/mark.hpp"
#include "qt/appsupport.hpp"
#include "qt/engine_parts.hpp"
#include "qt/thread_handle.hpp"
#include "shell/app_controller.hpp"

#include "temp_dir.hpp"
#include "qml_modules.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QQmlApplicationEngine>
#include <QSignalSpy>
#include <QTimer>
#include <QtQml/QQmlExtensionPlugin>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

VELLUMTIDE_IMPORT_QML_MODULES()

namespace vellumtide::desktop {
namespace {

QGuiApplication& application() {
    // Started in the tray ("--minimized"): the root opens no main window here. A shown window leaves input
    // devices under this application, which is destroyed among the statics after the platform is gone.
    static int argc = 2;
    static char name[] = "vellumtide_desktop_qt_tests";
    static char minimized[] = "--minimized";
    static char* argv[] = {name, minimized, nullptr};
    static QGuiApplication app(argc, argv);
    return app;
}

/// Runs the event loop until `condition` holds, at most 20 seconds.
bool process_until(const std::function<bool()>& condition) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > 20000) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

/// The mark at `size` written as a PNG and read back, as an icon file would be.
QImage mark_png(std::uint32_t size, const std::filesystem::path& folder) {
    const auto pixels = mark::render(size);
    const QImage image(pixels.data(), static_cast<int>(size), static_cast<int>(size), static_cast<int>(size) * 4,
                       QImage::Format_RGBA8888);
    const QString file = QString::fromStdString((folder / ("mark-" + std::to_string(size) + ".png")).string());
    EXPECT_TRUE(image.save(file, "PNG"));
    if (const char* keep = std::getenv("VELLUMTIDE_MARK_PNG_DIR"))
        image.save(QString::fromUtf8(keep) + "/mark-" + QString::number(size) + ".png", "PNG");
    return QImage(file).convertToFormat(QImage::Format_RGBA8888);
}

TEST(Mark, TwoSizesAsPngKeepTheirCornersAndAlphaSteps) {
    TempDir dir;
    const QImage large = mark_png(256, dir.path());
    ASSERT_EQ(large.size(), QSize(256, 256));
    for (const QPoint corner : {QPoint(0, 0), QPoint(255, 0), QPoint(0, 255), QPoint(255, 255)})
        EXPECT_EQ(large.pixelColor(corner).alpha(), 0) << corner.x() << "," << corner.y();
    // The centre is the dot, fully covered.
    EXPECT_EQ(large.pixelColor(128, 128), QColor(255, 185, 95, 255));
    // Every alpha is a count of the 16 samples: round(n × 255 / 16).
    bool partial = false;
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) {
            const int a = large.pixelColor(x, y).alpha();
            bool step = false;
            for (int n = 0; n <= 16; ++n) step = step || a == static_cast<int>(std::lround(n * 0.0625 * 255));
            ASSERT_TRUE(step) << x << "," << y << " alpha " << a;
            partial = partial || (a > 0 && a < 255);
        }
    EXPECT_TRUE(partial) << "the tile's edge is smoothed";

    // Below 33 pixels the tile reaches 2 units from the border; at 33 it stays 4 units away.
    const QImage small = mark_png(32, dir.path());
    const QImage just_large = mark_png(33, dir.path());
    EXPECT_EQ(small.pixelColor(0, 16).alpha(), 64) << "4 of 16 samples of the edge column";
    EXPECT_EQ(just_large.pixelColor(0, 16).alpha(), 0);
    EXPECT_EQ(just_large.pixelColor(1, 16).alpha(), 191) << "12 of 16 samples: the edge lies at 4 units";
    for (const QPoint corner : {QPoint(0, 0), QPoint(31, 31)}) EXPECT_EQ(small.pixelColor(corner).alpha(), 0);
}

TEST(Mark, EdgeSizesAndTheStrokeOutline) {
    EXPECT_TRUE(mark::render(0).empty());
    const auto one = mark::render(1);
    ASSERT_EQ(one.size(), 4u);
    EXPECT_EQ(one[3], 255) << "all 16 samples of a single pixel lie on the tile";
    const std::array<mark::Point, 7> left = {mark::Point{41.5f, 42.5f}, {26.f, 24.f}, {13.5f, 31.f}, {13.5f, 50.f},
                                             {13.5f, 69.f}, {26.f, 76.f}, {41.5f, 57.5f}};
    const auto line = mark::flatten(left);
    EXPECT_EQ(line[0], left[0]);
    EXPECT_EQ(line[32], left[3]);
    EXPECT_EQ(line[64], left[6]);
    EXPECT_EQ(mark::render(48), mark::render(48)) << "a pure function of the size";
}

// Digests (64-bit FNV-1a of the bytes) of the mark at the sizes the program draws, as settled by eye: a change
// in how the mark is drawn (for speed, say) must leave every pixel as it was.
TEST(Mark, TheProgramsIconSizesKeepTheirPixels) {
    const auto digest = [](const std::vector<std::uint8_t>& bytes) {
        std::uint64_t h = 0xcbf29ce484222325u;
        for (const auto b : bytes) h = (h ^ b) * 0x100000001b3u;
        return h;
    };
    const std::vector<std::pair<std::uint32_t, std::uint64_t>> known = {
        {16, 13317701968417466745u}, {20, 13094437457185528274u}, {24, 16503203906234882564u},
        {32, 4539084746633799889u},  {33, 12600823868345573807u}, {40, 11904099691368945391u},
        {48, 14137596251113546248u}, {64, 3781714611118770340u},  {256, 6563298108545725112u}};
    for (const auto& [size, expected] : known)
        EXPECT_EQ(digest(mark::render(size)), expected) << "size " << size;
}

// What the program sets is what the build drew: the same pixels as drawing them now, at every built size.
TEST(Mark, TheBuiltSizesAreTheDrawnPixels) {
    for (const auto size : mark::built_sizes) EXPECT_EQ(mark::drawn(size), mark::render(size)) << "size " << size;
    EXPECT_EQ(mark::drawn(33), mark::render(33)) << "a size not built is drawn";
}

TEST(QmlModule, TheRootLoadsFromTheModuleAndQuitsWhenTheControllerAsks) {
    application();
    TempDir dir;
    auto host = bridge::app::linked(core_host::CoreHost::create(dir.path() / "host"));
    ASSERT_TRUE(host) << host.error();
    auto& app = (*host)->app();
    QQmlApplicationEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    qt::give_part(engine, qt::context_part, std::make_shared<const DesktopContext>(DesktopContext::of(**host)));
    QSignalSpy quit(&engine, &QQmlApplicationEngine::quit);
    engine.load(QUrl(QStringLiteral("qrc:/qt/qml/app/vellumtide/qml/App.qml")));
    ASSERT_EQ(engine.rootObjects().size(), 1);
    // From another thread, as the launch watcher asks.
    std::thread([&app] { app.request_quit(); }).join();
    EXPECT_TRUE(process_until([&] { return quit.count() == 1; }));
    EXPECT_TRUE(app.quitting());
    EXPECT_FALSE(app.controller_thread().has_value()) << "no handle once the program is quitting";
}

TEST(QtThreadHandle, QueuesOntoTheObjectsThreadUntilItIsGone) {
    application();
    auto* object = new QObject;
    const qt::QtThreadHandle handle(object);
    std::thread::id ran_on;
    std::thread([&] { EXPECT_TRUE(handle.queue([&] { ran_on = std::this_thread::get_id(); })); }).join();
    EXPECT_TRUE(process_until([&] { return ran_on != std::thread::id(); }));
    EXPECT_EQ(ran_on, std::this_thread::get_id());
    delete object;
    EXPECT_FALSE(handle.queue([] {}));
}

TEST(QmlLog, NonDebugMessagesBecomeLinesWithTypeAndSource) {
    application();
    TempDir dir;
    const auto folder = dir.path() / "logs";
    auto handler = qt::appsupport::install_qml_log_handler(folder.string());
    QMessageLogger("qrc:/qt/qml/app/vellumtide/qml/Page.qml", 12, nullptr).warning("a binding loop");
    QMessageLogger("qrc:/x.qml", 3, nullptr).debug("a debug message");
    QMessageLogger(nullptr, 0, nullptr).info("an info message");
    handler.reset();
    std::ifstream in(folder / "qml.log");
    std::stringstream text;
    text << in.rdbuf();
    const std::string log = text.str();
    EXPECT_NE(log.find("Z [1] a binding loop (qrc:/qt/qml/app/vellumtide/qml/Page.qml:12)\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Z [4] an info message (:0)\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("a debug message"), std::string::npos) << log;
}

TEST(Translators, AMissingCatalogueLeavesTheSourceTexts) {
    application();
    TempDir dir;
    EXPECT_FALSE(qt::appsupport::install_translators(dir.path().string(), "de"));
    EXPECT_EQ(qt::appsupport::translate("App", "Downloading the update…"), "Downloading the update…");
}

}  // namespace
}  // namespace vellumtide::desktop
