#pragma once
// The desktop settings: one record, stored as the JSON object of "desktop-settings.json" in the data folder.
// Reading is strict about types, ranges and repeated members and lenient about three enumerations; writing
// lays the keys out in a fixed order. One writer owns the file: every change goes through
// `settings::Store::update`, which applies it to the record as the file holds it and replaces the file by a
// rename, so two changes made one after another both land.

#include <atomic>
#include <bitset>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vellumtide::desktop::settings {

inline constexpr std::string_view file_name = "desktop-settings.json";
inline constexpr std::string_view temp_file_name = "desktop-settings.json.tmp";
inline constexpr std::string_view corrupt_file_name = "desktop-settings.json.corrupt";

enum class ThemeChoice { Bloom, Hive, Glass, Inkstone };
enum class ColorMode { System, Light, Dark };
enum class RecordingFormat { M4a, Mp3, Wav, Flac };

struct FolderSyncRule {
    std::string id;
    std::string phone_id;
    std::string phone_folder;
    std::string pc_folder;
    std::string mode;
    bool enabled = false;
    bool operator==(const FolderSyncRule&) const = default;
};

struct AutomationRule {
    std::string id;
    std::string name;
    bool enabled = false;
    std::string trigger;
    std::string action_kind;
    std::string action_arg;
    bool operator==(const AutomationRule&) const = default;
};

/// The release signing key built into this program (its private half is kept by whoever publishes releases).
inline constexpr std::string_view default_update_signing_key = "sPPTAHhuvWNuojXLaRt2PLbOdNXhBN8F62Du2fek2lM=";

/// The record; its defaults are `Settings{}`. Paths keep the system's bytes.
struct Settings {
    ThemeChoice theme = ThemeChoice::Bloom;
    std::string seed = "wallpaper";
    ColorMode color_mode = ColorMode::System;
    bool amoled = false;
    bool backdrop = true;
    bool comb_motion = true;
    bool close_to_tray = true;
    bool auto_clipboard = true;
    bool clipboard_history = true;
    bool suggest_clipboard_actions = true;
    bool auto_copy_otp = false;
    bool pause_media_on_call = true;
    std::string language;
    bool mute_while_watched = true;
    bool sync_dnd = false;
    bool send_to_menu = true;
    bool auto_update = true;
    bool install_updates = true;
    std::string update_channel;
    /// The release server's "https://" address; empty: no feed is read.
    std::string update_feed_url;
    /// The Ed25519 public key that signs the release feed, base64.
    std::string update_signing_key = std::string(default_update_signing_key);
    bool battery_alerts = true;
    std::uint8_t battery_full_threshold = 100;
    std::map<std::string, std::string> device_nicknames;
    std::optional<bool> start_with_windows;
    std::optional<std::string> recordings_folder;
    RecordingFormat recordings_format = RecordingFormat::M4a;
    std::optional<std::string> webcam_phone;
    std::uint32_t webcam_height = 720;
    bool webcam_mirror = false;
    std::optional<std::string> phone_mic_output;
    std::uint32_t phone_mic_gain = 150;
    std::string webcam_camera = "back";
    std::uint32_t timeline_retention_days = 90;
    std::string continuity_photo_hotkey = "Ctrl+Alt+C";
    std::string continuity_scan_hotkey = "Ctrl+Alt+D";
    std::string command_palette_hotkey = "Ctrl+Alt+Space";
    std::string shelf_hotkey = "Ctrl+Alt+S";
    bool local_api_enabled = false;
    std::uint16_t local_api_port = 53320;
    bool clipboard_auto_copy_received_files = true;
    bool open_shared_files = false;
    bool flow_follow_clipboard = true;
    std::vector<FolderSyncRule> folder_sync_rules;
    bool vellum_island = false;
    bool vellum_island_calls = true;
    bool vellum_island_transfers = true;
    bool vellum_island_media = true;
    bool vellum_island_notifications = false;
    std::vector<AutomationRule> automation_rules;
    bool stream_pc_audio_to_phone = false;
    bool share_pc_storage = false;
    bool forward_pc_notifications_to_phone = false;
    bool away_mode = false;
    bool walkthrough_completed = false;
    std::uint8_t walkthrough_step = 0;
    bool whats_new_dismissed = false;
    bool hive_invite_dismissed = false;
    std::uint16_t obs_port = 4455;
    /// Sealed and base64-encoded; neither reader nor writer looks into it.
    std::optional<std::string> obs_password;
    std::optional<std::string> window_screen;
    std::optional<std::int32_t> window_x;
    std::optional<std::int32_t> window_y;
    std::uint32_t window_width = 1120;
    std::uint32_t window_height = 740;
    bool window_maximized = false;
    bool operator==(const Settings&) const = default;
};

/// Why the settings file could not be read or written, by kind: a file that is not there is told apart from one
/// held by another process for a moment, one that cannot be settings and a save that did not reach the disk. The
/// words are for the log and the file set aside.
struct SettingsError {
    enum class Kind {
        Missing,          // there is no settings file
        Unreadable,       // the file is there but could not be read (another process may hold it)
        Refused,          // not a regular file, or above the size limit: it cannot be settings
        Malformed,        // not UTF-8, not one JSON object, or a value breaks the value rules
        Unrepresentable,  // a value that the file cannot hold: a recordings folder that is not UTF-8
        Unwritable,       // the file or its temporary could not be written, flushed or renamed
    };
    Kind kind = Kind::Malformed;
    std::string message;

    bool operator==(const SettingsError&) const = default;
    /// The words, as a failing check prints them.
    friend std::ostream& operator<<(std::ostream& os, const SettingsError& error) { return os << error.message; }
};

template <typename T>
using SettingsResult = std::expected<T, SettingsError>;

/// A set of the record's fields, each by its place in the file's key order (`field_index`).
using FieldSet = std::bitset<128>;
/// The place of the field stored under `key` (the camelCase key, not an alias); none for another text.
[[nodiscard]] std::optional<std::size_t> field_index(std::string_view key);
/// The fields whose values differ between `a` and `b`.
[[nodiscard]] FieldSet differing_fields(const Settings& a, const Settings& b);
/// Copies the fields in `which` from `from` into `to`; the others of `to` stay.
void copy_fields(const Settings& from, Settings& to, const FieldSet& which);

/// Trims, lower-cases ASCII letters and maps: "mp3", "wav", "flac", anything else m4a.
[[nodiscard]] RecordingFormat parse_recording_format(std::string_view text);

/// The record of a settings text: one JSON object (only white space around it) read by the value rules,
/// missing keys at their defaults; `Malformed` with the reader's error text otherwise. Not normalised.
[[nodiscard]] SettingsResult<Settings> parse(std::string_view text);
/// The file's text: pretty JSON, two spaces per level, keys in their fixed order, no newline at the end;
/// `Unrepresentable`, "path contains invalid UTF-8 characters", when the recordings folder is not UTF-8.
[[nodiscard]] SettingsResult<std::string> serialize(const Settings& settings);
/// The checks applied after reading: the webcam camera "front" or "back", the walkthrough step at most 6, a
/// blank screen name absent, the window size within limits, a window position only with both coordinates.
void normalise(Settings& settings);

/// The record in the data folder's file, normalised; the defaults when the file is missing (silently),
/// unreadable (a warning) or corrupt, not UTF-8, not a regular file or above 4 MiB (a warning, and the file is
/// moved to "desktop-settings.json.corrupt").
/// Retries a read that fails for another reason than a missing file 10 times, 50 ms apart. Never writes.
/// Running services read a `Live` record instead.
[[nodiscard]] Settings load(const std::filesystem::path& data_dir);

class Live;

/// The settings file of one data folder as this process writes it: the one writer of the file, and the `Live`
/// records that follow what it saves. Every change is made on the record the file holds at that moment and saved
/// before the next change starts, in the order the callers arrive; changes to different fields never overwrite
/// each other. Thread-safe. The program's start-up makes one for its data folder and hands it to everything that
/// writes there (the core host holds it); a test makes its own. Two stores of one folder do not serialise each
/// other's writes, nor reach each other's records.
class Store {
public:
    explicit Store(std::filesystem::path data_dir) : m_data_dir(std::move(data_dir)) {}
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;
    Store(Store&&) = delete;
    Store& operator=(Store&&) = delete;

    [[nodiscard]] Settings load() const { return settings::load(m_data_dir); }
    /// Loads, applies `change`, saves; the saved record, or the save's error, `Unrepresentable` or `Unwritable`
    /// (the file then keeps its content). The saved record reaches this store's `Live` records before the next
    /// change starts.
    [[nodiscard]] SettingsResult<Settings> update(const std::function<void(Settings&)>& change);
    /// Replaces the file with `settings` through "desktop-settings.json.tmp", flushed and renamed; the first
    /// failing step's error (`Unrepresentable`, `Unwritable`), leaving the file as it was; the saved record
    /// reaches this store's `Live` records. Writers go through `update` instead.
    [[nodiscard]] SettingsResult<void> save(const Settings& settings);
    [[nodiscard]] const std::filesystem::path& data_dir() const { return m_data_dir; }

private:
    friend class Live;
    /// Hands the saved record to every live record; called while `m_save_mutex` is held, so records land in the
    /// order they were saved.
    void publish(const Settings& settings);

    std::filesystem::path m_data_dir;
    /// Held from a change's load to its save, and while a live record reads the file.
    std::mutex m_save_mutex;
    /// Guards `m_live`; taken after `m_save_mutex` when both are held.
    std::mutex m_live_mutex;
    std::vector<Live*> m_live;
};

/// The record this process holds for a data folder: read from the file once when made, then replaced by every
/// record its store saves (`Store::update`, `Store::save`) while it exists. Running services read it instead of
/// the file: a snapshot never touches the disk nor waits on a save. Changes made to the file from outside the
/// store are not seen.
class Live {
public:
    /// Reads the file (`load`); a change being saved meanwhile is waited for, so none is missed. Keeps `store`.
    explicit Live(std::shared_ptr<Store> store);
    ~Live();
    Live(const Live&) = delete;
    Live& operator=(const Live&) = delete;
    Live(Live&&) = delete;
    Live& operator=(Live&&) = delete;

    /// The record as last read or saved. Any thread.
    [[nodiscard]] std::shared_ptr<const Settings> snapshot() const { return m_record.load(); }
    [[nodiscard]] const std::filesystem::path& data_dir() const { return m_store->data_dir(); }
    /// The store whose saves this record follows.
    [[nodiscard]] const std::shared_ptr<Store>& store() const { return m_store; }

private:
    friend class Store;

    std::shared_ptr<Store> m_store;
    std::atomic<std::shared_ptr<const Settings>> m_record;
};

}  // namespace vellumtide::desktop::settings
