// What a paired device can use with this one (the node's capability reports), its feature toggles, and the tests
// request handlers make on its stored record before they serve or send anything.

#include "vellumtide/core/identity/identity.hpp"
#include "vellumtide/core/node/capability_reports.hpp"
#include "node/node_peers.hpp"
#include "node/node_sessions.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <mutex>
#include <shared_mutex>

namespace vellumtide::core::node {

using protocol::DeviceId;

namespace {

constexpr std::string_view calls_toggle = "calls";

bool is_computer(const store::PeerRecord& record) {
    return identity::form_factor(store::device_info_of(record)) == identity::FormFactor::Computer;
}

/// The paired device's record; none when it is not paired or the read failed.
std::optional<store::PeerRecord> paired_record(store::Store& store, const DeviceId& peer) {
    auto record = store.peer(peer);
    if (!record || !*record) {
        return std::nullopt;
    }
    // The outer dereference opens the expected, the inner one the optional; both were checked
    // above.
    return std::move(**record);
}

}  // namespace

protocol::DeviceInfo Node::Impl::Peers::local_device_info() const { return m_impl.self.local_device_info(); }

protocol::DeviceInfo Node::local_device_info() const {
    // Shared, as readers don't exclude each other; the copy is made before the lock is released,
    // so a concurrent config change can't tear it.
    std::shared_lock lock(m_impl->config_mutex);
    return m_impl->settings.config.device;
}

bool Node::Impl::Peers::toggle_on(const DeviceId& peer, std::string_view name) {
    // `*stored` tests whether a value is stored, not whether it is on: a stored false returns
    // false here. A failed read or an unset toggle falls through to the default, and a name
    // without a default counts as off.
    if (auto stored = m_impl.store.peer_toggle(peer, name); stored && *stored) {
        return **stored;
    }
    return toggle_default(name).value_or(false);
}

// Unlike `paired_record`, this keeps a failed read apart from an unpaired device: the first is an
// error, the second a plain false.
std::expected<bool, RequestError> Node::Impl::Peers::peer_declares_method(const DeviceId& peer,
                                                                          std::string_view method) {
    auto record = m_impl.store.peer(peer);
    if (!record) {
        return std::unexpected(std::move(record.error()));
    }
    if (!*record) {
        return false;
    }
    return (*record)->caps.contains(std::string(method));
}

// A computer is accepted whatever capabilities it lists; another kind of device must list
// "notify.show".
bool Node::Impl::peer_accepts_notifications(const DeviceId& peer) {
    const auto record = paired_record(store, peer);
    return record && (is_computer(*record) || record->caps.contains("notify.show"));
}

bool Node::Impl::Peers::peer_shows_calls(const DeviceId& peer) {
    const auto record = paired_record(m_impl.store, peer);
    if (!record || !is_computer(*record)) {
        return false;
    }
    // Only a stored "off" refuses here. An unset toggle or a failed read goes on to the capability
    // test below.
    if (auto toggle = m_impl.store.peer_toggle(peer, calls_toggle); toggle && *toggle && !**toggle) {
        return false;
    }
    // Read again: the toggle may have come with a fresh capability list.
    const auto current = paired_record(m_impl.store, peer);
    return current && current->caps.contains("call.show");
}

// Lan is listed unconditionally and Relay follows away mode. Usb needs a local route or, failing
// that, a live session on a Local path; with neither, and away mode off, the list is just {Lan}.
std::vector<identity::PathKind> Node::Impl::reach_list(const DeviceId& peer) {
    std::vector<identity::PathKind> paths{identity::PathKind::Lan};
    bool usb = routes.local_route(peer).has_value();
    if (!usb) {
        const auto live = self.session(peer);
        usb = live && live->path_kind() == session::PathKind::Local;
    }
    if (usb) {
        paths.push_back(identity::PathKind::Usb);
    }
    if (away_mode.load()) {
        paths.push_back(identity::PathKind::Relay);
    }
    return paths;
}

identity::DeviceRecord Node::Impl::local_record() const {
    identity::DeviceRecord own;
    // Held to the end, so that info, capabilities and power come from one state of the config;
    // `set_extra_capabilities` changes the last two under the exclusive lock.
    std::shared_lock lock(config_mutex);
    own.info = settings.config.device;
    for (auto& name : local_capabilities(settings.config)) {
        own.capabilities.insert(std::move(name));
    }
    own.power = settings.config.power;
    return own;
}

CapabilityReports::CapabilityReports(store::Store& store, LocalRecord local, ReachList reach, const EventSender& events)
    : m_store(store), m_local(std::move(local)), m_reach(std::move(reach)), m_events(events) {}

// Evaluates both devices' records, the paths between them and the stored toggles, without touching
// the kept reports. `m_mutex` is not taken here, so the store reads and the two callbacks run
// outside it when `refresh` calls this.
std::expected<FeatureMap, RequestError> CapabilityReports::compute(const DeviceId& peer) const {
    auto record = m_store.peer(peer);
    if (!record) {
        return std::unexpected(std::move(record.error()));
    }
    if (!*record) {
        return std::unexpected(RequestError::not_paired());
    }
    auto toggles = m_store.peer_toggles(peer);
    if (!toggles) {
        return std::unexpected(std::move(toggles.error()));
    }
    const identity::DeviceRecord self = m_local();
    identity::DeviceRecord other;
    other.info = store::device_info_of(**record);
    other.capabilities.insert((*record)->caps.begin(), (*record)->caps.end());
    other.power = (*record)->power;
    const auto paths = m_reach(peer);
    return identity::evaluate_features(self, other, paths, *toggles);
}

// Gives the last report stored and computes nothing: there is none before the first successful
// `refresh` or after `forget`.
std::optional<FeatureMap> CapabilityReports::report(const DeviceId& peer) const {
    std::lock_guard lock(m_mutex);
    const auto found = m_reports.find(peer);
    if (found == m_reports.end()) {
        return std::nullopt;
    }
    return found->second;
}

// A failed computation leaves the earlier report in place and sends no event.
void CapabilityReports::refresh(const DeviceId& peer) {
    auto report = compute(peer);
    if (!report) {
        spdlog::warn("failed to compute capabilities peer={} error=\"{}\"", peer.short_form(), report.error().message());
        return;
    }
    // Published under the lock: a refresh that finds its report stored already then knows the report is out,
    // so a session's link (published after its refresh) never comes before the report, and reports of two
    // racing refreshes come out in the order they were stored.
    std::lock_guard lock(m_mutex);
    // Stores a copy, so `*report` is still whole for the comparison and the event below. A first
    // report is sent, an equal one ends here, and a different one replaces the old and is sent.
    auto [slot, inserted] = m_reports.try_emplace(peer, *report);
    if (!inserted) {
        if (slot->second == *report) {
            return;
        }
        slot->second = *report;
    }
    m_events.send(event::PeerCapabilities{peer, std::move(*report)});
}

void CapabilityReports::refresh_all() {
    auto peers = m_store.peers();
    if (!peers) {
        spdlog::warn("failed to list peers error=\"{}\"", peers.error().message());
        return;
    }
    // `refresh` takes the lock per device and handles its own failure, so one unreadable record
    // doesn't stop the rest.
    for (const auto& record : *peers) {
        refresh(record.id);
    }
}

// Sends no event. If the device is paired again, its next report counts as new and is sent even
// when it equals the one dropped here.
void CapabilityReports::forget(const DeviceId& peer) {
    std::lock_guard lock(m_mutex);
    m_reports.erase(peer);
}

void Node::Impl::Sessions::refresh_capabilities(const DeviceId& peer) { m_impl.capabilities.refresh(peer); }

CapabilityReports& Node::capability_reports() { return m_impl->capabilities; }

std::vector<std::string> Node::set_extra_capabilities(std::vector<std::string> names, protocol::PowerLevel power) {
    // Exclusive, so `local_record` can't see the new power level with the old names. The names
    // replace the earlier list rather than add to it, and the returned list is built before
    // another change can get in.
    std::unique_lock lock(m_impl->config_mutex);
    m_impl->settings.config.power = power;
    m_impl->settings.config.extra_capabilities = std::move(names);
    return local_capabilities(m_impl->settings.config);
}

std::set<std::string> Node::Impl::paired_localsend_fingerprints() {
    std::set<std::string> fingerprints;
    std::lock_guard lock(fingerprint_mutex);
    for (const auto& [peer, fingerprint] : localsend_fingerprints) {
        fingerprints.insert(fingerprint);
    }
    return fingerprints;
}

// Tries the stored name, then the discovered one, then the short id. `forget_peer` asks before the
// store deletes the row, as afterwards the stored name would be gone.
std::string Node::Impl::Peers::device_name(const DeviceId& peer) {
    if (auto record = paired_record(m_impl.store, peer)) {
        return std::move(record->name);
    }
    if (auto discovered = m_impl.routes.discovered_name(peer)) {
        return std::move(*discovered);
    }
    return peer.short_form();
}


}  // namespace vellumtide::core::node
