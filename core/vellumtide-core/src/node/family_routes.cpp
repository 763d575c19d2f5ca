// The node's family handler for its sessions: the blocks the features added to the node's table of families
// (node.cpp), then the sessions' own blocks.

#include "node/family_routes.hpp"

#include "node/node_impl.hpp"
#include "vellumtide/core/session/family_routes.hpp"
#include "vellumtide/core/session/features.hpp"

namespace vellumtide::core::node {

namespace asio = boost::asio;

asio::awaitable<std::expected<session::Served, RequestError>> NodeFamilyHandler::serve(
    session::SessionHost& host, session::Family family, std::shared_ptr<session::Session> session,
    const protocol::Message& message) {
    auto features = impl_of(m_node).family_routes.serve(host, family, session, message);
    auto served = co_await std::move(features);
    if (!served || *served == session::Served::Handled) co_return served;
    // The sessions' own blocks (elevated USB among them); the families of other modules come back not handled.
    co_return co_await session::serve_feature(host, family, std::move(session), message);
}

}  // namespace vellumtide::core::node
