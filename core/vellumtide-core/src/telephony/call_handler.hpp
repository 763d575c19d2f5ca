#pragma once
// The node's calls handler for its sessions: this device's own current call, from the call service the node was
// given (call_service.hpp).

#include "vellumtide/core/telephony/handlers.hpp"

#include <memory>

namespace vellumtide::core::telephony {

class CallService;

class NodeCallHandler final : public CallHandler {
public:
    /// `service` is the node's slot of its call service, installed before sessions are accepted and read without a
    /// lock; it outlives the handler. An empty slot (a PC) has no call.
    explicit NodeCallHandler(const std::shared_ptr<CallService>& service) : m_service(service) {}

    [[nodiscard]] std::optional<protocol::CallState> current_call_state() override;

private:
    const std::shared_ptr<CallService>& m_service;
};

}  // namespace vellumtide::core::telephony
