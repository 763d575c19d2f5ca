/*
 * Brings a notification and its optional live-progress and conversation parts into a consistent,
 * size-limited form. sanitize_notification is the outer step: it cleans the text, runs the two
 * inner sanitizers, and then fills a missing title or text from the conversation. A bad inner
 * part, image or action is dropped alone, and the whole notification is refused only for a bad key
 * or when no title, text or conversation remains.
 */
#include "vellumtide/protocol/messages/notification.hpp"

#include "vellumtide/protocol/messages/text.hpp"

#include <algorithm>
#include <limits>

namespace vellumtide::protocol::messages {

namespace {

constexpr std::size_t title_chars = 256;
constexpr std::size_t text_chars = 4096;
constexpr std::size_t sub_chars = 256;
constexpr std::size_t app_chars = 256;
constexpr std::size_t action_title_chars = 64;
constexpr std::size_t max_action_id_bytes = 64;
constexpr std::size_t chip_chars = 32;
constexpr std::size_t sender_chars = 128;
constexpr std::uint32_t live_version = 1;
constexpr std::uint32_t conversation_version = 1;

// Binary data cannot be shortened usefully, so an empty or oversized value is cleared rather than
// cut.
template <typename Bytes>
void keep_if_sized(std::optional<Bytes>& bytes, std::size_t max) {
    if (bytes && (bytes->empty() || bytes->size() > max)) {
        bytes.reset();
    }
}

} // namespace

std::optional<NotificationLive> sanitize_live(NotificationLive live) {
    if (live.v != live_version) {
        return std::nullopt;
    }
    if (live.chip) {
        live.chip = clean_text(remove_control_chars(*live.chip), chip_chars);
    }
    // Zero-length segments go before the cap is applied, so they cannot push real ones out.
    std::erase_if(live.segments, [](const LiveSegment& s) { return s.length == 0; });
    if (live.segments.size() > max_live_segments) {
        live.segments.resize(max_live_segments);
    }
    if (live.points.size() > max_live_points) {
        live.points.resize(max_live_points);
    }

    // An indeterminate bar has no scale, so everything measured against one is cleared.
    if (live.indeterminate) {
        live.progress.reset();
        live.max.reset();
        live.segments.clear();
        live.points.clear();
    } else {
        // Segments without a usable maximum supply it themselves: lengths 30, 50 and 20 give 100.
        // A non-zero maximum that was sent is kept even when the sum differs.
        if (!live.segments.empty() && (!live.max || *live.max == 0)) {
            std::uint64_t sum = 0;
            for (const LiveSegment& s : live.segments) {
                sum += s.length;  // at most 16 * 2^32, cannot overflow 64 bits
            }
            live.max = static_cast<std::uint32_t>(std::min<std::uint64_t>(sum, std::numeric_limits<std::uint32_t>::max()));
        }
        // No segments can remain here, because any left would have given a maximum of at least 1
        // above.
        if (!live.max || *live.max == 0) {
            live.max.reset();
            live.progress.reset();
            live.points.clear();
        } else {
            const std::uint32_t max = *live.max;
            // A missing progress becomes 0, and 120 with a maximum of 100 becomes 100. A point
            // exactly at the maximum is kept.
            live.progress = live.progress ? std::min(*live.progress, max) : 0;
            std::erase_if(live.points, [max](const LivePoint& p) { return p.position > max; });
        }
    }
    if (!live.chronometer) {
        live.countdown = false;
    }
    // countdown is left out of this test, as it means nothing without a chronometer.
    const bool empty = !live.max && !live.progress && live.segments.empty() && !live.indeterminate && !live.chip &&
                       !live.chronometer && live.points.empty();
    if (empty) {
        return std::nullopt;
    }
    return live;
}

std::optional<NotificationConversation> sanitize_conversation(NotificationConversation c) {
    if (c.v != conversation_version) {
        return std::nullopt;
    }
    auto title = clean_text(std::move(c.title), title_chars);
    if (!title) {
        return std::nullopt;
    }
    c.title = std::move(*title);
    keep_if_sized(c.avatar, max_avatar_bytes);

    if (c.messages.size() > max_conversation_messages) {
        // Erases from the front, so the last messages in the list stay. This runs before cleaning:
        // a message dropped below is not replaced by one cut off here.
        c.messages.erase(c.messages.begin(),
                         c.messages.end() - static_cast<std::ptrdiff_t>(max_conversation_messages));
    }
    std::vector<NotificationChatMessage> kept;
    for (NotificationChatMessage& m : c.messages) {
        auto text = clean_text(std::move(m.text), text_chars);
        if (!text) {
            continue;
        }
        m.text = std::move(*text);
        // A message marked self_sent carries no sender, whatever was sent along.
        if (m.self_sent) {
            m.sender.reset();
        } else {
            m.sender = clean_text(std::move(m.sender), sender_chars);
        }
        keep_if_sized(m.avatar, max_avatar_bytes);
        kept.push_back(std::move(m));
    }
    if (kept.empty()) {
        return std::nullopt;
    }
    c.messages = std::move(kept);
    return c;
}

std::optional<Notification> sanitize_notification(Notification n) {
    if (n.key.empty() || n.key.size() > max_notification_key_bytes) {
        return std::nullopt;
    }
    n.title = clean_text(std::move(n.title), title_chars);
    n.text = clean_text(std::move(n.text), text_chars);
    n.sub = clean_text(std::move(n.sub), sub_chars);
    if (n.live) {
        n.live = sanitize_live(std::move(*n.live));
    }
    if (n.conversation) {
        n.conversation = sanitize_conversation(std::move(*n.conversation));
    }
    // Relies on the conversation having been sanitized above, so one that was refused no longer
    // counts. Live progress alone is not enough to keep a notification.
    if (!n.title && !n.text && !n.conversation) {
        return std::nullopt;
    }
    // A notification with text alone has no title to borrow; it stays without one.
    if (!n.title && n.conversation) {
        n.title = n.conversation->title;
    }
    if (!n.text && n.conversation && !n.conversation->messages.empty()) {
        // The borrowed text comes from the last message that survived cleaning.
        n.text = n.conversation->messages.back().text;
    }
    truncate_chars(n.app, app_chars);
    truncate_chars(n.app_name, app_chars);

    std::vector<NotificationAction> actions;
    for (NotificationAction& a : n.actions) {
        truncate_chars(a.title, action_title_chars);
        // The title is shortened first, so one whose first 64 characters are blank is dropped
        // here.
        if (a.id.empty() || a.id.size() > max_action_id_bytes || is_blank(a.title)) {
            continue;
        }
        actions.push_back(std::move(a));
        // The cap counts kept actions, so a refused one does not use up a place.
        if (actions.size() == max_notification_actions) {
            break;
        }
    }
    n.actions = std::move(actions);

    keep_if_sized(n.icon, max_notification_icon_bytes);
    keep_if_sized(n.image, max_notification_image_bytes);
    return n;
}

} // namespace vellumtide::protocol::messages
