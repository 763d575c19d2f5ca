#pragma once
// The bundle of reaction stages the program adds to its core host, one per feature that ends node events in
// something the user sees.

#include "core_host/reactions.hpp"

#include <memory>

namespace vellumtide::desktop::calls {
class CallNotices;
}  // namespace vellumtide::desktop::calls
namespace vellumtide::desktop::files {
class DroppedSendsNotice;
}
namespace vellumtide::desktop::clipboard {
class ClipboardSuggestions;
}
namespace vellumtide::desktop::photos {
class PhotoNotices;
}
namespace vellumtide::desktop::devices {
class BatteryNotices;
}
namespace vellumtide::desktop::automations {
class AutomationTriggers;
}

namespace vellumtide::desktop::reactions {

/// The stages, for what other threads ask of them.
struct Stages {
    std::shared_ptr<files::DroppedSendsNotice> dropped_sends;
    std::shared_ptr<clipboard::ClipboardSuggestions> clipboard;
    std::shared_ptr<photos::PhotoNotices> photos;
    std::shared_ptr<calls::CallNotices> calls;
    std::shared_ptr<devices::BatteryNotices> battery;
    std::shared_ptr<automations::AutomationTriggers> triggers;
};

/// Makes the stages on `host` and adds them to it in their order.
Stages add_stages(core_host::CoreHost& host, Facilities facilities);

}  // namespace vellumtide::desktop::reactions
