#pragma once
// The toasts of a phone's battery: low when it falls to 15% unplugged, charged when plugged in it reaches the
// threshold the settings give.

#include "core_host/reactions.hpp"

#include <map>
#include <memory>
#include <mutex>

namespace vellumtide::desktop::devices {

/// The low and charged battery notices.
class BatteryNotices final : public core_host::EventStage {
public:
    explicit BatteryNotices(std::shared_ptr<const reactions::Context> context) : m_context(std::move(context)) {}
    void after_apply(const core::node::NodeEvent& event) override;

private:
    struct Memory {
        bool low_notified = false;
        bool full_notified = false;
        bool seen = false;
    };
    std::shared_ptr<const reactions::Context> m_context;
    std::mutex m_mutex;
    std::map<protocol::DeviceId, Memory> m_memory;  // one entry per phone ever reported, kept for the process
};

}  // namespace vellumtide::desktop::devices
