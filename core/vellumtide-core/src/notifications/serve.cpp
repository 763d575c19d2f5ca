// "notify.": the phone's notification list mirrored to the PC, and actions on the PC's notifications that the
// phone shows.

#include "session/blocks.hpp"

#include "vellumtide/core/notifications/handler.hpp"

#include "vellumtide/protocol/messages/decode.hpp"
#include "vellumtide/core/session/notification_actions.hpp"

namespace vellumtide::core::session::detail {

namespace {

using protocol::ErrorCode;
using protocol::Message;
namespace cbor = protocol::cbor;
using Kind = ErrorCode::Kind;

constexpr std::size_t max_reply_chars = 4096;
constexpr std::size_t max_snapshot_items = protocol::messages::max_notifications_in_list;

/// The first `limit` whole UTF-8 characters of `text`.
std::string cut_chars(std::string text, std::size_t limit) {
    std::size_t chars = 0;
    // Continuation bytes have the form 10xxxxxx and are not counted. For "héllo" and a limit of 2,
    // the third character starts at byte 3, so the text is cut to the three bytes of "hé". A text
    // of exactly `limit` characters is returned whole.
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A byte that does not continue a character starts one.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            if (chars == limit) {
                text.resize(i);
                return text;
            }
            ++chars;
        }
    }
    return text;
}

// The icon lookup comes first because its result is the avatar for the chat record. The
// notification is moved into the last event, so the caller must not read it afterwards.
void record_and_announce(SessionHost& host, const protocol::DeviceId& peer, protocol::Notification& notification) {
    auto& notifications = served(host.features().notifications);
    auto avatar = notifications.notification_icon(peer, notification.key, notification.icon);
    if (auto thread = notifications.record_notification_chat(peer, notification, avatar, false)) {
        host.emit(event::ChatChanged{std::move(thread), peer});
    }
    host.emit(event::NotificationPosted{std::move(notification), peer});
}

// One item that cannot be decoded fails the whole snapshot, so a partly read list never replaces
// the phone's known one.
std::expected<std::vector<protocol::Notification>, std::string> decode_snapshot(const Message& message) {
    std::optional<std::vector<protocol::Notification>> items;
    cbor::Fields fields;
    auto read = read_body(message.b, [&](std::string_view key, cbor::Reader& reader)
                                         -> std::expected<bool, cbor::Error> {
        if (key != "items") return false;
        if (auto marked = fields.mark(0, "items"); !marked) return std::unexpected(marked.error());
        auto array = reader.enter_array();
        if (!array) return std::unexpected(array.error());
        // Set as soon as the array is entered, so an empty array counts as a valid empty list and
        // only an absent entry is reported as missing.
        items.emplace();
        while (true) {
            auto more = reader.has_next(*array);
            if (!more) return std::unexpected(more.error());
            if (!*more) break;
            auto item = protocol::messages::decode_notification(reader);
            if (!item) return std::unexpected(item.error());
            items->push_back(std::move(*item));
        }
        return true;
    });
    if (!read) return std::unexpected(read.error());
    if (!items) return std::unexpected(missing("items"));
    return std::move(*items);
}

struct ActionRequest {
    std::string key;
    std::string action;
    std::optional<std::string> reply;
};

// Without `with_action` only "key" is read and required, which is the form that removals and
// dismissals use. With it, "action" is required too and "reply" stays optional.
std::expected<ActionRequest, std::string> decode_action(const Message& message, bool with_action) {
    ActionRequest request;
    cbor::Fields fields;
    auto read = read_body(message.b, [&](std::string_view key, cbor::Reader& reader)
                                         -> std::expected<bool, cbor::Error> {
        unsigned index = 0;
        if (key == "key") index = 0;
        else if (with_action && key == "action") index = 1;
        else if (with_action && key == "reply") index = 2;
        else return false;
        if (auto marked = fields.mark(index, key); !marked) return std::unexpected(marked.error());
        // A null reply is accepted and leaves `reply` unset, the same as leaving the entry out.
        if (index == 2 && reader.take_null()) return true;
        auto text = reader.read_text();
        if (!text) return std::unexpected(text.error());
        if (index == 0) request.key = std::move(*text);
        else if (index == 1) request.action = std::move(*text);
        else request.reply = cut_chars(std::move(*text), max_reply_chars);
        return true;
    });
    if (!read) return std::unexpected(read.error());
    if (!fields.has(0)) return std::unexpected(missing("key"));
    if (with_action && !fields.has(1)) return std::unexpected(missing("action"));
    return request;
}

// A body that cannot be decoded ends in a protocol error, while a missing capability or a
// switched-off toggle is answered to the phone as an ordinary error reply. A dismissal carries no
// action, hence the negated flag for decoding.
boost::asio::awaitable<BlockResult> serve_action(SessionHost& host, Session& session, const Message& message,
                                                 bool dismiss) {
    auto request = decode_action(message, !dismiss);
    if (!request) co_return std::unexpected(RequestError::protocol(request.error()));
    if (!host.has_capability("notify.reply")) {
        co_return co_await answer_error(session, message, Kind::Unsupported, "notification actions are not available");
    }
    if (stored_off(host, session.peer(), "notifications")) {
        co_return co_await answer_error(session, message, Kind::Denied, "notifications are off for this device");
    }
    auto actions = host.action_parts().get<NotificationActions>();
    using Outcome = std::expected<void, NotificationActionFailure>;
    // Shared between this coroutine and the job, which std::function may copy. It starts out as a
    // failure, so a job that is dropped before it runs is reported as failed and not as success.
    auto outcome = std::make_shared<Outcome>(
        std::unexpected(NotificationActionFailure{NotificationActionFailure::Kind::Failed, "task cancelled"}));
    // The job turns exceptions into an outcome, so they reach the switch below like any other
    // failure. It is mutable because it moves the request's strings out, so it can do its work
    // only once.
    std::function<void()> job = [actions, outcome, dismiss, request = std::move(*request)]() mutable {
        try {
            *outcome = dismiss ? actions->dismiss_notification(std::move(request.key))
                               : actions->notification_action(std::move(request.key), std::move(request.action),
                                                              std::move(request.reply));
        } catch (const std::exception& error) {
            *outcome = std::unexpected(NotificationActionFailure{NotificationActionFailure::Kind::Failed, error.what()});
        } catch (...) {
            *outcome = std::unexpected(NotificationActionFailure{NotificationActionFailure::Kind::Failed, "task failed"});
        }
    };
    auto running = host.run_blocking(std::move(job));
    co_await std::move(running);
    // The reply starts as ok and is replaced only for failures the phone has to hear about.
    Message reply{std::string(protocol::type_ok)};
    if (!*outcome) {
        const auto& failure = outcome->error();
        switch (failure.kind) {
        case NotificationActionFailure::Kind::Gone:
            // A dismissed notification that is already gone is what the phone wanted.
            if (!dismiss) reply = error_reply(Kind::NotFound, "no longer exists");
            break;
        case NotificationActionFailure::Kind::NotAvailable:
            reply = error_reply(Kind::Unsupported, "not available");
            break;
        case NotificationActionFailure::Kind::Failed:
            // The detailed reason goes to the log only; the phone gets a fixed text.
            log().warn("notification action failed peer={} reason={}", session.peer().short_form(), failure.text);
            reply = error_reply(Kind::Internal, "failed");
            break;
        }
    }
    co_return co_await answer(session, message, std::move(reply));
}

}  // namespace

// Returns NotHandled for types outside this group. `message` is held by reference and `t` is a
// view into it, so the message must outlive the coroutine.
boost::asio::awaitable<BlockResult> serve_notify(SessionHost& host, std::shared_ptr<Session> session,
                                                 const Message& message) {
    const std::string_view t = message.t;
    const auto& peer = session->peer();
    if (t == "notify.sync") {
        auto sending = served(host.features().notifications).send_notification_snapshot(session);
        co_await std::move(sending);
        co_return Served::Handled;
    }
    if (t == "notify.posted") {
        // With the toggle off the message is consumed without decoding it, so the phone gets no
        // error and nothing is recorded or announced.
        if (stored_off(host, peer, "notifications")) co_return Served::Handled;
        auto decoded = protocol::messages::decode_notification(body_bytes(message));
        if (!decoded) co_return std::unexpected(RequestError::protocol(decoded.error().text));
        auto cleaned = protocol::messages::sanitize_notification(std::move(*decoded));
        // A notification that sanitizing rejects is dropped quietly; only a body that fails to
        // decode is a protocol error.
        if (!cleaned) co_return Served::Handled;
        record_and_announce(host, peer, *cleaned);
        co_return Served::Handled;
    }
    if (t == "notify.snapshot") {
        if (stored_off(host, peer, "notifications")) co_return Served::Handled;
        auto decoded = decode_snapshot(message);
        if (!decoded) co_return std::unexpected(RequestError::protocol(decoded.error()));
        std::vector<protocol::Notification> kept;
        std::optional<std::string> last_thread;
        for (auto& item : *decoded) {
            // The limit counts kept items, so rejected ones do not use up places. Items beyond it
            // are neither recorded nor announced.
            if (kept.size() == max_snapshot_items) break;
            auto cleaned = protocol::messages::sanitize_notification(std::move(item));
            if (!cleaned) continue;
            auto& notifications = served(host.features().notifications);
            auto avatar = notifications.notification_icon(peer, cleaned->key, cleaned->icon);
            if (auto thread = notifications.record_notification_chat(peer, *cleaned, avatar, true)) {
                last_thread = thread;
            }
            kept.push_back(std::move(*cleaned));
        }
        // One chat event covers the whole snapshot and names the last thread touched, where single
        // posts announce each change. If three items changed threads A, B and B again, only B is
        // named.
        if (last_thread) host.emit(event::ChatChanged{std::move(last_thread), peer});
        // Emitted even when nothing was kept, so an empty snapshot clears the list for listeners.
        host.emit(event::NotificationsReplaced{std::move(kept), peer});
        co_return Served::Handled;
    }
    if (t == "notify.removed") {
        // The toggle is not consulted here, so a removal still closes the chat and is announced
        // after notifications were switched off.
        auto request = decode_action(message, false);
        if (!request) co_return std::unexpected(RequestError::protocol(request.error()));
        // The key is still needed here, so it is moved only into the event that follows.
        if (auto thread = served(host.features().notifications).close_notification_chat(peer, request->key)) {
            host.emit(event::ChatChanged{std::move(thread), peer});
        }
        host.emit(event::NotificationRemoved{std::move(request->key), peer});
        co_return Served::Handled;
    }
    if (t == "notify.dismiss" || t == "notify.action") {
        co_return co_await serve_action(host, *session, message, t == "notify.dismiss");
    }
    co_return Served::NotHandled;
}

}  // namespace vellumtide::core::session::detail
