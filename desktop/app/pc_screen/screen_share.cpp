/*
 * Passes a phone's requests about this PC's screen on to the sharing slot, the PC's input and the
 * program's state. Only session 0 is served: another number is refused at the start and ignored in
 * later calls. A start goes straight to the slot, while a request that awaits the user is stored
 * as a prompt. The slot, input, times and focus may each be null, and the step that needs a
 * missing one is skipped.
 */
#include "pc_screen/screen_share.hpp"

#include "bridge/app.hpp"
#include "clipboard/focus.hpp"
#include "core_host/core_host.hpp"
#include "core_host/request_clients.hpp"
#include "pc_screen/pc_mirror.hpp"
#include "base/pc_action_error.hpp"
#include "remote_control/apply.hpp"
#include "remote_control/pc_input.hpp"
#include "remote_control/remote_input.hpp"

#include "vellumtide/core/pc_screen/client.hpp"

#include <mutex>
#include <utility>

namespace vellumtide::desktop::pc_mirror {

ScreenShare::ScreenShare(core_host::CoreHost& host, std::shared_ptr<remote_control::PcInput> input,
                         std::shared_ptr<PcMirror> pc_mirror, std::shared_ptr<remote_input::Times> times,
                         std::shared_ptr<flow::ClipboardFocus> focus)
    : m_host(&host), m_input(std::move(input)), m_pc_mirror(std::move(pc_mirror)), m_times(std::move(times)),
      m_focus(std::move(focus)) {}

std::expected<void, std::string> ScreenShare::start_mirror(const protocol::DeviceId& peer,
                                                               protocol::MirrorStart options) {
    if (options.session != 0)
        return on_wire(std::unexpected(PcActionError::unsupported("unsupported mirror session on PC")));
    // The session opens its stream and encoder on its own thread, so success here doesn't yet mean
    // that a picture flows.
    if (auto* host = m_host; host != nullptr && m_pc_mirror) m_pc_mirror->start_session(*host, peer, options);
    return {};
}

void ScreenShare::stop_mirror(const protocol::DeviceId& peer, std::uint32_t session) {
    if (session == 0 && m_pc_mirror) m_pc_mirror->stop_for_device(peer);
}

void ScreenShare::mirror_input(const protocol::DeviceId& peer, std::uint32_t session,
                                    protocol::MirrorInput input) {
    // Only the phone that views the whole screen drives it; a window's viewer sees, it does not steer.
    if (session != 0 || !m_input || !m_pc_mirror || !m_pc_mirror->views_whole_screen(peer)) return;
    // Focus and arrival time are noted only past the check above, so dropped input changes
    // neither.
    if (m_focus) m_focus->focus_device(peer);
    if (auto* host = m_host; host != nullptr && m_times) remote_input::input_arrived(*host, *m_times);
    remote_control::apply_view(*m_input, input);
}

void ScreenShare::request_key_frame(const protocol::DeviceId& peer, std::uint32_t session) {
    if (session == 0 && m_pc_mirror) m_pc_mirror->request_key_frame(peer);
}

void ScreenShare::pc_screen_allowed(const protocol::DeviceId& peer, bool allowed) {
    if (allowed) return;
    // Also called when the phone's own screen may no longer come here: that leaves a phone still allowed to
    // view this PC viewing it.
    auto* host = m_host;
    auto screen = host != nullptr ? client_of<core::pc_screen::Client>(*host) : nullptr;
    // Without a client to confirm the permission, the phone's session is stopped.
    if (screen && screen->pc_mirror_allowed(peer)) return;
    if (m_pc_mirror) m_pc_mirror->stop_for_device(peer);
}

void ScreenShare::pc_screen_requested(const protocol::DeviceId& peer, protocol::MirrorStart options) {
    auto* host = m_host;
    if (host == nullptr) return;
    {
        // A newer request replaces one still unanswered. The block releases the lock before the
        // notification, so a listener that takes the same mutex isn't held up by this thread.
        auto& shared = host->shared();
        std::lock_guard lock(shared.state_mutex);
        shared.state.pc_mirror_prompt = state::PcMirrorPrompt{peer, std::move(options)};
    }
    host->notify(state::mask_pc_sharing);
    host->app().request_activate();
}

}  // namespace vellumtide::desktop::pc_mirror
