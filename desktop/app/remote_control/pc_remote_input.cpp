#include "remote_control/pc_remote_input.hpp"

#include "clipboard/focus.hpp"
#include "core_host.hpp"
#include "remote_control/apply.hpp"
#include "remote_control/pc_input.hpp"
#include "remote_control/remote_input.hpp"

#include <utility>
#include <variant>

namespace vellumtide::desktop::remote_control {

PcRemoteInput::PcRemoteInput(core_host::CoreHost& host, std::shared_ptr<PcInput> input)
    : m_host(&host), m_input(std::move(input)) {}

std::expected<void, std::string> PcRemoteInput::remote_input(const protocol::DeviceId& peer,
                                                               protocol::RemoteInput event) {
    // The phone the user drives the PC with is the one they work with: the PC clipboard follows them to it.
    auto* host = m_host;
    if (host != nullptr) {
        host->clipboard_focus().focus_device(peer);
        remote_input::input_arrived(*host);
    }
    const LaserSink laser = [host, &peer](bool on, float x, float y) {
        if (host != nullptr) remote_input::laser(*host, peer, on, x, y);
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
