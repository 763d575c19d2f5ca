/*
 * Thin request functions that forward to the node or to one of its parts: pairing mode for hosting
 * and code confirmation, discovery, the endpoint and the route table. They hold no state and add
 * no checks, so results and errors reach the caller just as those parts produced them.
 */
#include "vellumtide/core/requests/hosting.hpp"

#include "vellumtide/core/node/node.hpp"
#include "vellumtide/core/pairing/pairing_mode.hpp"

namespace vellumtide::core::requests {

std::expected<protocol::PairingLink::Secret, RequestError> start_hosting(node::Node& node) {
    return node.pairing_mode().start_hosting();
}

void stop_hosting(node::Node& node) { node.pairing_mode().stop_hosting(); }

std::expected<void, RequestError> confirm_pairing_code(node::Node& node, bool matches) {
    return node.pairing_mode().confirm_pairing_code(matches);
}

void set_fast_discovery(node::Node& node, bool fast) { node.discovery().set_fast(fast); }

std::vector<boost::asio::ip::udp::endpoint> bound_addresses(node::Node& node) {
    return node.endpoint().local_addresses();
}

bool away_mode(const node::Node& node) { return node.away_mode(); }

std::optional<boost::asio::ip::udp::endpoint> local_route(const node::Node& node, const protocol::DeviceId& device) {
    return node.routes().local_route(device);
}

}  // namespace vellumtide::core::requests
