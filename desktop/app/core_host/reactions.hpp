#pragma once
// The frame of the desktop's reactions to node events that end in something the user sees or a feature does:
// what every stage reads (settings, facilities, context); the bundle of stages the program adds to its core host
// is the program's (program/reaction_stages.hpp). The stages live with their features: the notice of sends dropped with an unpaired phone in files/, the
// clipboard suggestion in clipboard/, a new photo's toast in photos/, the call toasts in calls/, the battery
// notices in devices/ and the automation triggers in automations/. Each stage keeps its own state behind its own
// lock, so one stage never waits on another's. The facilities they end in (system toasts, the in-app notice, the
// node's clipboard suggestion, automations, media pause) are handed in, so the stages run unchanged against the
// stand-ins of tests.

#include "state/event_stage.hpp"
#include "base/settings.hpp"

#include "vellumtide/core/transfer/job.hpp"
#include "vellumtide/windows/toast.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vellumtide::desktop::core_host {
class CoreHost;  // core_host.hpp
}

namespace vellumtide::desktop::calls {
class CallTables;
}  // namespace vellumtide::desktop::calls

namespace vellumtide::desktop::reactions {

/// The settings the stages read, as the settings record keeps them.
struct ReactionSettings {
    bool battery_alerts = true;
    std::uint32_t battery_full_threshold = 100;  // clamped to 50..100 when used
    bool suggest_clipboard_actions = true;
    bool pause_media_on_call = true;
    /// A single document a phone shares to open on this PC opens as soon as it is saved.
    bool open_shared_files = false;
    /// Received files are put on this PC's clipboard, ready to paste.
    bool copy_received_files = true;
    bool operator==(const ReactionSettings&) const = default;
};

/// The fields of `settings` the stages read.
[[nodiscard]] ReactionSettings reaction_settings(const settings::Settings& settings);
/// Reads the settings from `live`, the program's in-memory record: never the file, never waiting on a save.
[[nodiscard]] std::function<ReactionSettings()> live_settings(std::shared_ptr<const settings::Live> live);

/// The node's last clipboard suggestion.
struct ClipSuggestion {
    protocol::DeviceId device;
    std::string text;
    std::uint8_t kind = 0;  // 0 open, 1 maps, 2 call, 3 track, 4 email
    bool operator==(const ClipSuggestion&) const = default;
};

/// The attribution line of the stages' system toasts.
inline constexpr std::string_view toast_attribution = "Vellumtide";

/// The 64-bit FNV-1a hash of `text`: the stages name their files in the image cache by it.
[[nodiscard]] std::uint64_t name_hash(std::string_view text);

/// Where the reactions end.
struct Facilities {
    platform::windows::Toasts* toasts = nullptr;
    /// The main window's notice; empty while there is no application controller (the notice is dropped).
    std::function<void(std::string text)> in_app_toast;
    /// The same for a notice holding a phone's personal data (a caller's name or number), kept out of the log.
    std::function<void(std::string text)> in_app_private_toast;
    /// The main window's notice with an action button.
    std::function<void(std::string text, std::string label)> in_app_toast_with_action;
    /// The node's last clipboard suggestion; empty while there is no node.
    std::function<std::optional<ClipSuggestion>()> clip_suggestion;
    /// Runs an automation trigger ("battery_low", "charging_started", "call_ringing", "call_ended",
    /// "phone_connected", "phone_disconnected").
    std::function<void(std::string_view trigger)> automation;
    /// Pauses or resumes the PC's media for calls; returns at once (the work is the media layer's thread's).
    std::function<void(bool pause)> pause_media;
    /// Hands every event to the calls page's state (its followed phone's log, contacts and statuses).
    std::function<void(const core::node::NodeEvent& event)> call_events;
    /// Where the phones' calls are kept for the call card; the stage's own tables when none.
    calls::CallTables* call_tables = nullptr;
    /// Translation of (context, source text); the source text when empty.
    std::function<std::string(std::string_view context, std::string_view text)> translate;
    std::filesystem::path cache_images_dir;
    /// A phone's photo preview checked and re-encoded as a JPEG; none when it was refused, and unset refuses every
    /// one. Blocking.
    std::function<std::optional<std::vector<std::uint8_t>>(std::span<const std::uint8_t>)> checked_preview;
    /// The settings as they are now; the defaults when empty. Called by the stages on the core host's task,
    /// never while a stage holds its lock.
    std::function<ReactionSettings()> settings;
    /// Whether an incoming transfer is one a feature asked for and announces itself (the photos page's saves
    /// and viewer fetches): it gets no received-file notice. None: every transfer gets one.
    std::function<bool(const core::transfer::Transfer& transfer)> quiet_transfer;
    /// Opens a saved file with the desktop's opener; none opens nothing.
    std::function<void(const std::filesystem::path& file)> open_file;
    /// Puts files on this PC's clipboard as a file list, to paste in a file manager; none copies nothing.
    std::function<void(std::vector<std::filesystem::path> files)> copy_files;
};

/// What every stage reads and nothing changes after construction: the host's device names and the facilities.
class Context {
public:
    /// `host` gives device names from the application state; it outlives the stages.
    Context(core_host::CoreHost& host, Facilities facilities);

    [[nodiscard]] core_host::CoreHost& host() const { return m_host; }
    [[nodiscard]] const Facilities& facilities() const { return m_facilities; }
    [[nodiscard]] std::string tr(std::string_view context, std::string_view text,
                                 std::initializer_list<std::string> args = {}) const;
    [[nodiscard]] std::optional<std::string> name_of(const protocol::DeviceId& device) const;
    [[nodiscard]] ReactionSettings settings() const;
    void show(platform::windows::ToastRequest request) const;
    void remove_toast(std::string_view group, const std::string& key) const;
    void in_app(std::string text) const;
    /// `in_app` for a text holding a phone's personal data.
    void in_app_private(std::string text) const;

private:
    core_host::CoreHost& m_host;
    Facilities m_facilities;
};

}  // namespace vellumtide::desktop::reactions
