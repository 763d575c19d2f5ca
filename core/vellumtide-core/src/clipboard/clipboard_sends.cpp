/*
 * Sends clipboard text, an image or a history entry to a paired device. Text and images are first
 * checked for size, pairing and the clipboard toggle, then go straight over a live session if
 * nothing is waiting for that device. Otherwise, or when the direct try finds the device away,
 * they go into the send queue, so success can mean either delivered or queued. Only a direct
 * delivery is recorded in the history here. A history entry is looked up by id and sent according
 * to its kind.
 */
#include "vellumtide/core/clipboard/clipboard_sends.hpp"

#include "vellumtide/core/requests/phone_actions.hpp"
#include "requests/phone_sends.hpp"
#include "vellumtide/core/clipboard/handoff.hpp"
#include "vellumtide/core/node/node_views.hpp"
#include "vellumtide/core/node/peer_directory.hpp"
#include "vellumtide/core/session/session.hpp"
#include "vellumtide/core/store/store.hpp"
#include "vellumtide/core/requests/phone_request.hpp"
#include "vellumtide/core/requests/queries.hpp"
#include "vellumtide/core/requests/services.hpp"
#include "vellumtide/core/transfer/send_queue.hpp"
#include "vellumtide/core/session/host.hpp"
#include "vellumtide/core/store/send_queue.hpp"
#include "vellumtide/encoding/utf8.hpp"
#include "vellumtide/protocol/messages/body_writer.hpp"
#include "vellumtide/protocol/messages/encode.hpp"

namespace vellumtide::core::requests {

namespace asio = boost::asio;
namespace cbor = protocol::cbor;
namespace utf8 = platform::encoding::utf8;
using protocol::DeviceId;
using protocol::Message;

namespace {

/// A part that is blank is dropped; one that does not fit the remaining budget too.
std::optional<std::string> within_budget(std::optional<std::string> part, std::size_t& used) {
    // Trimming only tests for blankness; a kept part goes out as it was. Sizes are in bytes, and a
    // part that fills the budget exactly still fits.
    if (!part || utf8::trim(*part).empty() || used + part->size() > clipboard_budget) {
        return std::nullopt;
    }
    // Only a kept part is counted, so a dropped one leaves its room to the next: with 10 bytes
    // left, 12 bytes of HTML are dropped and 8 bytes of RTF still go.
    used += part->size();
    return part;
}

/// After the phone took a clip: the history entry and its timeline row. Failures change nothing for the caller.
void record_clip(node::Node& node, const FeatureRecords& records, const DeviceId& device, const std::string& text) {
    const auto name = peer_directory(node).device_name(device);
    const auto clipboard = records.services->get().clipboard;
    auto added = clipboard->add_text(text, name, false);
    // Without a new entry there is no id for a timeline row to refer to, so the row and the event
    // are both skipped.
    if (!added) {
        return;
    }
    (void)replace_clip_entry(node, device, name, false, "text", added->id, added->dropped);
    // Sent whatever became of the timeline row, because the history itself has changed by now.
    events_of(node).send(node::event::ClipboardHistoryChanged{});
}

}  // namespace

// A missing HTML or RTF part leaves its key out of the map instead of writing an empty value; the
// text key is written in every case.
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

asio::awaitable<std::expected<void, RequestError>> send_clipboard_text(std::shared_ptr<node::Node> node,
                                                                       FeatureRecords records, DeviceId device,
                                                                       std::string text,
                                                                       std::optional<std::string> html,
                                                                       std::optional<std::string> rtf) {
    // Empty text counts as done before the device is looked up, so it succeeds even for one that
    // is not paired.
    if (text.empty()) {
        co_return std::expected<void, RequestError>{};
    }
    // The plain text must fit whole or the send fails; only the HTML and RTF parts may be dropped
    // for space.
    if (text.size() > clipboard_budget) {
        co_return std::unexpected(RequestError::too_large());
    }
    auto record = store_of(*node).peer(device);
    if (!record) {
        co_return std::unexpected(std::move(record.error()));
    }
    // Two layers: the outer one reports a failed store read, the inner one is empty when the store
    // has no such peer.
    if (!*record) {
        co_return std::unexpected(RequestError::not_paired());
    }
    if (!peer_directory(*node).toggle_on(device, "clipboard")) {
        co_return std::unexpected(RequestError::denied());
    }
    // The text takes its share first, then HTML, then RTF, so RTF gives way when the two do not
    // fit together.
    std::size_t used = text.size();
    html = within_budget(std::move(html), used);
    rtf = within_budget(std::move(rtf), used);

    // Behind sends already waiting, so it does not overtake them; and while the phone is away.
    if (!has_pending(*node, device) && peer_directory(*node).session(device)) {
        // Built without moving the three parts, as the history entry and the queue below still
        // need them.
        Message message = clip_message(text, html, rtf);
        auto exchange = request(node, device, std::move(message));
        auto reply = expect_reply(co_await std::move(exchange), protocol::type_ok);
        if (reply) {
            record_clip(*node, records, device, text);
            co_return std::expected<void, RequestError>{};
        }
        // Only an away error falls through to the queue. Any other error goes back to the caller
        // and nothing is queued.
        if (!is_away(reply.error())) {
            co_return std::unexpected(std::move(reply.error()));
        }
    }
    co_return enqueue_send(*node, device, store::ClipboardPayload{std::move(text), std::move(html), std::move(rtf)});
}

asio::awaitable<std::expected<void, RequestError>> send_clipboard_image(std::shared_ptr<node::Node> node,
                                                                        FeatureRecords records, DeviceId device,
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
    // A value here is the reason for refusal; empty means the type and size are accepted.
    if (auto refused = node::check_clip_image(mime, bytes.size())) {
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
            // Only an empty list gets this far without images, since a filled one was turned down
            // above. It is refused while a session is live, but queued when there is none or other
            // sends are waiting.
            if (!caps.contains("clip.image")) {
                co_return std::unexpected(RequestError::unsupported());
            }
            // The type and bytes are not moved, because the history and the queue below use them
            // again.
            auto exchange = node::exchange_clip_image(std::move(session), mime, bytes);
            auto sent = co_await std::move(exchange);
            if (sent) {
                const auto name = peer_directory(*node).device_name(device);
                const auto clipboard = records.services->get().clipboard;
                // The phone already has the image, so a failed history write does not fail the
                // send; reporting an error could make the caller send it twice.
                if (auto added = clipboard->add_image(mime, bytes, name, false)) {
                    (void)replace_clip_entry(*node, device, name, false, mime, added->id, added->dropped);
                    events_of(*node).send(node::event::ClipboardHistoryChanged{});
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
    // The payload carries the type, while the bytes go beside it as a view into this coroutine's
    // own vector.
    auto queued = store_of(*node).enqueue_send(*id, device, store::ClipboardImagePayload{mime, 0, 0},
                                             std::span<const std::uint8_t>(bytes), unix_millis_now());
    if (!queued) {
        co_return std::unexpected(std::move(queued.error()));
    }
    // The send is stored before it is announced and the queue woken, so whoever reacts can find
    // it.
    events_of(*node).send(node::event::SendQueueChanged{});
    session_host(*node).wake_send_queue(device);
    co_return std::expected<void, RequestError>{};
}

asio::awaitable<std::expected<void, RequestError>> send_clipboard_history_item(std::shared_ptr<node::Node> node,
                                                                               FeatureRecords records,
                                                                               DeviceId device, std::string entry_id) {
    const auto clipboard = records.services->get().clipboard;
    auto entry = clipboard->entry(entry_id);
    // The id may name an entry that has since left the history.
    if (!entry) {
        co_return std::unexpected(RequestError::gone());
    }
    if (entry->kind == ClipEntry::Kind::Text) {
        // Only the plain text is sent again, without HTML or RTF. A direct delivery passes through
        // record_clip, so the history is given the same text once more.
        auto sending = send_clipboard_text(std::move(node), std::move(records), device, std::move(entry->text),
                                           std::nullopt, std::nullopt);
        co_return co_await std::move(sending);
    }
    // The image is fetched separately from its entry and can fail even though the entry was found.
    auto image = clipboard->image(entry_id);
    if (!image) {
        co_return std::unexpected(std::move(image.error()));
    }
    // Goes through the history's own sender, so this function's node and records are not passed
    // on.
    auto sending = clipboard->send_image(device, std::move(*image));
    co_return co_await std::move(sending);
}

}  // namespace vellumtide::core::requests
