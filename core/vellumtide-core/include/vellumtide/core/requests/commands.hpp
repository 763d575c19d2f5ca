#pragma once
// The desktop's commands through the node that are not requests of their own: pausing and resuming transfers,
// retrying a queued send, listing a phone's folder, and finding the paired PC that owns a wake address.

#include "vellumtide/core/requests/records.hpp"
#include "vellumtide/core/requests/services.hpp"
#include "vellumtide/core/request_error.hpp"
#include "vellumtide/core/store/store.hpp"
#include "vellumtide/protocol/device_id.hpp"
#include "vellumtide/protocol/messages/wake.hpp"

#include <boost/asio/awaitable.hpp>

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellumtide::core::node {
class Node;
}

namespace vellumtide::core::requests {

void pause_transfer(const FeatureRecords& records, std::string_view id);
/// Clears the pause; a transfer received from a connected phone is resumed on its side with "files.resume".
void resume_transfer(std::shared_ptr<node::Node> node, const FeatureRecords& records, std::string id);

/// A failed or expired send back in the queue with a fresh expiry; false when there was none to put back.
[[nodiscard]] std::expected<bool, RequestError> retry_queued_send(node::Node& node, std::string_view id);

/// The entries of a folder of a paired, connected phone.
[[nodiscard]] boost::asio::awaitable<std::expected<std::vector<StorageEntry>, RequestError>> storage_entries(
    std::shared_ptr<node::Node> node, protocol::DeviceId device, std::string path);

/// The wake data of the paired device that lists this hardware address (letter case ignored); none otherwise.
[[nodiscard]] std::optional<protocol::PcWakeInfo> paired_pc_wake_info(store::Store& store,
                                                                      const std::array<std::uint8_t, 6>& mac);

}  // namespace vellumtide::core::requests
