#pragma once
// The desktop's reactions to node events that end in something the user sees or a feature does: the notice
// for sends dropped with an unpaired phone, the clipboard suggestion, a new photo's toast and preview file,
// the call toasts, the battery notices and the automation triggers. The facilities they end in (system
// toasts, the in-app notice, the node's clipboard suggestion, automations, media pause) are handed in, so the
// stages run unchanged against the stand-ins of tests.

#include "core_host.hpp"

#include "vellumtide/windows/toast.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vellumtide::desktop::reactions {

/// The settings the stages read, as the settings module keeps them.
struct ReactionSettings {
    bool battery_alerts = true;
    std::optional<std::uint32_t> battery_full_threshold;  // clamped to 50..100; none: 100
    bool suggest_clipboard_actions = true;
    bool pause_media_on_call = false;
};

/// The node's last clipboard suggestion.
struct ClipSuggestion {
    protocol::DeviceId device;
    std::string text;
    std::uint8_t kind = 0;  // 0 open, 1 maps, 2 call, 3 track, 4 email
    bool operator==(const ClipSuggestion&) const = default;
};

/// "Open", "Open in Maps", "Call", "Track" or "Email"; "Open" for an unknown kind.
[[nodiscard]] std::string_view suggestion_label(std::uint8_t kind);

/// A photo the phone just took, as it announces it.
struct NewPhoto {
    protocol::DeviceId device;
    std::string item_id;
    std::string name;
    std::optional<std::vector<std::uint8_t>> preview;
    bool screenshot = false;
};

/// Where the reactions end.
struct Facilities {
    platform::windows::Toasts* toasts = nullptr;
    /// The main window's notice; empty while there is no application controller (the notice is dropped).
    std::function<void(std::string text)> in_app_toast;
    /// The main window's notice with an action button.
    std::function<void(std::string text, std::string label)> in_app_toast_with_action;
    /// The node's last clipboard suggestion; empty while there is no node.
    std::function<std::optional<ClipSuggestion>()> clip_suggestion;
    /// Runs an automation trigger ("battery_low", "charging_started", "call_ringing", "call_ended",
    /// "phone_connected", "phone_disconnected").
    std::function<void(std::string_view trigger)> automation;
    /// Pauses or resumes the PC's media for calls.
    std::function<void(bool pause)> pause_media;
    /// Translation of (context, source text); the source text when empty.
    std::function<std::string(std::string_view context, std::string_view text)> translate;
    std::filesystem::path cache_images_dir;
    std::function<ReactionSettings()> settings;
};

/// The reaction stages, run by the core host's main task after each event was applied.
class Reactions final : public core_host::EventStage {
public:
    /// `host` gives device names from the application state; it outlives the stages.
    Reactions(core_host::CoreHost& host, Facilities facilities);

    void before_apply(const core::node::NodeEvent& event) override;
    void after_apply(const core::node::NodeEvent& event) override;

    /// A new photo: its preview kept in the image cache and a toast offering to save or copy it.
    void on_new_photo(const NewPhoto& photo);

    /// The suggestion the last matching clipboard event left for the notice's action; none after another.
    [[nodiscard]] std::optional<ClipSuggestion> pending_suggestion() const;

private:
    [[nodiscard]] std::string tr(std::string_view context, std::string_view text,
                                 std::initializer_list<std::string> args = {}) const;
    [[nodiscard]] std::optional<std::string> name_of(const protocol::DeviceId& device) const;
    [[nodiscard]] ReactionSettings settings() const;
    void show(platform::windows::ToastRequest request) const;
    void remove_toast(std::string_view group, const std::string& key) const;
    void in_app(std::string text) const;

    void clipboard(const core::node::event::ClipboardReceived& e);
    void calls(const core::node::event::CallUpdate& e);
    void forget_calls(const protocol::DeviceId& device);
    void battery(const core::node::event::PhoneBattery& e);
    void triggers(const core::node::NodeEvent& event);

    struct BatteryMemory {
        bool low_notified = false;
        bool full_notified = false;
        bool seen = false;
    };
    struct TriggerMemory {
        std::uint8_t level = 0;
        bool charging = false;
    };

    core_host::CoreHost& m_host;
    Facilities m_facilities;
    mutable std::mutex m_mutex;  // each piece of state below is changed in one short hold
    std::optional<ClipSuggestion> m_suggestion;
    std::map<protocol::DeviceId, BatteryMemory> m_battery;
    std::map<protocol::DeviceId, TriggerMemory> m_triggers;
    std::map<protocol::DeviceId, std::string> m_ringing;  // device -> call id with a ringing toast
    std::map<protocol::DeviceId, std::string> m_active;   // device -> call id with an active-call toast
    std::set<protocol::DeviceId> m_in_call;
};

}  // namespace vellumtide::desktop::reactions
