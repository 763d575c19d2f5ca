// The paired and unpaired transitions of the node: storing a newly paired device (retiring older records of
// the same installation) and forgetting a device with everything the node holds for it.

#include "node/node_peers.hpp"
#include "node/node_sessions.hpp"

#include "vellumtide/core/session/features.hpp"
#include "vellumtide/core/session/peer_forgotten.hpp"
#include "vellumtide/p2p/address_lookup.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <limits>

namespace vellumtide::core::node {

namespace asio = boost::asio;
using protocol::DeviceId;

namespace {

/// A forgotten device's session is closed with this code; admission refuses it with `close_code_unpaired`.
constexpr std::uint64_t close_code_forgotten = 0;

/// Whole Unix seconds now; 0 when the wall clock reads a time before 1970.
std::int64_t paired_at_now() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(now).count());
}

}  // namespace

asio::awaitable<std::expected<void, RequestError>> Node::complete_pairing(DeviceId peer, protocol::DeviceInfo info) {
    info = protocol::DeviceInfo::sanitize(std::move(info));
    const auto paired_at = paired_at_now();

    // The same installation paired again under a new identity: the store merges its older records into the new
    // one. A connected record is left alone, as the live device is plainly not the one that just paired.
    std::vector<DeviceId> connected;
    for (const auto& live : live_sessions()) {
        connected.push_back(live->peer());
    }
    auto saved = m_impl->store.save_peer(peer, info, paired_at, connected);
    if (!saved) {
        co_return std::unexpected(std::move(saved.error()));
    }
    // The merge moved their history to the new record; what the node holds for them goes too, a session admitted
    // since the list above was taken included.
    const std::vector<DeviceId> retired = std::move(*saved);
    for (const auto& old : retired) {
        (void)co_await m_impl->host->forget_peer(old);
        emit_event(event::PeerRemoved{old});
    }

    spdlog::info("paired peer={}", peer.short_form());
    emit_event(event::PeerAdded{LinkOffline{}, info, peer, paired_at, true});
    emit_event(event::Pairing{event::pairing_status::Paired{info, peer}});
    if (!retired.empty()) {
        emit_event(event::SendQueueChanged{});
    }
    // Paired now: it leaves the list of nearby devices that could be paired.
    (void)m_impl->discovery.tables().remove_nearby(peer);
    ensure_reconnect(peer);
    m_impl->host->wake_send_queue(peer);
    co_return std::expected<void, RequestError>{};
}

asio::awaitable<std::expected<void, RequestError>> Node::Impl::Sessions::forget_peer(DeviceId peer) {
    const auto name = m_impl.peers->device_name(peer);
    std::uint32_t pending = 0;
    if (auto items = m_impl.store.send_queue_items(peer)) {
        const auto count = std::ranges::count_if(*items, [](const store::QueuedSendInfo& item) {
            return item.status.state == store::SendStatus::State::Waiting ||
                   item.status.state == store::SendStatus::State::Sending;
        });
        pending = static_cast<std::uint32_t>(
            std::min<std::int64_t>(count, std::numeric_limits<std::uint32_t>::max()));
    }

    // The peer's live transfers stop before the store forgets it, so none writes into a removed staging folder.
    m_impl.forgotten.forget(session::PeerForgottenListeners::Stage::BeforeStore, peer);

    // Removes the queued sends with their staging folders (through the store's checked gate), chats and row.
    auto forgotten = m_impl.store.forget_peer(peer);
    if (!forgotten) {
        co_return std::unexpected(std::move(forgotten.error()));
    }
    const auto [row_deleted, removed_sends] = std::move(*forgotten);

    // Each table is changed under its own lock, one after the other, and never while another is held.
    std::optional<Reconnect> reconnect;
    {
        std::lock_guard lock(m_impl.reconnect_mutex);
        if (auto found = m_impl.reconnects.find(peer); found != m_impl.reconnects.end()) {
            reconnect = std::move(found->second);
            m_impl.reconnects.erase(found);
        }
    }
    if (reconnect) {
        reconnect->cancel.cancel();
    }

    std::shared_ptr<session::Session> live;
    {
        std::lock_guard lock(m_impl.sessions_mutex);
        if (auto found = m_impl.sessions.find(peer); found != m_impl.sessions.end()) {
            live = std::move(found->second.session);
            m_impl.sessions.erase(found);
        }
    }
    if (live) {
        live->link().close(close_code_forgotten, std::string(close_reason_unpaired));
        live->cancel_token().cancel();
    }

    {
        std::lock_guard lock(m_impl.link_mutex);
        m_impl.link_states.erase(peer);
    }
    m_impl.routes.forget_known_addresses(peer);
    m_impl.services.address_lookup()->remove(peer.bytes());
    m_impl.discovery.tables().remove_lan_addresses(peer);
    m_impl.routes.clear_dial_failures(peer);
    m_impl.capabilities.forget(peer);
    m_impl.forgotten.forget(session::PeerForgottenListeners::Stage::AfterSessions, peer);
    bool had_fingerprint = false;
    {
        std::lock_guard lock(m_impl.fingerprint_mutex);
        had_fingerprint = m_impl.localsend_fingerprints.erase(peer) > 0;
    }
    if (had_fingerprint) {
        m_impl.self.emit_event(event::LocalSendChanged{});
    }

    if (!removed_sends.empty()) {
        m_impl.self.emit_event(event::SendQueueChanged{});
        if (pending > 0) {
            m_impl.self.emit_event(event::QueueDiscarded{name, peer, pending});
        }
    }
    if (row_deleted) {
        m_impl.self.emit_event(event::PeerRemoved{peer});
    }
    co_return std::expected<void, RequestError>{};
}

}  // namespace vellumtide::core::node
