#pragma once
// The desktop's questions that the node answers from its own store and tables, without asking a phone: a page
// of the timeline (search, filters, total), clearing it and adding to it, the paired devices with their links,
// a device's feature toggles, the LocalSend devices nearby and a device's reachability for the network doctor.

#include "vellumtide/core/node/events.hpp"
#include "vellumtide/core/requests/history.hpp"
#include "vellumtide/core/requests/records.hpp"
#include "vellumtide/core/requests/services.hpp"
#include "vellumtide/core/request_error.hpp"
#include "vellumtide/core/store/send_queue.hpp"
#include "vellumtide/core/store/timeline.hpp"
#include "vellumtide/protocol/device_id.hpp"
#include "vellumtide/protocol/messages/device_info.hpp"

#include <boost/asio/ip/udp.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vellumtide::core::store {
class Store;
}

namespace vellumtide::core::node {
class Node;
}

namespace vellumtide::core::requests {

inline constexpr std::uint32_t default_timeline_page = 100;
inline constexpr std::uint32_t max_timeline_page = 250;

struct TimelineQuery {
    /// Free text; none or blank: no search.
    std::optional<std::string> search;
    std::uint32_t offset = 0;
    /// 0: 100; above 250: 250.
    std::uint32_t limit = 0;
    std::optional<protocol::DeviceId> device;
    std::optional<store::TimelineKind> kind;
};

/// A timeline entry as the desktop shows it.
struct TimelineItem {
    store::TimelineEntry entry;
    /// A clip entry whose image is still in the clipboard history: the image as a "data:" URL.
    std::optional<std::string> thumb_url;
    /// A clip entry whose clipboard-history item still exists.
    bool clip_available = false;
    bool operator==(const TimelineItem&) const = default;
};

struct TimelineBatch {
    std::vector<TimelineItem> entries;
    std::uint32_t total = 0;
    bool has_more = false;
};

/// One page, newest first; clip and link entries enriched from the clipboard history and link previews of
/// `records`' services. `Internal` "store lock poisoned", or `Storage` with the database's text.
[[nodiscard]] std::expected<TimelineBatch, RequestError> timeline_page(node::Node& node, const FeatureRecords& records,
                                                                       TimelineQuery query);
/// Deletes every entry; how many. Emits the timeline event when that was not 0.
[[nodiscard]] std::expected<std::uint64_t, RequestError> clear_timeline(node::Node& node);
/// Stores an entry (pruning to the limits) and emits the timeline event; the new entry's id.
[[nodiscard]] std::expected<std::int64_t, RequestError> insert_timeline_entry(node::Node& node,
                                                                              store::TimelineEntry entry);
/// The same over the store and the event sender themselves.
[[nodiscard]] std::expected<std::int64_t, RequestError> insert_timeline_entry(store::Store& store,
                                                                             const node::EventSender& events,
                                                                             store::TimelineEntry entry);
/// The entry `log_timeline` stores, for a caller that stores it itself.
[[nodiscard]] store::TimelineEntry timeline_entry(node::Node& node, store::TimelineKind kind,
                                                  const protocol::DeviceId& device, bool incoming, std::string title,
                                                  std::string detail, std::string target, std::uint64_t size_bytes,
                                                  std::uint64_t duration_secs, std::optional<std::string> ref_id);
/// `timeline_entry` under a device name the caller has already read.
[[nodiscard]] store::TimelineEntry named_timeline_entry(store::TimelineKind kind, const protocol::DeviceId& device,
                                                        std::string device_name, bool incoming, std::string title,
                                                        std::string detail, std::string target,
                                                        std::uint64_t size_bytes, std::uint64_t duration_secs,
                                                        std::optional<std::string> ref_id);
/// The timeline's clock: Unix seconds, never negative.
[[nodiscard]] std::int64_t timeline_seconds_now();
/// An entry for the device, named by `device_name`, at the current time.
[[nodiscard]] std::expected<std::int64_t, RequestError> log_timeline(
    node::Node& node, store::TimelineKind kind, const protocol::DeviceId& device, bool incoming, std::string title,
    std::string detail, std::string target, std::uint64_t size_bytes, std::uint64_t duration_secs,
    std::optional<std::string> ref_id);
/// Replaces the timeline rows of clipboard items (`ref_id` and the older `dropped` ones) by one "clip" row.
[[nodiscard]] std::expected<std::int64_t, RequestError> replace_clip_entry(node::Node& node,
                                                                           const protocol::DeviceId& device,
                                                                           std::string device_name, bool incoming,
                                                                           std::string detail, std::string ref_id,
                                                                           const std::vector<std::string>& dropped);
/// The same over the store and the event sender themselves.
[[nodiscard]] std::expected<std::int64_t, RequestError> replace_clip_entry(
    store::Store& store, const node::EventSender& events, const protocol::DeviceId& device, std::string device_name,
    bool incoming, std::string detail, std::string ref_id, const std::vector<std::string>& dropped);

struct PairedDevice {
    node::LinkState link = node::LinkOffline{};
    protocol::DeviceInfo info;
    protocol::DeviceId id;
    std::int64_t paired_at = 0;
    bool can_wake = false;
    bool reconnect = true;
    bool operator==(const PairedDevice&) const = default;
};

/// The paired devices in pairing order, with their live link (else their last time seen).
[[nodiscard]] std::expected<std::vector<PairedDevice>, RequestError> paired_devices(node::Node& node);
/// Emits each paired device's row after refreshing its capabilities; a store failure is logged.
void publish_peers(node::Node& node);

/// Every queued send, as the desktop lists them; the store's error when the queue cannot be read.
[[nodiscard]] std::expected<std::vector<store::QueuedSendInfo>, RequestError> send_queue_items(node::Node& node);

/// The id of the device's newest queued send still waiting or sending (by queue order); none when it has none
/// or the queue cannot be read.
[[nodiscard]] std::optional<std::string> last_active_send_id(node::Node& node, const protocol::DeviceId& device);
/// Whether the device is paired; the store's error when it cannot tell.
[[nodiscard]] std::expected<bool, RequestError> is_paired(node::Node& node, const protocol::DeviceId& device);
/// Asks the LocalSend service of `records`' services to look for devices again.
void refresh_localsend(const FeatureRecords& records);


/// The nineteen feature toggles, in their fixed order, with the stored value else the default; none when the
/// device is not paired.
[[nodiscard]] std::expected<std::optional<std::vector<std::pair<std::string, bool>>>, RequestError> feature_toggles(
    node::Node& node, const protocol::DeviceId& device);
/// The names of the feature toggles in that order.
[[nodiscard]] const std::vector<std::string_view>& feature_toggle_names();

/// The LocalSend devices the service of `records`' services has seen, by alias, address and port, without the
/// node's paired devices that also run LocalSend.
[[nodiscard]] std::vector<LocalSendPeer> localsend_peers(node::Node& node, const FeatureRecords& records);

struct PeerReachability {
    bool found = false;
    std::uint64_t age_secs = 0;
    std::vector<boost::asio::ip::udp::endpoint> addresses;
    std::int32_t dial_failures = 0;
    bool operator==(const PeerReachability&) const = default;
};

[[nodiscard]] PeerReachability peer_reachability(node::Node& node, const protocol::DeviceId& device);

}  // namespace vellumtide::core::requests
