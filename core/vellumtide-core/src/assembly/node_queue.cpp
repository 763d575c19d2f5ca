/*
 * Lets the offline send queue work with the node through the QueueContext interface, without
 * knowing the node's type. Most calls are forwarded to the node or its peer directory, while the
 * parts a delivery needs are put together once, at construction. The context holds plain
 * references, so it is valid only as long as the node, the queue and the services slot are.
 */
#include "assembly/node_queue.hpp"
#include "vellumtide/core/node/peer_directory.hpp"

#include "vellumtide/core/node/node.hpp"
#include "vellumtide/core/node/node_views.hpp"
#include "vellumtide/core/notifications/task_notices.hpp"
#include "vellumtide/core/clipboard/clipboard_sends.hpp"
#include "vellumtide/core/requests/services.hpp"

#include <utility>

namespace vellumtide::core::node {

namespace {

// The node owns this context, so a counted pointer back to the node would be a cycle that frees
// neither.
class NodeQueueContext final : public QueueContext {
public:
    NodeQueueContext(Node& node, SendQueue& queue, const requests::ServiceSlot& services)
        : m_node(node),
          m_queue(queue),
          m_delivery{node.store(), node.events(), peer_directory(node), queue, services,
                     [&peers = peer_directory(node)](std::shared_ptr<session::Session> session, protocol::TaskNotify notice) {
                         // The delivery code is given this function in place of the peer
                         // directory, which the capture holds by reference.
                         return notifications::send_task_notify(peers, std::move(session), std::move(notice));
                     },
                     &requests::clip_message} {}

    store::Store& store() override { return m_node.store(); }
    SendQueue& send_queue() override { return m_queue; }
    platform::runtime::Notify& wake() override { return m_node.send_queue_wake(); }
    platform::runtime::Clock& clock() override { return m_node.clock(); }
    std::shared_ptr<session::Session> session(const protocol::DeviceId& peer) override { return m_node.session(peer); }
    // Builds a fresh list on each call, so a caller may go on using it while sessions come and go.
    std::vector<protocol::DeviceId> live_peers() override {
        std::vector<protocol::DeviceId> peers;
        for (const auto& session : m_node.live_sessions()) {
            peers.push_back(session->peer());
        }
        return peers;
    }
    void queue_changed() override { m_node.emit_event(event::SendQueueChanged{}); }
    void spawn_task(std::string name, boost::asio::awaitable<void> task) override {
        peer_directory(m_node).spawn_task(std::move(name), std::move(task));
    }
    // The sender gets a counted pointer to the node, not the bare reference, because the send is a
    // coroutine that goes on after this call returns.
    boost::asio::awaitable<bool> run_queued_send(store::QueuedSend send) override {
        return m_queue.file_sender()->run_queued_send(m_node.shared_from_this(), std::move(send));
    }
    // Callers get their own copy of the parts, but its references still lead to the node's store,
    // events and queue.
    DeliveryParts delivery() override { return m_delivery; }

private:
    Node& m_node;
    SendQueue& m_queue;
    DeliveryParts m_delivery;
};

}  // namespace

std::unique_ptr<QueueContext> make_queue_context(Node& node, SendQueue& queue, const requests::ServiceSlot& services) {
    return std::make_unique<NodeQueueContext>(node, queue, services);
}

}  // namespace vellumtide::core::node
