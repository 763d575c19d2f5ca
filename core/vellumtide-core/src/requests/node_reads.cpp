// The requests' calls on the node's own class: the one file under requests/ that sees it (node.hpp). The other
// request files reach the node through the calls declared in node_reads.hpp and hosting.hpp.
#include "vellumtide/core/requests/node_reads.hpp"
#include "vellumtide/core/requests/hosting.hpp"
#include "vellumtide/core/requests/queries.hpp"

#include "vellumtide/core/node/endpoint_services.hpp"
#include "vellumtide/core/node/node.hpp"
#include "vellumtide/core/node/node_views.hpp"
#include "vellumtide/core/node/peer_directory.hpp"
#include "vellumtide/core/pairing/pairing_mode.hpp"
#include "vellumtide/core/session/host.hpp"
#include "vellumtide/core/requests/services.hpp"

#include <algorithm>
#include <chrono>
#include <limits>

namespace vellumtide::core::requests {

using node::Node;

// The result may be empty when the device has no live session; paired_session makes the same
// directory call and reports that case as offline.
std::shared_ptr<session::Session> live_session(const Node& node, const protocol::DeviceId& device) {
    return peer_directory(node).session(device);
}

std::vector<std::shared_ptr<session::Session>> live_sessions(const Node& node) {
    return peer_directory(node).live_sessions();
}

protocol::DeviceId own_id(const Node& node) { return node.own_id(); }

node::Hello local_hello(const Node& node) { return node.local_hello(); }

std::string device_name(Node& node, const protocol::DeviceId& device) {
    return peer_directory(node).device_name(device);
}

bool toggle_on(Node& node, const protocol::DeviceId& device, std::string_view name) {
    return peer_directory(node).toggle_on(device, name);
}

// A failed lookup is kept apart from a plain "no": open_link passes the error on, but turns false
// into an unsupported error.
std::expected<bool, RequestError> peer_declares_method(Node& node, const protocol::DeviceId& device,
                                                       std::string_view method) {
    return peer_directory(node).peer_declares_method(device, method);
}

bool peer_accepts_notifications(Node& node, const protocol::DeviceId& device) {
    return node.accepts_notifications(device);
}

std::set<std::string> paired_localsend_fingerprints(Node& node) { return node.paired_localsend_fingerprints(); }

node::LinkState link_state(const Node& node, const protocol::DeviceId& device) { return node.link_state(device); }

// Goes through the session host, as forget_peer and end_mic do, and not through the node's own
// methods.
void refresh_capabilities(Node& node, const protocol::DeviceId& device) {
    session_host(node).refresh_capabilities(device);
}

std::expected<void, RequestError> set_reconnect(Node& node, const protocol::DeviceId& device, bool on) {
    return node.set_reconnect(device, on);
}

// The node and the device are taken by value, so the coroutine's frame holds them while it is
// suspended. A reference to a caller's local could dangle by the time the work resumes.
boost::asio::awaitable<std::expected<void, RequestError>> forget_peer(std::shared_ptr<Node> node,
                                                                      protocol::DeviceId device) {
    auto forgetting = session_host(*node).forget_peer(std::move(device));
    co_return co_await std::move(forgetting);
}

bool end_mic(Node& node, const protocol::DeviceId& device) {
    return session::end_mic(session_host(node), device);
}

void set_away_mode(Node& node, bool on) { node.set_away_mode(on); }
void wake_all_reconnects(Node& node) { node.wake_all_reconnects(); }
void pair_local_devices(Node& node) { node.pair_local_devices(); }

// Hands out a reference and not a copy, so a caller must not keep it longer than the node it came
// from.
const session::ActionParts& action_parts(Node& node) { return session_host(node).action_parts(); }

// Returns a shared pointer, so the history object stays alive for as long as the caller holds the
// result.
std::shared_ptr<ClipboardHistory> clipboard_history(const FeatureRecords& records) {
    return records.services->get().clipboard;
}

// The caller's coroutine resumes once the host's run_blocking has completed. The work is moved in,
// so whatever it captures by reference must outlive that wait.
boost::asio::awaitable<void> run_blocking(std::shared_ptr<Node> node, std::function<void()> work) {
    auto running = session_host(*node).run_blocking(std::move(work));
    co_await std::move(running);
}

// The returned list is what set_local_capabilities broadcasts as "caps", so it must be the list to
// advertise and not just the extra names passed in.
std::vector<std::string> set_extra_capabilities(Node& node, std::vector<std::string> names,
                                                protocol::PowerLevel power) {
    return node.set_extra_capabilities(std::move(names), power);
}

// The two checks are independent: a closed endpoint is not told of the change, yet in away mode
// the internet candidates are still reported as changed.
void tell_network_changed(Node& node) {
    if (!node.endpoint().is_closed()) {
        node.endpoint().network_changed();
    }
    if (node.away_mode()) {
        node.endpoint_services().internet_candidates_changed();
    }
}

// Gives a signal and returns nothing, so a caller cannot learn from this call whether or when a
// scan took place.
void rescan_usb(Node& node) { node.routes().usb_rescan().notify_one(); }

// hosting.hpp: pairing mode and the addresses a pairing dials.
std::expected<protocol::PairingLink::Secret, RequestError> start_hosting(node::Node& node) {
    return node.pairing_mode().start_hosting();
}

void stop_hosting(node::Node& node) { node.pairing_mode().stop_hosting(); }

std::expected<void, RequestError> confirm_pairing_code(node::Node& node, bool matches) {
    // The answer is passed on both ways: a false reaches the pairing mode as well, so callers must
    // report a mismatch and not just skip the call.
    return node.pairing_mode().confirm_pairing_code(matches);
}

void set_fast_discovery(node::Node& node, bool fast) { node.discovery().set_fast(fast); }

std::vector<boost::asio::ip::udp::endpoint> bound_addresses(node::Node& node) {
    return node.endpoint().local_addresses();
}

bool away_mode(const node::Node& node) { return node.away_mode(); }

// An empty result means no local route is known for the device.
std::optional<boost::asio::ip::udp::endpoint> local_route(const node::Node& node, const protocol::DeviceId& device) {
    return node.routes().local_route(device);
}

// queries.hpp: what reaching a device takes, from local discovery and the dial record.
PeerReachability peer_reachability(node::Node& node, const protocol::DeviceId& device) {
    PeerReachability reach;
    // When discovery has nothing on the device, found, age and addresses keep their initial
    // values, and the dial failures below are still filled in.
    if (const auto learned = node.discovery().tables().lan_addresses(device)) {
        reach.found = true;
        const auto now = std::chrono::steady_clock::now();
        // The age is cut to whole seconds, so an address seen 90.7 seconds ago gives 90. A
        // sighting later than now counts as 0, because a negative span cast to an unsigned type
        // would become a huge age.
        reach.age_secs = learned->seen_at <= now
                             ? static_cast<std::uint64_t>(
                                   std::chrono::duration_cast<std::chrono::seconds>(now - learned->seen_at).count())
                             : 0;
        reach.addresses = learned->addresses;
    }
    const std::uint32_t failures = node.routes().dial_failures(device);
    // The unsigned count is capped before it is made signed: 3,000,000,000 failures are reported
    // as 2,147,483,647 and not as a negative number.
    reach.dial_failures = static_cast<std::int32_t>(
        std::min<std::uint32_t>(failures, static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())));
    return reach;
}

}  // namespace vellumtide::core::requests
