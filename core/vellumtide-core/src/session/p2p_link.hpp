#pragma once
// A session's link over a connection of the peer-to-peer QUIC endpoint.

#include "vellumtide/core/session/link.hpp"
#include "vellumtide/p2p/endpoint.hpp"

#include <memory>

namespace vellumtide::core::session {

/// The connection as a session link; the link shares the connection handle.
[[nodiscard]] std::shared_ptr<Link> make_p2p_link(platform::p2p::Connection connection);

/// Both halves of a peer-layer stream as link halves (the control stream the node set up, for instance).
[[nodiscard]] StreamPair adapt_stream(platform::p2p::BiStream stream);

}  // namespace vellumtide::core::session
