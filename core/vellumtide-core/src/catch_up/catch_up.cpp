/*
 * Brings a connected device up to date by sending it, over its session, the state this node
 * already holds. push_initial_state drives the run: the battery status it was given goes first,
 * then each resync step is awaited to its end before the next begins, and the run is counted in
 * CatchUpState last. Task notices, update hints and the call are skipped for a peer that doesn't
 * declare or show them. CatchUpState guards its hints, its status and its counters with a mutex
 * each and hands out copies, so none of its locks is held while a message is sent.
 */
#include "vellumtide/core/catch_up/catch_up.hpp"

#include "vellumtide/core/requests/bodies.hpp"
#include "catch_up/catch_up_handle.hpp"
#include "vellumtide/core/session/session.hpp"
#include "vellumtide/core/telephony/call_service.hpp"
#include "vellumtide/protocol/messages/body_writer.hpp"

namespace vellumtide::core::catch_up {

namespace asio = boost::asio;
namespace bodies = requests::bodies;
namespace cbor = protocol::cbor;
using protocol::Message;
using SessionPtr = std::shared_ptr<session::Session>;

namespace {

constexpr std::string_view task_notify_method = "task.notify";
constexpr std::string_view update_hint_method = "update.hint";

/// Queues one message; a session whose writer has ended refuses it, which the push ignores.
asio::awaitable<void> send_quietly(const SessionPtr& session, Message message) {
    auto sending = session->send(std::move(message));
    (void)co_await std::move(sending);
}

// A lookup that fails counts the same as a method that isn't declared, so a peer whose
// capabilities can't be read is simply sent nothing.
bool declares(const CatchUpHandle& node, const protocol::DeviceId& peer, std::string_view method) {
    auto declared = node.peer_declares_method(peer, method);
    return declared && *declared;
}

}  // namespace

// Returns false, with the stored hints untouched, when the sanitizer refuses the hint; only the
// sanitized channel and version are kept.
bool CatchUpState::store_update_hint(protocol::UpdateHint hint) {
    auto clean = protocol::messages::sanitize_update_hint(std::move(hint));
    if (!clean) {
        return false;
    }
    std::lock_guard lock(m_hints_mutex);
    // One version is kept per channel: storing "1" and then "2" for the same channel leaves only
    // "2".
    m_hints.insert_or_assign(std::move(clean->channel), std::move(clean->version));
    return true;
}

// The copy lets push_update_hints walk the hints across its awaits while another thread stores new
// ones.
std::map<std::string, std::string> CatchUpState::update_hints() const {
    std::lock_guard lock(m_hints_mutex);
    return m_hints;
}

void CatchUpState::set_own_status(std::optional<protocol::PhoneStatus> status) {
    std::lock_guard lock(m_status_mutex);
    m_status = std::move(status);
}

std::optional<protocol::PhoneStatus> CatchUpState::own_status() const {
    std::lock_guard lock(m_status_mutex);
    return m_status;
}

std::uint64_t CatchUpState::pushes_finished(const protocol::DeviceId& peer) const {
    std::lock_guard lock(m_finished_mutex);
    // find is used because operator[] would add an entry; a peer without one reads as 0.
    const auto found = m_finished.find(peer);
    return found == m_finished.end() ? 0 : found->second;
}

void CatchUpState::push_finished(const protocol::DeviceId& peer) {
    std::lock_guard lock(m_finished_mutex);
    // A new entry starts at 0, so the first finished push for a peer makes the count 1.
    ++m_finished[peer];
}

// Level and charging are written for every status. The other keys appear only when their value is
// known, so a missing key means unknown and not zero.
Message battery_message(const protocol::PhoneStatus& status) {
    cbor::MapBuilder map;
    map.entry("level").uint(status.level);
    cbor::put_bool(map, "charging", status.charging);
    if (status.plugged) {
        cbor::put_text(map, "plugged", *status.plugged);
    }
    if (status.full_in) {
        map.entry("full_in").uint(*status.full_in);
    }
    if (status.cell_bars) {
        map.entry("cell_bars").uint(*status.cell_bars);
    }
    if (status.cell_type) {
        cbor::put_text(map, "cell_type", *status.cell_type);
    }
    if (status.wifi_bars) {
        map.entry("wifi_bars").uint(*status.wifi_bars);
    }
    Message message{"event.battery"};
    message.b = map.finish();
    return message;
}

asio::awaitable<void> push_call_state(CatchUpHandle node, SessionPtr session) {
    if (!node.peer_shows_calls(session->peer())) {
        co_return;
    }
    // The session can be moved here because its peer was already read above.
    auto sending = node.push_call(std::move(session));
    co_await std::move(sending);
}

asio::awaitable<void> resend_task_notices(CatchUpHandle node, SessionPtr session) {
    if (!declares(node, session->peer(), task_notify_method)) {
        co_return;
    }
    // Taken once, before the first send, so the elapsed times are those of this moment for all the
    // notices in the loop.
    const auto notices = node.task_notices(session->peer());
    for (const auto& notice : notices) {
        auto sending = send_quietly(session, bodies::task_notify(notice));
        co_await std::move(sending);
    }
}

asio::awaitable<void> push_update_hints(CatchUpHandle node, SessionPtr session) {
    if (!declares(node, session->peer(), update_hint_method)) {
        co_return;
    }
    // The returned map lives until the loop ends, across the awaits inside it. A hint stored
    // meanwhile is not part of this run.
    for (const auto& [channel, version] : node.state().update_hints()) {
        cbor::MapBuilder map;
        cbor::put_text(map, "channel", channel);
        cbor::put_text(map, "version", version);
        Message hint{"event.update"};
        hint.b = map.finish();
        auto sending = send_quietly(session, std::move(hint));
        co_await std::move(sending);
    }
}

// The parameters are taken by value so that the coroutine's own frame keeps the handle, with its
// keep-alive, and the session until the last step is done.
asio::awaitable<void> push_initial_state(CatchUpHandle node, SessionPtr session,
                                         std::optional<protocol::PhoneStatus> status) {
    // Each awaited operation is named first: g++ 12 can destroy temporaries of a co_await operand twice.
    if (status) {
        auto battery = send_quietly(session, battery_message(*status));
        co_await std::move(battery);
    }
    auto notifications = node.steps().send_notification_snapshot(session);
    co_await std::move(notifications);
    auto media = node.steps().send_media_state(session);
    co_await std::move(media);
    auto call = push_call_state(node, session);
    co_await std::move(call);
    auto toggles = node.steps().refresh_phone_toggles(session);
    co_await std::move(toggles);
    auto wake = node.steps().send_wake_info(session);
    co_await std::move(wake);
    auto tasks = resend_task_notices(node, session);
    co_await std::move(tasks);
    auto deck = node.steps().push_deck(session);
    co_await std::move(deck);
    auto hints = push_update_hints(node, session);
    co_await std::move(hints);
    // Reached only if no step threw. It counts a run that went through, not a delivery, since
    // refused sends are ignored on the way.
    node.state().push_finished(session->peer());
}

}  // namespace vellumtide::core::catch_up
