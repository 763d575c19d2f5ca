#include "program/reaction_stages.hpp"

#include "automations/event_triggers.hpp"
#include "calls/call_notices.hpp"
#include "clipboard/suggestion_notices.hpp"
#include "core_host/core_host.hpp"
#include "devices/battery_notices.hpp"
#include "files/dropped_sends.hpp"
#include "files/received_notices.hpp"
#include "photos/photo_notices.hpp"

namespace vellumtide::desktop::reactions {

Stages add_stages(core_host::CoreHost& host, Facilities facilities) {
    auto context = std::make_shared<const Context>(host, std::move(facilities));
    Stages stages;
    stages.dropped_sends = std::make_shared<files::DroppedSendsNotice>(context);
    stages.clipboard = std::make_shared<clipboard::ClipboardSuggestions>(context);
    stages.photos = std::make_shared<photos::PhotoNotices>(context);
    stages.calls = std::make_shared<calls::CallNotices>(context);
    stages.battery = std::make_shared<devices::BatteryNotices>(context);
    stages.triggers = std::make_shared<automations::AutomationTriggers>(context);
    host.add_stage(stages.dropped_sends);
    host.add_stage(stages.clipboard);
    host.add_stage(stages.calls);
    host.add_stage(stages.battery);
    host.add_stage(stages.triggers);
    host.add_stage(std::make_shared<files::ReceivedFileNotices>(context));
    return stages;
}

}  // namespace vellumtide::desktop::reactions
