// The Qt Quick Test runner of the controller's services: the real `AppController` singleton of the module and
// the feature objects over a context of the process's core host, started on a fresh data folder before QML
// loads (a node on loopback), and a fixture that lays out files in that folder and lists what is left.

#include "qt/appsupport.hpp"
#include "core_host/context.hpp"
#include "core_host/core_host.hpp"
#include "bridge/app.hpp"
#include "qt/engine_parts.hpp"
#include "retention/data_retention.hpp"
#include "vellumtide/core/node/node.hpp"
#include "vellumtide/core/session/action_parts.hpp"
#include "vellumtide/core/assembly/startup.hpp"
#include "vellumtide/test_support/plain_protector.hpp"
#include "qml_modules.hpp"

#include <QDir>
#include <QQmlEngine>
#include <QStringList>
#include <QTemporaryDir>
#include <QtPlugin>
#include <QtQml/QQmlExtensionPlugin>
#include <QtQuickTest/quicktest.h>

#include <filesystem>
#include <fstream>
#include <memory>

VELLUMTIDE_IMPORT_QML_MODULES()

namespace vellumtide::desktop {
namespace {

namespace fs = std::filesystem;

class ServicesFixture : public QObject {
    Q_OBJECT

public:
    explicit ServicesFixture(core_host::CoreHost& host) : m_host(host) {}

    /// Replaces the cache folder and the history file with the fixture's own set, and puts two history
    /// entries and four transfers (running, done, failed, cancelled) in the state.
    Q_INVOKABLE void layOut() const {
        const fs::path data = m_host.data_dir();
        std::error_code ec;
        fs::remove_all(data / "cache", ec);
        for (const auto& [name, bytes] : files()) {
            fs::create_directories((data / name).parent_path());
            std::ofstream(data / name, std::ios::binary) << std::string(bytes, 'x');
        }
        auto& shared = m_host.shared();
        std::lock_guard lock(shared.state_mutex);
        shared.state.history.assign(2, state::HistoryEntry{});
        shared.state.transfers.clear();
        for (auto s : {state::TransferSnapshot::State::Running, state::TransferSnapshot::State::Done,
                       state::TransferSnapshot::State::Failed, state::TransferSnapshot::State::Cancelled}) {
            state::TransferEntry e;
            e.transfer.id = std::to_string(static_cast<int>(s));
            e.transfer.state = s;
            shared.state.transfers.push_back(e);
        }
    }

    /// The files of the layout still present, relative to the data folder, sorted.
    Q_INVOKABLE QStringList remaining() const {
        const fs::path data = m_host.data_dir();
        QStringList left;
        for (const auto& [name, bytes] : files()) {
            if (fs::exists(data / name)) left << QString::fromStdString(name);
        }
        left.sort();
        return left;
    }

    Q_INVOKABLE int transfersLeft() const {
        auto& shared = m_host.shared();
        std::lock_guard lock(shared.state_mutex);
        return static_cast<int>(shared.state.transfers.size());
    }

private:
    core_host::CoreHost& m_host;

    static std::vector<std::pair<std::string, std::size_t>> files() {
        return {
            {"cache/images/sms-1.png", 1000},        {"cache/images/mms-2.jpg", 10},
            {"cache/images/chat-3.png", 20},         {"cache/images/photo-4.jpg", 40},
            {"cache/images/notif-5.png", 500},       {"cache/images/smsx.png", 4},
            {"cache/photos-thumbs/phone-a/t1.jpg", 30}, {"cache/photos-thumbs/t2.jpg", 7},
            {"notification-history.json", 2},        {"desktop-settings.json", 2},
        };
    }
};

class Setup : public QObject {
    Q_OBJECT

public:
    // Made before the application: the windows render as the program's do (on the GUI thread), and no
    // render thread is left drawing for a test whose window is already gone.
    Setup() { qt::appsupport::prepare_qt_environment(); }

public Q_SLOTS:
    void applicationAvailable() {
        static QTemporaryDir dir;
        qputenv("XDG_CONFIG_HOME", QDir(dir.path()).filePath(QStringLiteral("config")).toLocal8Bit());
        core::node::StartConfig config;
        config.data_dir = fs::path(dir.path().toStdString()) / "data";
        config.local.device.name = "Quick PC";
        config.protector = std::make_shared<test_support::PlainProtector>();
        config.ipv4_address = boost::asio::ip::address_v4::loopback();
        config.ipv6_address.reset();
        auto host = bridge::app::linked(
            core_host::CoreHost::start(std::move(config), std::make_shared<core::session::ActionParts>()));
        if (!host) qFatal("core host: %s", host.error().message().c_str());
        // Lives to the end of the process, as the program's own host does.
        m_host = host->release();
        m_host->runtime().block_on(m_host->node());
    }
    void qmlEngineAvailable(QQmlEngine* engine) {
        engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        // The feature objects are made over a context of the test's host, as the program's are.
        qt::give_part(*engine, qt::context_part, std::make_shared<const DesktopContext>(DesktopContext::of(*m_host)));
        qmlRegisterSingletonType<ServicesFixture>(
            "app.vellumtide.testing", 1, 0, "ServicesFixture",
            [host = m_host](QQmlEngine*, QJSEngine*) -> QObject* { return new ServicesFixture(*host); });
    }
    void cleanupTestCase() {
        if (m_host != nullptr) m_host->shutdown();
    }

private:
    core_host::CoreHost* m_host = nullptr;
};

}  // namespace
}  // namespace vellumtide::desktop

QUICK_TEST_MAIN_WITH_SETUP(vellumtide_quick_services, vellumtide::desktop::Setup)

#include "quick_services_main.moc"
