#pragma once
// The automation triggers the phones' events fire: calls ringing and ending, the battery running low or starting
// to charge, a phone connecting or going away.

#include "core_host/reactions.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>

namespace vellumtide::desktop::automations {

/// The automation triggers of calls, battery and links.
class AutomationTriggers final : public core_host::EventStage {
public:
    explicit AutomationTriggers(std::shared_ptr<const reactions::Context> context) : m_context(std::move(context)) {}
    void after_apply(const core::node::NodeEvent& event) override;

private:
    struct Memory {
        std::uint8_t level = 0;
        bool charging = false;
    };
    std::shared_ptr<const reactions::Context> m_context;
    std::mutex m_mutex;
    std::map<protocol::DeviceId, Memory> m_memory;  // one entry per phone ever reported, kept for the process
    // Phones whose session is up: a connected phone's new round-trip time is reported again, and a rule for
    // "phone_connected" runs once per session, not at every such report.
    std::set<protocol::DeviceId> m_connected;
};

}  // namespace vellumtide::desktop::automations
