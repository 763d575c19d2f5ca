#include "files/dropped_sends.hpp"

#include <string>

namespace vellumtide::desktop::files {

void DroppedSendsNotice::before_apply(const core::node::NodeEvent& event) {
    if (const auto* dropped = std::get_if<core::node::event::QueueDiscarded>(&event); dropped && dropped->count != 0) {
        // The name the event carries: the device is gone from the state by the time this is shown.
        m_context->in_app(m_context->tr("CoreHost", "Dropped %1 queued item(s) for %2 (device unpaired).",
                                        {std::to_string(dropped->count), dropped->name}));
    }
}

}  // namespace vellumtide::desktop::files
