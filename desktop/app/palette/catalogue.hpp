#pragma once
// The palette's catalogue: one flat list of everything a person can do or open from the palette, built from a
// snapshot of the program's state each time the palette opens. The program's state is reached through
// `CatalogueSources`, so the building rules run the same against the real program and against a test's table.

#include "palette/entry.hpp"

#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellumtide::desktop::command_palette {

/// The catalogue starts with room for this many rows; it grows without bound.
inline constexpr std::size_t catalogue_reserve = 128;
/// Clipboard history entries looked at (each counts, whether or not it gives a row).
inline constexpr std::size_t clipboard_examined = 10;
/// Timeline entries fetched, and of them looked at.
inline constexpr std::size_t timeline_fetched = 20;
inline constexpr std::size_t timeline_examined = 12;
/// Clipboard previews longer than this many code points are cut and get an ellipsis.
inline constexpr std::size_t preview_chars = 60;

/// A paired device as the application state lists it; its position in the list is its index.
struct DeviceSnapshot {
    std::string id;  // the device id's 52-character text form
    std::string name;
    bool connected = false;
    bool operator==(const DeviceSnapshot&) const = default;
};

/// A wake-capable network adapter of this PC; `state` is "enabled", "disabled" or "unknown".
struct WakeAdapterStatus {
    std::string name;
    std::string state;
    bool operator==(const WakeAdapterStatus&) const = default;
};

/// The toggles a phone last reported; the flashlight may be unknown.
struct ToggleStates {
    bool dnd = false;
    std::optional<bool> flashlight;
    bool wifi = false;
    bool bluetooth = false;
    bool operator==(const ToggleStates&) const = default;
};

/// What is copied at once under the application state's lock.
struct AppSnapshot {
    std::vector<DeviceSnapshot> devices;                // the application state's order
    std::vector<WakeAdapterStatus> wake_adapters;
    std::map<std::string, ToggleStates> toggles;        // by device id; a phone without a report has none
};

/// The three global hotkeys the palette shows, as stored in the settings (empty: none set).
struct Hotkeys {
    std::string shelf;
    std::string continuity_photo;
    std::string continuity_scan;
};

/// What the clipboard holds that can be opened on the phone.
struct HandoffTarget {
    enum class Kind { Link, Video, Map };
    Kind kind = Kind::Link;
    std::string label;
};

/// One SMS conversation: its display title, its first address (may be empty), its thread id.
struct Conversation {
    std::string title;
    std::string address;
    std::string thread_id;
};

/// The messages state as seen for one phone. `TakenOver`: it belonged to no phone and was reset to an empty
/// state of this phone. `Other`: it belongs to another phone.
struct MessagesView {
    enum class Owner { TakenOver, This, Other };
    Owner owner = Owner::Other;
    std::vector<Conversation> conversations;
    bool loading = false;
};

/// A conversation of a chat app, as the node's store keeps it.
struct ChatThreadItem {
    std::string title;
    std::string app;
    std::string app_name;
    std::string thread_id;
};

struct Contact {
    std::string name;
    std::vector<std::string> numbers;
};

struct CallLogItem {
    std::string number;
    std::string contact_name;  // may be empty
};

/// The calls state as seen for one phone. `taken_over`: it belonged to no phone or to another one and was
/// reset to an empty state of this phone.
struct CallsView {
    bool taken_over = false;
    std::vector<Contact> contacts;
    std::vector<CallLogItem> call_log;
    bool contacts_loading = false;
    bool call_log_loading = false;
};

struct AppItem {
    std::string package;
    std::string label;
};

/// A phone's cached app list; `loaded` false while the list has not arrived.
struct AppListState {
    bool loaded = false;
    std::vector<AppItem> apps;
};

/// Read under the application state's lock for one phone: whether it may open app windows now (connected, and
/// its app-window capability available) and the application state's app names by package.
struct AppWindowAccess {
    bool may_open = false;
    std::map<std::string, std::string> app_names;
};

/// One clipboard history entry; an image has no text.
struct ClipboardItem {
    std::string id;
    bool image = false;
    std::string text;
    std::string device_name;
    bool pinned = false;
};

/// One timeline entry; only files, photos and recordings become rows.
struct RecentItem {
    enum class Kind { File, Photo, Recording, Other };
    Kind kind = Kind::Other;
    std::string title;
    std::string detail;
    std::string target;
    std::string device_name;
};

class CatalogueSources;

/// Where a feature's row stands in catalogue order: the primary phone's everyday actions that lead it, the
/// actions that need no phone, the primary phone's other actions, or this PC's and the program's own actions
/// (after the other phones' actions). Only the commands on a phone stand at the primary phone's places.
enum class RowPlace : std::uint8_t { PrimaryFirst, PhoneFree, PrimaryMore, Pc };

/// What a feature's row is made from when the catalogue is built: the program's sources, read once per
/// catalogue, and the palette's translations.
struct RowContext {
    CatalogueSources& sources;
    const Hotkeys& hotkeys;
    const AppSnapshot& snapshot;
    /// The phone a row of an action on a phone is made for; none for the other rows.
    const DeviceSnapshot* phone = nullptr;

    /// `text` looked up with the context `translation_context`; with arguments, %1, %2... filled.
    [[nodiscard]] std::string tr(std::string_view text) const;
    [[nodiscard]] std::string tr(std::string_view text, std::initializer_list<std::string_view> args) const;
};

/// A row a feature offers for one of its commands without an argument or on a phone (its id the command's, or
/// the command's stem and the phone's id; the feature declares it in its offers, as `offers::PaletteRow`). The
/// rows of one place stand in `order`, rows of equal order in the order they were handed in. `make` fills every
/// field but the id. An action on a phone has its row for the primary phone (`make`, at a primary phone's
/// place) and, with `make_other`, one for each other phone, after the primary phone's other actions.
struct OfferedRow {
    std::string_view id;
    RowPlace place = RowPlace::Pc;
    int order = 0;
    PaletteEntry (*make)(const RowContext& context) = nullptr;
    PaletteEntry (*make_other)(const RowContext& context) = nullptr;
};

/// A phone's name, marked " (offline)" when it is not connected: the badge of its everyday actions.
[[nodiscard]] std::string offline_badge(const DeviceSnapshot& device);

/// Everything the catalogue reads of the program, and the fetches it starts. Each call takes whatever lock its
/// source needs and releases it before returning; the catalogue never holds two at once. The defaults are the
/// answers of a source that is not there (no rows, nothing started), so a feature that is not built simply
/// contributes nothing.
class CatalogueSources {
public:
    virtual ~CatalogueSources() = default;

    /// A text looked up with the context `translation_context`.
    [[nodiscard]] virtual std::string translate(std::string_view text) { return std::string(text); }
    /// The settings' hotkeys (defaults when the file is missing or bad).
    [[nodiscard]] virtual Hotkeys hotkeys() { return {}; }
    [[nodiscard]] virtual AppSnapshot app_snapshot() { return {}; }
    [[nodiscard]] virtual bool shelf_open() { return false; }
    /// What the clipboard holds that opens on the phone; none for anything else or an unreadable clipboard.
    [[nodiscard]] virtual std::optional<HandoffTarget> clipboard_handoff_target() { return std::nullopt; }
    /// Whether the PC keyboard is typing into this phone now.
    [[nodiscard]] virtual bool typing_on(const std::string& /*device_id*/) { return false; }
    /// Whether the phone webcam is asking a phone or streaming, whichever phone it uses.
    [[nodiscard]] virtual bool webcam_active() { return false; }

    /// The messages state for this phone, taking it over when it belongs to no phone; none when there is no
    /// messages state to read.
    [[nodiscard]] virtual std::optional<MessagesView> claim_messages(const std::string& /*device_id*/) {
        return std::nullopt;
    }
    /// The phone's chat-app conversations, newest first; none before the node started or when the store fails.
    [[nodiscard]] virtual std::optional<std::vector<ChatThreadItem>> chat_threads(const std::string& /*device_id*/) {
        return std::nullopt;
    }
    /// Starts fetching the phone's conversation list in the background.
    virtual void refresh_threads(const std::string& /*device_id*/) {}

    /// The calls state for this phone, taking it over when it belongs to no phone or another; none when there
    /// is no calls state to read.
    [[nodiscard]] virtual std::optional<CallsView> claim_calls(const std::string& /*device_id*/) {
        return std::nullopt;
    }
    virtual void fetch_contacts(const std::string& /*device_id*/) {}
    virtual void load_call_log(const std::string& /*device_id*/) {}

    /// The phone's recently mirrored packages, most recent first.
    [[nodiscard]] virtual std::vector<std::string> recent_apps(const std::string& /*device_id*/) { return {}; }
    /// The phone's cached app list state; none when there is none at all.
    [[nodiscard]] virtual std::optional<AppListState> app_list(const std::string& /*device_id*/) {
        return std::nullopt;
    }
    [[nodiscard]] virtual AppWindowAccess app_window_access(const std::string& /*device_id*/) { return {}; }
    /// Starts fetching the phone's app list in the background.
    virtual void refresh_apps(const std::string& /*device_id*/) {}

    /// The clipboard history in its own order; none before the node started.
    [[nodiscard]] virtual std::optional<std::vector<ClipboardItem>> clipboard_history() { return std::nullopt; }
    /// Up to `timeline_fetched` timeline entries, newest first; none before the node started or on failure.
    [[nodiscard]] virtual std::optional<std::vector<RecentItem>> recent_timeline() { return std::nullopt; }
    /// The clipboard's text as a phone number, as the classifier returns it; none for anything else (an
    /// image, a private copy, an unreadable clipboard, text that is no phone number).
    [[nodiscard]] virtual std::optional<std::string> copied_phone_number() { return std::nullopt; }
    /// The rows the features of this build offer for their commands without an argument (the program's offers
    /// registry hands them in); a source without features offers none.
    [[nodiscard]] virtual std::vector<OfferedRow> offered_rows() { return {}; }
    /// Whether a feature of this build carries out commands of this stem (`command_palette::stem`); the
    /// catalogue lists no command that none does. A source that cannot tell offers every one.
    [[nodiscard]] virtual bool offers(std::string_view /*command_stem*/) { return true; }
};

/// The primary phone of a device list: `home_device` when connected, else the first connected device, else
/// `home_device` when listed, else the first device; none without devices.
[[nodiscard]] std::optional<std::size_t> primary_phone(const std::vector<DeviceSnapshot>& devices,
                                                       const std::optional<std::string>& home_device);

/// The last nine ASCII digits of a phone number (all of them when fewer; empty when none).
[[nodiscard]] std::string phone_match_key(std::string_view number);

/// A clipboard text's one-line preview: its lines trimmed, blank ones dropped, joined with single spaces; past
/// `preview_chars` code points cut and ended with "…".
[[nodiscard]] std::string clipboard_preview(std::string_view text);

/// A new catalogue in catalogue order. Never fails: a source that has nothing contributes no rows, and a
/// command no feature offers has no row. May start background fetches through `sources` (conversations,
/// contacts, call log, app list).
[[nodiscard]] std::vector<PaletteEntry> catalogue(CatalogueSources& sources,
                                                  const std::optional<std::string>& home_device);

}  // namespace vellumtide::desktop::command_palette
