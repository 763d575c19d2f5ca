#pragma once
// A notification, the same record in both directions, and its clamp. Every notification passes
// `messages::sanitize_notification` before anything else looks at it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vellumtide::protocol {


struct NotificationAction {
    std::string id;
    std::string title;
    bool reply = false;  // takes a typed reply
    bool operator==(const NotificationAction&) const = default;
};

struct LiveSegment {
    std::uint32_t length = 0;
    std::optional<std::uint32_t> color;
    bool operator==(const LiveSegment&) const = default;
};

struct LivePoint {
    std::uint32_t position = 0;
    std::optional<std::uint32_t> color;
    bool operator==(const LivePoint&) const = default;
};

/// A live-progress part.
struct NotificationLive {
    std::uint32_t v = 1;  // 1 when absent on the wire
    std::optional<std::uint32_t> progress;
    std::optional<std::uint32_t> max;
    bool indeterminate = false;
    bool chronometer = false;
    bool countdown = false;
    std::optional<std::string> chip;
    std::vector<LiveSegment> segments;
    std::vector<LivePoint> points;
    bool operator==(const NotificationLive&) const = default;
};

struct NotificationChatMessage {
    std::optional<std::string> sender;
    std::string text;
    std::int64_t time = 0;  // ms since 1970-01-01 UTC
    bool self_sent = false;
    std::optional<std::vector<std::uint8_t>> avatar;
    bool operator==(const NotificationChatMessage&) const = default;
};

/// A messaging conversation; messages oldest first.
struct NotificationConversation {
    std::uint32_t v = 1;  // 1 when absent on the wire
    std::string title;
    bool group = false;
    std::optional<std::vector<std::uint8_t>> avatar;
    std::vector<NotificationChatMessage> messages;
    bool operator==(const NotificationConversation&) const = default;
};

struct Notification {
    std::string key;
    std::string app;
    std::string app_name;
    std::optional<std::string> title;
    std::optional<std::string> text;
    std::optional<std::string> sub;
    std::int64_t when = 0;  // ms since 1970-01-01 UTC
    std::vector<NotificationAction> actions;
    bool silent = false;
    bool ongoing = false;
    std::optional<std::vector<std::uint8_t>> icon;
    std::optional<std::vector<std::uint8_t>> image;
    std::optional<NotificationLive> live;
    std::optional<NotificationConversation> conversation;
    bool operator==(const Notification&) const = default;
};

namespace messages {

inline constexpr std::size_t max_notification_key_bytes = 256;
inline constexpr std::size_t max_notification_actions = 5;
inline constexpr std::size_t max_notification_icon_bytes = 65'536;
inline constexpr std::size_t max_notification_image_bytes = 163'840;
inline constexpr std::size_t max_conversation_messages = 25;
inline constexpr std::size_t max_avatar_bytes = 16'384;
inline constexpr std::size_t max_live_segments = 16;
inline constexpr std::size_t max_live_points = 16;
inline constexpr std::size_t max_notifications_in_list = 100;

/// The cleaned notification, or nothing when it is refused (bad key, nothing to show).
[[nodiscard]] std::optional<Notification> sanitize_notification(Notification n);
/// The cleaned live part, or nothing when it carries nothing or has an unknown version.
[[nodiscard]] std::optional<NotificationLive> sanitize_live(NotificationLive live);
/// The cleaned conversation, or nothing when untitled, without messages or of an unknown version.
[[nodiscard]] std::optional<NotificationConversation> sanitize_conversation(NotificationConversation c);

} // namespace messages
} // namespace vellumtide::protocol
