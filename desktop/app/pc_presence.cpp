#include "pc_presence.hpp"

namespace vellumtide::desktop::core_host {

std::vector<std::string> pc_capabilities(const CapabilityFacts& facts) {
    std::vector<std::string> caps = {
        "pc.power",      "photos.show",   "camera.continuity", "call.show",   "contacts.show", "sms.show",
        "toggles.show",  "pc.wake",       "media.control",     "storage.mount", "storage.read", "storage.write",
        "mirror.view",   "mirror.listen", "deck.actions",      "pc.audio",    "recorder",      "camera.virtual",
    };
    if (facts.hevc_decoder) {
        caps.emplace_back("camera.virtual.hevc");
        caps.emplace_back("mirror.decode.hevc");
    }
    caps.emplace_back("media.stream");
    caps.emplace_back("mic.listen");
    if (facts.pc_screen_shared || facts.any_pc_mirror) caps.emplace_back("mirror.capture");
    if (facts.any_remote_input) {
        caps.emplace_back("mirror.input");
        caps.emplace_back("input.inject");
    }
    if (facts.vcam_registered) caps.emplace_back("addon.vcam");
    return caps;
}

std::pair<bool, bool> device_toggle_facts(core::node::Node& node) {
    auto peers = node.store().peers();
    if (!peers) return {false, false};
    bool mirror = false;
    bool input = false;
    for (const auto& p : *peers) {
        mirror = mirror || node.toggle_on(p.id, "pc_mirror");
        input = input || node.toggle_on(p.id, "remote_input");
    }
    return {mirror, input};
}

boost::asio::awaitable<void> presence_loop(platform::runtime::Clock& clock, IdleSource& idle, PresenceHooks hooks) {
    auto last_push = clock.now() - std::chrono::seconds(60);
    bool active = false;
    for (;;) {
        if (!co_await clock.sleep_for(presence_pass)) co_return;  // abandoned: the runtime is going away
        const auto online = hooks.online_devices();
        if (!online) continue;
        if (online->empty()) {
            active = false;
            continue;
        }
        const auto since = idle.since_last_input();
        const bool in_use = since && *since <= in_use_within;
        const auto now = clock.now();
        bool push = false;
        if (in_use && active) {
            push = now - last_push >= presence_repeat;
        } else {
            push = in_use != active;
        }
        if (!push) continue;
        active = in_use;
        last_push = now;
        for (const auto& device : *online) hooks.push(device, active);
    }
}

std::function<std::optional<std::vector<protocol::DeviceId>>()> online_devices_of(CoreHost& host) {
    return [&host]() -> std::optional<std::vector<protocol::DeviceId>> {
        if (!host.try_node()) return std::nullopt;
        std::vector<protocol::DeviceId> online;
        std::lock_guard lock(host.shared().state_mutex);
        for (const auto& d : host.shared().state.devices) {
            if (std::holds_alternative<core::node::LinkConnected>(d.link)) online.push_back(d.device);
        }
        return online;
    };
}

bool watch_network(CoreHost& host, const WakeInfo& read, const std::function<void(const WakeInfo&)>& send) {
    bool changed = false;
    {
        auto& shared = host.shared();
        std::lock_guard lock(shared.state_mutex);
        auto& s = shared.state;
        if (s.wake_macs != read.macs || s.wake_broadcasts != read.broadcasts || s.wake_adapters != read.adapters) {
            s.wake_macs = read.macs;
            s.wake_broadcasts = read.broadcasts;
            s.wake_adapters = read.adapters;
            changed = true;
        }
    }
    if (changed) host.notify(state::mask_core_status);
    if (!read.adapters.empty() && send) send(read);
    return changed;
}

}  // namespace vellumtide::desktop::core_host
