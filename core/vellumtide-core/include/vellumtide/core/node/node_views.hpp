#pragma once
// The narrow views of a node that a feature file takes instead of the whole node (node.hpp): the sessions and
// paired devices, the node as its sessions and its USB link see it, the store and the event sender. Each lives
// with the node.

#include "vellumtide/core/node/events.hpp"

#include <memory>

namespace vellumtide::core::session {
class SessionHost;
}  // namespace vellumtide::core::session

namespace vellumtide::core::store {
class Store;
}  // namespace vellumtide::core::store

namespace vellumtide::core::node {

class Node;
class PeerDirectory;  // peer_directory.hpp
class UsbHost;  // usb_service.hpp

/// The live sessions, paired devices' names, toggles and declared methods, this device's offer, the clock and the
/// task group.
[[nodiscard]] PeerDirectory& peer_directory(Node& node);
[[nodiscard]] const PeerDirectory& peer_directory(const Node& node);
/// What the sessions use of the node: blocking work, the computer's actions, the feature handlers, the send queue.
[[nodiscard]] session::SessionHost& session_host(Node& node);
/// What the USB link uses of the node: its tasks, its bound addresses and the routes of USB tunnels.
[[nodiscard]] UsbHost& usb_host(Node& node);
/// `usb_host`, sharing the node's ownership: what a USB service is started with.
[[nodiscard]] std::shared_ptr<UsbHost> shared_usb_host(const std::shared_ptr<Node>& node);
[[nodiscard]] store::Store& store_of(Node& node);
/// The sender of the node's event broadcast; never waits.
[[nodiscard]] const EventSender& events_of(const Node& node);

}  // namespace vellumtide::core::node
