#pragma once
// The USB link as the node sees it: started with the node, and asked to start a phone's elevated input
// server. The link itself lives in its own library, which depends on the node, not the other way round.

#include "vellumtide/core/session/session.hpp"
#include "vellumtide/protocol/messages/stream_params.hpp"

#include <cstdint>
#include <memory>
#include <optional>

namespace vellumtide::core::node {

class Node;

class UsbService {
public:
    virtual ~UsbService() = default;

    /// Starts the ends the service was configured with: the tunnel listener, then the device watch. Called once
    /// by node start-up after the endpoint is bound and before the reconnect loops start; returns at once.
    virtual void start(const std::shared_ptr<Node>& node) = 0;
    /// "elevated.usb.start" from `session`'s phone, past its checks: starts the phone's elevated input server
    /// and answers the request. False, with nothing started, when the phone is not linked over USB through a
    /// tunnel that this session proved to be the phone's.
    [[nodiscard]] virtual bool start_elevated(const std::shared_ptr<Node>& node,
                                              std::shared_ptr<session::Session> session,
                                              std::optional<std::uint64_t> request_id,
                                              protocol::ElevatedUsbRequest request) = 0;
};

}  // namespace vellumtide::core::node
