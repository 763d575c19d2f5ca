#pragma once
// Node start-up: from a configuration to a running node with its identity, store and endpoint, the
// endpoint on the ports it had last time when it can have them.

#include "vellumtide/core/key_protector.hpp"
#include "vellumtide/core/node/addressing_services.hpp"
#include "vellumtide/core/node/capabilities.hpp"
#include "vellumtide/core/node/endpoint_settings.hpp"
#include "vellumtide/core/node/local_discovery.hpp"
#include "vellumtide/core/localsend/localsend_service.hpp"
#include "vellumtide/core/node/node_settings.hpp"
#include "vellumtide/core/node/usb_service.hpp"
#include "vellumtide/core/request_error.hpp"
#include "vellumtide/p2p/types.hpp"
#include "vellumtide/runtime/clock.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace vellumtide::platform::runtime {
class Runtime;
}

namespace vellumtide::core::node {

class Node;

struct StartConfig {
    std::filesystem::path data_dir;
    LocalConfig local;
    /// Seals the identity key and private rows; none: the platform's per-user protector.
    std::shared_ptr<const KeyProtector> protector;
    std::optional<std::string> localsend_fingerprint;
    /// Off: IPv4 only, no relays and no internet lookups, sessions over the local network only.
    bool away_mode = false;
    /// Whether local discovery runs; tests on loopback leave it off or hand in a lookup without multicast.
    bool lan_discovery = false;
    DiscoveryLookupFactory discovery = multicast_discovery();
    /// Relays and internet lookups for away mode; none unless the host configures them.
    InternetServices internet;
    /// The DNS publishing service; its lookups follow those of `internet`. Empty: none.
    AddressingSettings addressing;
    /// A port both sockets must use; 0: the remembered ports, else free ones.
    std::uint16_t fixed_port = 0;
    /// Where the sockets listen: any address normally, loopback in tests.
    boost::asio::ip::address_v4 ipv4_address = boost::asio::ip::address_v4::any();
    /// None: no IPv6 socket (one is bound only with away mode on).
    std::optional<boost::asio::ip::address_v6> ipv6_address = boost::asio::ip::address_v6::any();
    /// Read once by the host from the environment (`TransportTuning::from_env`).
    platform::p2p::TransportTuning tuning;
    std::chrono::milliseconds connect_limit = connect_limit_default;
    /// The node's `NodeSettings::capture_limit`; the desktop's tests shorten it.
    std::chrono::milliseconds capture_limit = capture_limit_default;
    /// The node's `NodeSettings::seen_refresh`; the desktop's tests shorten it.
    std::chrono::milliseconds seen_refresh = seen_refresh_default;
    /// The services the host keeps too (the desktop's PC actions, its broadcast, clipboard, pairing...); each
    /// none: the node's own.
    NodeServices services;
    /// The USB link, configured with its ADB server and tunnel port; none: no USB link.
    std::shared_ptr<UsbService> usb;
    /// The runtime whose blocking pool reads, hashes and writes transferred files; none: the node neither sends
    /// nor receives files (queued file sends fail as not supported). It outlives the node.
    platform::runtime::Runtime* file_runtime = nullptr;
    /// Where received files land; none: the folder "received/Vellumtide" of the data folder.
    std::optional<std::filesystem::path> receive_folder;
    /// The LocalSend peer; none: the node runs without it. An empty receive folder there takes the one above.
    std::optional<LocalSendSettings> localsend;
    /// Called once with the node as soon as it exists, before it takes sessions or dials: a listener that
    /// subscribes here misses no event, where one that waits for the start to return would lose those of a phone
    /// that connected meanwhile.
    std::function<void(const std::shared_ptr<Node>&)> on_created;
};

/// Opens the data folder's identity and store, binds the endpoint, builds the node, starts local discovery when
/// asked, then accepting and reconnecting. Fails with the first fatal step's error: `Io` for the data folder, the
/// callee's error otherwise, `Network` for a bind or a closed endpoint. A failure after services were started
/// stops them before it is returned, so a retry can bind the same ports.
[[nodiscard]] boost::asio::awaitable<std::expected<std::shared_ptr<Node>, RequestError>> start_node(
    StartConfig config, boost::asio::any_io_executor executor, boost::asio::any_io_executor blocking,
    platform::runtime::Clock& clock);

}  // namespace vellumtide::core::node
