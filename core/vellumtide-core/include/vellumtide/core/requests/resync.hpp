#pragma once
// Bringing the node and every connected phone up to date in one pass: the USB link, pending local pairings and
// the endpoint's view of the network are nudged, the desktop gets the paired devices and LocalSend again, and
// each phone is sent the state it needs after a disruption.

#include "vellumtide/core/requests/records.hpp"
#include "vellumtide/protocol/message.hpp"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <vector>

namespace vellumtide::core::session {
class Session;
}

namespace vellumtide::core::node {
class Node;
}

namespace vellumtide::core::requests {

/// One phone's part of a resync pass. Once a send could not even be queued in time the phone is stuck: the rest of
/// its messages are skipped so the phones after it are not held up again and again.
struct ResyncVisit {
    std::shared_ptr<session::Session> session;
    bool stuck = false;

    /// Queues the message within the broadcast limit; nothing once the phone is stuck.
    [[nodiscard]] boost::asio::awaitable<void> send(protocol::Message message);
};

/// What the features send each phone on a resync, in the order added: each feature's step is added when the records
/// are made (the assembly's `make_feature_records`), so the pass names no feature.
class ResyncSteps {
public:
    /// Awaited at once by the pass, which keeps `records` and `visit` for as long.
    using Step = std::function<boost::asio::awaitable<void>(std::shared_ptr<node::Node> node,
                                                            const FeatureRecords& records, ResyncVisit& visit)>;

    /// Only while the records are made: the pass reads the list without a lock.
    void add(Step step) { m_steps.push_back(std::move(step)); }
    [[nodiscard]] const std::vector<Step>& steps() const { return m_steps; }

private:
    std::vector<Step> m_steps;
};

/// The pass; never fails. Per phone, in this order: "hello.update" (the device only), "notify.sync",
/// "media.sync", then the features' steps (the assembly's order: "notify.snapshot", its media players,
/// "phone.toggles", "pc.wake_info", its task notices, the deck). A phone that takes no message within the
/// broadcast limit is skipped for the rest of the pass.
[[nodiscard]] boost::asio::awaitable<void> resync(std::shared_ptr<node::Node> node, FeatureRecords records);

}  // namespace vellumtide::core::requests
