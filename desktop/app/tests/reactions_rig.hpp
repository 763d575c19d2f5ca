/*
 * Node events go through a real core host into the reaction stages, and tests then read what those
 * stages did. SetUp seeds the state and wraps the fixture's own members in callbacks, so a test
 * changes `settings` or `suggestion` at any point before send() and checks the recorded vectors or
 * sent_of() after it. Nothing here locks those members, so a test that sends from a second thread
 * has to join it before reading them.
 */
#pragma once
// The reactions' stages on a core host without a node, whose state knows one phone, "Aster", with stand-ins
// for every facility that record what reached them.

#include "program/reaction_stages.hpp"

#include "calls/call_tables.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellumtide::desktop::reactions {

inline protocol::DeviceId id(std::uint8_t n) {
    protocol::DeviceId::Bytes b{};
    b.fill(n);
    return protocol::DeviceId(b);
}
// SetUp registers only `phone` in the state; `other` stays unknown there, for events from a sender
// without a name.
inline const protocol::DeviceId phone = id(1);
inline const protocol::DeviceId other = id(2);

class NoNode final : public core_host::NodeReader {
public:
    // Empty braces make an expected that holds an empty list, so this is a success with no devices
    // and not an error.
    std::expected<std::vector<state::PairedDevice>, core::RequestError> paired_devices() override { return {}; }
    std::optional<core::node::FeatureMap> peer_capabilities(const protocol::DeviceId&) override { return {}; }
    std::optional<protocol::PhoneToggles> phone_status(const protocol::DeviceId&) override { return {}; }
    std::expected<std::vector<core::store::QueuedSendInfo>, core::RequestError> send_queue_items() override { return {}; }
};

/// A core host without a node whose state knows "Aster", the reactions on it, and stand-ins that record.
class ReactionsTest : public testing::Test {
protected:
    void SetUp() override {
        auto host = core_host::CoreHost::create(dir.path());
        ASSERT_TRUE(host.has_value());
        m_host = std::move(*host);
        protocol::DeviceInfo info;
        info.name = "Aster";
        m_host->shared().state.reset({state::PairedDevice{core::node::LinkOffline{}, info, phone, 1, true}});
        Facilities f;
        f.toasts = &toasts;
        f.in_app_toast = [this](std::string text) { notices.push_back(std::move(text)); };
        f.in_app_private_toast = [this](std::string text) { notices.push_back("(private) " + std::move(text)); };
        f.in_app_toast_with_action = [this](std::string text, std::string label) {
            notices.push_back(text + " [" + label + "]");
        };
        f.clip_suggestion = [this] { return suggestion; };
        f.automation = [this](std::string_view t) { triggers.emplace_back(t); };
        f.pause_media = [this](bool pause) { media.push_back(pause ? "pause" : "resume"); };
        f.cache_images_dir = dir.path() / "cache" / "images";
        f.call_tables = &tables;
        // The hook runs before the copy is taken, so it can hold the calling stage inside its
        // read, and a change it makes to `settings` is part of what that stage gets.
        f.settings = [this] {
            if (m_settings_hook) m_settings_hook();
            return settings;
        };
        m_stages = add_stages(*m_host, std::move(f));
    }

    void send(const core::node::NodeEvent& event) { m_host->process(event, m_reader); }
    [[nodiscard]] std::vector<platform::windows::ToastRequest> sent_of(std::string_view group) const {
        std::vector<platform::windows::ToastRequest> out;
        for (auto& t : toasts.sent()) {
            if (t.group == group) out.push_back(t);
        }
        return out;
    }

    // The callbacks point into these members, so they are declared before m_host and m_stages:
    // members are destroyed in reverse order, and the stages and the host go first.
    TempDir dir;
    platform::windows::Toasts toasts;
    calls::CallTables tables;
    std::vector<std::string> notices;
    std::vector<std::string> triggers;
    std::vector<std::string> media;
    std::optional<ClipSuggestion> suggestion;
    ReactionSettings settings;
    std::function<void()> m_settings_hook;  // runs inside each settings read
    std::unique_ptr<core_host::CoreHost> m_host;
    Stages m_stages;
    NoNode m_reader;
};

inline core::node::event::PhoneBattery battery(std::uint8_t level, bool charging) {
    core::node::event::PhoneBattery b;
    b.level = level;
    b.charging = charging;
    b.peer = phone;
    return b;
}

}  // namespace vellumtide::desktop::reactions
