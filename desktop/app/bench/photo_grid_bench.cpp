// The photos page's grid scrolling on the software renderer: the real page over the real `Photos` model and
// photo record, holding 2,000 items whose thumbnails are all on disk, in a 1,200 x 760 window,
// scrolled from the top to the end at 60 px a frame. One frame is what the window does to draw it, from its
// update request to the frame's swap: polishing (the tiles that come into view made), syncing and drawing. Printed as "ms photo_grid_frame X", the 99th percentile of the frames.

#include "core_host/core_host.hpp"
#include "bridge/app.hpp"
#include "photos/photo_browser.hpp"
#include "qt/appsupport.hpp"
#include "qt/engine_parts.hpp"

#include "vellumtide/core/assembly/startup.hpp"
#include "vellumtide/core/session/action_parts.hpp"
#include "vellumtide/core_bench/plain_protector.hpp"

#include <boost/asio/ip/address_v4.hpp>

#include "vellumtide/bench/figures.hpp"
#include "qml_modules.hpp"

#include <benchmark/benchmark.h>

#include <QColor>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QEvent>
#include <QtPlugin>
#include <QtQml/QQmlExtensionPlugin>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

VELLUMTIDE_IMPORT_QML_MODULES()

namespace {

namespace fs = std::filesystem;
namespace desktop = vellumtide::desktop;
namespace photos = vellumtide::desktop::photos;
using Clock = std::chrono::steady_clock;

constexpr int items = 2'000;
constexpr double step_px = 60;

/// Where the bench keeps an item's thumbnail: beside the cache, whose upkeep on opening the phone keeps only
/// its newest 500 files, named as the cache names them.
fs::path thumb_path(const fs::path& data_dir, const vellumtide::protocol::DeviceId& phone, const std::string& id) {
    return data_dir / "bench-thumbs" / photos::thumb_file(data_dir, phone, id).filename();
}

/// Thumbnails as the cache keeps them: JPEG files up to 512 px a side, each of its own picture.
void write_thumbs(const fs::path& data_dir, const vellumtide::protocol::DeviceId& phone,
                  const std::vector<std::string>& ids) {
    QImage image(384, 288, QImage::Format_RGB32);
    for (std::size_t i = 0; i < ids.size(); ++i) {
        image.fill(QColor::fromHsv(static_cast<int>(i * 37 % 360), 160, 200));
        QPainter paint(&image);
        paint.setPen(Qt::white);
        paint.drawEllipse(static_cast<int>(i % 200), 40, 160, 160);
        paint.drawText(20, 30, QString::number(static_cast<qulonglong>(i)));
        paint.end();
        const auto file = thumb_path(data_dir, phone, ids[i]);
        fs::create_directories(file.parent_path());
        if (!image.save(QString::fromStdString(file.string()), "JPEG", 80)) throw std::runtime_error("thumbnail");
    }
}

const char* const page_qml = R"(
import QtQuick
import app.vellumtide
Window {
    width: 1200
    height: 760
    visible: true
    color: Theme.surface
    property alias page: page
    PhotosPage {
        id: page
        anchors.fill: parent
        active: true
    }
}
)";

QQuickItem* find_grid(QObject* root) {
    auto* grid = root->findChild<QQuickItem*>(QStringLiteral("photoGrid"));
    if (grid == nullptr) throw std::runtime_error("the page has no grid");
    return grid;
}

/// When the window began its current frame: the update request that makes it draw.
struct FrameClock : QObject {
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::UpdateRequest) started = Clock::now();
        return false;
    }
    std::optional<Clock::time_point> started;
};

template <typename Done>
void pump_until(Done done, const char* what, std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto until = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > until) throw std::runtime_error(what);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
}

void BM_PhotoGridFrame(benchmark::State& state) {
    const auto folder = fs::temp_directory_path() / ("vellumtide-photo-grid-bench-" + std::to_string(std::random_device{}()));
    {
        // A core host as the program makes one, on the loopback only; it lives to the end of the process, as the
        // program's does.
        vellumtide::core::node::StartConfig config;
        config.data_dir = folder;
        config.local.device.name = "Bench PC";
        config.protector = std::make_shared<vellumtide::core::bench::PlainProtector>();
        config.ipv4_address = boost::asio::ip::address_v4::loopback();
        config.ipv6_address.reset();
        auto started = desktop::bridge::app::linked(desktop::core_host::CoreHost::start(
            std::move(config), std::make_shared<vellumtide::core::session::ActionParts>()));
        if (!started) throw std::runtime_error(started.error().message());
        auto* host = started->release();
        (void)host->runtime().block_on(host->node());
        const vellumtide::protocol::DeviceId phone(std::array<std::uint8_t, 32>{5});
        std::vector<vellumtide::core::photos::PhotoItem> held;
        std::vector<std::string> ids;
        const std::int64_t newest = 1'765'000'000'000;
        for (int i = 0; i < items; ++i) {
            const bool video = i % 23 == 7;
            ids.push_back((video ? "video:" : "img:") + std::to_string(i));
            held.push_back({ids.back(), "IMG_" + std::to_string(20'000 - i) + (video ? ".mp4" : ".jpg"),
                            newest - static_cast<std::int64_t>(i) * 3'600'000 * 5, 3'000'000, 4'000, 3'000,
                            std::string("camera"), video ? std::optional<std::uint32_t>(61'000) : std::nullopt});
        }
        write_thumbs(folder, phone, ids);
        auto browser = photos::make(desktop::DesktopContext::of(*host));

        QQmlApplicationEngine engine;
        desktop::qt::give_part(engine, desktop::qt::context_part,
                               std::make_shared<const desktop::DesktopContext>(desktop::DesktopContext::of(*host)));
        desktop::qt::give_part(engine, photos::qml_part, browser);
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        engine.loadData(QByteArray(page_qml));
        if (engine.rootObjects().isEmpty()) throw std::runtime_error("the page did not load");
        auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().front());
        if (window == nullptr) throw std::runtime_error("no window");
        auto* page = qvariant_cast<QObject*>(window->property("page"));
        page->setProperty("deviceId", QString::fromStdString(phone.to_string()));
        // The page asks the (absent) phone for its library; once that has failed, the record is what a phone
        // of 2,000 photos whose pages all came in, their thumbnails found in the cache, leaves behind.
        pump_until([&] {
            return browser->with_state([](const photos::PhotoViewState& s) {
                return s.device && s.status != photos::PhotosStatus::Loading;
            });
        }, "the page did not settle");
        browser->change([&](photos::PhotoViewState& s) {
            s.items = held;
            s.more = false;
            s.status = photos::PhotosStatus::Ready;
            for (const auto& id : ids) s.thumbs.insert_or_assign(id, thumb_path(folder, phone, id));
        });
        auto* grid = find_grid(window);
        pump_until([&] { return grid->property("count").toInt() == items && grid->isVisible(); }, "the grid did not fill");
        FrameClock clock;
        window->installEventFilter(&clock);

        std::vector<double> frames;
        for (auto _ : state) {
            frames.clear();
            grid->setProperty("contentY", grid->property("originY").toDouble() - 44);
            QCoreApplication::processEvents();
            // Each frame the window draws moves the grid on by a step, until its end is in view.
            bool at_end = false;
            clock.started.reset();
            const auto connection = QObject::connect(window, &QQuickWindow::frameSwapped, window, [&] {
                if (clock.started) {
                    frames.push_back(std::chrono::duration<double, std::milli>(Clock::now() - *clock.started).count());
                    clock.started.reset();
                }
                const double at = grid->property("contentY").toDouble();
                const double end = grid->property("contentHeight").toDouble() + grid->property("originY").toDouble() -
                                   grid->height() + 24;
                if (at >= end) {
                    at_end = true;
                    return;
                }
                grid->setProperty("contentY", std::min(end, at + step_px));
            });
            window->update();
            pump_until([&] { return at_end; }, "the grid did not reach its end", std::chrono::seconds(240));
            QObject::disconnect(connection);
            double total = 0;
            for (const double f : frames) total += f;
            state.SetIterationTime(total / 1000.0);
        }
        std::ranges::sort(frames);
        if (frames.empty()) throw std::runtime_error("no frames");
        state.counters["frames"] = static_cast<double>(frames.size());
        state.counters["p50_ms"] = frames[frames.size() / 2];
        state.counters["p99_ms"] = frames[std::min(frames.size() - 1, frames.size() * 99 / 100)];
        state.counters["max_ms"] = frames.back();
        engine.clearComponentCache();
        host->shutdown();
    }
    std::error_code ec;
    fs::remove_all(folder, ec);
}
BENCHMARK(BM_PhotoGridFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    // The software renderer on a window of its own, whatever the machine's display.
    qputenv("QT_QUICK_BACKEND", "software");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    (void)vellumtide::desktop::qt::appsupport::load_fonts();
    return vellumtide::bench::run_with_figures(argc, argv, [](const vellumtide::bench::FigureReporter& run) {
        vellumtide::bench::print_figure("ms", "photo_grid_frame", run.find("BM_PhotoGridFrame", "p99_ms"));
    });
}
