// The main window's title bar: whether this PC's screen is shared with a phone, and with which.

#include "qt/app_controller.hpp"

#include "bridge/app.hpp"
#include "bridge/listeners.hpp"
#include "core_host.hpp"
#include "mirroring/pc_mirror.hpp"
#include "qt/engine_parts.hpp"
#include "qt/thread_handle.hpp"

namespace vellumtide::desktop::qt {

void AppController::initShell() {
    if (auto* host = contextHost())
        (void)bridge::listen(*host, state::mask_pc_sharing | state::mask_devices, QtThreadHandle(this), &refreshShell);
}

void AppController::refreshShell(AppController& c) {
    const auto mirror = part_of<pc_mirror::PcMirror>(qmlEngine(&c), pc_mirror::qml_part);
    const auto viewer = mirror ? mirror->viewer() : std::nullopt;
    QString name;
    if (auto* host = c.contextHost(); viewer && host != nullptr) {
        auto& shared = host->shared();
        std::lock_guard lock(shared.state_mutex);
        name = QString::fromStdString(shared.state.device_name(*viewer).value_or(viewer->short_form()));
    }
    const bool active = viewer.has_value();
    // The name first: the pill that appears on `pcMirrorActive` shows it at once.
    if (name != c.m_shell.pc_mirror_device_name) {
        c.m_shell.pc_mirror_device_name = name;
        Q_EMIT c.pcMirrorDeviceNameChanged();
    }
    if (active != c.m_shell.pc_mirror_active) {
        c.m_shell.pc_mirror_active = active;
        Q_EMIT c.pcMirrorActiveChanged();
    }
}

}  // namespace vellumtide::desktop::qt
