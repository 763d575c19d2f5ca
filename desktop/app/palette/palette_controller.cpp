// The command palette: its open state, results and commands, over the program's context.

#include "palette/palette_controller.hpp"

#include "continuity/continuity_camera.hpp"
#include "folder_sync/folder_sync.hpp"
#include "core_host.hpp"
#include "i18n.hpp"
#include "logging.hpp"
#include "messages/conversations.hpp"
#include "mirror/mirror.hpp"
#include "palette/commands.hpp"
#include "photos/photo_browser.hpp"
#include "palette/program_palette.hpp"
#include "recordings/received_recordings.hpp"
#include "settings.hpp"
#include "shell/program_offers.hpp"
#include "webcam/webcam.hpp"
#include "qt/store_value.hpp"

#include "vellumtide/core/node/requests/phone_actions.hpp"

#include "bridge/app.hpp"
#include "clipboard/clipboard_controller.hpp"
#include "shelf/shelf_controller.hpp"
#include "doctor/doctor_controller.hpp"
#include "bridge/devices.hpp"
#include "devices/devices_controller.hpp"
#include "bridge/listeners.hpp"
#include "bridge/utilities.hpp"
#include "qt/app_controller.hpp"
#include "qt/appsupport.hpp"
#include "qt/engine_parts.hpp"
#include "qt/json_values.hpp"

#include <QClipboard>
#include <QQmlEngine>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QMetaMethod>
#include <QMetaObject>
#include <QPointer>
#include <QThread>
#include <QUrl>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

namespace vellumtide::desktop::palette {
namespace {

namespace cp = command_palette;
using protocol::DeviceId;
using qt::QtThreadHandle;
using qt::part_of;
constexpr std::string_view log_target = "vellumtide_desktop::bridge::app";

using qt::store;

/// A text of the palette's commands in the user's language, %1 and %2 filled.
std::string tr_palette(std::string_view text, std::initializer_list<std::string> args = {}) {
    const std::vector<std::string> filled(args);
    return i18n::fill_args(i18n::tr("CommandPalette", text), filled);
}

/// Said for a command whose feature this build does not have, rather than pretending it ran.
void not_supported(core_host::CoreHost* host, std::string_view feature) {
    logging::log(log_target, logging::Level::Info, "feature isn't part of this build", {{"feature", std::string(feature)}});
    if (host != nullptr) host->app().toast(qt::appsupport::translate("App", "Not supported on this PC yet."));
}

/// The phone's position in `host`'s device list; none when it is not listed (or there is no core host).
std::optional<int> device_index(core_host::CoreHost* host, const DeviceId& device) {
    if (host == nullptr) return std::nullopt;
    std::lock_guard lock(host->shared().state_mutex);
    const auto& devices = host->shared().state.devices;
    for (std::size_t i = 0; i < devices.size(); ++i)
        if (devices[i].device == device) return static_cast<int>(i);
    return std::nullopt;
}

/// The phone's display name, or `fallback` when it has none.
std::string device_name(core_host::CoreHost* host, const DeviceId& device, std::string_view fallback) {
    if (host == nullptr) return std::string(fallback);
    std::lock_guard lock(host->shared().state_mutex);
    auto name = host->shared().state.device_name(device);
    return name && !name->empty() ? *name : std::string(fallback);
}

/// The Wake-on-LAN status sentence of this PC's first wake-capable adapter.
std::string wake_status_text(core_host::CoreHost* host) {
    std::optional<state::WakeAdapter> adapter;
    if (host != nullptr) {
        std::lock_guard lock(host->shared().state_mutex);
        const auto& adapters = host->shared().state.wake_adapters;
        if (!adapters.empty()) adapter = adapters.front();
    }
    if (!adapter) return tr_palette("No physical network adapter found for Wake-on-LAN.");
    return tr_palette("Wake-on-LAN on %1 is %2. Check Settings.", {adapter->name, adapter->wake});
}

/// What the controller does once the palette is closed.
struct Outcome {
    std::optional<QString> page;
    std::optional<int> device;
    bool doctor = false;
    bool handoff = false;

    static Outcome go(QString page, std::optional<int> device = std::nullopt) {
        return Outcome{std::move(page), device, false, false};
    }
};

/// `devices` is the device area told of a refusal; none tells nobody.
void run_toggle(core_host::CoreHost* host, const cp::Toggle& toggle, devices::DevicesController* devices) {
    auto node = host != nullptr ? host->try_node() : nullptr;
    if (!node) return;
    std::optional<protocol::PhoneToggles> snapshot;
    {
        std::lock_guard lock(host->shared().state_mutex);
        const auto& toggles = host->shared().state.phone_toggles;
        if (const auto found = toggles.find(toggle.device); found != toggles.end()) snapshot = found->second;
    }
    auto plan = cp::plan_toggle(toggle, snapshot);
    // Shown at once; the task puts the phone's own report back if the phone refuses.
    state::ChangeMask mask = 0;
    if (snapshot) {
        std::lock_guard lock(host->shared().state_mutex);
        mask = host->shared().state.set_phone_toggles(toggle.device, cp::with_toggle(*snapshot, toggle, plan));
    }
    if (mask != 0) host->notify(mask);
    host->app().toast(plan.toast);
    std::optional<QtThreadHandle> told;
    if (devices != nullptr) told.emplace(devices);
    host->spawn(bridge::app::phone_toggle_task(*host, std::move(node), toggle.device, toggle.name,
                                               std::move(plan.value), std::move(told), nullptr));
}

/// What only the user interface knows of the catalogue's sources: the palette's texts in the user's language
/// and whether the shelf is open. The copied-link and copied-number rows need features this build does not
/// have, so those sources keep answering "nothing".
class InterfaceSources : public cp::ProgramSources {
public:
    explicit InterfaceSources(PaletteController* controller) : m_controller(controller) {}

    [[nodiscard]] std::string translate(std::string_view text) override { return i18n::tr("CommandPalette", text); }
    [[nodiscard]] bool shelf_open() override {
        // The shelf's flag is the GUI thread's; elsewhere (never in this build) it reads as closed.
        PaletteController* c = m_controller.data();
        if (c == nullptr || QThread::currentThread() != c->thread()) return false;
        const auto* panel = c->shelf();
        return panel != nullptr && panel->shelfOpen();
    }

    [[nodiscard]] bool typing_on(const std::string& device_id) override {
        const auto phone = DeviceId::from_str(device_id);
        const auto mirror = feature();
        return phone && mirror && mirror->keyboard_device() == *phone;
    }
    [[nodiscard]] std::vector<std::string> recent_apps(const std::string& device_id) override {
        const auto phone = DeviceId::from_str(device_id);
        const auto mirror = feature();
        if (!phone || !mirror) return {};
        return mirror->recent_apps(*phone);
    }
    [[nodiscard]] std::optional<cp::AppListState> app_list(const std::string& device_id) override {
        const auto phone = DeviceId::from_str(device_id);
        const auto mirror = feature();
        if (!phone || !mirror) return std::nullopt;
        const auto state = mirror->apps_state(*phone);
        if (!state) return std::nullopt;
        cp::AppListState out;
        if (const auto* loaded = std::get_if<mirror::AppsLoaded>(&*state)) {
            out.loaded = true;
            for (const auto& app : loaded->apps) out.apps.push_back({app.pkg, app.label});
        }
        return out;
    }
    void refresh_apps(const std::string& device_id) override {
        const auto phone = DeviceId::from_str(device_id);
        if (const auto mirror = feature(); phone && mirror) mirror->refresh_apps(*phone);
    }
    [[nodiscard]] bool webcam_active() override {
        const PaletteController* c = m_controller.data();
        if (c == nullptr || QThread::currentThread() != c->thread()) return false;
        const auto webcam = part_of<webcam::Webcam>(qmlEngine(c), webcam::qml_part);
        return webcam && webcam->active();
    }

private:
    /// The mirror windows' feature, read on the controller's thread only (through its engine).
    [[nodiscard]] std::shared_ptr<mirror::Mirror> feature() const {
        PaletteController* c = m_controller.data();
        if (c == nullptr || QThread::currentThread() != c->thread()) return nullptr;
        return part_of<mirror::Mirror>(qmlEngine(c), mirror::qml_part);
    }

    QPointer<PaletteController> m_controller;
};

/// The window the user came from, as the engine's record of it last saw it; none outside the program's engine.
std::optional<win::foreground::Target> remembered_window(const QObject* owner) {
    const auto foreground = part_of<win::foreground::Foreground>(qmlEngine(owner), win::foreground::qml_part);
    return foreground ? foreground->remembered_target() : std::nullopt;
}

}  // namespace

PaletteController::PaletteController(QObject* parent) : QObject(parent) { initPalette(); }

PaletteController::PaletteController(DesktopContext context, QObject* parent) : QObject(parent) {
    m_context.emplace(std::move(context));
    initPalette();
}

PaletteController* PaletteController::create(QQmlEngine*, QJSEngine* js) {
    if (const auto context = part_of<const DesktopContext>(js, qt::context_part)) return new PaletteController(*context);
    return new PaletteController();
}

qt::AppController* PaletteController::app() {
    if (!m_app) m_app = qt::module_singleton<qt::AppController>(this, "AppController");
    return m_app.data();
}

shelf::ShelfController* PaletteController::shelf() {
    auto* window = app();
    return window != nullptr ? window->shelf() : nullptr;
}

void PaletteController::initPalette() {
    m_palette.install_sources(std::make_shared<InterfaceSources>(this), contextHost());
    if (auto* host = contextHost())
        (void)bridge::listen(*host, state::mask_palette, QtThreadHandle(this), &refreshPalette);
}

void PaletteController::refreshPalette(PaletteController& c) {
    const auto now = c.m_palette.palette().state();
    const bool opened = now.open && !c.m_open;
    if (opened) c.setCommandPaletteResults(QString::fromStdString(c.m_palette.search("")));
    c.setCommandPaletteOpen(now.open);
    c.setCommandPaletteOpenMs(now.open_ms);
}

void PaletteController::openCommandPalette() {
    setCommandPaletteResults(QString::fromStdString(m_palette.open()));
    setCommandPaletteOpen(true);
    if (auto* window = app()) Q_EMIT window->activateRequested();
}

void PaletteController::closeCommandPalette() {
    m_palette.close();
    setCommandPaletteOpen(false);
}

void PaletteController::searchCommandPalette(const QString& query) {
    setCommandPaletteResults(QString::fromStdString(m_palette.search(query.toStdString())));
}

void PaletteController::noteCommandPaletteShown() { setCommandPaletteOpenMs(m_palette.note_shown()); }

void PaletteController::runCommandPalette(const QString& id) {
    const std::string trimmed = id.trimmed().toStdString();
    m_palette.close();
    Outcome outcome;
    const auto devices = [this] { return qt::module_singleton<devices::DevicesController>(this, "Devices"); };
    const auto command = cp::parse(trimmed);
    // A command no feature of this build offers says so rather than pretending it ran.
    const bool offered = command && shell::program_registry().palette_owner(cp::stem(*command)) != nullptr;
    if (command && !offered) not_supported(contextHost(), cp::stem(*command));
    if (offered) {
        auto* host = contextHost();
        const auto node = m_context ? m_context->node() : nullptr;
        const auto go_with = [host](const DeviceId& device, QString page) {
            return Outcome::go(std::move(page), device_index(host, device));
        };
        const auto notice = [host](std::string text) {
            if (host != nullptr) host->app().toast(std::move(text));
        };
        outcome = std::visit(
            [&](const auto& c) -> Outcome {
                using C = std::decay_t<decltype(c)>;
                if constexpr (std::is_same_v<C, cp::NavPage>) {
                    return Outcome::go(QString::fromStdString(c.page));
                } else if constexpr (std::is_same_v<C, cp::NavDevice>) {
                    return Outcome::go(QStringLiteral("home"), c.index);
                } else if constexpr (std::is_same_v<C, cp::Plain>) {
                    using A = cp::Action;
                    switch (c.action) {
                    case A::Pair: return Outcome::go(QStringLiteral("home"));
                    case A::Doctor: return Outcome{std::nullopt, std::nullopt, true, false};
                    case A::WakePc:
                        notice(wake_status_text(host));
                        return Outcome::go(QStringLiteral("settings"));
                    case A::SyncFolders:
                        if (auto sync = part_of<folder_sync::Feature>(qmlEngine(this), folder_sync::qml_part)) {
                            sync->sync_now([notice](const folder_sync::SyncSummary& summary) {
                                notice(folder_sync::notice_text(
                                    summary, [](std::string_view where, std::string_view text) {
                                        return qt::appsupport::translate(where, text);
                                    }));
                            });
                        } else {
                            not_supported(host, "folderSync");
                        }
                        return {};
                    case A::SyncNow:
                        if (node) {
                            notice(tr_palette("Syncing devices…"));
                            host->spawn(bridge::app::sync_task(node));
                        }
                        return {};
                    case A::OpenLink:
                        if (auto* area = devices()) area->openCopiedLink();
                        return {};
                    case A::ToggleShelf:
                        // After the palette's own closing has been handled, like a press of the shelf's hotkey.
                        QMetaObject::invokeMethod(
                            this,
                            [this] {
                                if (auto* panel = shelf()) panel->toggleShelf();
                            },
                            Qt::QueuedConnection);
                        return {};
                    case A::FeaturesGuide: return Outcome::go(QStringLiteral("guide"));
                    case A::ContinuityScan:
                    case A::ContinuityPhoto:
                        if (const auto camera = qt::part_of<continuity_camera::ContinuityCamera>(
                                qmlEngine(this), continuity_camera::qml_part);
                            host != nullptr && camera) {
                            camera->start(*host, remembered_window(this), 0,
                                          c.action == A::ContinuityScan ? continuity_camera::Mode::Scan
                                                                        : continuity_camera::Mode::Photo);
                        }
                        return {};
                    case A::SetupWalkthrough:
                        if (host != nullptr) {
                            // A failed save leaves the walkthrough where it was; the page still opens.
                            (void)host->settings().update([](settings::Settings& s) {
                                s.walkthrough_completed = false;
                                s.walkthrough_step = 0;
                            });
                            host->notify(state::mask_settings);
                        }
                        return Outcome::go(QStringLiteral("home"));
                    }
                    return {};
                } else if constexpr (std::is_same_v<C, cp::OnPhone>) {
                    using P = cp::PhoneAction;
                    switch (c.action) {
                    case P::SendClipboard: {
                        if (!node) return {};
                        const auto* clipboard = QGuiApplication::clipboard();
                        const QString text = clipboard != nullptr ? clipboard->text() : QString();
                        if (text.isEmpty()) {
                            notice(tr_palette("The clipboard holds no text to send."));
                            return {};
                        }
                        host->spawn(bridge::app::send_clipboard_task(host->app(), node, c.device, text.toStdString()));
                        return {};
                    }
                    case P::Ring:
                        if (!node) return {};
                        notice(tr_palette("Ringing %1…", {device_name(host, c.device, "your phone")}));
                        host->spawn(bridge::app::ring_task(host->app(), c.device, true, node));
                        return {};
                    case P::PhoneStorage:
                        if (auto* area = devices()) area->openPhoneStorage(QString::fromStdString(c.device.to_string()));
                        return {};
                    case P::HandoffFile: {
                        auto to = go_with(c.device, QStringLiteral("home"));
                        to.handoff = true;
                        return to;
                    }
                    case P::TypeOnPhone:
                        // The PC keyboard goes to the phone (or comes back); the phone's home shows where to type.
                        if (auto mirror = part_of<mirror::Mirror>(qmlEngine(this), mirror::qml_part)) {
                            mirror->toggle_keyboard_device(c.device);
                        } else {
                            not_supported(host, "typeOnPhone");
                        }
                        return go_with(c.device, QStringLiteral("home"));
                    case P::OpenLastPhoto:
                        if (auto browser = part_of<photos::PhotoBrowser>(qmlEngine(this), photos::qml_part)) {
                            browser->open_latest(c.device);
                        } else {
                            not_supported(host, "phonePhotos");
                        }
                        return {};
                    case P::RecordVoice: {
                        // A voice note is started on the phone; what this PC offers is the folder it lands in.
                        const auto saved = host->settings().load();
                        const std::filesystem::path folder =
                            saved.recordings_folder && !saved.recordings_folder->empty()
                                ? std::filesystem::path(*saved.recordings_folder)
                                : recordings::default_folder(host->data_dir());
                        std::error_code made;
                        std::filesystem::create_directories(folder, made);
                        if (made) {
                            notice(tr_palette("Can't open the Recordings folder: %1", {made.message()}));
                            return {};
                        }
                        QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder.string())));
                        notice(tr_palette(
                            "Opened Recordings folder. Start a voice note in Vellumtide on %1 to send it here.",
                            {device_name(host, c.device, "your phone")}));
                        return {};
                    }
                    case P::MirrorScreen:
                        if (auto mirror = part_of<mirror::Mirror>(qmlEngine(this), mirror::qml_part)) {
                            mirror->start(c.device);
                        } else {
                            not_supported(host, "screenMirroring");
                        }
                        return {};
                    case P::Webcam:
                        if (auto webcam = part_of<webcam::Webcam>(qmlEngine(this), webcam::qml_part)) {
                            // The same row stops the webcam while it runs and starts it with this phone otherwise.
                            if (webcam->active()) webcam->stop();
                            else webcam->start(c.device);
                        } else {
                            not_supported(host, "phoneWebcam");
                        }
                        return {};
                    }
                    return {};
                } else if constexpr (std::is_same_v<C, cp::Toggle>) {
                    run_toggle(host, c, devices());
                    return {};
                } else if constexpr (std::is_same_v<C, cp::TextThread>) {
                    if (auto conversations = qt::part_of<messages::Conversations>(qmlEngine(this), messages::qml_part);
                        conversations && host != nullptr) {
                        conversations->open(*host, c.device);
                        conversations->open_thread(*host, c.thread);
                    }
                    return go_with(c.device, QStringLiteral("messages"));
                } else if constexpr (std::is_same_v<C, cp::TextContact>) {
                    if (auto conversations = qt::part_of<messages::Conversations>(qmlEngine(this), messages::qml_part);
                        conversations && host != nullptr) {
                        conversations->open(*host, c.device);
                        conversations->start_chat(*host, c.device, c.address, c.name);
                    }
                    return go_with(c.device, QStringLiteral("messages"));
                } else if constexpr (std::is_same_v<C, cp::CallContact>) {
                    // Dialling straight from the palette is not part of this build: the dialler is offered the
                    // number instead.
                    if (host != nullptr) host->app().request_dial(c.device, c.number);
                    return {};
                } else if constexpr (std::is_same_v<C, cp::MirrorApp>) {
                    if (auto mirror = part_of<mirror::Mirror>(qmlEngine(this), mirror::qml_part)) {
                        mirror->start_app(c.device, c.package, c.label);
                    } else {
                        not_supported(host, "appWindows");
                    }
                    return {};
                } else if constexpr (std::is_same_v<C, cp::ClipCopy>) {
                    if (host != nullptr)
                        clipboard::copy_history_entry(*host, this, QString::fromStdString(c.entry));
                    return {};
                } else {
                    std::error_code ec;
                    const std::filesystem::path path(c.path);
                    if (!std::filesystem::exists(path, ec)) {
                        notice(tr_palette("That file is no longer in its saved location."));
                        return {};
                    }
                    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(c.path)));
                    return {};
                }
            },
            *command);
    }
    setCommandPaletteOpen(false);
    // The kind of command only: the rest of an id may name a contact, a number or a file.
    const auto kind = trimmed.starts_with("action:") ? trimmed.substr(0, trimmed.find(':', 7))
                                                     : trimmed.substr(0, trimmed.find(':'));
    logging::log(log_target, logging::Level::Info, "command palette ran",
                 {{"command", kind}, {"page", outcome.page ? outcome.page->toStdString() : std::string()}});

    if (outcome.doctor) {
        if (auto* checks = qt::module_singleton<doctor::DoctorController>(this, "Doctor")) checks->runDoctor();
    }
    auto* window = app();
    if (outcome.device && window != nullptr) window->setCurrentDevice(*outcome.device);
    if (outcome.page && window != nullptr) {
        window->setCurrentPage(*outcome.page);
        Q_EMIT window->activateRequested();
    }
    if (outcome.handoff) {
        // Nobody to ask for the file in this build: say so instead of doing nothing.
        if (isSignalConnected(QMetaMethod::fromSignal(&PaletteController::handoffFilePickerRequested)))
            Q_EMIT handoffFilePickerRequested();
        else
            not_supported(contextHost(), "document hand-off");
    }
}

void PaletteController::setCommandPaletteOpen(bool open) {
    if (store(m_open, open)) Q_EMIT commandPaletteOpenChanged();
}

void PaletteController::setCommandPaletteResults(const QString& json) {
    if (store(m_results, qt::json_list(json))) Q_EMIT commandPaletteResultsChanged();
}

void PaletteController::setCommandPaletteResults(const QVariantList& rows) {
    if (store(m_results, rows)) Q_EMIT commandPaletteResultsChanged();
}

void PaletteController::setCommandPaletteOpenMs(double ms) {
    // A NaN never equals itself, so it is always stored and signalled.
    if (m_open_ms == ms) return;
    m_open_ms = ms;
    Q_EMIT commandPaletteOpenMsChanged();
}

}  // namespace vellumtide::desktop::palette
