#pragma once
// What each paired device can use with this one now (identity/features.hpp over its stored record and toggles),
// and the report last published for it as a `PeerCapabilities` event. One per node, which owns it.

#include "vellumtide/core/identity/features.hpp"
#include "vellumtide/core/node/events.hpp"
#include "vellumtide/core/request_error.hpp"
#include "vellumtide/protocol/device_id.hpp"

#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

namespace vellumtide::core::store {
class Store;
}  // namespace vellumtide::core::store

namespace vellumtide::core::node {

class CapabilityReports {
public:
    /// This device's side of the computation: its configuration, capability names and power level now.
    using LocalRecord = std::function<identity::DeviceRecord()>;
    /// The ways the device is reachable now.
    using ReachList = std::function<std::vector<identity::PathKind>(const protocol::DeviceId& peer)>;

    /// Over the node's store and event sender, which outlive it.
    CapabilityReports(store::Store& store, LocalRecord local, ReachList reach, const EventSender& events);
    CapabilityReports(const CapabilityReports&) = delete;
    CapabilityReports& operator=(const CapabilityReports&) = delete;

    /// What the paired device can use with this one now; `NotPaired`, or the store's error.
    [[nodiscard]] std::expected<FeatureMap, RequestError> compute(const protocol::DeviceId& peer) const;
    /// The report last published for the device; none before the first.
    [[nodiscard]] std::optional<FeatureMap> report(const protocol::DeviceId& peer) const;
    /// Computes the device's report and publishes it when it is new or changed; a failure is logged.
    void refresh(const protocol::DeviceId& peer);
    /// `refresh` for every paired device.
    void refresh_all();
    /// Drops the device's report: the next one is published whatever it holds.
    void forget(const protocol::DeviceId& peer);

private:
    store::Store& m_store;
    LocalRecord m_local;
    ReachList m_reach;
    const EventSender& m_events;
    mutable std::mutex m_mutex;
    std::unordered_map<protocol::DeviceId, FeatureMap> m_reports;
};

}  // namespace vellumtide::core::node
