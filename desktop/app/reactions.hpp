#pragma once
// The desktop's reactions to node events that end in something the user sees or a feature does: the notice
// for sends dropped with an unpaired phone, the clipboard suggestion, a new photo's toast and preview file,
// the call toasts, the battery notices and the automation triggers. Each is a stage of its own with its own
// state behind its own lock, so one stage never waits on another's. The facilities they end in (system
// toasts, the in-app notice, the node's clipboard suggestion, automations, media pause) are handed in, so the
// stages run unchanged against the stand-ins of tests.

#include "core_host.hpp"
#include "vellumtide/core/photos/new_photo.hpp"
#include "settings.hpp"

#include "calls/calls.hpp"
#include "vellumtide/windows/toast.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <expected>
#include <memory>
#include <span>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vellumtide::desktop::reactions {

/// The settings the stages read, as the settings record keeps them.
struct ReactionSettings {
    bool battery_alerts = true;
    std::uint32_t battery_full_threshold = 100;  // clamped to 50..100 when used
    bool suggest_clipboard_actions = true;
    bool pause_media_on_call = true;
    /// A single document a phone shares to open on this PC opens as soon as it is saved.
    bool open_shared_files = false;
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

/// The kind of a clipboard classification as the node's record names it ("web_link", "street_address",
/// "phone_number", "tracking_number", "email"); none for any other text.
[[nodiscard]] std::optional<std::uint8_t> suggestion_kind(std::string_view classification);
/// The suggestion the node's record of the last received clipboard text makes; none while it has no record or
/// the text was not classified as one of the suggestion kinds.
[[nodiscard]] std::optional<ClipSuggestion> node_clip_suggestion(core::node::Node& node);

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
    /// A phone's photo preview checked and re-encoded as a JPEG, or why it was refused; unset refuses every one.
    /// Blocking.
    std::function<std::expected<std::vector<std::uint8_t>, std::string>(std::span<const std::uint8_t>)>
        checked_preview;
    /// The settings as they are now; the defaults when empty. Called by the stages on the core host's task,
    /// never while a stage holds its lock.
    std::function<ReactionSettings()> settings;
    /// Whether an incoming transfer is one a feature asked for and announces itself (the photos page's saves
    /// and viewer fetches): it gets no received-file notice. None: every transfer gets one.
    std::function<bool(const core::transfer::Transfer& transfer)> quiet_transfer;
    /// Opens a saved file with the desktop's opener; none opens nothing.
    std::function<void(const std::filesystem::path& file)> open_file;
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

/// The notice for queued sends dropped with an unpaired phone, before the event is applied.
class DroppedSendsNotice final : public core_host::EventStage {
public:
    explicit DroppedSendsNotice(std::shared_ptr<const Context> context) : m_context(std::move(context)) {}
    void before_apply(const core::node::NodeEvent& event) override;

private:
    std::shared_ptr<const Context> m_context;
};

/// The notice of a phone's clipboard, with the node's suggestion as its action when it came from that phone.
class ClipboardSuggestions final : public core_host::EventStage {
public:
    explicit ClipboardSuggestions(std::shared_ptr<const Context> context) : m_context(std::move(context)) {}
    void after_apply(const core::node::NodeEvent& event) override;
    /// The suggestion the last matching clipboard event left for the notice's action; none after another.
    [[nodiscard]] std::optional<ClipSuggestion> pending_suggestion() const;
    /// Drops the pending suggestion (suggestions were switched off).
    void clear_pending();

private:
    std::shared_ptr<const Context> m_context;
    mutable std::mutex m_mutex;
    std::optional<ClipSuggestion> m_suggestion;
};

/// The most toast pictures of new photos kept in the image cache; the oldest go first.
inline constexpr std::size_t max_photo_previews = 16;

/// A new photo's preview kept in the image cache and a toast offering to save or copy it. The preview is
/// checked and the toast shown on the blocking pool.
class PhotoNotices final : public std::enable_shared_from_this<PhotoNotices> {
public:
    explicit PhotoNotices(std::shared_ptr<const Context> context) : m_context(std::move(context)) {}
    /// A phone announced a photo it has just taken (already checked by the node). Any thread.
    void announced(const core::photos::NewPhoto& photo);
    /// Blocking: keeps the (already checked) preview and shows the toast.
    void on_new_photo(const NewPhoto& photo) const;

private:
    std::shared_ptr<const Context> m_context;
};

/// The calls of every phone kept for the call card, their toasts (incoming, ongoing, missed), an in-app notice
/// of a ringing call, and the PC's media paused while any phone is in a call.
class CallNotices final : public core_host::EventStage {
public:
    explicit CallNotices(std::shared_ptr<const Context> context);
    void after_apply(const core::node::NodeEvent& event) override;
    /// The ringing call's toast again, quiet and without Silence, while that call still rings.
    void reshow_silenced(const protocol::DeviceId& device, const std::string& call_id) const;
    /// The ongoing call's toast with the call's newest state, while that call is still the phone's active one.
    void reshow_active(const protocol::DeviceId& device, const std::string& call_id) const;

private:
    void calls(const core::node::event::CallUpdate& e);
    void forget(const protocol::DeviceId& device);
    void leave(const protocol::DeviceId& device);
    void clear_ringing(const protocol::DeviceId& device);
    void clear_active(const protocol::DeviceId& device);
    [[nodiscard]] bool control_available(const protocol::DeviceId& device) const;
    void notify_incoming(const protocol::DeviceId& device, const protocol::CallState& call, bool silenced) const;
    void notify_active(const protocol::DeviceId& device, const protocol::CallState& call) const;

    std::shared_ptr<const Context> m_context;
    calls::CallTables m_own_tables;
    calls::CallTables* m_tables;
    /// The call each phone's ongoing-call toast shows: a call that became active before the phone could take
    /// call actions gets its toast once its capabilities say it can. Any thread (toast follow-ups run apart).
    mutable std::mutex m_active_toasts_mutex;
    mutable std::map<protocol::DeviceId, std::string> m_active_toast_ids;
};

/// The low and charged battery notices.
class BatteryNotices final : public core_host::EventStage {
public:
    explicit BatteryNotices(std::shared_ptr<const Context> context) : m_context(std::move(context)) {}
    void after_apply(const core::node::NodeEvent& event) override;

private:
    struct Memory {
        bool low_notified = false;
        bool full_notified = false;
        bool seen = false;
    };
    std::shared_ptr<const Context> m_context;
    std::mutex m_mutex;
    std::map<protocol::DeviceId, Memory> m_memory;  // one entry per phone ever reported, kept for the process
};

/// The automation triggers of calls, battery and links.
class AutomationTriggers final : public core_host::EventStage {
public:
    explicit AutomationTriggers(std::shared_ptr<const Context> context) : m_context(std::move(context)) {}
    void after_apply(const core::node::NodeEvent& event) override;

private:
    struct Memory {
        std::uint8_t level = 0;
        bool charging = false;
    };
    std::shared_ptr<const Context> m_context;
    std::mutex m_mutex;
    std::map<protocol::DeviceId, Memory> m_memory;  // one entry per phone ever reported, kept for the process
    // Phones whose session is up: a connected phone's new round-trip time is reported again, and a rule for
    // "phone_connected" runs once per session, not at every such report.
    std::set<protocol::DeviceId> m_connected;
};

/// The media pause while the PC's media controls are not part of the program: each request is logged as not done.
[[nodiscard]] std::function<void(bool pause)> media_pause_not_built();

/// The stages, for what other threads ask of them.
struct Stages {
    std::shared_ptr<DroppedSendsNotice> dropped_sends;
    std::shared_ptr<ClipboardSuggestions> clipboard;
    std::shared_ptr<PhotoNotices> photos;
    std::shared_ptr<CallNotices> calls;
    std::shared_ptr<BatteryNotices> battery;
    std::shared_ptr<AutomationTriggers> triggers;
};

/// Makes the stages on `host` and adds them to it in their order.
Stages add_stages(core_host::CoreHost& host, Facilities facilities);

}  // namespace vellumtide::desktop::reactions
