// The user's answers to the prompts a phone raises on this PC: remote input, seeing this PC's screen, and the
// picture from the phone's camera to paste; over the program's context.

#include "prompts/prompts_controller.hpp"

#include "core_host/request_clients.hpp"
#include "bridge/app.hpp"
#include "devices/device_work.hpp"
#include "bridge/listeners.hpp"
#include "continuity/continuity_camera.hpp"
#include "base/i18n.hpp"
#include "base/logging.hpp"
#include "pc_screen/pc_mirror.hpp"
#include "presence/pc_presence.hpp"
#include "pc_screen/x11_capture.hpp"
#include "offers/window.hpp"
#include "qt/appsupport.hpp"
#include "qt/engine_parts.hpp"
#include "qt/thread_handle.hpp"
#include "qt/store_value.hpp"

#include "vellumtide/core/pc_screen/client.hpp"

#include <QQmlEngine>
#include <QVariantMap>
#include <QtQml/qqml.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <string>
#include <utility>

namespace vellumtide::desktop::prompts {
namespace {

constexpr std::string_view log_target = "vellumtide_desktop::bridge::app";

std::optional<protocol::DeviceId> parse_device(const QString& text) {
    auto parsed = protocol::DeviceId::from_str(text.toStdString());
    if (!parsed) return std::nullopt;
    return *parsed;
}

/// The window a prompt's answer names, as a window id; none for the whole screen or a text that is no id.
std::optional<std::uint32_t> parse_window(const QString& text) {
    if (text.isEmpty()) return std::nullopt;
    bool ok = false;
    const auto id = text.toUInt(&ok, 10);
    if (!ok || id == 0) return std::nullopt;
    return id;
}

/// Starts the session the phone asked for, on one window when the answer chose one.
void start_pc_mirror(pc_mirror::PcMirror* mirror, core_host::CoreHost& host, const state::PcMirrorPrompt& request,
                     std::optional<std::uint32_t> window) {
    if (mirror == nullptr) return;
    if (window) {
        mirror->start_session(host, request.device, request.options, window);
    } else {
        mirror->start_session(host, request);
    }
}

/// Clears the remote-input prompt, whichever device asked; notifies when one was there.
void clear_remote_prompt(core_host::CoreHost& host) {
    bool cleared = false;
    {
        std::lock_guard lock(host.shared().state_mutex);
        auto& prompt = host.shared().state.remote_prompt;
        if (prompt) {
            prompt.reset();
            cleared = true;
        }
    }
    if (cleared) host.notify(state::mask_pc_sharing);
}

using qt::store;

/// The name the interface gives `device`: its display name, else its short form.
QString name_of(const state::AppState& s, const protocol::DeviceId& device) {
    return QString::fromStdString(s.device_name(device).value_or(device.short_form()));
}

/// Takes the pending screen-sharing request out of the state, whoever asked; it is gone afterwards.
std::optional<state::PcMirrorPrompt> take_pc_mirror_request(core_host::CoreHost& host) {
    std::lock_guard lock(host.shared().state_mutex);
    return std::exchange(host.shared().state.pc_mirror_prompt, std::nullopt);
}

}  // namespace

PromptsController::PromptsController(QObject* parent) : QObject(parent) {}

PromptsController::PromptsController(DesktopContext context, std::shared_ptr<pc_mirror::PcMirror> pc_mirror,
                                     std::shared_ptr<continuity_camera::ContinuityCamera> camera, QObject* parent,
                                     std::shared_ptr<win::foreground::Foreground> foreground)
    : QObject(parent),
      m_foreground(std::move(foreground)),
      m_pc_mirror(std::move(pc_mirror)),
      m_camera(std::move(camera)) {
    m_context.emplace(std::move(context));
    (void)bridge::listen(m_context->state(),
                         state::mask_pc_sharing | state::mask_devices | state::mask_continuity | state::mask_ringing,
                         qt::QtThreadHandle(this), &refresh);
    // The remote-input prompt's device is set by the refresh (or from QML): its name follows at once, before the
    // sheet that shows both opens.
    connect(this, &PromptsController::remotePromptDeviceIdChanged, this, [this] { refreshPrompts(*this); });
}

PromptsController* PromptsController::create(QQmlEngine*, QJSEngine* js) {
    return qt::engine_singleton<PromptsController>(js, [js] {
        const auto context = qt::part_of<const DesktopContext>(js, qt::context_part);
        if (!context) return new PromptsController(nullptr);
        return new PromptsController(*context, qt::part_of<pc_mirror::PcMirror>(js, pc_mirror::qml_part),
                                     qt::part_of<continuity_camera::ContinuityCamera>(js, continuity_camera::qml_part),
                                     nullptr, qt::part_of<win::foreground::Foreground>(js, win::foreground::qml_part));
    });
}

void PromptsController::followFrame(offers::Window* frame) { m_frame = dynamic_cast<QObject*>(frame); }

std::optional<win::foreground::Target> PromptsController::rememberedTarget() const {
    return m_foreground ? m_foreground->remembered_target() : std::nullopt;
}

offers::Window* PromptsController::frame() {
    if (!m_frame) m_frame = qt::singleton_as<offers::Window>(this);
    return offers::window_of(m_frame.data());
}

void PromptsController::setRemotePromptDeviceId(const QString& device) {
    if (store(m_remote_id, device)) Q_EMIT remotePromptDeviceIdChanged();
}

void PromptsController::setRemotePromptDeviceName(const QString& name) {
    if (store(m_remote_name, name)) Q_EMIT remotePromptDeviceNameChanged();
}

void PromptsController::setPcMirrorPromptDeviceId(const QString& device) {
    if (store(m_pc_mirror_id, device)) Q_EMIT pcMirrorPromptDeviceIdChanged();
}

void PromptsController::setPcMirrorPromptDeviceName(const QString& name) {
    if (store(m_pc_mirror_name, name)) Q_EMIT pcMirrorPromptDeviceNameChanged();
}

void PromptsController::setContinuityPastePromptVisible(bool visible) {
    if (store(m_paste_visible, visible)) Q_EMIT continuityPastePromptVisibleChanged();
}

void PromptsController::setContinuityPastePromptTitle(const QString& title) {
    if (store(m_paste_title, title)) Q_EMIT continuityPastePromptTitleChanged();
}

void PromptsController::setContinuityPastePromptBody(const QString& body) {
    if (store(m_paste_body, body)) Q_EMIT continuityPastePromptBodyChanged();
}

void PromptsController::setContinuityPasteTargetName(const QString& name) {
    if (store(m_paste_target, name)) Q_EMIT continuityPasteTargetNameChanged();
}

void PromptsController::setRingingFrom(const QString& name) {
    if (store(m_ringing_from, name)) Q_EMIT ringingFromChanged();
}

void PromptsController::setPcMirrorActive(bool active) {
    if (store(m_sharing_active, active)) Q_EMIT pcMirrorActiveChanged();
}

void PromptsController::setPcMirrorDeviceName(const QString& name) {
    if (store(m_sharing_name, name)) Q_EMIT pcMirrorDeviceNameChanged();
}

void PromptsController::refreshSharing(PromptsController& c) {
    const auto viewer = c.m_pc_mirror ? c.m_pc_mirror->viewer() : std::nullopt;
    QString ringing;
    QString name;
    if (auto* host = c.host()) {
        auto& shared = host->shared();
        std::lock_guard lock(shared.state_mutex);
        const auto& s = shared.state;
        if (s.ringing) ringing = name_of(s, *s.ringing);
        if (viewer) name = name_of(s, *viewer);
    }
    c.setRingingFrom(ringing);
    // The name first: the pill that appears on `pcMirrorActive` shows it at once.
    c.setPcMirrorDeviceName(name);
    c.setPcMirrorActive(viewer.has_value());
}

void PromptsController::refresh(PromptsController& c) {
    refreshSharing(c);
    QString remote;
    if (auto* host = c.host()) {
        std::lock_guard lock(host->shared().state_mutex);
        const auto& prompt = host->shared().state.remote_prompt;
        if (prompt) remote = QString::fromStdString(prompt->to_string());
    }
    // A new device refreshes the rest through its change signal.
    if (store(c.m_remote_id, remote))
        Q_EMIT c.remotePromptDeviceIdChanged();
    else
        refreshPrompts(c);
}

void PromptsController::refreshPrompts(PromptsController& c) {
    QString remote_name;
    QString pc_mirror_id;
    QString pc_mirror_name;
    if (auto* host = c.host()) {
        const auto remote = parse_device(c.m_remote_id);
        auto& shared = host->shared();
        std::lock_guard lock(shared.state_mutex);
        const auto& s = shared.state;
        if (remote) remote_name = name_of(s, *remote);
        if (s.pc_mirror_prompt) {
            pc_mirror_id = QString::fromStdString(s.pc_mirror_prompt->device.to_string());
            pc_mirror_name = name_of(s, s.pc_mirror_prompt->device);
        }
    }
    const auto paste = c.m_camera ? c.m_camera->paste_prompt() : std::nullopt;
    if (store(c.m_remote_name, remote_name)) Q_EMIT c.remotePromptDeviceNameChanged();
    // The name goes first, so a sheet that opens on the id shows it.
    if (store(c.m_pc_mirror_name, pc_mirror_name)) Q_EMIT c.pcMirrorPromptDeviceNameChanged();
    if (store(c.m_pc_mirror_id, pc_mirror_id)) Q_EMIT c.pcMirrorPromptDeviceIdChanged();
    const QString title = paste ? QString::fromStdString(paste->title) : QString();
    const QString body = paste ? QString::fromStdString(paste->body) : QString();
    const QString target = paste ? QString::fromStdString(paste->target_name) : QString();
    if (store(c.m_paste_title, title)) Q_EMIT c.continuityPastePromptTitleChanged();
    if (store(c.m_paste_body, body)) Q_EMIT c.continuityPastePromptBodyChanged();
    if (store(c.m_paste_target, target)) Q_EMIT c.continuityPasteTargetNameChanged();
    if (store(c.m_paste_visible, paste.has_value())) Q_EMIT c.continuityPastePromptVisibleChanged();
    const auto camera = c.m_camera ? c.m_camera->status() : continuity_camera::Status{};
    bool camera_changed = store(c.m_camera_busy, camera.busy);
    camera_changed = store(c.m_camera_mode, QString::fromStdString(camera.mode)) || camera_changed;
    camera_changed = store(c.m_camera_status, QString::fromStdString(camera.status)) || camera_changed;
    if (camera_changed) Q_EMIT c.continuityCameraChanged();
}

void PromptsController::allowRemoteInput(const QString& device) {
    auto* host = this->host();
    if (host == nullptr) return;
    // The prompt's device is only what the sheet shows: the switch goes on for the phone that asked, never for
    // another id the answer names.
    const auto parsed = parse_device(device);
    bool asked = false;
    {
        std::lock_guard lock(host->shared().state_mutex);
        const auto& prompt = host->shared().state.remote_prompt;
        asked = parsed && prompt && *prompt == *parsed;
    }
    if (auto* controller = asked ? frame() : nullptr)
        bridge::app::set_device_toggle(*controller, *m_context, device, QStringLiteral("remote_input"), true);
    clear_remote_prompt(*host);
}

void PromptsController::dismissRemotePrompt() {
    if (auto* host = this->host()) clear_remote_prompt(*host);
}

void PromptsController::allowPcMirrorOnce(const QString& device, const QString& window) {
    const auto parsed = parse_device(device);
    auto* host = this->host();
    if (!parsed || host == nullptr) return;
    if (auto screen = m_context->client<core::pc_screen::Client>()) screen->allow_pc_mirror(*parsed, true);
    const auto request = take_pc_mirror_request(*host);
    host->notify(state::mask_pc_sharing);
    if (request && request->device == *parsed) {
        start_pc_mirror(m_pc_mirror.get(), *host, *request, parse_window(window));
    } else {
        core_host::refresh_capabilities(*host);
    }
}

void PromptsController::allowPcMirrorDevice(const QString& device, const QString& window) {
    const auto parsed = parse_device(device);
    auto* host = this->host();
    if (!parsed || host == nullptr) return;
    // Taken before the toggle is switched: switching it drops this phone's pending request, which must still
    // start the session it asked for.
    const auto request = take_pc_mirror_request(*host);
    // A lasting permission only for the phone that asked: an answer naming another is no grant.
    if (!request || request->device != *parsed) {
        if (request) host->notify(state::mask_pc_sharing);
        return;
    }
    auto* controller = frame();
    if (controller == nullptr) {
        host->notify(state::mask_pc_sharing);
        return;
    }
    // The session starts once the switch is stored, as it would for a phone whose switch was on already.
    bridge::app::set_device_toggle(
        *controller, *m_context, device, QStringLiteral("pc_mirror"), true,
        [host, mirror = m_pc_mirror, device = *parsed, request, chosen = parse_window(window)] {
            if (auto screen = client_of<core::pc_screen::Client>(*host)) screen->allow_pc_mirror(device, true);
            host->notify(state::mask_pc_sharing);
            if (request && request->device == device) start_pc_mirror(mirror.get(), *host, *request, chosen);
        });
}

QVariantList PromptsController::pcShareWindows() const {
    constexpr std::size_t most = 8;
    constexpr qsizetype longest_title = 40;
    QVariantList rows;
    auto x = pc_screen::X11Capture::open();
    if (!x) return rows;
    const auto own = static_cast<std::uint32_t>(::getpid());
    for (const auto& window : (*x)->windows()) {
        // This program's own windows would show the prompt itself.
        if (window.pid == own || window.title.empty() || window.width == 0 || window.height == 0) continue;
        QString title = QString::fromStdString(window.title).simplified();
        if (title.isEmpty()) continue;
        if (title.size() > longest_title) title = title.left(longest_title - 1) + QChar(0x2026);
        rows.push_back(QVariantMap{{QStringLiteral("id"), QString::number(window.id)}, {QStringLiteral("title"), title}});
        if (static_cast<std::size_t>(rows.size()) == most) break;
    }
    return rows;
}

void PromptsController::dismissPcMirrorPrompt() {
    auto* host = this->host();
    if (host != nullptr && take_pc_mirror_request(*host)) host->notify(state::mask_pc_sharing);
}

void PromptsController::stopPcMirror() {
    if (m_pc_mirror) m_pc_mirror->stop();
}

void PromptsController::startContinuityCamera(const QString& mode) {
    auto parsed = continuity_camera::parse_mode(mode.toStdString());
    if (!parsed) {
        // Any other word asks for a photo.
        logging::log(log_target, logging::Level::Warn, "unknown continuity camera mode", {{"mode", mode.toStdString()}});
        parsed = continuity_camera::Mode::Photo;
    }
    auto* host = this->host();
    if (host == nullptr || !m_camera) return;
    // The selected phone is the main window's; a negative one (nothing selected) counts as the first.
    const auto* controller = frame();
    const int selected = controller != nullptr ? controller->currentDevice() : 0;
    m_camera->start(*host, rememberedTarget(), static_cast<std::size_t>(std::max(selected, 0)), *parsed);
}

void PromptsController::cancelContinuityCamera() {
    if (auto* host = this->host(); host != nullptr && m_camera) m_camera->cancel(*host);
}

void PromptsController::confirmContinuityPaste() {
    if (m_camera) (void)m_camera->clear_paste_prompt();
    if (auto* host = this->host()) continuity_camera::changed(*host);
    const auto target = rememberedTarget();
    // Only a window that is still there is pasted into; the toast never claims a paste that cannot happen.
    if (target && m_camera && continuity_camera::window_shown(target->window) && m_camera->paste(*target)) {
        const std::array<std::string, 1> args = {
            target->title.empty() ? i18n::tr("ContinuityCamera", "active window") : target->title};
        if (m_context) m_context->app().toast(i18n::fill_args(i18n::tr("ContinuityCamera", "Pasted into %1"), args));
        return;
    }
    // No window to paste into, or the paste could not start: the picture waits on the clipboard.
    if (m_context)
        m_context->app().toast(
            i18n::tr("ContinuityCamera", "Image is on your clipboard. Press Ctrl+V in your target app."));
}

void PromptsController::dismissContinuityPaste() {
    if (m_camera) (void)m_camera->clear_paste_prompt();
    if (auto* host = this->host()) continuity_camera::changed(*host);
}

}  // namespace vellumtide::desktop::prompts
