#include "clipboard/send_clipboard.hpp"
#include "clipboard/suggestion.hpp"
#include "core_host/core_host.hpp"
#include "vellumtide/core/requests/phone_actions.hpp"
#include "vellumtide/core/transfer/cancel_send.hpp"
#include "qt/store_value.hpp"

#include "shell/app_controller.hpp"

#include "bridge/app.hpp"
#include "home/home_summary.hpp"
#include "bridge/utilities.hpp"
#include "bridge/listeners.hpp"
#include "base/logging.hpp"
#include "calls/call_tables.hpp"
#include "messages/conversation_store.hpp"
#include "photos/photo_browser.hpp"
#include "webcam/webcam.hpp"
#include "qt/engine_parts.hpp"
#include "qt/appsupport.hpp"
#include "qt/json_values.hpp"
#include "shell/preferences.hpp"
#include "shell/tray.hpp"
#include "appearance/appearance_controller.hpp"
#include "prompts/prompts_controller.hpp"
#include "shelf/shelf_controller.hpp"
#include "guide/guide_controller.hpp"
#include "doctor/doctor_controller.hpp"
#include "devices/devices_controller.hpp"
#include "home/home_controller.hpp"
#include "shell/palette_controller.hpp"
#include "shell/program_registry.hpp"
#include "base/threads.hpp"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMetaObject>
#include <QQmlEngine>
#include <QtQml/qqml.h>
#include <QStringList>

#include <algorithm>
#include <filesystem>

namespace vellumtide::desktop::shell {

namespace appsupport = qt::appsupport;
using qt::QtThreadHandle;
using qt::context_part;
using qt::part_of;
using qt::store;

namespace {

constexpr std::string_view log_target = "vellumtide_desktop::bridge::app";

// The window the features' objects act in, for the ones that know it by its interface alone.
[[maybe_unused]] const bool window_made_as = qt::make_as<offers::Window>(
    [](QJSEngine* js) -> QObject* { return AppController::create(qobject_cast<QQmlEngine*>(js), js); });
using bridge::app::TrayCommand;

/// What the main refresh listens to: core status, devices, capabilities, this PC ringing, the PC-sharing
/// prompts, phone toggles, device status and the send queue.
constexpr core_host::ChangeMask main_mask = 0x18030033;


QString tr_app(std::string_view text) { return QString::fromStdString(appsupport::translate("App", text)); }

bool is_connected(const state::DeviceEntry& entry) {
    return std::holds_alternative<core::node::LinkConnected>(entry.link);
}

/// Cancels what an Undo names on the core runtime (the store is written there), then says how it went.
boost::asio::awaitable<void> undo_sends_task(bridge::app::AppLink& app, std::shared_ptr<core::node::Node> node,
                                             core::requests::FeatureRecords records, bridge::app::ToastAction action) {
    std::expected<bool, core::RequestError> cancelled = false;
    if (action.kind == bridge::app::ToastAction::Kind::UndoQueuedSend) {
        cancelled = core::node::cancel_queued_send(*node, records, action.send_id);
    } else {
        const auto count = core::node::cancel_all_queued(*node, records, action.device);
        if (count)
            cancelled = *count > 0;
        else
            cancelled = std::unexpected(count.error());
    }
    if (!cancelled)
        app.toast(bridge::request_error_text(cancelled.error()));
    else
        // Nothing cancelled: the send went out before the Undo was pressed.
        app.toast(appsupport::translate("App", *cancelled ? "Send cancelled" : "Already sent."));
    co_return;
}

/// The tooltip of the tray icon: how many phones are connected, for a single one its battery and signal, and
/// how many sends wait.
QString tray_tooltip(const std::vector<state::DeviceEntry>& devices, std::size_t connected, std::size_t waiting) {
    QString text;
    if (devices.empty()) {
        text = tr_app("Vellumtide · no devices paired");
    } else if (connected == 0) {
        text = tr_app("Vellumtide · not connected");
    } else if (connected > 1) {
        text = tr_app("Vellumtide · %1 devices connected").arg(connected);
    } else if (const auto& phone = *std::ranges::find_if(devices, is_connected); !phone.status) {
        text = tr_app("Vellumtide · 1 device connected");
    } else {
        const auto& status = *phone.status;
        QString detail = QString::fromStdString(phone.info.name) + QStringLiteral(" · %1%").arg(static_cast<int>(status.level));
        if (status.charging) detail += tr_app(", charging");
        if (status.wifi_bars) detail += QStringLiteral(" · ") + tr_app("Wi-Fi %1/4").arg(static_cast<int>(*status.wifi_bars));
        if (status.cell_bars) {
            const QString type = status.cell_type && !status.cell_type->empty() ? QString::fromStdString(*status.cell_type)
                                                                                 : QStringLiteral("Cell");
            detail += QStringLiteral(" · %1 %2/4").arg(type).arg(static_cast<int>(*status.cell_bars));
        }
        text = tr_app("Vellumtide · %1").arg(detail);
    }
    if (waiting > 0) text += QStringLiteral(" · %1 waiting").arg(waiting);
    return text;
}

}  // namespace

AppController::AppController(QObject* parent) : QObject(parent) { initialize(); }

AppController::AppController(DesktopContext context, QObject* parent) : QObject(parent) {
    m_context.emplace(std::move(context));
    initialize();
}

AppController* AppController::create(QQmlEngine*, QJSEngine* js) {
    auto* controller = qt::engine_singleton<AppController>(js, [js] {
        if (const auto context = part_of<const DesktopContext>(js, context_part)) return new AppController(*context);
        return new AppController(nullptr);
    });
    // The window the features' objects act in.
    qt::known_as<offers::Window>(js, controller);
    return controller;
}

AppController::~AppController() {
    // The tray's handle and the slot's go first, so nothing reaches a half-destroyed controller.
    m_tray.reset();
    if (auto* app = contextApp()) app->clear_controller(this);
}

void AppController::initialize() {
    setCurrentPage(QStringLiteral("home"));

    // Other threads reach this controller through its core host's link to it.
    if (auto* link = contextApp()) {
        auto& app = *link;
        app.set_controller(this, this);
        // A quit asked for before this object existed takes effect now, before any waiting launch task.
        if (app.quitting()) QMetaObject::invokeMethod(this, &AppController::quitRequested, Qt::QueuedConnection);
        for (auto& action : app.take_pending_launch_tasks()) {
            QMetaObject::invokeMethod(this, [this, a = QString::fromStdString(action)] { runLaunchTask(a); },
                                      Qt::QueuedConnection);
        }
    }
    if (auto* host = contextHost()) (void)bridge::listen(*host, main_mask, QtThreadHandle(this), &refreshMain);

    // Making the tray takes several milliseconds (its menu is the program's first widget): it is made on the
    // event loop's first turn, so a main window opened at start maps without waiting for it.
    QMetaObject::invokeMethod(this, &AppController::makeTray, Qt::QueuedConnection);
}

void AppController::makeTray() {
    if (m_tray) return;
    const auto parts = part_of<TrayParts>(qmlEngine(this), tray_part);
    m_tray = std::make_unique<Tray>(
        [handle = QtThreadHandle(this), app = contextApp()](TrayCommand command) {
            if (app != nullptr) app->handle_tray_command(handle, command);
        },
        parts ? parts->take() : TrayParts{});
    // What the main refresh found before the tray existed.
    m_tray->setTooltip(m_tray_tooltip);
    m_tray->setPhoneItemsEnabled(hasDevices());
}

void AppController::refreshMain(AppController& c) {
    auto* host = c.contextHost();
    if (host == nullptr) return;
    state::CoreStatus core;
    std::vector<state::DeviceEntry> devices;
    int caps_revision = 0;
    int toggles_revision = 0;
    std::size_t waiting = 0;
    {
        auto& shared = host->shared();
        std::lock_guard lock(shared.state_mutex);
        const auto& s = shared.state;
        core = s.core;
        devices = s.devices;
        waiting = static_cast<std::size_t>(std::ranges::count_if(s.send_queue, [](const core::store::QueuedSendInfo& q) {
            return q.status.state == core::store::SendStatus::State::Waiting ||
                   q.status.state == core::store::SendStatus::State::Sending;
        }));
        caps_revision = static_cast<int>(s.caps_revision);
        toggles_revision = static_cast<int>(s.toggles_revision);
    }
    using Kind = state::CoreStatus::Kind;
    const std::size_t connected = static_cast<std::size_t>(std::ranges::count_if(devices, is_connected));

    // A phone that just connected becomes the current one when the current one is gone or away.
    const int current = c.currentDevice();
    const bool out_of_range = current < 0 || static_cast<std::size_t>(current) >= devices.size();
    if (connected > c.m_last_connected_count && (out_of_range || !is_connected(devices[static_cast<std::size_t>(current)])))
        c.setCurrentDevice(0);
    else if (!devices.empty() && out_of_range)
        c.setCurrentDevice(0);
    c.m_last_connected_count = connected;

    c.setDeviceName(QString::fromStdString(core.pc_name));
    c.setDeviceId(core.device_id ? QString::fromStdString(core.device_id->to_string()) : QString());
    // The core writes the settings it changes at start (a first start with a phone paired finishes the
    // walkthrough) before it reports running, but the preferences' reload is a refresh of its own that can come
    // after this one: read now, the window never sees "ready" beside older settings.
    if (core.kind == Kind::Running && c.status() != QStringLiteral("ready") && c.m_context->settings_folder)
        c.m_context->settings_folder->reloadAll();
    c.setStatus(core.kind == Kind::Running  ? QStringLiteral("ready")
                : core.kind == Kind::Failed ? QStringLiteral("failed")
                                            : QStringLiteral("starting"));
    c.setError(core.kind == Kind::Failed ? QString::fromStdString(core.error) : QString());
    c.setHasDevices(!devices.empty());
    c.setCapsRevision(caps_revision);
    c.setPhoneTogglesRevision(toggles_revision);

    c.m_tray_tooltip = tray_tooltip(devices, connected, waiting);
    if (c.m_tray) {
        c.m_tray->setTooltip(c.m_tray_tooltip);
        // A paired phone that is away still takes a queued link or request: only none paired greys them.
        c.m_tray->setPhoneItemsEnabled(c.hasDevices());
    }
}

void AppController::runClipSuggestion() {
    if (!m_context) return;
    auto action = m_context->app().take_pending_toast_action();
    if (!action) return;
    if (action->kind == bridge::app::ToastAction::Kind::ClipSuggestion) {
        if (const auto actions = part_of<const clip_suggestion::Actions>(qmlEngine(this), clip_suggestion::qml_part))
            actions->run_pending();
        return;
    }
    if (action->kind == bridge::app::ToastAction::Kind::UndoQueuedSend) {
        action->send_id = QString::fromStdString(action->send_id).trimmed().toStdString();
        if (action->send_id.empty()) return;
    }
    auto node = m_context->node();
    if (!node) return;
    m_context->spawn(undo_sends_task(m_context->app(), std::move(node), m_context->host.records(), std::move(*action)));
}

std::optional<protocol::DeviceId> AppController::connectedPhoneOrNotice() {
    auto* app = contextApp();
    auto phone = app != nullptr ? app->connected_phone(currentDevice()) : std::nullopt;
    // Shown directly: the pending toast action stays.
    if (!phone) Q_EMIT toast(QStringLiteral("No paired phone is connected."));
    return phone;
}

void AppController::openPage(const QString& page) {
    setCurrentPage(page);
    Q_EMIT activateRequested();
}

void AppController::runLaunchTask(const QString& action) {
    const auto* task = shell::program_registry().launch_task(action.toStdString());
    if (task == nullptr || task->run == nullptr) {
        logging::log(log_target, logging::Level::Debug, "unknown jump list task", {{"task", action.toStdString()}});
        return;
    }
    // Actions are ASCII, so their length in bytes is their length in the task's text.
    task->run(*this, task->argument ? action.mid(static_cast<qsizetype>(task->action.size())) : QString());
}

void AppController::runTrayFeature(int command) {
    const auto* entry = shell::program_registry().tray_entry(static_cast<TrayCommand>(command));
    if (entry != nullptr && entry->run != nullptr) entry->run(*this);
}

void AppController::refreshAppearance() {
    if (auto* look = qt::singleton_of<appearance::AppearanceController>(this))
        look->refreshSystemAppearance();
}

shelf::ShelfController* AppController::shelf() {
    if (!m_shelf) {
        if (auto* made = qt::singleton_of<shelf::ShelfController>(this)) useShelf(made);
    }
    return m_shelf.data();
}

void AppController::useShelf(shelf::ShelfController* given) {
    m_shelf = given;
    if (given != nullptr) given->followFrame(this);
}

guide::GuideController* AppController::guide() {
    if (!m_guide) m_guide = qt::singleton_of<guide::GuideController>(this);
    return m_guide.data();
}

doctor::DoctorController* AppController::doctor() {
    if (!m_doctor) m_doctor = qt::singleton_of<doctor::DoctorController>(this);
    return m_doctor.data();
}

devices::DevicesController* AppController::devices() {
    if (!m_devices) m_devices = qt::singleton_of<devices::DevicesController>(this);
    return m_devices.data();
}

shell::PaletteController* AppController::palette() {
    if (!m_palette) m_palette = qt::singleton_of<shell::PaletteController>(this);
    return m_palette.data();
}

command_palette::ProgramPalette* AppController::programPalette() {
    auto* commands = palette();
    return commands != nullptr ? &commands->programPalette() : nullptr;
}

home::HomeController* AppController::home() {
    if (!m_home) m_home = qt::singleton_of<home::HomeController>(this);
    return m_home.data();
}

void AppController::homeSummaryChanged() {
    if (auto* page = home()) page->bumpHomeSummaryRevision();
    if (m_shelf) m_shelf->refreshShelf();
}

prompts::PromptsController* AppController::prompts() {
    if (!m_prompts) {
        m_prompts = qt::singleton_of<prompts::PromptsController>(this);
        if (m_prompts) m_prompts->followFrame(this);
    }
    return m_prompts.data();
}

bool AppController::featureBuilt(const QString& name) const {
    return shell::program_registry().row_available(name.toStdString());
}

void AppController::setStatus(const QString& value) {
    if (store(m_core.status, value)) Q_EMIT statusChanged();
}
void AppController::setError(const QString& value) {
    if (store(m_core.error, value)) Q_EMIT errorChanged();
}
void AppController::setDeviceName(const QString& value) {
    if (store(m_core.device_name, value)) Q_EMIT deviceNameChanged();
}
void AppController::setDeviceId(const QString& value) {
    if (store(m_core.device_id, value)) Q_EMIT deviceIdChanged();
}
void AppController::setHasDevices(bool value) {
    if (store(m_core.has_devices, value)) Q_EMIT hasDevicesChanged();
}
void AppController::setCapsRevision(int value) {
    if (store(m_core.caps_revision, value)) Q_EMIT capsRevisionChanged();
}
void AppController::setPhoneTogglesRevision(int value) {
    if (store(m_core.phone_toggles_revision, value)) Q_EMIT phoneTogglesRevisionChanged();
}
void AppController::setCurrentPage(const QString& value) {
    if (store(m_core.current_page, value)) Q_EMIT currentPageChanged();
}
void AppController::setCurrentDevice(int value) {
    if (store(m_core.current_device, value)) Q_EMIT currentDeviceChanged();
}
void AppController::setPendingDial(const QString& value) {
    if (store(m_core.pending_dial, value)) Q_EMIT pendingDialChanged();
}

bool AppController::startMinimized() const {
    const QStringList arguments = QCoreApplication::arguments();
    return arguments.contains(QStringLiteral("--minimized")) || arguments.contains(QStringLiteral("--send-to"));
}

void AppController::trimWorkingSet() {
    if (auto* host = contextHost()) home::trim_home_summary(*host);
    // The photos page's record lets its phone go unless files are being fetched for it.
    if (auto browser = part_of<photos::PhotoBrowser>(qmlEngine(this), photos::qml_part)) browser->trim();
    webcam::Webcam::Trimmed camera;
    if (auto feature = part_of<webcam::Webcam>(qmlEngine(this), webcam::qml_part)) camera = feature->trim();
    // The messages and calls pages load their lists again when they open. The palette searches the store's
    // conversations, not these records, so it finds as much after a trim as before.
    const auto conversations = part_of<messages::Conversations>(qmlEngine(this), messages::qml_part);
    const auto messages =
        messages::trim_word(conversations ? conversations->trim_held(contextHost()) : messages::Trim::Empty);
    const auto calls_record = part_of<calls::CallsRecord>(qmlEngine(this), calls::qml_part);
    const auto calls = calls_record ? calls_record->trim_held(contextHost()) : std::string_view("empty");
    appsupport::release_gui_caches();
    // The heap and the working set are handed back off the GUI thread: the trim walks every arena, and a window
    // reopened meanwhile must not wait for it.
    auto trim = [messages = std::string(messages), calls = std::string(calls), camera] {
        const bool paged = appsupport::trim_heap();
        logging::log(log_target, logging::Level::Info, "working set trimmed",
                     {{"messages", messages},
                      {"calls", calls},
                      {"preview_owners", std::to_string(camera.owners)},
                      {"camera_mapping", camera.mapping ? "released" : "kept"},
                      {"paged_out", paged ? "yes" : "no"}});
    };
    if (!threads::spawn_named("heap-trim", trim)) trim();
}

void AppController::releaseLeftPages() {
    appsupport::release_gui_caches();
    auto trim = [] {
        appsupport::return_free_heap();
        logging::log(log_target, logging::Level::Info, "left pages released");
    };
    if (!threads::spawn_named("heap-trim", trim)) trim();
}

}  // namespace vellumtide::desktop::shell
