// The user's answers to the prompts a phone raises on this PC: remote input, seeing this PC's screen, and the
// picture from the phone's camera to paste.

// The core's headers come before any Qt header: Qt's keyword macros (`slots`, `signals`, `emit`) would
// rewrite their names.
#include "continuity/continuity_camera.hpp"
#include "core_host.hpp"
#include "i18n.hpp"
#include "logging.hpp"
#include "mirroring/pc_mirror.hpp"
#include "pc_presence.hpp"

#include "vellumtide/core/node/requests/commands.hpp"

#include "bridge/app.hpp"
#include "qt/app_controller.hpp"
#include "qt/appsupport.hpp"

#include <QVariant>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <utility>

namespace vellumtide::desktop::qt {
namespace {

namespace asio = boost::asio;
constexpr std::string_view log_target = "vellumtide_desktop::bridge::app";

std::optional<protocol::DeviceId> parse_device(const QString& text) {
    auto parsed = protocol::DeviceId::from_str(text.toStdString());
    if (!parsed) return std::nullopt;
    return *parsed;
}

/// Clears the remote-input prompt of `only` (any device's when none); notifies when one was there.
void clear_remote_prompt(core_host::CoreHost& host, std::optional<protocol::DeviceId> only = std::nullopt) {
    bool cleared = false;
    {
        std::lock_guard lock(host.shared().state_mutex);
        auto& prompt = host.shared().state.remote_prompt;
        if (prompt && (!only || *prompt == *only)) {
            prompt.reset();
            cleared = true;
        }
    }
    if (cleared) host.notify(state::mask_pc_sharing);
}

/// Takes the pending screen-sharing request out of the state, whoever asked; it is gone afterwards.
std::optional<state::PcMirrorPrompt> take_pc_mirror_request(core_host::CoreHost& host) {
    std::lock_guard lock(host.shared().state_mutex);
    return std::exchange(host.shared().state.pc_mirror_prompt, std::nullopt);
}

/// Clears the screen-sharing request of `device`; notifies when one was there.
void clear_pc_mirror_request(core_host::CoreHost& host, const protocol::DeviceId& device) {
    bool cleared = false;
    {
        std::lock_guard lock(host.shared().state_mutex);
        auto& request = host.shared().state.pc_mirror_prompt;
        if (request && request->device == device) {
            request.reset();
            cleared = true;
        }
    }
    if (cleared) host.notify(state::mask_pc_sharing);
}

/// Stores the device's toggle `name` on through the node, then drops a pending prompt of that device that the
/// toggle answers and announces this PC's capabilities again (they follow the "remote_input" and "pc_mirror"
/// toggles). A refusal is shown as a toast.
asio::awaitable<void> switch_on(core_host::CoreHost& host, std::shared_ptr<core::node::Node> node,
                                protocol::DeviceId device, std::string name) {
    auto storing = core::node::requests::set_feature_toggle(node, device, name, true);
    if (auto stored = co_await std::move(storing); !stored) {
        logging::log(log_target, logging::Level::Warn, "can't switch a device toggle",
                     {{"toggle", name}, {"error", stored.error().message()}});
        bridge::app::toast(stored.error().message());
        co_return;
    }
    if (name == "remote_input") clear_remote_prompt(host, device);
    if (name == "pc_mirror") clear_pc_mirror_request(host, device);
    auto announcing = core_host::announce_capabilities(host);
    co_await std::move(announcing);
}

/// Switches a device toggle on; an unparsable device text or a host without a node does nothing.
void switch_device_toggle_on(const QString& device, std::string name) {
    const auto parsed = parse_device(device);
    if (!parsed) return;
    auto& host = core_host::get();
    auto node = host.try_node();
    if (!node) return;
    host.spawn(switch_on(host, std::move(node), *parsed, std::move(name)));
}

}  // namespace

void AppController::allowRemoteInput(const QString& device) {
    switch_device_toggle_on(device, "remote_input");
    clear_remote_prompt(core_host::get());
}

void AppController::dismissRemotePrompt() { clear_remote_prompt(core_host::get()); }

void AppController::allowPcMirrorOnce(const QString& device) {
    const auto parsed = parse_device(device);
    if (!parsed) return;
    auto& host = core_host::get();
    if (auto node = host.try_node()) core::node::requests::allow_pc_mirror(*node, *parsed, true);
    const auto request = take_pc_mirror_request(host);
    host.notify(state::mask_pc_sharing);
    if (request && request->device == *parsed) {
        pc_mirror::start_session(*request);
    } else {
        core_host::refresh_capabilities(host);
    }
}

void AppController::allowPcMirrorDevice(const QString& device) {
    const auto parsed = parse_device(device);
    if (!parsed) return;
    auto& host = core_host::get();
    // Taken before the toggle is switched: switching it drops this phone's pending request, which must still
    // start the session it asked for.
    const auto request = take_pc_mirror_request(host);
    switch_device_toggle_on(device, "pc_mirror");
    if (auto node = host.try_node()) core::node::requests::allow_pc_mirror(*node, *parsed, true);
    host.notify(state::mask_pc_sharing);
    if (request && request->device == *parsed) pc_mirror::start_session(*request);
}

void AppController::dismissPcMirrorPrompt() {
    auto& host = core_host::get();
    if (take_pc_mirror_request(host)) host.notify(state::mask_pc_sharing);
}

void AppController::stopPcMirror() { pc_mirror::stop(); }

void AppController::startContinuityCamera(const QString& mode) {
    const auto parsed = continuity_camera::parse_mode(mode.toStdString());
    if (!parsed) {
        logging::log(log_target, logging::Level::Warn, "unknown continuity camera mode", {{"mode", mode.toStdString()}});
        return;
    }
    // The selected phone is the controller's `currentDevice`; a negative one (nothing selected) counts as the first.
    const int selected = property("currentDevice").toInt();
    continuity_camera::start(static_cast<std::size_t>(std::max(selected, 0)), *parsed);
}

void AppController::cancelContinuityCamera() { continuity_camera::cancel(); }

void AppController::confirmContinuityPaste() {
    (void)continuity_camera::clear_paste_prompt();
    continuity_camera::changed();
    const auto target = win::foreground::remembered_target();
    if (target && continuity_camera::paste(*target)) {
        const std::array<std::string, 1> args = {
            target->title.empty() ? i18n::tr("ContinuityCamera", "active window") : target->title};
        bridge::app::toast(i18n::fill_args(i18n::tr("ContinuityCamera", "Pasted into %1"), args));
        return;
    }
    // No window to paste into, or the paste could not start: the picture waits on the clipboard.
    bridge::app::toast(
        i18n::tr("ContinuityCamera", "Image is on your clipboard. Press Ctrl+V in your target app."));
}

void AppController::dismissContinuityPaste() {
    (void)continuity_camera::clear_paste_prompt();
    continuity_camera::changed();
}

}  // namespace vellumtide::desktop::qt
