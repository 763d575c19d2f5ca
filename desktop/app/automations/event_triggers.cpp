/*
 * Turns node events into named triggers for the context's automation callback. Call updates fire
 * on every matching report, while battery and link events are compared with what is remembered for
 * each peer, under one mutex.
 */
#include "automations/event_triggers.hpp"

#include <optional>

namespace vellumtide::desktop::automations {

void AutomationTriggers::after_apply(const core::node::NodeEvent& event) {
    namespace ev = core::node::event;
    const auto& run = m_context->facilities().automation;
    // Without a callback nothing is remembered either.
    if (!run) return;
    if (const auto* e = std::get_if<ev::CallUpdate>(&event)) {
        if (e->call.state == "ended") run("call_ended");
        if (e->call.state == "ringing") run("call_ringing");
    } else if (const auto* e = std::get_if<ev::PhoneBattery>(&event)) {
        std::optional<Memory> previous;
        {
            // The lock covers only the memory, so `run` is called without it.
            std::lock_guard lock(m_mutex);
            if (auto it = m_memory.find(e->peer); it != m_memory.end()) previous = it->second;
            m_memory[e->peer] = Memory{e->level, e->charging};
        }
        // Going from 25 to 20 fires, 20 to 18 does not; unplugging at 20 fires again, as the
        // charging report before it was not low.
        const bool was_low = previous && previous->level < 21 && !previous->charging;
        if (e->level < 21 && !e->charging && !was_low) {
            run("battery_low");
        } else if (e->charging && (!previous || !previous->charging)) {
            run("charging_started");
        }
    } else if (const auto* e = std::get_if<ev::PeerLink>(&event)) {
        // Becomes true only when the peer was not yet in the connected set, so repeated connected
        // reports fire once.
        bool came_up = false;
        {
            std::lock_guard lock(m_mutex);
            // Connecting again means the session went: the next connected report is a new session.
            if (std::holds_alternative<core::node::LinkConnected>(e->state))
                came_up = m_connected.insert(e->peer).second;
            else
                m_connected.erase(e->peer);
        }
        if (std::holds_alternative<core::node::LinkOffline>(e->state)) run("phone_disconnected");
        if (came_up) run("phone_connected");
    }
}

}  // namespace vellumtide::desktop::automations
