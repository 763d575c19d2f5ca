#pragma once
// This PC's task notices to phones (a build that runs, a copy that ended...): recorded, then sent to the phones
// that show them, or queued, sealed, for a phone that is away.

#include "vellumtide/core/request_error.hpp"
#include "vellumtide/core/requests/records.hpp"
#include "vellumtide/protocol/device_id.hpp"
#include "vellumtide/protocol/messages/request_checks.hpp"

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <memory>
#include <optional>

namespace vellumtide::core::session {
class Session;
}

namespace vellumtide::core::node {
class Node;
class PeerDirectory;
}

namespace vellumtide::core::notifications {

/// Records a PC task notice in the records' task notices, then sends it to one phone or (none) every phone; a
/// running notice to an away phone is dropped, a finished one queued. `Internal` "invalid task notification" when
/// nothing is left after cleaning.
[[nodiscard]] boost::asio::awaitable<std::expected<void, RequestError>> notify_task(
    std::shared_ptr<node::Node> node, requests::FeatureRecords records, std::optional<protocol::DeviceId> device,
    protocol::TaskNotify notice);

/// "task.notify" on one session, answered "ok"; `Unsupported` when the phone does not declare it.
[[nodiscard]] boost::asio::awaitable<std::expected<void, RequestError>> send_task_notify(
    std::shared_ptr<node::Node> node, std::shared_ptr<session::Session> session, protocol::TaskNotify notice);
/// The same asking `peers` what the phone declares; `peers` outlives the exchange.
[[nodiscard]] boost::asio::awaitable<std::expected<void, RequestError>> send_task_notify(
    node::PeerDirectory& peers, std::shared_ptr<session::Session> session, protocol::TaskNotify notice);

}  // namespace vellumtide::core::notifications
