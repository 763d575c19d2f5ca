#pragma once
// The node's side of shared storage: the storage requests of a peer's control stream served from this device's
// folders, the "storage.changed" notices to the peers that watch a folder, the notices a peer sends about its own
// storage, and whether this device may use a peer's storage at all.

#include "vellumtide/core/request_error.hpp"
#include "vellumtide/core/requests/records.hpp"
#include "vellumtide/core/session/host.hpp"
#include "vellumtide/protocol/device_id.hpp"
#include "vellumtide/protocol/message.hpp"

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <memory>
#include <string>

namespace vellumtide::core::node {
class Node;
}

namespace vellumtide::core::storage {

/// Serves "storage.list", "storage.mkdir", "storage.rename", "storage.delete" (body checked first, then the
/// access check, the blocking work, the reply, the change notices) and takes "storage.changed"; other types are
/// not handled. Fails only when the reply could not be queued.
[[nodiscard]] boost::asio::awaitable<std::expected<session::Served, RequestError>> serve_request(
    std::shared_ptr<node::Node> node, requests::FeatureRecords records, std::shared_ptr<session::Session> session,
    const protocol::Message& message);

/// Tells the peers watching the item's folder that it changed: at most one notice per peer and folder per
/// 250 ms, only to peers whose "storage" switch is on (and "remote_files" on a relayed session).
[[nodiscard]] boost::asio::awaitable<void> notify_folder_changed(std::shared_ptr<node::Node> node,
                                                                  requests::FeatureRecords records, std::string path);

/// Whether this device may use the peer's storage now: false when its "storage" switch is stored off (on a
/// computer), or when its session is relayed and "remote_files" is stored off; the store's failure.
[[nodiscard]] std::expected<bool, RequestError> storage_permission(node::Node& node, const protocol::DeviceId& peer);

}  // namespace vellumtide::core::storage
