#pragma once
// The user's cancel of a send or a transfer: whatever carries the id, a held incoming offer, a live transfer or
// a queued send, is stopped, and the phone is told.

#include "vellumtide/core/request_error.hpp"
#include "vellumtide/core/requests/records.hpp"
#include "vellumtide/protocol/device_id.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

namespace vellumtide::core::node {

class Node;

/// The user's cancel of whatever carries `id`: a held incoming offer, a live transfer, a queued send. True
/// when something was cancelled; the store's error only when reading the queue failed and no live transfer
/// had the id.
[[nodiscard]] std::expected<bool, RequestError> cancel_queued_send(Node& node, const requests::FeatureRecords& records,
                                                                 std::string_view id);

/// The user's acceptance of the incoming offer `id`: its waiting party takes the answer, once; nothing for an
/// offer that is not waiting. Never waits.
void accept_offer(const requests::FeatureRecords& records, std::string_view id);

/// Cancels, one by one through `cancel_queued_send`, every queued send of `device` (none: of every device) that
/// is still waiting or sending; failed and expired sends stay. The number cancelled (a send whose cancel fails
/// is not counted), or the store's error when the queue cannot be listed.
[[nodiscard]] std::expected<std::uint32_t, RequestError> cancel_all_queued(
    Node& node, const requests::FeatureRecords& records, const std::optional<protocol::DeviceId>& device);

}  // namespace vellumtide::core::node
