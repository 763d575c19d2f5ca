#pragma once
// The toggles' step of a resync (requests/resync.hpp): the phone toggles the desktop chose, sent to the phone again.

#include "vellumtide/core/requests/resync.hpp"

namespace vellumtide::core::toggles {

/// "phone.toggles", as `requests::refresh_phone_toggles` sends it, on the visit of a phone that shows them.
[[nodiscard]] boost::asio::awaitable<void> resync_phone_toggles(std::shared_ptr<node::Node> node,
                                                                const requests::FeatureRecords& records,
                                                                requests::ResyncVisit& visit);

}  // namespace vellumtide::core::toggles
