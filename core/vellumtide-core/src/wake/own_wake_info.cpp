/*
 * Keeps this PC's wake data and tells connected phones about it. A new value is normalised, stored
 * and compared with the one before; only a change is sent, to one live session after another. The
 * function for a single session reads the stored record itself, so it can also be called alone,
 * and sends nothing until a value was set. A phone's toggle decides whether its message carries
 * the addresses or an empty list.
 */
#include "wake/own_wake_info.hpp"

#include "vellumtide/core/node/node_views.hpp"
#include "vellumtide/core/node/peer_directory.hpp"
#include "vellumtide/core/requests/broadcasts.hpp"
#include "vellumtide/core/wake/wake_info.hpp"
#include "vellumtide/core/requests/phone_request.hpp"
#include "vellumtide/core/session/session.hpp"
#include "vellumtide/protocol/messages/body_writer.hpp"

namespace vellumtide::core::wake {

std::optional<protocol::PcWakeInfo> OwnWakeInfo::get() const {
    std::lock_guard lock(m_mutex);
    return m_info;
}

protocol::PcWakeInfo OwnWakeInfo::set(protocol::PcWakeInfo info) {
    // Normalising needs no shared state, so it is done before the lock is taken. The stored value
    // and the returned one are then the same.
    auto normalised = protocol::wake::collect_macs(std::move(info));
    std::lock_guard lock(m_mutex);
    m_info = normalised;
    return normalised;
}

}  // namespace vellumtide::core::wake

// The desktop's wake requests (wake/wake_info.hpp), over the wake record they are handed.
namespace vellumtide::core::requests {

namespace asio = boost::asio;
namespace cbor = protocol::cbor;
using protocol::Message;

asio::awaitable<void> send_wake_info(std::shared_ptr<node::Node> node, FeatureRecords records,
                                     protocol::PcWakeInfo info) {
    auto& own = *records.wake;
    const auto before = own.get();
    const auto now = own.set(std::move(info));
    // Both sides are normalised, so input that differs only in ways normalising removes sends
    // nothing. The first value set is sent in any case, as there is none before it.
    if (before && *before == now) {
        co_return;
    }
    for (const auto& live : peer_directory(*node).live_sessions()) {
        // The session's message is built from the record as it stands at that moment, so a value
        // set during this loop reaches the sessions still to come.
        auto sending = send_wake_info_now(node, records, live);
        co_await std::move(sending);
    }
}

asio::awaitable<void> send_wake_info_now(std::shared_ptr<node::Node> node, FeatureRecords records,
                                         std::shared_ptr<session::Session> session) {
    const auto wake = records.wake->get();
    if (!wake) {
        co_return;
    }
    const bool on = peer_directory(*node).toggle_on(session->peer(), "pc_actions");
    cbor::MapBuilder map;
    // The declared length must match the items written: two addresses give an array of 2 with the
    // toggle on, and an array of 0 with it off. The key is present either way, so a phone with the
    // toggle off still gets a message, with no addresses in it.
    auto& macs = map.entry("macs").array(on ? wake->macs.size() : 0);
    if (on) {
        for (const auto& mac : wake->macs) {
            macs.text(mac);
        }
        // An empty list is left out altogether, unlike "macs".
        if (!wake->broadcasts.empty()) {
            auto& broadcasts = map.entry("broadcasts").array(wake->broadcasts.size());
            for (const auto& address : wake->broadcasts) {
                broadcasts.text(address);
            }
        }
    }
    Message message = notice("pc.wake_info", map.finish());
    auto sending = send_among_many(std::move(session), std::move(message));
    (void)co_await std::move(sending);
}

}  // namespace vellumtide::core::requests
