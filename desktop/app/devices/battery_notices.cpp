#include "devices/battery_notices.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

namespace vellumtide::desktop::devices {

void BatteryNotices::after_apply(const core::node::NodeEvent& event) {
    const auto* e = std::get_if<core::node::event::PhoneBattery>(&event);
    if (e == nullptr) return;
    const reactions::Context& c = *m_context;
    const reactions::ReactionSettings settings = c.settings();
    const bool charging = e->charging || e->plugged.has_value();
    const std::uint32_t threshold = std::clamp<std::uint32_t>(settings.battery_full_threshold, 50, 100);
    const std::uint8_t level = e->level;
    enum class Notice { None, Low, Charged } notice = Notice::None;
    {
        std::lock_guard lock(m_mutex);
        auto& m = m_memory[e->peer];
        if (charging) {
            m.low_notified = false;
            if (level < threshold) {
                m.full_notified = false;
                m.seen = true;
            } else {
                const bool was_seen = std::exchange(m.seen, true);
                if (!m.full_notified) {
                    m.full_notified = true;
                    // The first report of a phone since start gives no notice: it may have been full for hours.
                    if (was_seen) notice = Notice::Charged;
                }
            }
        } else if (level >= 25) {
            m = Memory{false, false, true};
        } else {
            m.full_notified = false;
            m.seen = true;
            if (level <= 15 && !m.low_notified) {
                m.low_notified = true;
                notice = Notice::Low;
            }
        }
    }
    // The memory follows the phone whatever the setting, so turning alerts on later shows no stale notice.
    if (notice == Notice::None || !settings.battery_alerts) return;
    const std::string name = c.name_of(e->peer).value_or(c.tr("Battery", "Your phone"));
    platform::windows::ToastRequest toast;
    toast.group = "battery";
    toast.key = e->peer.to_string();
    toast.attribution = std::string(reactions::toast_attribution);
    if (notice == Notice::Low) {
        toast.title = c.tr("Battery", "%1's battery is low", {name});
        toast.body = c.tr("Battery", "%1% left. Charge it soon.", {std::to_string(level)});
    } else {
        toast.title = level >= 100 ? c.tr("Battery", "%1 is fully charged", {name})
                                   : c.tr("Battery", "%1 has reached %2% charge", {name, std::to_string(level)});
        toast.body = c.tr("Battery", "You can unplug it.");
    }
    c.show(std::move(toast));
}

}  // namespace vellumtide::desktop::devices
