#pragma once
// The node's handler of the message families its sessions offer to other modules (session/handlers.hpp).

#include "vellumtide/core/session/handlers.hpp"

namespace vellumtide::core::node {

class Node;

class NodeFamilyHandler final : public session::FamilyHandler {
public:
    /// `node` owns the handler.
    explicit NodeFamilyHandler(Node& node) : m_node(node) {}

    [[nodiscard]] boost::asio::awaitable<std::expected<session::Served, RequestError>> serve(
        session::SessionHost& host, session::Family family, std::shared_ptr<session::Session> session,
        const protocol::Message& message) override;

private:
    Node& m_node;
};

}  // namespace vellumtide::core::node
