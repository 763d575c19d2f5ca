#include "remote_control/pc_remote_input.hpp"

#include "clipboard/focus.hpp"
#include "core_host/core_host.hpp"
#include "remote_control/apply.hpp"
#include "remote_control/pc_input.hpp"
#include "remote_control/remote_input.hpp"

#include <utility>
#include <variant>

namespace vellumtide::desktop::remote_control {

PcRemoteInput::PcRemoteInput(core_host::CoreHost& host, std::shared_ptr<PcInput> input,
                             std::shared_ptr<remote_input::Times> times, std::shared_ptr<flow::ClipboardFocus> focus)
    : m_host(&host), m_input(std::move(input)), m_times(std::move(times)), m_focus(std::move(focus)) {}

std::expected<void, std::string> PcRemoteInput::remote_input(const protocol::DeviceId& peer,
                                                               protocol::RemoteInput event) {
    // The phone the user drives the PC with is the one they work with: the PC clipboard follows them to it.
    auto* host = m_host;
    if (m_focus) m_focus->focus_device(peer);
    auto* times = m_times.get();
    if (host != nullptr && times != nullptr) remote_input::input_arrived(*host, *times);
    const LaserSink laser = [host, times, &peer](bool on, float x, float y) {
        if (host != nullptr && times != nullptr) remote_input::laser(*host, *times, peer, on, x, y);
    };
    if (m_input) {
        apply(*m_input, event, laser);
    } else if (const auto* point = std::get_if<protocol::RemoteInput::Laser>(&event.event)) {
        laser(point->on, point->x, point->y);
    }
    return {};
}

void PcRemoteInput::remote_input_stopped(const protocol::DeviceId& peer) {
    (void)peer;
    if (m_input) m_input->release_buttons();
}

}  // namespace vellumtide::desktop::remote_control
