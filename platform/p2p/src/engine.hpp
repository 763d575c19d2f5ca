#pragma once
// Endpoint-level entry points of the QUIC engine.

#include "vellumtide/p2p/types.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/udp.hpp>

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellumtide::platform::p2p::detail {

struct Core;
struct ConnState;

/// Binds the sockets and starts their receive loops.
[[nodiscard]] std::expected<std::shared_ptr<Core>, Error> bind_core(boost::asio::any_io_executor executor,
                                                                    EndpointConfig config);
// The following are called under the endpoint's lock.
/// Creates a dialling connection and sends its first packets to every candidate address.
[[nodiscard]] std::expected<std::shared_ptr<ConnState>, Error> start_dial(
    Core& core, const PublicKey& key, const std::string& alpn, std::vector<boost::asio::ip::udp::endpoint> candidates,
    std::vector<boost::asio::ip::udp::endpoint> relayed);
void close_core(Core& core, std::uint64_t code, std::string_view reason);
void network_changed_core(Core& core);
/// Adds a relay and starts its client; false when the URL is listed or the endpoint closed.
bool add_relay_core(Core& core, RelayConfig relay);
/// Releases and removes a relay; false when it was not listed.
bool remove_relay_core(Core& core, std::string_view url);
[[nodiscard]] std::vector<RelayStatus> relay_statuses(Core& core);
/// The server of the relay with this id, while it is listed.
[[nodiscard]] std::optional<boost::asio::ip::udp::endpoint> relay_server(Core& core, std::uint32_t via);

}  // namespace vellumtide::platform::p2p::detail
