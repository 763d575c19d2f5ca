/*
 * Plain records for chat threads and their messages, which refer to each other by value through
 * `peer` and `thread_id`. An id from `chat_thread_id` holds no device, so two phones can yield the
 * same one and only the pair tells their threads apart.
 */
#pragma once
// Chat threads and messages mirrored from a phone's conversation notifications.

#include "vellumtide/protocol/device_id.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellumtide::core::store {

inline constexpr std::size_t max_chat_messages_per_thread = 200;
inline constexpr std::size_t max_chat_threads_per_device = 200;
// 90 × 86,400,000 ms; the product does not fit in 32 bits, so ages compared with it need 64-bit
// arithmetic.
inline constexpr std::int64_t chat_thread_max_age_ms = 7'776'000'000;  // 90 days

struct ChatThread {
    protocol::DeviceId peer;
    std::string thread_id;
    std::string app;
    std::string app_name;
    std::string notification_key;
    std::optional<std::string> reply_action_id;
    std::string title;
    bool is_group = false;
    std::string snippet;
    std::optional<std::string> last_sender;
    std::int64_t updated_ms = 0;
    std::uint32_t unread = 0;
    bool active = true;
    // No value and an empty vector are different states, and compare unequal.
    std::optional<std::vector<std::uint8_t>> avatar;
    std::optional<std::vector<std::uint8_t>> app_icon;
    bool operator==(const ChatThread&) const = default;
};

struct ChatMessage {
    std::int64_t id = 0;
    protocol::DeviceId peer;
    std::string thread_id;
    std::optional<std::string> sender;
    std::string text;
    std::int64_t time_ms = 0;
    bool self_sent = false;
    std::optional<std::vector<std::uint8_t>> avatar;
    // Compares `id` too, so the same text at the same time under two ids is unequal.
    bool operator==(const ChatMessage&) const = default;
};

/// "chat:" + trimmed app + ":" + trimmed, lower-cased title.
[[nodiscard]] std::string chat_thread_id(std::string_view app, std::string_view title);

}  // namespace vellumtide::core::store
