#pragma once
// The notifications' step of a resync (requests/resync.hpp): this device's notifications sent to the phone again.

#include "vellumtide/core/requests/resync.hpp"

namespace vellumtide::core::notifications {

/// "notify.snapshot", as `requests::send_notification_snapshot` sends it, on the visit.
[[nodiscard]] boost::asio::awaitable<void> resync_snapshot(std::shared_ptr<node::Node> node,
                                                           const requests::FeatureRecords& records,
                                                           requests::ResyncVisit& visit);

}  // namespace vellumtide::core::notifications
