#include "telephony/call_handler.hpp"

#include "vellumtide/core/telephony/call_service.hpp"

namespace vellumtide::core::telephony {

std::optional<protocol::CallState> NodeCallHandler::current_call_state() {
    return m_service ? m_service->current_state() : std::nullopt;
}

}  // namespace vellumtide::core::telephony
