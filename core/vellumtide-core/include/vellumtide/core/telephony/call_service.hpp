#pragma once
// The current phone call of a device with telephony: kept with the 90-second rule behind its own lock, sent as
// "call.state" to every connected computer that shows calls when reported, and given to sessions and to the
// push a newly connected computer gets. Made beside the node and installed into it.

#include "vellumtide/core/node/peer_directory.hpp"
#include "vellumtide/core/telephony/calls.hpp"
#include "vellumtide/protocol/message.hpp"
#include "vellumtide/protocol/messages/media_checks.hpp"

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <mutex>
#include <optional>

namespace vellumtide::core::telephony {

class CallService {
public:
    explicit CallService(node::PeerDirectory& peers);
    CallService(const CallService&) = delete;
    CallService& operator=(const CallService&) = delete;

    /// The device reports its current call (none, or an "ended" report, clears it): kept, and sent to every
    /// connected computer that shows calls.
    void report(CallReport call);
    /// A copy of the call now; none when there is none or it rang out (the 90-second rule).
    [[nodiscard]] std::optional<CallReport> current() const;
    /// `current` in the protocol's form, as sessions answer with it.
    [[nodiscard]] std::optional<protocol::CallState> current_state() const;
    /// Sends the call now, if there is one, to a newly connected computer, and the reports made meanwhile behind it;
    /// none when reports are already on their way there, the newest of which is the call now. Read apart from
    /// them, it could reach the computer after a newer report and bring an older call back.
    [[nodiscard]] boost::asio::awaitable<void> push_current(std::shared_ptr<session::Session> session);

    /// Each computer's call states waiting to be sent, in the order they were reported.
    struct Outbox;

private:
    void queue(std::shared_ptr<session::Session> session, protocol::Message message);

    node::PeerDirectory& m_peers;
    CurrentCall m_call;
    std::mutex m_order_mutex;  // a call kept and its states queued as one step
    std::shared_ptr<Outbox> m_outbox;
};

/// "call.state" {id, state, incoming, number, name, photo (each when known), missed, since when known, controls
/// when known {muted, speaker, held, can_hold}}: what `report` sends, and the push a newly connected computer gets.
[[nodiscard]] protocol::Message call_state(const CallReport& call);

}  // namespace vellumtide::core::telephony
