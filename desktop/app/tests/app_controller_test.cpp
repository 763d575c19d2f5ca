// The application controller against a core host's application state: launch tasks that wait for it, dialling,
// the offline notice with its Undo, the sentences of failed requests, the main refresh, and tray commands.
#include "appearance/appearance_controller.hpp"
#include "bridge/app.hpp"
#include "calls/phone_call.hpp"
#include "clipboard/clipboard_controller.hpp"
#include "guide/guide_controller.hpp"
#include "retention/retention_controller.hpp"
#include "core_host/core_host.hpp"
#include "doctor/doctor_controller.hpp"
#include "devices/devices_controller.hpp"
#include "home/home_controller.hpp"
#include "localsend/localsend_controller.hpp"
#include "shell/palette_controller.hpp"
#include "network/wake_controller.hpp"
#include "messages/conversation_store.hpp"
#include "messages/messages_view.hpp"
#include "notifications/qt/notification_history.hpp"
#include "notifications/qt/notification_list.hpp"
#include "prompts/prompts_controller.hpp"
#include "shell/app_controller.hpp"
#include "deck/deck_controller.hpp"
#include "devices/device_list.hpp"
#include "guide/walkthrough_preferences.hpp"
#include "qt/engine_parts.hpp"
#include "pairing/pairing_view.hpp"
#include "shell/preferences.hpp"
#include "shell/tray.hpp"
#include "files/transfer_list.hpp"
#include "base/settings.hpp"
#include "shelf/shelf_controller.hpp"
#include "shell/shell_controller.hpp"
#include "updater/update_controller.hpp"
#include "updater/updater.hpp"

#include "qt_app.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QMetaProperty>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QSignalSpy>

#include <filesystem>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

namespace vellumtide::desktop::qt {
using shell::AppController;
using shell::PaletteController;
namespace {

using bridge::app::ToastAction;
using bridge::prefs::SettingsFolder;
using bridge::app::TrayCommand;

protocol::DeviceId id_of(std::uint8_t n) {
    protocol::DeviceId::Bytes bytes{};
    bytes.fill(n);
    return protocol::DeviceId(bytes);
}

state::DeviceEntry device(std::uint8_t n, bool connected, std::string name = {}) {
    state::DeviceEntry e;
    e.device = id_of(n);
    e.info.name = name.empty() ? "Phone " + std::to_string(n) : std::move(name);
    if (connected) e.link = core::node::LinkConnected{};
    return e;
}

/// Everything the controller tells the window, in order, as short texts.
class Recorder {
public:
    explicit Recorder(AppController& c) {
        QObject::connect(&c, &AppController::currentPageChanged, &c,
                         [this, &c] { events.push_back("page:" + c.currentPage().toStdString()); });
        QObject::connect(&c, &AppController::activateRequested, &c, [this] { events.emplace_back("activate"); });
        QObject::connect(&c, &AppController::filePickerRequested, &c, [this] { events.emplace_back("file picker"); });
        QObject::connect(&c, &AppController::quitRequested, &c, [this] { events.emplace_back("quit"); });
        QObject::connect(&c, &AppController::toast, &c,
                         [this](const QString& m) { events.push_back("toast:" + m.toStdString()); });
        QObject::connect(&c, &AppController::toastWithAction, &c, [this](const QString& m, const QString& a) {
            events.push_back("toast:" + m.toStdString() + "|" + a.toStdString());
        });
        QObject::connect(&c, &AppController::currentDeviceChanged, &c,
                         [this, &c] { events.push_back("device:" + std::to_string(c.currentDevice())); });
        QObject::connect(&c, &AppController::pendingDialChanged, &c,
                         [this, &c] { events.push_back("dial:" + c.pendingDial().toStdString()); });
    }
    std::vector<std::string> events;
};

/// A core host without a node whose application state the test writes.
class Controller : public testing::Test {
protected:
    void SetUp() override {
        application();
        auto host = bridge::app::linked(core_host::CoreHost::create(m_dir.path() / "data"));
        ASSERT_TRUE(host) << host.error();
        m_host = std::move(*host);
    }

    /// What other threads ask of the controllers made over this test's host.
    [[nodiscard]] bridge::app::AppLink& app() { return m_host->app(); }

    void set_devices(std::vector<state::DeviceEntry> devices) {
        {
            std::lock_guard lock(m_host->shared().state_mutex);
            m_host->shared().state.devices = std::move(devices);
        }
        m_host->notify(state::mask_devices);
    }
    void set_core(state::CoreStatus status) {
        {
            std::lock_guard lock(m_host->shared().state_mutex);
            m_host->shared().state.core = std::move(status);
        }
        m_host->notify(state::mask_core_status);
    }

    /// The engine's controller and guide, made over this host's context as the program makes them.
    struct EngineObjects {
        std::unique_ptr<QObject> root;
        AppController* controller = nullptr;
        guide::GuideController* guide = nullptr;
        explicit operator bool() const { return controller != nullptr && guide != nullptr; }
    };
    EngineObjects engine_objects(QQmlEngine& engine) {
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        give_part(engine, context_part, std::make_shared<const DesktopContext>(DesktopContext::of(*m_host)));
        QQmlComponent component(&engine);
        component.setData(R"(import QtQml
import app.vellumtide
QtObject {
    readonly property var controller: AppController
    readonly property var guide: Guide
})",
                          QUrl());
        EngineObjects made;
        made.root.reset(component.create());
        EXPECT_TRUE(made.root) << component.errorString().toStdString();
        if (!made.root) return made;
        made.controller = qobject_cast<AppController*>(made.root->property("controller").value<QObject*>());
        made.guide = qobject_cast<guide::GuideController*>(made.root->property("guide").value<QObject*>());
        return made;
    }

    TempDir m_dir;
    std::unique_ptr<core_host::CoreHost> m_host;
};

TEST_F(Controller, LaunchTasksHandedOverBeforeItExistsRunInArrivalOrderOnceItDoes) {
    // As second starts hand them over while the program is still starting: no controller yet.
    for (const char* task : {"open-settings", "Open-Timeline", "send-files", " open-guide", "open-timeline", "bogus"})
        app().queue_launch_task(task);
    AppController controller(DesktopContext::of(*m_host));
    Recorder recorder(controller);
    drain_events();
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"page:settings", "activate", "page:home", "activate",
                                                          "file picker", "page:timeline", "activate"}));
    EXPECT_TRUE(app().take_pending_launch_tasks().empty());

    // With the controller there, a task runs at once; the page already showing changes nothing but activation.
    recorder.events.clear();
    app().queue_launch_task("open-timeline");
    drain_events();
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"activate"}));
}

struct PhoneTaskCase {
    std::string task;
    std::vector<state::DeviceEntry> devices;
    std::vector<std::string> events;
};

TEST_F(Controller, PhoneTasksWithoutAPairedPhoneSayNoneIsConnectedAndLeaveTheToastActionAlone) {
    const std::vector<PhoneTaskCase> cases = {
        {"find-phone", {}, {"toast:No paired phone is connected."}},
        {"send-clipboard", {}, {"toast:No paired phone is connected."}},
        // An offline phone at the current position is still used: nothing to say here (no node rings it).
        {"find-phone", {device(1, false)}, {}},
    };
    AppController controller(DesktopContext::of(*m_host));
    Recorder recorder(controller);
    for (const auto& c : cases) {
        set_devices(c.devices);
        drain_events();
        app().set_pending_toast_action(ToastAction{ToastAction::Kind::UndoDeviceSends, {}, id_of(9)});
        recorder.events.clear();
        controller.runLaunchTask(QString::fromStdString(c.task));
        drain_events();
        EXPECT_EQ(recorder.events, c.events) << c.task;
        EXPECT_TRUE(app().take_pending_toast_action().has_value()) << c.task;
    }
}

struct DialCase {
    std::string name;
    std::vector<state::DeviceEntry> devices;
    std::uint8_t asked;
    std::string number;
    int current_before;
    std::vector<std::string> events;
};

TEST_F(Controller, DialChoosesThePhoneAndOpensTheCallsPage) {
    const std::vector<DialCase> cases = {
        {"the asked phone when connected", {device(1, true), device(2, true)}, 2, " +49 30 1234 ", 0,
         {"device:1", "dial:+49 30 1234", "page:calls", "activate"}},
        {"else the first connected one", {device(1, false), device(2, true)}, 7, "555", 0,
         {"device:1", "dial:555", "page:calls", "activate"}},
        {"else the asked phone offline", {device(1, false), device(2, false)}, 2, "555", 0,
         {"device:1", "dial:555", "page:calls", "activate"}},
        {"no phone: the number still goes", {device(1, false)}, 7, "555", 0, {"dial:555", "page:calls", "activate"}},
        {"a number of spaces does nothing", {device(1, true)}, 1, "   ", 0, {}},
    };
    for (const auto& c : cases) {
        set_devices(c.devices);
        AppController controller(DesktopContext::of(*m_host));
        drain_events();
        controller.setCurrentDevice(c.current_before);
        controller.setCurrentPage(QStringLiteral("home"));
        Recorder recorder(controller);
        app().request_dial(id_of(c.asked), c.number);
        drain_events();
        EXPECT_EQ(recorder.events, c.events) << c.name;
    }
    // Dialling the same number again on the calls page only brings the window forward.
    set_devices({device(1, true)});
    AppController controller(DesktopContext::of(*m_host));
    Recorder recorder(controller);
    app().request_dial(id_of(1), "555");
    drain_events();
    recorder.events.clear();
    app().request_dial(id_of(1), "555");
    drain_events();
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"activate"}));
}

TEST_F(Controller, ConnectedPhoneIsThePairedDeviceAtThePositionWhateverItsLink) {
    set_devices({device(1, false), device(2, true)});
    EXPECT_EQ(app().connected_phone(-3), id_of(1));
    EXPECT_EQ(app().connected_phone(1), id_of(2));
    EXPECT_EQ(app().connected_phone(2), std::nullopt);
    set_devices({});
    EXPECT_EQ(app().connected_phone(0), std::nullopt);
}

TEST_F(Controller, OfflineNoticeOffersUndoForTheRightSends) {
    AppController controller(DesktopContext::of(*m_host));
    Recorder recorder(controller);
    const auto queued = [](std::uint8_t device, std::string id, core::store::SendStatus::State state) {
        core::store::QueuedSendInfo send;
        send.peer = id_of(device);
        send.id = std::move(id);
        send.status.state = state;
        return send;
    };
    {
        std::lock_guard lock(m_host->shared().state_mutex);
        m_host->shared().state.send_queue = {queued(2, "old", core::store::SendStatus::State::Waiting),
                                             queued(2, "newest", core::store::SendStatus::State::Sending),
                                             queued(2, "failed", core::store::SendStatus::State::Failed),
                                             queued(3, "other", core::store::SendStatus::State::Waiting)};
    }
    set_devices({device(1, true, "Aster"), device(2, false, "Lumen")});
    drain_events();

    // A connected phone: nothing shown, an earlier Undo stays.
    const ToastAction earlier{ToastAction::Kind::UndoQueuedSend, "earlier", id_of(2)};
    app().set_pending_toast_action(earlier);
    recorder.events.clear();
    EXPECT_FALSE(app().notify_offline_queued(id_of(1), std::string("x")));
    drain_events();
    EXPECT_TRUE(recorder.events.empty());
    EXPECT_EQ(app().take_pending_toast_action(), earlier);
    // A LocalSend device: its send runs now, so no offline notice either.
    app().set_pending_toast_action(earlier);
    recorder.events.clear();
    {
        std::lock_guard lock(m_host->shared().state_mutex);
        m_host->shared().state.localsend_devices = {{"Nearby PC", id_of(5).bytes()}};
    }
    EXPECT_FALSE(app().notify_offline_queued(id_of(5), std::string("ls_1")));
    drain_events();
    EXPECT_TRUE(recorder.events.empty());
    EXPECT_EQ(app().take_pending_toast_action(), earlier);

    struct Case {
        std::uint8_t device;
        std::optional<std::string> send_id;
        ToastAction action;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {2, std::string("given"), {ToastAction::Kind::UndoQueuedSend, "given", id_of(2)},
         "toast:Lumen is offline. Will send when it's back.|Undo"},
        {2, std::nullopt, {ToastAction::Kind::UndoQueuedSend, "newest", id_of(2)},
         "toast:Lumen is offline. Will send when it's back.|Undo"},
        {4, std::nullopt, {ToastAction::Kind::UndoDeviceSends, {}, id_of(4)},
         "toast:Your phone is offline. Will send when it's back.|Undo"},
    };
    for (const auto& c : cases) {
        recorder.events.clear();
        EXPECT_TRUE(app().notify_offline_queued(id_of(c.device), c.send_id));
        drain_events();
        EXPECT_EQ(recorder.events, (std::vector<std::string>{c.shown}));
        EXPECT_EQ(app().take_pending_toast_action(), c.action);
    }

    // A plain notice empties the pending action.
    app().set_pending_toast_action(earlier);
    app().toast("Saved.");
    EXPECT_EQ(app().take_pending_toast_action(), std::nullopt);
}

TEST(RequestErrorText, EveryKindHasItsSentence) {
    application();
    using core::RequestError;
    const std::vector<std::pair<RequestError, std::string>> cases = {
        {RequestError::not_paired(), "That device isn't paired anymore."},
        {RequestError::offline(), "The device isn't connected right now."},
        {RequestError::denied(), "The device declined."},
        {RequestError::declined(), "The device declined."},
        {RequestError::timed_out(), "The device didn't answer in time."},
        {RequestError::unsupported(), "The device's app doesn't support that yet."},
        {RequestError::other("not supported on this PC yet"), "not supported on this PC yet"},
        {RequestError::version_too_old(core::Side::Local), "This PC's app is too old for that device. Update Vellumtide."},
        {RequestError::version_too_old(core::Side::Remote),
         "The device's app is too old for this PC. Update it on the device."},
        {RequestError::gone(), "That item no longer exists."},
        {RequestError::too_large(), "That's too large to send."},
        {RequestError::no_pairing(), "No pairing is in progress."},
        {RequestError::invalid_link(protocol::PairingLinkError::not_a_link()), "That pairing link isn't valid."},
        {RequestError::protocol("unexpected message type ok, expected photos.sending"),
         "The device answered in a way this PC didn't understand. Updating the app on both may help."},
        {RequestError::network("connection reset"), "The connection to the device failed. Try again."},
        {RequestError::storage("disk I/O error"),
         "Vellumtide couldn't read or write its own data. Check the free disk space and try again."},
        {RequestError::io("Permission denied"), "A file couldn't be read or written on this PC."},
        {RequestError::internal("a lock was poisoned"), "Something went wrong in Vellumtide. Try again."},
    };
    // No kind puts the technical text in the window: a peer's words, or the protocol's, stay in the log.
    for (const auto& [error, text] : cases) {
        EXPECT_EQ(bridge::request_error_text(error), text) << error.message();
        const bool shows_detail = error.kind() != RequestError::Kind::Other && !error.detail().empty() &&
                                  bridge::request_error_text(error).find(error.detail()) != std::string::npos;
        EXPECT_FALSE(shows_detail) << error.message();
    }
}

TEST_F(Controller, MainRefreshFollowsTheCoreAndThePhones) {
    AppController controller(DesktopContext::of(*m_host));
    drain_events();
    EXPECT_EQ(controller.status(), QStringLiteral("starting"));
    EXPECT_EQ(controller.currentPage(), QStringLiteral("home"));
    EXPECT_EQ(controller.trayTooltip(), QStringLiteral("Vellumtide · no devices paired"));

    state::CoreStatus running;
    running.kind = state::CoreStatus::Kind::Running;
    running.pc_name = "Desk";
    running.device_id = id_of(5);
    set_core(running);
    set_devices({device(1, false), device(2, false)});
    ASSERT_TRUE(process_until([&] { return controller.hasDevices(); }));
    EXPECT_EQ(controller.status(), QStringLiteral("ready"));
    EXPECT_EQ(controller.deviceName(), QStringLiteral("Desk"));
    EXPECT_EQ(controller.deviceId(), QString::fromStdString(id_of(5).to_string()));
    EXPECT_EQ(controller.trayTooltip(), QStringLiteral("Vellumtide · not connected"));

    // The user is on the second phone; when the first connects, the offline second stays chosen only while
    // no phone connected meanwhile.
    controller.setCurrentDevice(1);
    auto connected = device(1, true, "Aster");
    connected.status.emplace();
    connected.status->level = 80;
    connected.status->charging = true;
    connected.status->wifi_bars = 3;
    set_devices({connected, device(2, false)});
    ASSERT_TRUE(process_until([&] { return controller.currentDevice() == 0; }));
    EXPECT_EQ(controller.trayTooltip(), QStringLiteral("Vellumtide · Aster · 80%, charging · Wi-Fi 3/4"));

    // Out of range of a shorter list: back to the first.
    controller.setCurrentDevice(5);
    set_devices({connected, device(2, true)});
    ASSERT_TRUE(process_until([&] { return controller.currentDevice() == 0; }));
    EXPECT_EQ(controller.trayTooltip(), QStringLiteral("Vellumtide · 2 devices connected"));

    // Sends waiting or under way are counted at the end; failed ones are not.
    {
        std::lock_guard lock(m_host->shared().state_mutex);
        auto& queue = m_host->shared().state.send_queue;
        queue.clear();
        for (const auto state : {core::store::SendStatus::State::Waiting, core::store::SendStatus::State::Sending,
                                 core::store::SendStatus::State::Waiting, core::store::SendStatus::State::Failed}) {
            core::store::QueuedSendInfo send;
            send.peer = id_of(2);
            send.status.state = state;
            queue.push_back(send);
        }
    }
    m_host->notify(state::mask_send_queue);
    ASSERT_TRUE(process_until([&] { return controller.trayTooltip().endsWith(QStringLiteral(" waiting")); }));
    EXPECT_EQ(controller.trayTooltip(), QStringLiteral("Vellumtide · 2 devices connected · 3 waiting"));
    {
        std::lock_guard lock(m_host->shared().state_mutex);
        m_host->shared().state.send_queue.clear();
    }
    // One phone with a cellular report whose type is empty, and no Wi-Fi: "Cell" stands for the type.
    auto cellular = device(1, true, "Aster");
    cellular.status.emplace();
    cellular.status->level = 41;
    cellular.status->cell_bars = 2;
    cellular.status->cell_type = "";
    set_devices({cellular, device(2, false)});
    ASSERT_TRUE(process_until([&] { return controller.trayTooltip().contains(QStringLiteral("Cell")); }));
    EXPECT_EQ(controller.trayTooltip(), QStringLiteral("Vellumtide · Aster · 41% · Cell 2/4"));
    // Connected without any report yet.
    set_devices({device(1, true, "Aster"), device(2, false)});
    ASSERT_TRUE(process_until([&] { return controller.trayTooltip() == QStringLiteral("Vellumtide · 1 device connected"); }));

    state::CoreStatus failed;
    failed.kind = state::CoreStatus::Kind::Failed;
    failed.error = "can't open the store";
    set_core(failed);
    ASSERT_TRUE(process_until([&] { return controller.status() == QStringLiteral("failed"); }));
    EXPECT_EQ(controller.error(), QStringLiteral("can't open the store"));
}

// A first start that finds a phone paired: the core marks the walkthrough done in the settings, then reports
// running. The preferences read the file before the mark, and the controller's first refresh was queued ahead of
// the mark's reload; still "ready" never shows beside the unfinished walkthrough.
TEST_F(Controller, ReadyNeverShowsBesideSettingsOlderThanTheCoreWrote) {
    const auto data = m_dir.path() / "data";
    std::filesystem::create_directories(data);
    auto context = DesktopContext::of(*m_host);
    context.settings_folder = std::make_shared<SettingsFolder>(m_host->settings_share());
    {
        guide::WalkthroughPreferences prefs(context);
        // Runs after the preferences' first reload and before the controller's first refresh.
        QMetaObject::invokeMethod(
            &prefs,
            [&] {
                const auto marked =
                    m_host->settings().update([](settings::Settings& s) { s.walkthrough_completed = true; });
                EXPECT_TRUE(marked) << marked.error();
                m_host->notify(state::mask_settings);
                state::CoreStatus running;
                running.kind = state::CoreStatus::Kind::Running;
                set_core(running);
            },
            Qt::QueuedConnection);
        AppController controller(context);
        std::vector<bool> completed_when_ready;
        QObject::connect(&controller, &AppController::statusChanged, &controller, [&] {
            if (controller.status() == QStringLiteral("ready")) completed_when_ready.push_back(prefs.walkthroughCompleted());
        });
        ASSERT_TRUE(process_until([&] { return !completed_when_ready.empty(); }));
        drain_events();
        EXPECT_EQ(completed_when_ready, std::vector<bool>{true});
        EXPECT_TRUE(prefs.walkthroughCompleted());
    }
}

TEST_F(Controller, SettingAPropertyToItsValueEmitsNothing) {
    AppController controller(DesktopContext::of(*m_host));
    drain_events();
    QSignalSpy page(&controller, &AppController::currentPageChanged);
    controller.setCurrentPage(QStringLiteral("home"));
    EXPECT_EQ(page.count(), 0);
    controller.setCurrentPage(QStringLiteral("calls"));
    EXPECT_EQ(page.count(), 1);
}

// A property QML writes goes through its setter: a change signals once, the same value again nothing.
TEST_F(Controller, WritesFromQmlGoThroughTheSettersAndTheWindowsCommandsAreRefused) {
    AppController controller(DesktopContext::of(*m_host));
    drain_events();
    struct Case {
        const char* name;
        QVariant value;
    };
    const std::vector<Case> cases = {
        {"currentPage", QStringLiteral("calls")},
        {"currentDevice", 1},
        {"pendingDial", QStringLiteral("+15550100")},
    };
    const QMetaObject& meta = *controller.metaObject();
    for (const auto& c : cases) {
        const int index = meta.indexOfProperty(c.name);
        ASSERT_GE(index, 0) << c.name;
        const QMetaProperty property = meta.property(index);
        EXPECT_TRUE(property.isWritable()) << c.name;
        QSignalSpy changed(&controller, property.notifySignal());
        EXPECT_TRUE(controller.setProperty(c.name, c.value)) << c.name;
        EXPECT_EQ(controller.property(c.name), c.value) << c.name;
        EXPECT_EQ(changed.count(), 1) << c.name;
        EXPECT_TRUE(controller.setProperty(c.name, c.value)) << c.name;
        EXPECT_EQ(changed.count(), 1) << c.name << " signalled again for the same value";
    }
}

/// Sets a property QML only reads through its C++ setter, twice: QML cannot write it, the first set signals
/// once and the same value again nothing.
template <class Object, class Arg>
void expect_set_once(Object& object, const char* name, void (Object::*set)(Arg), const QVariant& value) {
    const QMetaObject& meta = *object.metaObject();
    const int index = meta.indexOfProperty(name);
    ASSERT_GE(index, 0) << name;
    const QMetaProperty property = meta.property(index);
    EXPECT_FALSE(property.isWritable()) << name << " is writable from QML, which only reads it";
    QSignalSpy changed(&object, property.notifySignal());
    const auto given = value.value<std::remove_cvref_t<Arg>>();
    (object.*set)(given);
    EXPECT_EQ(object.property(name), value) << name;
    EXPECT_EQ(changed.count(), 1) << name;
    (object.*set)(given);
    EXPECT_EQ(changed.count(), 1) << name << " signalled again for the same value";
}

// The system appearance, the laser and the wake adapter and state are the program's to set and QML's to read.
TEST_F(Controller, AppearanceShellAndWakeAreReadOnlyToQmlAndSignalOnce) {
    appearance::AppearanceController look(DesktopContext::of(*m_host));
    shell::ShellController desktop(DesktopContext::of(*m_host));
    network::WakeController wake(DesktopContext::of(*m_host));
    drain_events();
    using appearance::AppearanceController;
    using network::WakeController;
    using shell::ShellController;
    expect_set_once(look, "toastsEnabled", &AppearanceController::setToastsEnabled, !look.toastsEnabled());
    expect_set_once(look, "systemDark", &AppearanceController::setSystemDark, !look.systemDark());
    expect_set_once(look, "reduceMotion", &AppearanceController::setReduceMotion, !look.reduceMotion());
    expect_set_once(look, "powerSaver", &AppearanceController::setPowerSaver, !look.powerSaver());
    expect_set_once<AppearanceController, const QVariantMap&>(
        look, "wallpaperColors", &AppearanceController::setWallpaperColors,
        QVariantMap{{QStringLiteral("primary"), QStringLiteral("#336699")}});
    expect_set_once<AppearanceController, const QVariantList&>(
        look, "phoneColors", &AppearanceController::setPhoneColors,
        QVariantList{QVariantMap{{QStringLiteral("key"), QStringLiteral("phone")}}});
    expect_set_once(desktop, "laserActive", &ShellController::setLaserActive, true);
    expect_set_once(desktop, "laserX", &ShellController::setLaserX, 0.25F);
    expect_set_once(desktop, "laserY", &ShellController::setLaserY, 0.75F);
    expect_set_once(wake, "wakeAdapter", &WakeController::setWakeAdapter, QStringLiteral("eth0"));
    expect_set_once(wake, "wakeState", &WakeController::setWakeState, QStringLiteral("enabled"));
    expect_set_once(wake, "wakeWired", &WakeController::setWakeWired, true);
}

// The ringing phone, the laser and the wake adapter follow the application state, each in the object QML
// reads it from; the laser's place stays when it goes off.
TEST_F(Controller, RingingLaserAndWakeFollowTheApplicationState) {
    prompts::PromptsController prompts(DesktopContext::of(*m_host));
    shell::ShellController desktop(DesktopContext::of(*m_host));
    network::WakeController wake(DesktopContext::of(*m_host));
    ASSERT_TRUE(process_until([&] { return wake.wakeState() == QStringLiteral("none"); })) << "no adapter yet";
    const auto set_state = [&](bool on) {
        {
            std::lock_guard lock(m_host->shared().state_mutex);
            auto& s = m_host->shared().state;
            s.devices = {device(1, true, "Aster")};
            s.ringing = on ? std::optional(id_of(1)) : std::nullopt;
            s.remote_pointer = on ? std::optional(state::RemotePointer{id_of(1), 0.25F, 0.75F}) : std::nullopt;
            s.wake_adapters.clear();
            if (on)
                s.wake_adapters.push_back(
                    {.name = "eth0 (e1000e)", .mac = "", .broadcasts = {}, .wired = true, .wake = "enabled"});
        }
        m_host->notify(state::mask_ringing | state::mask_pc_sharing | state::mask_core_status);
    };
    set_state(true);
    ASSERT_TRUE(process_until([&] {
        return prompts.ringingFrom() == QStringLiteral("Aster") && desktop.laserActive() &&
               wake.wakeState() == QStringLiteral("enabled");
    }));
    EXPECT_EQ(desktop.laserX(), 0.25F);
    EXPECT_EQ(desktop.laserY(), 0.75F);
    EXPECT_EQ(wake.wakeAdapter(), QStringLiteral("eth0 (e1000e)"));
    EXPECT_TRUE(wake.wakeWired());
    set_state(false);
    ASSERT_TRUE(process_until([&] {
        return prompts.ringingFrom().isEmpty() && !desktop.laserActive() && wake.wakeState() == QStringLiteral("none");
    }));
    EXPECT_EQ(desktop.laserX(), 0.25F) << "the place stays";
    EXPECT_TRUE(wake.wakeAdapter().isEmpty());
    EXPECT_FALSE(wake.wakeWired());
}

// The guide's reader and highlight are the program's to set and QML's to read; the highlight never takes the main
// window's own commands: one of them saves a picture to the path it names.
TEST_F(Controller, GuideIsReadOnlyToQmlAndTheWindowsCommandsAreRefused) {
    using guide::GuideController;
    GuideController guide{nullptr};
    expect_set_once(guide, "guideDocOpen", &GuideController::setGuideDocOpen, true);
    expect_set_once(guide, "guideDocTitle", &GuideController::setGuideDocTitle, QStringLiteral("Pairing"));
    expect_set_once(guide, "guideDocBody", &GuideController::setGuideDocBody, QStringLiteral("- Open the app"));
    expect_set_once(guide, "highlightTarget", &GuideController::setHighlightTarget, QStringLiteral("calls:main"));
    for (const char* command : {"__size__:800x600", "__grab__:/tmp/window.png"}) {
        guide.setHighlightTarget(QString::fromUtf8(command));
        EXPECT_EQ(guide.highlightTarget(), QStringLiteral("calls:main")) << command;
    }
    guide.setHighlightTarget(QString());
    EXPECT_TRUE(guide.highlightTarget().isEmpty());
}

// The storage figures are the program's to set and QML's to read.
TEST_F(Controller, RetentionSummaryIsReadOnlyToQmlAndSignalsOnce) {
    retention::RetentionController storage(DesktopContext::of(*m_host), std::make_shared<messages::Conversations>());
    drain_events();
    expect_set_once(storage, "dataRetentionSummary", &retention::RetentionController::setDataRetentionSummary,
                    QVariantMap{{QStringLiteral("clipboardItems"), 3}});
}

// The clipboard history's rows are the program's to set and QML's to read: a change signals once, the same rows
// again nothing.
TEST_F(Controller, ClipboardHistoryIsReadOnlyToQmlAndSignalsOnce) {
    using clipboard::ClipboardController;
    ClipboardController history(DesktopContext::of(*m_host));
    drain_events();
    expect_set_once(history, "clipboardHistory", &ClipboardController::setClipboardHistory,
                    QVariantList{QVariantMap{{QStringLiteral("id"), QStringLiteral("c1")}}});
}

// The doctor's and the updates' properties are the program's to set and QML's to read.
TEST_F(Controller, DoctorAndUpdatesAreReadOnlyToQmlAndSignalOnce) {
    doctor::DoctorController checker(DesktopContext::of(*m_host));
    updater::UpdateController updates(std::make_shared<updater::Updater>(), DesktopContext::of(*m_host));
    drain_events();
    EXPECT_EQ(updates.version(), QStringLiteral("0.1.5")) << "the running version";
    using updater::UpdateController;
    expect_set_once(updates, "version", &UpdateController::setVersion, QStringLiteral("0.1.6"));
    expect_set_once(updates, "canUpdate", &UpdateController::setCanUpdate, !updates.canUpdate());
    expect_set_once(updates, "updateVersion", &UpdateController::setUpdateVersion, QStringLiteral("0.2.0"));
    expect_set_once(updates, "updateBusy", &UpdateController::setUpdateBusy, true);
    expect_set_once(updates, "updateProgress", &UpdateController::setUpdateProgress, 0.5);
    expect_set_once(updates, "updateStatus", &UpdateController::setUpdateStatus, QStringLiteral("Downloading"));
    expect_set_once(checker, "doctorBusy", &doctor::DoctorController::setDoctorBusy, true);
    expect_set_once(checker, "doctorChecks", &doctor::DoctorController::setDoctorChecks,
                    QVariantList{QVariantMap{{QStringLiteral("id"), QStringLiteral("lan")}}});
}

// The nearby LocalSend devices are the program's to set and QML's to read: a change signals once, the same rows
// again nothing.
TEST_F(Controller, LocalSendPeersAreReadOnlyToQmlAndSignalOnce) {
    using localsend::LocalSendController;
    LocalSendController nearby(DesktopContext::of(*m_host));
    drain_events();
    expect_set_once(nearby, "localsendPeers", &LocalSendController::setLocalsendPeers,
                    QVariantList{QVariantMap{{QStringLiteral("alias"), QStringLiteral("Laptop")}}});
}

// The call, the open conversation, this PC's name and id, the pairing code, the transfer and list counts and the
// deck's mute are the program's to set and QML's to read: a change signals once, the same value again nothing.
TEST_F(Controller, CallsMessagesPairingListsAndDeckAreReadOnlyToQmlAndSignalOnce) {
    AppController controller(DesktopContext::of(*m_host));
    drain_events();
    expect_set_once(controller, "deviceName", &AppController::setDeviceName, QStringLiteral("Desk"));
    expect_set_once(controller, "deviceId", &AppController::setDeviceId, QStringLiteral("pc-1"));
    PhoneCall call{nullptr};
    expect_set_once(call, "active", &PhoneCall::setActive, true);
    expect_set_once(call, "ringing", &PhoneCall::setRinging, true);
    expect_set_once(call, "muted", &PhoneCall::setMuted, true);
    expect_set_once(call, "contacts", &PhoneCall::setContacts,
                    QVariantList{QVariantMap{{QStringLiteral("id"), QStringLiteral("k")}}});
    Messages messages{nullptr};
    expect_set_once(messages, "thread", &Messages::setThread, QStringLiteral("t1"));
    expect_set_once(messages, "messages", &Messages::setMessages,
                    QVariantList{QVariantMap{{QStringLiteral("id"), QStringLiteral("m1")}}});
    Pairing pairing{nullptr};
    expect_set_once(pairing, "code", &Pairing::setCode, QStringLiteral("428193"));
    TransferList transfers{nullptr};
    expect_set_once(transfers, "count", &TransferList::setCount, 2);
    expect_set_once(transfers, "active", &TransferList::setActive, 1);
    expect_set_once(transfers, "waitingCount", &TransferList::setWaitingCount, 3);
    DeviceList devices{nullptr};
    expect_set_once(devices, "count", &DeviceList::setCount, 2);
    NotificationList notifications{nullptr};
    expect_set_once(notifications, "count", &NotificationList::setCount, 4);
    NotificationHistory history{nullptr};
    expect_set_once(history, "count", &NotificationHistory::setCount, 5);
    DeckController deck{nullptr};
    expect_set_once(deck, "muted", &DeckController::setMuted, true);
}

// What the prompt sheets show, the paste target and the mirrored PC's state are the program's to set and QML's
// to read: a change signals once, the same value again nothing. The remote-input prompt's device comes last:
// setting it refreshes the others.
TEST_F(Controller, PromptsAreReadOnlyToQmlAndSignalOnce) {
    using prompts::PromptsController;
    PromptsController prompts(DesktopContext::of(*m_host));
    drain_events();
    expect_set_once(prompts, "continuityPasteTargetName", &PromptsController::setContinuityPasteTargetName,
                    QStringLiteral("Editor"));
    expect_set_once(prompts, "pcMirrorActive", &PromptsController::setPcMirrorActive, true);
    expect_set_once(prompts, "pcMirrorDeviceName", &PromptsController::setPcMirrorDeviceName,
                    QStringLiteral("Pixel"));
    expect_set_once(prompts, "continuityPastePromptVisible", &PromptsController::setContinuityPastePromptVisible,
                    true);
    expect_set_once(prompts, "continuityPastePromptTitle", &PromptsController::setContinuityPastePromptTitle,
                    QStringLiteral("Photo ready"));
    expect_set_once(prompts, "continuityPastePromptBody", &PromptsController::setContinuityPastePromptBody,
                    QStringLiteral("Switch to the window"));
    expect_set_once(prompts, "remotePromptDeviceName", &PromptsController::setRemotePromptDeviceName,
                    QStringLiteral("Pixel"));
    expect_set_once(prompts, "pcMirrorPromptDeviceId", &PromptsController::setPcMirrorPromptDeviceId,
                    QStringLiteral("not a device"));
    expect_set_once(prompts, "pcMirrorPromptDeviceName", &PromptsController::setPcMirrorPromptDeviceName,
                    QStringLiteral("Pixel"));
    expect_set_once(prompts, "ringingFrom", &PromptsController::setRingingFrom, QStringLiteral("Pixel"));
    expect_set_once(prompts, "remotePromptDeviceId", &PromptsController::setRemotePromptDeviceId,
                    QStringLiteral("not a device"));
}

// The shelf's items and open flag are the program's to set and QML's to read: a change signals once, the same
// value again nothing.
TEST_F(Controller, ShelfStateIsReadOnlyToQmlAndSignalsOnce) {
    using shelf::ShelfController;
    ShelfController shelf(DesktopContext::of(*m_host));
    drain_events();
    expect_set_once<ShelfController, const QVariantMap&>(shelf, "shelfItems", &ShelfController::setShelfItems,
                                                         QVariantMap{{QStringLiteral("hasDevice"), false}});
    expect_set_once(shelf, "shelfOpen", &ShelfController::setShelfOpen, true);
}

// The device toggles' revision is the program's to set and QML's to read: a change signals once, the same value
// again nothing.
TEST_F(Controller, DevicesTogglesRevisionIsReadOnlyToQmlAndSignalsOnce) {
    devices::DevicesController area(DesktopContext::of(*m_host));
    expect_set_once(area, "togglesRevision", &devices::DevicesController::setTogglesRevision, 7);
}

// The walkthrough's copy puts the text on the clipboard and says so in the window's toast; no text, no toast.
TEST_F(Controller, TheGuidesCopyPutsTheTextOnTheClipboardAndSaysSo) {
    QQmlEngine engine;
    const auto made = engine_objects(engine);
    ASSERT_TRUE(made);
    drain_events();
    Recorder recorder(*made.controller);
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    made.guide->copyText(QString());
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
    made.guide->copyText(QStringLiteral("192.168.1.20"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("192.168.1.20"));
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"toast:Copied to clipboard."}));
}

// The palette's rows and open time are the program's to set and QML's to read.
TEST_F(Controller, PaletteRowsAndOpenTimeAreReadOnlyToQmlAndSignalOnce) {
    using shell::PaletteController;
    PaletteController commands(DesktopContext::of(*m_host));
    drain_events();
    expect_set_once(commands, "commandPaletteOpenMs", &PaletteController::setCommandPaletteOpenMs, 12.5);
    expect_set_once<PaletteController, const QVariantList&>(
        commands, "commandPaletteResults", &PaletteController::setCommandPaletteResults,
        QVariantList{QVariantMap{{QStringLiteral("id"), QStringLiteral("page:calls")}}});
}

// The home digest's revision is the program's to set and QML's to read: a change signals once, the same value
// again nothing.
TEST_F(Controller, HomeSummaryRevisionIsReadOnlyToQmlAndSignalsOnce) {
    home::HomeController page(DesktopContext::of(*m_host));
    expect_set_once(page, "homeSummaryRevision", &home::HomeController::setHomeSummaryRevision, 7);
}

TEST_F(Controller, TrayCommandsReachTheWindowAfterTheTrayReturns) {
    // The engine's controller, as the program makes it: the tray's palette command reaches the engine's palette.
    QQmlEngine engine;
    const auto made = engine_objects(engine);
    ASSERT_TRUE(made);
    AppController& controller = *made.controller;
    drain_events();
    Recorder recorder(controller);
    const QtThreadHandle handle(&controller);

    app().handle_tray_command(handle, TrayCommand::Open);
    app().handle_tray_command(handle, TrayCommand::Quit);
    EXPECT_TRUE(recorder.events.empty()) << "ran inside the tray's own handling";
    drain_events();
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"activate", "quit"}));
    // The tray's quit is this window's: requests from outside still reach it afterwards.
    EXPECT_FALSE(app().quitting());
    EXPECT_TRUE(app().controller_thread().has_value());

    // The command palette opens over the window, which comes forward. (Taking a photo reaches the continuity
    // camera, whose answers its own tests check with a core host.)
    recorder.events.clear();
    app().handle_tray_command(handle, TrayCommand::CommandPalette);
    auto* commands = controller.palette();
    ASSERT_NE(commands, nullptr);
    EXPECT_FALSE(commands->commandPaletteOpen()) << "opened inside the tray's own handling";
    drain_events();
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"activate"}));
    EXPECT_TRUE(commands->commandPaletteOpen());
    commands->closeCommandPalette();

    // Finding a phone without any paired does nothing.
    recorder.events.clear();
    app().handle_tray_command(handle, TrayCommand::FindPhone);
    drain_events();
    EXPECT_TRUE(recorder.events.empty());
}

TEST_F(Controller, GoneControllerEmptiesTheSlotTasksWaitForTheNextAndNoticesAreLost) {
    {
        AppController controller(DesktopContext::of(*m_host));
        EXPECT_TRUE(app().controller_thread().has_value());
    }
    EXPECT_FALSE(app().controller_thread().has_value());
    app().queue_launch_task("open-settings");
    // A notice with no window is lost, and still empties the pending action.
    app().set_pending_toast_action(ToastAction{ToastAction::Kind::UndoDeviceSends, {}, id_of(3)});
    app().toast("Nobody sees this.");
    EXPECT_EQ(app().take_pending_toast_action(), std::nullopt);
    AppController next(DesktopContext::of(*m_host));
    Recorder recorder(next);
    drain_events();
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"page:settings", "activate"}));
}

}  // namespace
}  // namespace vellumtide::desktop::qt
