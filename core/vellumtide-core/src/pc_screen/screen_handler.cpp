/*
 * Answers the sessions' questions about screen viewing and watch offers by passing them to the
 * store, the allowance and the stream registry. It keeps no state of its own beyond those
 * references and the callback for the device kind, and it stamps offers with the clock's current
 * time.
 */
#include "pc_screen/screen_handler.hpp"

#include "streams/stream_registry.hpp"
#include "pc_screen/mirror_allowance.hpp"
#include "vellumtide/core/store/store.hpp"
#include "vellumtide/runtime/clock.hpp"

namespace vellumtide::core::pc_screen {

NodeScreenHandler::NodeScreenHandler(store::Store& store, MirrorAllowance& allowance, streams::StreamRegistry& streams,
                                     platform::runtime::Clock& clock, OwnKind own_kind)
    : m_store(store), m_allowance(allowance), m_streams(streams), m_clock(clock), m_own_kind(std::move(own_kind)) {}

bool NodeScreenHandler::shares_own_screen() {
    // Asked on each call instead of once at construction, so a changed kind takes effect at once.
    const auto kind = m_own_kind();
    return kind == protocol::DeviceKind::Desktop || kind == protocol::DeviceKind::Laptop;
}

bool NodeScreenHandler::pc_screen_allowed(const protocol::DeviceId& peer) {
    // The same rule as `pc_mirror_allowed` in the requests; the two must change together.
    if (auto stored = m_store.peer_toggle(peer, "pc_mirror"); stored && *stored && **stored) return true;
    return m_allowance.allowed(peer);
}

// Clears only the temporary allowance: a peer whose stored toggle is on can still view.
void NodeScreenHandler::forget_pc_screen_permission(const protocol::DeviceId& peer) { m_allowance.allow(peer, false); }

bool NodeScreenHandler::accept_watch_offer(const protocol::DeviceId& peer, std::string_view player) {
    return m_streams.accept_watch_offer(peer, player, m_clock.now());
}

void NodeScreenHandler::refresh_watch_offer(const protocol::DeviceId& peer) {
    m_streams.touch_media_offer(peer, m_clock.now());
}

void NodeScreenHandler::set_watch_offer(const protocol::DeviceId& peer, std::optional<std::filesystem::path> file,
                                        std::string player) {
    m_streams.set_media_offer(peer, std::move(file), m_clock.now(), std::move(player));
}

}  // namespace vellumtide::core::pc_screen
