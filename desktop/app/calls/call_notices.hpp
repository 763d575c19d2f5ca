#pragma once
// The toasts of the phones' calls (incoming, ongoing, missed), the in-app notice of a ringing call, the calls
// kept for the call card, and the PC's media paused while any phone is in a call.

#include "core_host/reactions.hpp"

#include "calls/tables.hpp"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace vellumtide::desktop::calls {

/// The calls of every phone kept for the call card, their toasts (incoming, ongoing, missed), an in-app notice
/// of a ringing call, and the PC's media paused while any phone is in a call.
class CallNotices final : public core_host::EventStage {
public:
    explicit CallNotices(std::shared_ptr<const reactions::Context> context);
    void after_apply(const core::node::NodeEvent& event) override;
    /// The ringing call's toast again, quiet and without Silence, while that call still rings.
    void reshow_silenced(const protocol::DeviceId& device, const std::string& call_id) const;
    /// The ongoing call's toast with the call's newest state, while that call is still the phone's active one.
    void reshow_active(const protocol::DeviceId& device, const std::string& call_id) const;

private:
    void calls(const core::node::event::CallUpdate& e);
    void forget(const protocol::DeviceId& device);
    void leave(const protocol::DeviceId& device);
    void clear_ringing(const protocol::DeviceId& device);
    void clear_active(const protocol::DeviceId& device);
    [[nodiscard]] bool control_available(const protocol::DeviceId& device) const;
    void notify_incoming(const protocol::DeviceId& device, const protocol::CallState& call, bool silenced) const;
    void notify_active(const protocol::DeviceId& device, const protocol::CallState& call) const;

    std::shared_ptr<const reactions::Context> m_context;
    CallTables m_own_tables;
    CallTables* m_tables;
    /// The call each phone's ongoing-call toast shows: a call that became active before the phone could take
    /// call actions gets its toast once its capabilities say it can. Any thread (toast follow-ups run apart).
    mutable std::mutex m_active_toasts_mutex;
    mutable std::map<protocol::DeviceId, std::string> m_active_toast_ids;
};

/// The media pause while the PC's media controls are not part of the program: each request is logged as not done.
[[nodiscard]] std::function<void(bool pause)> media_pause_not_built();

}  // namespace vellumtide::desktop::calls
