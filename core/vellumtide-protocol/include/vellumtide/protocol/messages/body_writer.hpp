#pragma once
// Building message bodies: a CBOR map whose entries are appended in a fixed order and written with
// their count when finished, the appenders most bodies use, and the writers of the device
// description and of notification bodies.

#include "vellumtide/protocol/cbor.hpp"
#include "vellumtide/protocol/messages/device_info.hpp"
#include "vellumtide/protocol/messages/notification.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellumtide::protocol {

namespace cbor {

/// A map under construction: (key, value) entries in the order they were added.
class MapBuilder {
public:
    /// Appends `key`; the caller writes exactly one value into the returned writer next.
    Writer& entry(std::string_view key) {
        ++m_count;
        return m_entries.key(key);
    }
    [[nodiscard]] std::uint64_t size() const { return m_count; }
    /// The encoded map: a definite-length head, then the entries in order.
    [[nodiscard]] std::vector<std::uint8_t> finish() const {
        Writer w;
        w.map(m_count).raw(m_entries.data());
        return w.take();
    }

private:
    Writer m_entries;
    std::uint64_t m_count = 0;
};

/// Appends (key, text string).
void put_text(MapBuilder& map, std::string_view key, std::string_view text);
/// Appends (key, text string), or (key, null) when absent; body writers call it only for present texts.
void put_opt_text(MapBuilder& map, std::string_view key, const std::optional<std::string>& text);
/// Appends (key, bool).
void put_bool(MapBuilder& map, std::string_view key, bool value);

} // namespace cbor

namespace hello {

/// Appends "device" with the description's map.
void push_device(cbor::MapBuilder& map, const DeviceInfo& info);

} // namespace hello

namespace notify {

/// The body of "notify.posted" and one element of the "items" of "notify.snapshot".
[[nodiscard]] std::vector<std::uint8_t> pc_notification_body(const Notification& n);

void put_when(cbor::MapBuilder& map, std::int64_t when);
void put_actions(cbor::MapBuilder& map, const std::vector<NotificationAction>& actions);
void put_icon(cbor::MapBuilder& map, const std::optional<std::vector<std::uint8_t>>& icon);
void put_image(cbor::MapBuilder& map, const std::optional<std::vector<std::uint8_t>>& image);
void put_live(cbor::MapBuilder& map, const NotificationLive& live);
void put_conversation(cbor::MapBuilder& map, const NotificationConversation& conversation);

} // namespace notify
} // namespace vellumtide::protocol
