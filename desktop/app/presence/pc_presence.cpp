/*
 * Tells the connected phones what this PC can do and whether somebody is using it. join_node
 * stores the fact sources on the host and spawns follow_node, which waits for the node, corrects
 * the announced capabilities, sends the wake data and then stays in presence_loop.
 * refresh_capabilities repeats the announcement later from the stored sources. The spawned
 * coroutines hold the host by reference, so it has to outlive them.
 */
#include "presence/pc_presence.hpp"

#include "core_host/request_clients.hpp"

#include "vellumtide/core/assembly/clients.hpp"

#include <memory>
#include <mutex>
#include <tuple>

namespace vellumtide::desktop::core_host {
namespace {

namespace asio = boost::asio;

// Copies just the callables that capabilities depend on; the idle and wake sources stay with
// follow_node.
CapabilitySources capability_sources_of(const PcSources& sources) {
    return CapabilitySources{.vcam_registered = sources.vcam_registered,
                             .pc_screen_shared = sources.pc_screen_shared,
                             .hevc_decoder = sources.hevc_decoder};
}

// A source that is not set counts as false. The two facts that depend on paired devices are not
// filled here; callers with a node take them from device_toggle_facts.
CapabilityFacts facts_of(const CapabilitySources& sources) {
    CapabilityFacts facts;
    facts.hevc_decoder = sources.hevc_decoder && sources.hevc_decoder();
    facts.vcam_registered = sources.vcam_registered && sources.vcam_registered();
    facts.pc_screen_shared = sources.pc_screen_shared && sources.pc_screen_shared();
    return facts;
}

/// One push; its outcome is dropped, so a phone that refuses or does not answer is simply asked again later.
asio::awaitable<void> push_presence(std::shared_ptr<const core::toggles::Client> toggles, protocol::DeviceId device,
                                    bool active) {
    // The client and the device id are held by value, so both stay valid while the coroutine is
    // suspended.
    auto pushing =
        toggles->set_phone_toggle(device, std::string(pc_active_toggle), protocol::PhoneToggleValue(active));
    (void)co_await std::move(pushing);
}

// `sources` and `announced` are taken by value because they must survive the suspensions below.
asio::awaitable<void> follow_node(CoreHost& host, PcSources sources, std::vector<std::string> announced) {
    {
        auto waiting = host.node();
        if (!co_await std::move(waiting)) co_return;
        const auto clients = host.clients();
        if (!clients) co_return;
        const auto& node = clients->get<core::requests::NodeClient>();
        auto facts = facts_of(capability_sources_of(sources));
        std::tie(facts.any_pc_mirror, facts.any_remote_input) = device_toggle_facts(*clients);
        // The first list was built without asking the paired devices. If a phone has remote input
        // on, the new list gains "mirror.input" and "input.inject" and is announced; an equal list
        // is not sent again.
        if (auto caps = pc_capabilities(facts); caps != announced) {
            // The current power value is passed back in, so the announcement changes the
            // capabilities alone.
            auto announcing = node.set_local_capabilities(std::move(caps), node.local_hello().power);
            co_await std::move(announcing);
        }
        // Given no send function, watch_network only records the data; the send below is awaited
        // here instead.
        const WakeInfo wake = sources.wake_info ? sources.wake_info() : WakeInfo{};
        (void)watch_network(host, wake, {});
        auto sending =
            clients->get<core::wake::Client>().send_wake_info(protocol::PcWakeInfo{wake.macs, wake.broadcasts});
        co_await std::move(sending);
    }  // the loop holds no node of its own: each push takes the one running then
    // The idle source is passed on by reference and has to live as long as the loop.
    if (sources.idle == nullptr) co_return;
    PresenceHooks hooks;
    hooks.online_devices = online_devices_of(host);
    // Each push is spawned on its own, so a phone that is slow to answer does not hold up the loop
    // or the other phones. With no client to be had, the push is skipped.
    hooks.push = [&host](const protocol::DeviceId& device, bool active) {
        if (auto toggles = client_of<core::toggles::Client>(host))
            host.spawn(push_presence(std::move(toggles), device, active));
    };
    auto presence = presence_loop(platform::runtime::steady_clock(), *sources.idle, std::move(hooks));
    co_await std::move(presence);
}

}  // namespace

// Needs no node, so it leaves out what the paired devices allow; follow_node adds that once a node
// runs.
std::vector<std::string> start_capabilities(const PcSources& sources) {
    return pc_capabilities(facts_of(capability_sources_of(sources)));
}

// The capability sources must be copied before `sources` is moved into the coroutine, which leaves
// it without usable contents.
void join_node(CoreHost& host, PcSources sources, std::vector<std::string> announced) {
    // A later re-announcement reads the same facts.
    host.set_capability_sources(std::make_shared<const CapabilitySources>(capability_sources_of(sources)));
    host.spawn(follow_node(host, std::move(sources), std::move(announced)));
}

// Entries are added in a fixed order, which lets follow_node compare two lists with !=. With no
// fact set the list has 21 entries; the HEVC decoder and remote input add two each, making 25.
std::vector<std::string> pc_capabilities(const CapabilityFacts& facts) {
    std::vector<std::string> caps = {
        "pc.power",      "photos.show",   "camera.continuity", "call.show",   "contacts.show", "sms.show",
        "toggles.show",  "pc.wake",       "media.control",     "storage.mount", "storage.read", "storage.write",
        "mirror.view",   "mirror.listen", "mirror.pace",       "deck.actions", "pc.audio",     "recorder",
        "camera.virtual",
    };
    if (facts.hevc_decoder) {
        caps.emplace_back("camera.virtual.hevc");
        caps.emplace_back("mirror.decode.hevc");
    }
    caps.emplace_back("media.stream");
    caps.emplace_back("mic.listen");
    // Sharing the screen on the PC is enough, and so is one device that may mirror it.
    if (facts.pc_screen_shared || facts.any_pc_mirror) caps.emplace_back("mirror.capture");
    if (facts.any_remote_input) {
        caps.emplace_back("mirror.input");
        caps.emplace_back("input.inject");
    }
    if (facts.vcam_registered) caps.emplace_back("addon.vcam");
    return caps;
}

// Returns mirror first and input second, the order callers unpack with std::tie. One device is
// enough for each: a phone with pc_mirror on and another with remote_input on give {true, true}.
// If the device list cannot be read, both are false.
std::pair<bool, bool> device_toggle_facts(const core::assembly::Clients& clients) {
    auto paired = clients.get<core::requests::NodeClient>().paired_devices();
    if (!paired) return {false, false};
    bool mirror = false;
    bool input = false;
    for (const auto& device : *paired) {
        // A device whose toggles cannot be read adds nothing.
        // A phone allowed to view the screen for now only may ask for it as one with its switch on may.
        mirror = mirror || clients.get<core::pc_screen::Client>().pc_mirror_allowed(device.id);
        // Read after the mirror permission, so a device without readable toggles can still count
        // for mirroring through that permission.
        auto toggles = clients.get<core::toggles::Client>().feature_toggles(device.id);
        if (!toggles || !*toggles) continue;
        for (const auto& [name, on] : **toggles) {
            mirror = mirror || (name == "pc_mirror" && on);
            input = input || (name == "remote_input" && on);
        }
    }
    return {mirror, input};
}

// Pushes at once when use starts or stops, and repeats only while the PC stays in use. Passes that
// read idle, used, used, idle, idle push at the second and the fourth, plus a repeat if use lasts
// presence_repeat or longer.
boost::asio::awaitable<void> presence_loop(platform::runtime::Clock& clock, IdleSource& idle, PresenceHooks hooks) {
    auto last_push = clock.now() - std::chrono::seconds(60);
    bool active = false;
    for (;;) {
        if (!co_await clock.sleep_for(presence_pass)) co_return;  // abandoned: the runtime is going away
        const auto online = hooks.online_devices();
        // No value means there is no node to ask, and `active` is kept. An empty list means no
        // phone is connected; `active` is then reset, so the first phone to return during use is
        // told at the next pass.
        if (!online) continue;
        if (online->empty()) {
            active = false;
            continue;
        }
        const auto since = idle.since_last_input();
        // An unknown idle time counts as not in use.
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

// The returned function keeps a reference to the host. It copies the ids under the state lock, so
// the caller can go through them without holding it.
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

// Stores the data if it differs and returns whether it did. Sending does not depend on that: a
// second call with the same adapters returns false but still calls `send`.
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
    // Runs after the block above has released the lock, so a listener that takes state_mutex does
    // not block on this thread.
    if (changed) host.notify(state::mask_core_status);
    if (!read.adapters.empty() && send) send(read);
    return changed;
}

asio::awaitable<void> announce_capabilities(CoreHost& host) {
    // This local keeps the clients alive across the co_await below, where `node` still refers into
    // them.
    const auto clients = host.clients();
    if (!clients) co_return;
    const auto& node = clients->get<core::requests::NodeClient>();
    const auto sources = host.capability_sources();
    // Before join_node has stored any sources, the default facts stand in and only the device
    // toggles add to them.
    auto facts = sources ? facts_of(*sources) : CapabilityFacts{};
    std::tie(facts.any_pc_mirror, facts.any_remote_input) = device_toggle_facts(*clients);
    const auto power = node.local_hello().power;
    auto announcing = node.set_local_capabilities(pc_capabilities(facts), power);
    co_await std::move(announcing);
}

// Does nothing without a node. The spawned coroutine looks for the clients again, since the node
// may be gone by the time it runs.
void refresh_capabilities(CoreHost& host) {
    if (!host.try_node()) return;
    host.spawn(announce_capabilities(host));
}

}  // namespace vellumtide::desktop::core_host
