// The Qt Quick Test runner of the pairing panel: a core host following a PC-role node whose waits run on a clock
// the tests move, handed to each engine in a context of its own, so the real `Pairing` object drives the panel.
// The test-only module app.vellumtide.pairingtest exposes `PairingWorld`: move the clock, report a failure as the
// core does, put the object into a state QML cannot write, and save pictures.

#include "core_host/context.hpp"
#include "core_host/core_host.hpp"
#include "bridge/app.hpp"
#include "qt/appsupport.hpp"
#include "qt/engine_parts.hpp"
#include "pairing/pairing_view.hpp"
#include "tests/quick/staging.hpp"

#include "vellumtide/core/node/node.hpp"
#include "vellumtide/core/pairing/state.hpp"
#include "vellumtide/runtime/runtime.hpp"
#include "vellumtide/runtime/virtual_clock.hpp"
#include "vellumtide/test_support/test_node.hpp"
#include "qml_modules.hpp"

#include <QDir>
#include <QFileInfo>
#include <QJSValue>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QtPlugin>
#include <QtQml/QQmlExtensionPlugin>
#include <QtQuickTest/quicktest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

VELLUMTIDE_IMPORT_QML_MODULES()

namespace vellumtide::desktop::qt {
namespace {

namespace ts = test_support;
using core::node::event::pairing_status::Reason;

struct World {
    QTemporaryDir folder;
    platform::runtime::VirtualClock clock;
    std::unique_ptr<platform::runtime::Runtime> runtime;
    std::unique_ptr<ts::TestNode> pc;
    std::unique_ptr<core_host::CoreHost> host;
};

World* world = nullptr;

[[noreturn]] void setup_failed(const std::string& why) {
    std::fprintf(stderr, "pairing tests: %s\n", why.c_str());
    std::_Exit(1);
}

void build_world() {
    world = new World;
    if (!world->folder.isValid()) setup_failed("no temporary folder");
    auto runtime = platform::runtime::Runtime::start();
    if (!runtime) setup_failed("runtime: " + runtime.error().message());
    world->runtime = std::move(*runtime);
    ts::TestNodeOptions options;
    options.clock = &world->clock;
    auto pc = ts::TestNode::create(*world->runtime, options);
    if (!pc) setup_failed("PC node: " + pc.error());
    world->pc = std::move(*pc);
    world->pc->node().start_accepting();
    auto host = bridge::app::linked(core_host::CoreHost::create(world->folder.path().toStdString()));
    if (!host) setup_failed("core host: " + host.error().message());
    world->host = std::move(*host);
    world->host->adopt(world->pc->handle(),
        {world->pc->events(), world->pc->clipboard(), &world->pc->clock(), world->pc->catch_up(),
         world->pc->pairing(), world->pc->records()});
}

class PairingWorld : public QObject {
    Q_OBJECT

public:
    /// Moves the PC's clock on by `seconds`: a hosted code expires after five minutes of it.
    Q_INVOKABLE void advance(double seconds) {
        world->clock.advance(std::chrono::duration_cast<platform::runtime::Clock::duration>(
            std::chrono::duration<double>(seconds)));
    }
    /// The core's report of a failed pairing: "rejected", "declined", "expired", "unreachable", else a text.
    Q_INVOKABLE void fail(const QString& kind) {
        core::node::event::pairing_status::Failed failed{kind.toStdString()};
        if (kind == QStringLiteral("rejected")) failed.reason = Reason::Denied;
        if (kind == QStringLiteral("declined")) failed.reason = Reason::Declined;
        if (kind == QStringLiteral("expired")) failed.reason = Reason::Expired;
        if (kind == QStringLiteral("unreachable")) failed.reason = Reason::Unreachable;
        world->pc->node().emit_event(core::node::event::Pairing{failed});
    }
    /// A device heard nearby under `name`, as the core reports it.
    Q_INVOKABLE void addNearby(const QString& name) {
        const auto device = protocol::DeviceId(protocol::DeviceId::Bytes{static_cast<std::uint8_t>(++m_nearby)});
        world->pc->node().emit_event(core::node::event::NearbyRoute{name.toStdString(), device});
    }
    /// Has the `Pairing` object read the application state again, undoing what a test put into it directly.
    Q_INVOKABLE void refresh() { world->host->notify(state::mask_pairing); }
    /// Sets the properties of `values` ({name: value}, in the order written) on `target` through their C++
    /// setters, as the application state's refresh would.
    Q_INVOKABLE void stage(QObject* target, const QJSValue& values) {
        static const staging::Input inputs[] = {
            staging::input<&Pairing::setState>("state"),
            staging::input<&Pairing::setExpiresAt>("expiresAt"),
            staging::input<&Pairing::setCode>("code"),
            staging::input<&Pairing::setPeerName>("peerName"),
        };
        staging::stage(*qjsEngine(this), target, values, inputs);
    }
    /// Whether the node accepts a hosted secret now.
    Q_INVOKABLE bool hosting() const {
        return world->pc->pairing()->secrets.fresh_secret(world->clock.now()).has_value();
    }
    /// Grabs `item` into a PNG in the run's screenshot folder; true when written.
    Q_INVOKABLE bool save(QQuickItem* item, const QString& name) const {
        if (item == nullptr || item->window() == nullptr) return false;
        QString folder = qEnvironmentVariable("VELLUMTIDE_SCREENSHOT_DIR");
        if (folder.isEmpty()) folder = QDir::tempPath() + QStringLiteral("/vellumtide-screenshots");
        QDir().mkpath(folder);
        const QImage image = item->window()->grabWindow();
        if (image.isNull()) return false;
        const QPointF top_left = item->mapToScene(QPointF(0, 0));
        const qreal ratio = image.devicePixelRatio();
        const QRect area(qRound(top_left.x() * ratio), qRound(top_left.y() * ratio), qRound(item->width() * ratio),
                         qRound(item->height() * ratio));
        return image.copy(area).save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
    }

private:
    int m_nearby = 0;
};

class Setup : public QObject {
    Q_OBJECT

public:
    // Made before the application: the windows render as the program's do (on the GUI thread), and no
    // render thread is left drawing for a test whose window is already gone.
    Setup() { appsupport::prepare_qt_environment(); }

public Q_SLOTS:
    void applicationAvailable() { build_world(); }
    void qmlEngineAvailable(QQmlEngine* engine) {
        engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        give_part(*engine, context_part, std::make_shared<const DesktopContext>(DesktopContext::of(*world->host)));
        if (appsupport::load_fonts() < appsupport::expected_font_count) qWarning("some bundled fonts didn't load");
        qmlRegisterSingletonType<PairingWorld>("app.vellumtide.pairingtest", 1, 0, "PairingWorld",
                                               [](QQmlEngine*, QJSEngine*) -> QObject* { return new PairingWorld; });
    }
    void cleanupTestCase() {
        // The node goes first: while it runs it wakes the host's waits on the host's runtime.
        world->pc.reset();
        world->host.reset();
        world->runtime.reset();
        // The world is never destroyed (its threads may outlive the tests), so its folder goes here.
        world->folder.remove();
    }
};

}  // namespace
}  // namespace vellumtide::desktop::qt

QUICK_TEST_MAIN_WITH_SETUP(vellumtide_pairing, vellumtide::desktop::qt::Setup)

#include "quick_pairing_main.moc"
