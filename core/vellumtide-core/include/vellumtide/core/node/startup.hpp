#pragma once
// Node start-up: from a configuration to a running node with its identity, store and endpoint, the
// endpoint on the ports it had last time when it can have them.

#include "vellumtide/core/key_protector.hpp"
#include "vellumtide/core/node/capabilities.hpp"
#include "vellumtide/core/node/node.hpp"
#include "vellumtide/core/request_error.hpp"
#include "vellumtide/p2p/types.hpp"
#include "vellumtide/runtime/clock.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>

namespace vellumtide::core::node {

struct StartConfig {
    std::filesystem::path data_dir;
    LocalConfig local;
    /// Seals the identity key and private rows; the core host passes the platform's protector.
    std::shared_ptr<const KeyProtector> protector;
    std::optional<std::string> localsend_fingerprint;
    bool away_mode = false;
    /// A port both sockets must use; 0: the remembered ports, else free ones.
    std::uint16_t fixed_port = 0;
    /// Where the sockets listen: any address normally, loopback in tests.
    boost::asio::ip::address_v4 ipv4_address = boost::asio::ip::address_v4::any();
    /// None: no IPv6 socket.
    std::optional<boost::asio::ip::address_v6> ipv6_address = boost::asio::ip::address_v6::any();
    platform::p2p::TransportConfig transport;
    std::chrono::milliseconds connect_limit = connect_limit_default;
};

/// Opens the data folder's identity and store, binds the endpoint, builds the node and starts accepting
/// and reconnecting. A failure after services were started stops them before it is returned, so a retry
/// can bind the same ports.
[[nodiscard]] boost::asio::awaitable<std::expected<std::shared_ptr<Node>, RequestError>> start_node(
    StartConfig config, boost::asio::any_io_executor executor, boost::asio::any_io_executor blocking,
    platform::runtime::Clock& clock);

}  // namespace vellumtide::core::node
