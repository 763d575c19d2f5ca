#pragma once
// A node in the PC's or the phone's role on loopback, with its own temporary data folder and identity,
// for end-to-end tests; and the helpers those tests share (pairing two nodes, awaiting an event).

#include "vellumtide/core/transfer/file_transfer.hpp"
#include "vellumtide/core/transfer/live_transfers.hpp"
#include "vellumtide/core/node/node.hpp"
#include "vellumtide/p2p/types.hpp"
#include "vellumtide/runtime/clock.hpp"
#include "vellumtide/runtime/runtime.hpp"

#include <boost/asio/ip/udp.hpp>

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vellumtide::core::telephony {
class CallService;
}  // namespace vellumtide::core::telephony

namespace vellumtide::core::clipboard {
class ClipboardService;
}  // namespace vellumtide::core::clipboard

namespace vellumtide::core::notifications {
class NotificationService;
}  // namespace vellumtide::core::notifications

namespace vellumtide::core::pairing {
struct PairingState;
}  // namespace vellumtide::core::pairing

namespace vellumtide::core::remote {
class RemoteInputGate;  // core's src/remote/gate.hpp
}  // namespace vellumtide::core::remote

namespace vellumtide::test_support {

enum class Role { Pc, Phone };

struct TestNodeOptions {
    Role role = Role::Pc;
    /// Empty: a fresh temporary folder, removed with the node.
    std::filesystem::path data_dir;
    /// None: a fresh identity.
    std::optional<platform::p2p::SecretKey> secret;
    /// 0: any free port.
    std::uint16_t port = 0;
    /// The IPv4 address the endpoint binds; none: 127.0.0.1. The any-address makes it reachable (and announced)
    /// on the machine's network interfaces.
    std::optional<boost::asio::ip::address_v4> bind_address;
    /// Time of the node's waits; the steady clock when null. Outlives the node.
    platform::runtime::Clock* clock = nullptr;
    /// How long one dial may take to connect; short, so dials to a stopped node fail quickly.
    std::chrono::milliseconds connect_limit{1'000};
    platform::p2p::TransportConfig transport;
    /// The endpoint's test hooks (loss, relay-only...).
    platform::p2p::TestHooks hooks;
    /// What the node does for its peer's requests, by feature; none: it refuses every action.
    std::shared_ptr<core::session::ActionParts> action_parts;
    /// Offer to start phones' elevated input servers over USB ("elevated.usb").
    bool elevated_usb = false;
    /// Send and receive files; received files land in the data folder's "received/Vellumtide".
    bool file_transfer = false;
    /// Capability names the node offers beside the built-in ones (a phone's "toggles.read"...).
    std::vector<std::string> capabilities;
    /// How the node describes itself; none: `device_of(role)`.
    std::optional<protocol::DeviceInfo> device;
    /// The remote-input gate the node is given, for a test that reads it; none: the node's own.
    std::shared_ptr<core::remote::RemoteInputGate> remote_input;
    /// The stream registry the node is given, for a test that reads it; none: the node's own.
    std::shared_ptr<core::streams::StreamRegistry> stream_registry;
};

class TestNode {
public:
    /// Binds the endpoint on 127.0.0.1, opens the store and creates the node (not started).
    [[nodiscard]] static std::expected<std::unique_ptr<TestNode>, std::string> create(platform::runtime::Runtime& runtime,
                                                                                   TestNodeOptions options);
    ~TestNode();
    TestNode(const TestNode&) = delete;
    TestNode& operator=(const TestNode&) = delete;

    [[nodiscard]] core::node::Node& node() { return *m_node; }
    [[nodiscard]] const std::shared_ptr<core::node::Node>& handle() { return m_node; }
    [[nodiscard]] protocol::DeviceId id() const { return m_id; }
    /// The node's current-call service, installed as the program installs it.
    [[nodiscard]] core::telephony::CallService& calls() const { return *m_calls; }
    /// The node's notifications record, given to it at its making as the program gives it.
    [[nodiscard]] const std::shared_ptr<core::notifications::NotificationService>& notifications() const {
        return m_notifications;
    }
    /// The node's event broadcast and clipboard service, made here and given to it as the program's host gives them.
    [[nodiscard]] const core::node::EventSender& events() const { return m_events; }
    [[nodiscard]] const std::shared_ptr<core::clipboard::ClipboardService>& clipboard() const { return m_clipboard; }
    /// What the push to a newly connected device reads, given to the node as the program's host gives it.
    [[nodiscard]] const std::shared_ptr<core::catch_up::CatchUpState>& catch_up() const { return m_catch_up; }
    /// The node's pairing state, given to it as the program's host gives it, for the pairings a test starts.
    [[nodiscard]] const std::shared_ptr<core::pairing::PairingState>& pairing() const { return m_pairing; }
    /// The node's send queue record and live transfers, given to it as a host would give them, for the tests
    /// that read and drive them.
    [[nodiscard]] core::node::SendQueue& send_queue() const { return *m_records.send_queue; }
    [[nodiscard]] core::node::LiveTransfers& live_transfers() const { return *m_records.live_transfers; }
    /// The node's services slot and feature records, given to it as the program's host gives them, for the tests
    /// that install or read its feature services and call the requests that read a record.
    [[nodiscard]] const core::requests::FeatureRecords& records() const { return m_records; }
    /// The clock of the node's waits.
    [[nodiscard]] platform::runtime::Clock& clock() const { return m_node->clock(); }
    /// The node's file transfer; null unless the options asked for it.
    [[nodiscard]] const std::shared_ptr<core::node::FileTransfer>& files() const { return m_files; }
    /// The bound loopback socket address.
    [[nodiscard]] boost::asio::ip::udp::endpoint address() const { return m_address; }
    /// The options with the data folder, identity and bound port filled in: what a restart passes again.
    [[nodiscard]] TestNodeOptions restart_options() const;
    /// Shuts the node down and waits for its tasks (the data folder stays until destruction).
    void stop();

private:
    TestNode() = default;
    std::shared_ptr<core::node::Node> m_node;
    std::shared_ptr<core::node::FileTransfer> m_files;
    std::shared_ptr<core::telephony::CallService> m_calls;
    std::shared_ptr<core::notifications::NotificationService> m_notifications;
    core::node::EventSender m_events{core::node::event_capacity};
    std::shared_ptr<core::clipboard::ClipboardService> m_clipboard;
    std::shared_ptr<core::catch_up::CatchUpState> m_catch_up;
    std::shared_ptr<core::pairing::PairingState> m_pairing;
    core::requests::FeatureRecords m_records;
    protocol::DeviceId m_id;
    boost::asio::ip::udp::endpoint m_address;
    TestNodeOptions m_options;
    bool m_owns_dir = false;
};

/// Stores each node as a paired device in the other's store, with its loopback address as last seen, and gives
/// each node the other's address to dial.
[[nodiscard]] std::expected<void, std::string> pair(TestNode& a, TestNode& b);

struct PcAndPhone {
    std::unique_ptr<TestNode> pc;
    std::unique_ptr<TestNode> phone;
};

/// A PC and a phone node (roles set here), paired. The PC's id is the smaller one, so its first dial is not held
/// back by the tie-break wait (which would stall on a virtual clock).
[[nodiscard]] std::expected<PcAndPhone, std::string> paired_pc_and_phone(platform::runtime::Runtime& runtime,
                                                                       TestNodeOptions pc, TestNodeOptions phone);

/// A random secret key whose node's id sorts after `other` (before it when `after` is false). Keys are tried
/// without making a node for each.
[[nodiscard]] platform::p2p::SecretKey secret_sorting(const protocol::DeviceId& other, bool after);

/// The description a node of the role sends.
[[nodiscard]] protocol::DeviceInfo device_of(Role role);

/// The next event that `match` accepts, skipping others; none when `limit` passes or the broadcast ends.
[[nodiscard]] std::optional<core::node::NodeEvent> next_event(
    platform::runtime::Runtime& runtime, core::node::EventReceiver& events,
    const std::function<bool(const core::node::NodeEvent&)>& match, std::chrono::milliseconds limit);

/// Polls `condition` on the runtime until it holds or `limit` passes (real time).
[[nodiscard]] bool eventually(platform::runtime::Runtime& runtime, const std::function<bool()>& condition,
                              std::chrono::milliseconds limit);

}  // namespace vellumtide::test_support
