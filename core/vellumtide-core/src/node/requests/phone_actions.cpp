#include "vellumtide/core/node/requests/phone_actions.hpp"

#include "vellumtide/core/clipboard/handoff.hpp"
#include "vellumtide/core/deck/deck.hpp"
#include "vellumtide/core/node/bodies.hpp"
#include "vellumtide/core/node/node_views.hpp"
#include "vellumtide/core/session/session.hpp"
#include "vellumtide/core/node/peer_directory.hpp"
#include "vellumtide/core/session/host.hpp"
#include "vellumtide/core/store/store.hpp"
#include "vellumtide/core/node/requests/phone_request.hpp"
#include "vellumtide/core/node/requests/queries.hpp"
#include "vellumtide/core/node/requests/request_state.hpp"
#include "vellumtide/core/node/requests/services.hpp"
#include "vellumtide/core/queue/send_queue.hpp"
#include "vellumtide/core/store/send_queue.hpp"
#include "vellumtide/encoding/utf8.hpp"
#include "vellumtide/protocol/messages/body_writer.hpp"
#include "vellumtide/protocol/messages/encode.hpp"

#include <algorithm>
#include <chrono>

namespace vellumtide::core::node::requests {

namespace asio = boost::asio;
namespace cbor = protocol::cbor;
namespace utf8 = platform::encoding::utf8;
using protocol::DeviceId;
using protocol::Message;

namespace {

constexpr std::string_view task_notify_method = "task.notify";

struct ToggleCapability {
    std::string_view toggle;
    std::string_view capability;
};
constexpr ToggleCapability toggle_capabilities[] = {
    {"dnd", "toggles.dnd"},         {"wifi", "toggles.wifi"},         {"hotspot", "toggles.wifi"},
    {"ringer", "toggles.ringer"},   {"volume", "toggles.volume"},     {"bluetooth", "toggles.bluetooth"},
    {"pc_active", "toggles.read"},  {"flashlight", "toggles.flashlight"}, {"brightness", "toggles.brightness"},
};

std::int64_t unix_millis_now() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

/// The phone could not be reached (rather than refused): what it was sent may wait in the queue.
bool is_away(const RequestError& error) {
    const auto kind = error.kind();
    return kind == RequestError::Kind::Offline || kind == RequestError::Kind::TimedOut ||
           kind == RequestError::Kind::Network;
}

/// Whether the phone has sends waiting or sending; a failed read counts as none.
bool has_pending(Node& node, const DeviceId& device) {
    auto pending = store_of(node).has_pending_sends(device);
    return pending && *pending;
}

/// A part that is blank is dropped; one that does not fit the remaining budget too.
std::optional<std::string> within_budget(std::optional<std::string> part, std::size_t& used) {
    if (!part || utf8::trim(*part).empty() || used + part->size() > clipboard_budget) {
        return std::nullopt;
    }
    used += part->size();
    return part;
}

/// After the phone took a clip: the history entry and its timeline row. Failures change nothing for the caller.
void record_clip(Node& node, const DeviceId& device, const std::string& text) {
    const auto name = peer_directory(node).device_name(device);
    const auto clipboard = request_state_of(node).services().clipboard;
    auto added = clipboard->add_text(text, name, false);
    if (!added) {
        return;
    }
    (void)replace_clip_entry(node, device, name, false, "text", added->id, added->dropped);
    events_of(node).send(event::ClipboardHistoryChanged{});
}

}  // namespace

Message clip_message(const std::string& text, const std::optional<std::string>& html,
                     const std::optional<std::string>& rtf) {
    cbor::MapBuilder map;
    cbor::put_text(map, "text", text);
    if (html) {
        cbor::put_text(map, "html", *html);
    }
    if (rtf) {
        cbor::put_text(map, "rtf", *rtf);
    }
    return notice("clip.set", map.finish());
}

Message toggle_message(std::string_view toggle, const protocol::PhoneToggleValue& value) {
    cbor::MapBuilder map;
    cbor::put_text(map, "id", toggle);
    auto& out = map.entry("value");
    if (const auto* on = std::get_if<bool>(&value)) {
        out.boolean(*on);
    } else if (const auto* level = std::get_if<std::uint8_t>(&value)) {
        out.uint(*level);
    } else {
        out.text(std::get<std::string>(value));
    }
    return notice("phone.toggle.set", map.finish());
}

std::optional<std::string_view> toggle_capability(std::string_view toggle) {
    for (const auto& entry : toggle_capabilities) {
        if (entry.toggle == toggle) {
            return entry.capability;
        }
    }
    return std::nullopt;
}

std::expected<void, RequestError> enqueue_send(Node& node, const DeviceId& device, const store::QueuePayload& payload) {
    if (store::is_sealed_kind(store::kind_of(payload)) && !store_of(node).protector()) {
        return std::unexpected(RequestError::internal("no key to seal a queued private send"));
    }
    auto id = store::new_send_id();
    if (!id) {
        return std::unexpected(std::move(id.error()));
    }
    auto queued = store_of(node).enqueue_send(*id, device, payload, std::nullopt, unix_millis_now());
    if (!queued) {
        return std::unexpected(std::move(queued.error()));
    }
    events_of(node).send(event::SendQueueChanged{});
    session_host(node).wake_send_queue(device);
    return {};
}

asio::awaitable<std::expected<void, RequestError>> open_link(std::shared_ptr<Node> node, DeviceId device,
                                                             std::string url, std::optional<std::string> title) {
    if (!deck::is_web_link(url)) {
        co_return std::unexpected(RequestError::internal("not a web or map link"));
    }
    auto record = store_of(*node).peer(device);
    if (!record) {
        co_return std::unexpected(std::move(record.error()));
    }
    if (!*record) {
        co_return std::unexpected(RequestError::not_paired());
    }
    auto declares = peer_directory(*node).peer_declares_method(device, store::link_open_method);
    if (!declares) {
        co_return std::unexpected(std::move(declares.error()));
    }
    if (!*declares) {
        co_return std::unexpected(RequestError::unsupported());
    }
    // Behind sends already waiting, so it does not overtake them; and while the phone is away.
    if (!has_pending(*node, device) && peer_directory(*node).session(device)) {
        cbor::MapBuilder map;
        cbor::put_text(map, "url", url);
        if (title) {
            cbor::put_text(map, "title", *title);
        }
        Message message{std::string(store::link_open_method)};
        message.b = map.finish();
        auto exchange = request(node, device, std::move(message));
        auto reply = expect_reply(co_await std::move(exchange), protocol::type_ok);
        if (reply) {
            auto preview = request_state_of(*node).services().link_previews->preview(
                url, title ? std::optional<std::string_view>(*title) : std::nullopt);
            // A timeline that cannot be written does not undo what the phone did.
            (void)insert_timeline_entry(*node, timeline_entry(*node, store::TimelineKind::Link, device, false,
                                                              std::move(preview.title), std::move(preview.subtitle),
                                                              url, 0, 0, std::nullopt));
            co_return std::expected<void, RequestError>{};
        }
        if (!is_away(reply.error())) {
            co_return std::unexpected(std::move(reply.error()));
        }
    }
    co_return enqueue_send(*node, device, store::LinkPayload{std::move(url), std::move(title)});
}

asio::awaitable<std::expected<void, RequestError>> set_phone_toggle(std::shared_ptr<Node> node, DeviceId device,
                                                                    std::string toggle,
                                                                    protocol::PhoneToggleValue value) {
    auto live = paired_session(*node, device);
    if (!live) {
        co_return std::unexpected(std::move(live.error()));
    }
    if (!protocol::messages::is_valid_toggle_value(toggle, value)) {
        co_return std::unexpected(RequestError::protocol("invalid phone toggle or value"));
    }
    if (!peer_directory(*node).toggle_on(device, "toggles")) {
        co_return std::unexpected(RequestError::denied());
    }
    auto record = store_of(*node).peer((*live)->peer());
    if (!record) {
        co_return std::unexpected(std::move(record.error()));
    }
    const auto declares = [&](std::string_view name) { return *record && (*record)->caps.contains(std::string(name)); };
    const auto needed = toggle_capability(toggle);
    const auto* ringer_mode = std::get_if<std::string>(&value);
    if (!needed || !declares(*needed) ||
        (toggle == "ringer" && ringer_mode && *ringer_mode == "silent" && !declares("toggles.dnd"))) {
        co_return std::unexpected(RequestError::unsupported());
    }
    Message message = toggle_message(toggle, value);
    auto exchange = request_on(*live, std::move(message));
    auto reply = expect_reply(co_await std::move(exchange), protocol::type_ok);
    if (!reply) {
        co_return std::unexpected(std::move(reply.error()));
    }
    co_return std::expected<void, RequestError>{};
}

asio::awaitable<std::expected<void, RequestError>> send_clipboard_text(std::shared_ptr<Node> node, DeviceId device,
                                                                       std::string text,
                                                                       std::optional<std::string> html,
                                                                       std::optional<std::string> rtf) {
    if (text.empty()) {
        co_return std::expected<void, RequestError>{};
    }
    if (text.size() > clipboard_budget) {
        co_return std::unexpected(RequestError::too_large());
    }
    auto record = store_of(*node).peer(device);
    if (!record) {
        co_return std::unexpected(std::move(record.error()));
    }
    if (!*record) {
        co_return std::unexpected(RequestError::not_paired());
    }
    if (!peer_directory(*node).toggle_on(device, "clipboard")) {
        co_return std::unexpected(RequestError::denied());
    }
    std::size_t used = text.size();
    html = within_budget(std::move(html), used);
    rtf = within_budget(std::move(rtf), used);

    // Behind sends already waiting, so it does not overtake them; and while the phone is away.
    if (!has_pending(*node, device) && peer_directory(*node).session(device)) {
        Message message = clip_message(text, html, rtf);
        auto exchange = request(node, device, std::move(message));
        auto reply = expect_reply(co_await std::move(exchange), protocol::type_ok);
        if (reply) {
            record_clip(*node, device, text);
            co_return std::expected<void, RequestError>{};
        }
        if (!is_away(reply.error())) {
            co_return std::unexpected(std::move(reply.error()));
        }
    }
    co_return enqueue_send(*node, device, store::ClipboardPayload{std::move(text), std::move(html), std::move(rtf)});
}

asio::awaitable<std::expected<void, RequestError>> send_clipboard_image(std::shared_ptr<Node> node, DeviceId device,
                                                                        std::string mime,
                                                                        std::vector<std::uint8_t> bytes) {
    auto record = store_of(*node).peer(device);
    if (!record) {
        co_return std::unexpected(std::move(record.error()));
    }
    if (!*record) {
        co_return std::unexpected(RequestError::not_paired());
    }
    if (bytes.size() > protocol::messages::max_clip_image_bytes) {
        co_return std::unexpected(RequestError::too_large());
    }
    if (auto refused = check_clip_image(mime, bytes.size())) {
        co_return std::unexpected(std::move(*refused));
    }
    if (!peer_directory(*node).toggle_on(device, "clipboard")) {
        co_return std::unexpected(RequestError::denied());
    }
    // A phone that listed what it takes without images cannot take one; one that listed nothing may, later.
    const auto& caps = (*record)->caps;
    if (!caps.empty() && !caps.contains("clip.image")) {
        co_return std::unexpected(RequestError::unsupported());
    }
    // Behind sends already waiting, so it does not overtake them; and while the phone is away.
    if (!has_pending(*node, device)) {
        if (auto session = peer_directory(*node).session(device)) {
            if (!caps.contains("clip.image")) {
                co_return std::unexpected(RequestError::unsupported());
            }
            auto exchange = exchange_clip_image(std::move(session), mime, bytes);
            auto sent = co_await std::move(exchange);
            if (sent) {
                const auto name = peer_directory(*node).device_name(device);
                const auto clipboard = request_state_of(*node).services().clipboard;
                if (auto added = clipboard->add_image(mime, bytes, name, false)) {
                    (void)replace_clip_entry(*node, device, name, false, mime, added->id, added->dropped);
                    events_of(*node).send(event::ClipboardHistoryChanged{});
                }
                co_return std::expected<void, RequestError>{};
            }
            if (!is_away(sent.error())) {
                co_return std::unexpected(std::move(sent.error()));
            }
        }
    }
    auto id = store::new_send_id();
    if (!id) {
        co_return std::unexpected(std::move(id.error()));
    }
    auto queued = store_of(*node).enqueue_send(*id, device, store::ClipboardImagePayload{mime, 0, 0},
                                             std::span<const std::uint8_t>(bytes), unix_millis_now());
    if (!queued) {
        co_return std::unexpected(std::move(queued.error()));
    }
    events_of(*node).send(event::SendQueueChanged{});
    session_host(*node).wake_send_queue(device);
    co_return std::expected<void, RequestError>{};
}

asio::awaitable<std::expected<void, RequestError>> send_clipboard_history_item(std::shared_ptr<Node> node,
                                                                               DeviceId device, std::string entry_id) {
    const auto clipboard = request_state_of(*node).services().clipboard;
    auto entry = clipboard->entry(entry_id);
    if (!entry) {
        co_return std::unexpected(RequestError::gone());
    }
    if (entry->kind == ClipEntry::Kind::Text) {
        auto sending = send_clipboard_text(std::move(node), device, std::move(entry->text), std::nullopt, std::nullopt);
        co_return co_await std::move(sending);
    }
    auto image = clipboard->image(entry_id);
    if (!image) {
        co_return std::unexpected(std::move(image.error()));
    }
    auto sending = clipboard->send_image(device, std::move(*image));
    co_return co_await std::move(sending);
}

asio::awaitable<std::expected<void, RequestError>> send_task_notify(std::shared_ptr<Node> node,
                                                                    std::shared_ptr<session::Session> session,
                                                                    protocol::TaskNotify notice) {
    // The node stays alive in this frame while the exchange runs.
    auto sending = send_task_notify(peer_directory(*node), std::move(session), std::move(notice));
    co_return co_await std::move(sending);
}

asio::awaitable<std::expected<void, RequestError>> send_task_notify(PeerDirectory& peers,
                                                                    std::shared_ptr<session::Session> session,
                                                                    protocol::TaskNotify notice) {
    auto declares = peers.peer_declares_method(session->peer(), task_notify_method);
    if (!declares) {
        co_return std::unexpected(std::move(declares.error()));
    }
    if (!*declares) {
        co_return std::unexpected(RequestError::unsupported());
    }
    auto exchange = request_on(std::move(session), bodies::task_notify(notice));
    auto reply = expect_reply(co_await std::move(exchange), protocol::type_ok);
    if (!reply) {
        co_return std::unexpected(std::move(reply.error()));
    }
    co_return std::expected<void, RequestError>{};
}

namespace {

asio::awaitable<std::expected<void, RequestError>> notify_one_phone(std::shared_ptr<Node> node, DeviceId device,
                                                                    protocol::TaskNotify notice) {
    auto record = store_of(*node).peer(device);
    if (!record) {
        co_return std::unexpected(std::move(record.error()));
    }
    if (!*record) {
        co_return std::unexpected(RequestError::not_paired());
    }
    auto declares = peer_directory(*node).peer_declares_method(device, task_notify_method);
    if (!declares) {
        co_return std::unexpected(std::move(declares.error()));
    }
    if (!*declares) {
        co_return std::unexpected(RequestError::unsupported());
    }
    const bool had_pending = has_pending(*node, device);
    auto live = peer_directory(*node).session(device);
    if (!had_pending && live) {
        auto sending = send_task_notify(node, live, notice);
        auto sent = co_await std::move(sending);
        if (sent || !is_away(sent.error())) {
            co_return sent;
        }
    }
    // A running task's progress is stale by the time the phone is back, unless it must follow queued sends.
    if (notice.active && !had_pending) {
        co_return std::expected<void, RequestError>{};
    }
    co_return enqueue_send(*node, device, store::TaskNotifyPayload{std::move(notice)});
}

asio::awaitable<std::expected<void, RequestError>> notify_every_phone(std::shared_ptr<Node> node,
                                                                      protocol::TaskNotify notice) {
    bool handled = false;
    std::optional<RequestError> failure;
    for (const auto& live : peer_directory(*node).live_sessions()) {
        auto declares = peer_directory(*node).peer_declares_method(live->peer(), task_notify_method);
        if (!declares || !*declares) {
            continue;
        }
        if (has_pending(*node, live->peer())) {
            if (auto queued = enqueue_send(*node, live->peer(), store::TaskNotifyPayload{notice}); queued) {
                handled = true;
            } else {
                failure = std::move(queued.error());
            }
            continue;
        }
        auto sending = send_task_notify(node, live, notice);
        if (auto sent = co_await std::move(sending); sent) {
            handled = true;
        } else {
            failure = std::move(sent.error());
        }
    }
    if (handled) {
        co_return std::expected<void, RequestError>{};
    }
    if (failure && !is_away(*failure)) {
        co_return std::unexpected(std::move(*failure));
    }
    if (notice.active) {
        co_return std::expected<void, RequestError>{};
    }
    auto peers = store_of(*node).peers();
    if (!peers) {
        co_return std::unexpected(std::move(peers.error()));
    }
    bool queued_any = false;
    for (const auto& record : *peers) {
        if (!record.caps.contains(std::string(task_notify_method))) {
            continue;
        }
        if (auto queued = enqueue_send(*node, record.id, store::TaskNotifyPayload{notice}); !queued) {
            co_return std::unexpected(std::move(queued.error()));
        }
        queued_any = true;
    }
    if (!queued_any) {
        co_return std::unexpected(RequestError::offline());
    }
    co_return std::expected<void, RequestError>{};
}

}  // namespace

asio::awaitable<std::expected<void, RequestError>> notify_task(std::shared_ptr<Node> node,
                                                               std::optional<DeviceId> device,
                                                               protocol::TaskNotify notice) {
    auto clean = protocol::TaskNotify::sanitize(std::move(notice));
    if (!clean) {
        co_return std::unexpected(RequestError::internal("invalid task notification"));
    }
    request_state_of(*node).task_notices.record(device, *clean, peer_directory(*node).clock().now());
    if (device) {
        auto one = notify_one_phone(std::move(node), *device, std::move(*clean));
        co_return co_await std::move(one);
    }
    auto every = notify_every_phone(std::move(node), std::move(*clean));
    co_return co_await std::move(every);
}

asio::awaitable<std::expected<std::string, RequestError>> send_transfer(std::shared_ptr<Node> node,
                                                                        TransferSend send) {
    if (send.paths.empty() || send.paths.size() > max_files_per_send || (send.recording && send.paths.size() != 1)) {
        co_return std::unexpected(RequestError::protocol("send between 1 and 5000 files"));
    }
    const auto services = request_state_of(*node).services();
    const DeviceId device = send.target;
    auto record = store_of(*node).peer(device);
    if (record && *record) {
        if (!peer_directory(*node).toggle_on(device, send.recording ? "recordings" : "files")) {
            co_return std::unexpected(RequestError::denied());
        }
        auto sending = services.transfers->send(std::move(send));
        co_return co_await std::move(sending);
    }
    // Recordings go to paired devices only.
    if (!send.recording && services.localsend->knows_device(device.bytes())) {
        auto sending = services.localsend->send(device.bytes(), std::move(send.paths));
        co_return co_await std::move(sending);
    }
    co_return std::unexpected(RequestError::not_paired());
}

asio::awaitable<std::expected<std::string, RequestError>> send_files(std::shared_ptr<Node> node,
                                                                     std::array<std::uint8_t, 32> target,
                                                                     std::vector<std::filesystem::path> paths) {
    auto sending = send_transfer(std::move(node), TransferSend{std::move(paths), DeviceId(target)});
    co_return co_await std::move(sending);
}

asio::awaitable<std::expected<std::string, RequestError>> send_handoff(std::shared_ptr<Node> node,
                                                                       std::array<std::uint8_t, 32> target,
                                                                       std::vector<std::filesystem::path> paths) {
    TransferSend send{std::move(paths), DeviceId(target)};
    send.open_on_arrival = true;
    auto sending = send_transfer(std::move(node), std::move(send));
    co_return co_await std::move(sending);
}

}  // namespace vellumtide::core::node::requests
