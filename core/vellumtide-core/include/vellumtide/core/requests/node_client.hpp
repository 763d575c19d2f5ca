/*
 * Turns the free functions of the requests namespace into methods of one copyable object, so that
 * a caller holds a single value instead of passing the node and the records to each call. A call
 * does no work of its own: it adds the stored node, and for a few operations the records, and
 * returns the function's result as it is. Synchronous operations get the node by reference and run
 * before they return; those that return an awaitable get the shared pointer and run once the
 * caller awaits or spawns them.
 */
#pragma once
// What the desktop asks of the node itself: its paired devices and their live sessions, names, declared methods
// and switches, this device's id, hello and capabilities, the network's changes, a resync of every phone, pairing
// mode as the desktop runs it, the timeline, a link opened or a phone rung, and the node's blocking pool. Made
// once the node runs (assembly/clients.hpp); a copy shares the node and the records.

#include "vellumtide/core/requests/broadcasts.hpp"
#include "vellumtide/core/requests/hosting.hpp"
#include "vellumtide/core/requests/network_change.hpp"
#include "vellumtide/core/requests/node_reads.hpp"
#include "vellumtide/core/requests/phone_actions.hpp"
#include "vellumtide/core/requests/phone_request.hpp"
#include "vellumtide/core/requests/queries.hpp"
#include "vellumtide/core/requests/resync.hpp"
#include "vellumtide/core/requests/timeline_changes.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/udp.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vellumtide::core::requests {

// Methods are const because they leave the two members alone; the node behind the pointer can
// still change, so a const client is no read-only view. An operation added here should follow the
// same split: `*m_node` for a call that finishes before returning, `m_node` for a coroutine.
class NodeClient {
public:
    // `node` must not be null: nothing checks it here, and the synchronous methods dereference it
    // directly.
    NodeClient(std::shared_ptr<node::Node> node, requests::FeatureRecords records)
        : m_node(std::move(node)), m_records(std::move(records)) {}

    // --- paired devices and their sessions ---------------------------------------------------------
    [[nodiscard]] std::shared_ptr<session::Session> live_session(const protocol::DeviceId& device) const {
        return requests::live_session(*m_node, device);
    }
    // The vector is the caller's own copy. Holding its pointers keeps the session objects alive,
    // not their connections, so a session from it may have ended by the time it is used.
    [[nodiscard]] std::vector<std::shared_ptr<session::Session>> live_sessions() const {
        return requests::live_sessions(*m_node);
    }
    [[nodiscard]] std::expected<requests::SessionPtr, RequestError> paired_session(
        const protocol::DeviceId& device) const {
        return requests::paired_session(*m_node, device);
    }
    [[nodiscard]] std::string device_name(const protocol::DeviceId& device) const {
        return requests::device_name(*m_node, device);
    }
    // A plain bool leaves no room for an error, unlike `is_paired`, so a caller cannot tell a
    // failed lookup from a switch that is off.
    [[nodiscard]] bool toggle_on(const protocol::DeviceId& device, std::string_view name) const {
        return requests::toggle_on(*m_node, device, name);
    }
    // Two answers in one: an `expected` holding false is itself true in a condition, so `if
    // (result)` tests only that the lookup worked. Read `*result` for the answer, after that test.
    [[nodiscard]] std::expected<bool, RequestError> peer_declares_method(const protocol::DeviceId& device,
                                                                         std::string_view method) const {
        return requests::peer_declares_method(*m_node, device, method);
    }
    [[nodiscard]] std::expected<bool, RequestError> is_paired(const protocol::DeviceId& device) const {
        return requests::is_paired(*m_node, device);
    }
    [[nodiscard]] std::expected<std::vector<requests::PairedDevice>, RequestError> paired_devices() const {
        return requests::paired_devices(*m_node);
    }
    [[nodiscard]] requests::PeerReachability peer_reachability(const protocol::DeviceId& device) const {
        return requests::peer_reachability(*m_node, device);
    }
    void refresh_capabilities(const protocol::DeviceId& device) const {
        requests::refresh_capabilities(*m_node, device);
    }
    [[nodiscard]] std::expected<void, RequestError> set_reconnect(const protocol::DeviceId& device, bool on) const {
        return requests::set_reconnect(*m_node, device, on);
    }
    // The id comes by value, as do the arguments of the other awaitable methods, because the
    // caller's own variable may be gone before the coroutine runs.
    [[nodiscard]] boost::asio::awaitable<std::expected<void, RequestError>> forget_peer(
        protocol::DeviceId device) const {
        return requests::forget_peer(m_node, device);
    }
    bool end_mic(const protocol::DeviceId& device) const { return requests::end_mic(*m_node, device); }
    [[nodiscard]] boost::asio::awaitable<void> resync() const { return requests::resync(m_node, m_records); }
    [[nodiscard]] boost::asio::awaitable<std::expected<void, RequestError>> ring_phone(protocol::DeviceId device,
                                                                                      bool on) const {
        return requests::ring_phone(m_node, device, on);
    }
    [[nodiscard]] boost::asio::awaitable<std::expected<void, RequestError>> open_link(
        protocol::DeviceId device, std::string url, std::optional<std::string> title) const {
        return requests::open_link(m_node, m_records, device, std::move(url), std::move(title));
    }

    // --- this device ---------------------------------------------------------------------------------
    [[nodiscard]] protocol::DeviceId own_id() const { return requests::own_id(*m_node); }
    [[nodiscard]] node::Hello local_hello() const { return requests::local_hello(*m_node); }
    // A phone whose writer queue is full can hold this up for `broadcast_send_limit`, 2 seconds,
    // before its send is given up.
    [[nodiscard]] boost::asio::awaitable<void> set_local_capabilities(std::vector<std::string> extra,
                                                                      protocol::PowerLevel power) const {
        return requests::set_local_capabilities(m_node, std::move(extra), power);
    }
    void set_away_mode(bool on) const { requests::set_away_mode(*m_node, on); }
    // Completion does not mean that dead sessions are closed: the checks run on tasks of their own
    // and their pings wait up to 2 seconds, so `live_sessions` may still list one right
    // afterwards.
    [[nodiscard]] boost::asio::awaitable<void> network_changed() const { return requests::network_changed(m_node); }
    [[nodiscard]] const session::ActionParts& action_parts() const { return requests::action_parts(*m_node); }
    // `work` returns nothing, so a result has to leave through its captures; whatever it captures
    // by reference must live until the await completes.
    [[nodiscard]] boost::asio::awaitable<void> run_blocking(std::function<void()> work) const {
        return requests::run_blocking(m_node, std::move(work));
    }

    // --- pairing mode ----------------------------------------------------------------------------------
    void stop_hosting() const { requests::stop_hosting(*m_node); }
    // `matches` set to false is an answer too and needs a waiting comparison just the same; after
    // `stop_hosting` either value gives `NoPairing`.
    [[nodiscard]] std::expected<void, RequestError> confirm_pairing_code(bool matches) const {
        return requests::confirm_pairing_code(*m_node, matches);
    }
    void set_fast_discovery(bool fast) const { requests::set_fast_discovery(*m_node, fast); }
    [[nodiscard]] std::optional<boost::asio::ip::udp::endpoint> local_route(const protocol::DeviceId& device) const {
        return requests::local_route(*m_node, device);
    }

    // --- the timeline ----------------------------------------------------------------------------------
    [[nodiscard]] std::expected<requests::TimelineBatch, RequestError> timeline_page(
        requests::TimelineQuery query) const {
        return requests::timeline_page(*m_node, m_records, std::move(query));
    }
    // Arguments are passed on by position. The three texts share a type, as do the size and the
    // duration, so a swapped pair compiles and is logged wrongly.
    [[nodiscard]] std::expected<std::int64_t, RequestError> log_timeline(
        store::TimelineKind kind, const protocol::DeviceId& device, bool incoming, std::string title,
        std::string detail, std::string target, std::uint64_t size_bytes, std::uint64_t duration_secs,
        std::optional<std::string> ref_id) const {
        return requests::log_timeline(*m_node, kind, device, incoming, std::move(title), std::move(detail),
                                      std::move(target), size_bytes, duration_secs, std::move(ref_id));
    }
    // Days come first, then entries: (30, 500) means 30 days and 500 entries, and the compiler
    // accepts the reverse.
    [[nodiscard]] std::expected<std::uint64_t, RequestError> set_timeline_limits(std::uint32_t max_days,
                                                                               std::uint32_t max_entries) const {
        return requests::set_timeline_limits(*m_node, max_days, max_entries);
    }

private:
    // Shared ownership: the node lives at least as long as any copy of the client.
    std::shared_ptr<node::Node> m_node;
    requests::FeatureRecords m_records;
};

}  // namespace vellumtide::core::requests
