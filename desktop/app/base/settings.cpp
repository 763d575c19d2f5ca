/*
 * Keeps the program's settings as one JSON file in the data folder and hands the current record to
 * those who follow it. One table ties each JSON key to its Settings member, and reading, writing,
 * comparing and copying all walk that table. A load goes from bytes through the UTF-8 check, the
 * strict parse and the field readers to `normalise`, and falls back to defaults on failure. A save
 * writes the file first and only then publishes the record to the registered Live objects. Where
 * both locks are needed, the save lock is taken before the live lock.
 */
#include "base/settings.hpp"

#include "base/logging.hpp"
#include "base/settings_rules.hpp"
#include "base/strict_json.hpp"

#include "vellumtide/encoding/utf8.hpp"
#include "vellumtide/files/atomic_file.hpp"
#include "vellumtide/files/local_file.hpp"

#include <algorithm>
#include <limits>
#include <mutex>
#include <thread>
#include <type_traits>
#include <variant>

namespace vellumtide::desktop::settings {
namespace {

namespace fs = std::filesystem;
namespace utf8 = platform::encoding::utf8;
namespace files = platform::files;
using Json = nlohmann::ordered_json;
using logging::Level;

constexpr std::string_view log_target = "vellumtide_desktop::settings";
constexpr std::string_view invalid_path_text = "path contains invalid UTF-8 characters";
// Far above what the program writes (a few kilobytes, more with many rules and nicknames); a larger file is
// not read into memory.
constexpr files::FileKind file_kind{.max_bytes = 4 * 1024 * 1024, .aside_suffix = ".corrupt"};

// --- value rules ----------------------------------------------------------------------------------

using Error = std::string;

// Accepts only a value the JSON library holds as an unsigned integer, so -1 and 3.0 are both
// refused. The range is tested at 64 bits before the cast: for an 8-bit field, 300 gives the error
// "within 0..255" instead of wrapping to 44.
template <typename T>
std::expected<T, Error> read_unsigned(const Json& v, std::string_view key) {
    if (!v.is_number_unsigned() || v.get<std::uint64_t>() > std::numeric_limits<T>::max())
        return std::unexpected("\"" + std::string(key) + "\" is not an integer within 0.." +
                               std::to_string(std::numeric_limits<T>::max()));
    return static_cast<T>(v.get<std::uint64_t>());
}

// The JSON library keeps unsigned and signed integers as different kinds, so each gets its own
// range test. 2147483648 is one past the upper limit: it fails the first test and, being unsigned,
// is shut out of the second.
std::expected<std::int32_t, Error> read_i32(const Json& v, std::string_view key) {
    if (v.is_number_unsigned() && v.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
        return static_cast<std::int32_t>(v.get<std::uint64_t>());
    // `is_number_integer` is true for unsigned values too, hence the extra exclusion. Without it,
    // 18446744073709551615 read as a signed 64-bit number would turn into -1 and pass.
    if (v.is_number_integer() && !v.is_number_unsigned() && v.get<std::int64_t>() >= std::numeric_limits<std::int32_t>::min() &&
        v.get<std::int64_t>() <= std::numeric_limits<std::int32_t>::max())
        return static_cast<std::int32_t>(v.get<std::int64_t>());
    return std::unexpected("\"" + std::string(key) + "\" is not a signed 32-bit integer");
}

// There is no conversion from other kinds: 0, 1 and "true" are errors.
std::expected<bool, Error> read_bool(const Json& v, std::string_view key) {
    if (!v.is_boolean()) return std::unexpected("\"" + std::string(key) + "\" is not true or false");
    return v.get<bool>();
}

std::expected<std::string, Error> read_text(const Json& v, std::string_view key) {
    if (!v.is_string()) return std::unexpected("\"" + std::string(key) + "\" is not a text");
    return v.get<std::string>();
}

/// The lenient reading of an enumeration's text: scalars other than text count as the empty text.
std::expected<std::string, Error> lenient_text(const Json& v, std::string_view key) {
    // A list or an object is an error and makes `parse` refuse the whole file, while an unknown
    // name merely selects a default.
    if (v.is_array() || v.is_object()) return std::unexpected("\"" + std::string(key) + "\" is not a text");
    if (!v.is_string()) return std::string();
    // Trimming and ASCII lower-casing let " Dark " match "dark" in the lookups below.
    std::string t(utf8::trim(v.get_ref<const std::string&>()));
    for (char& c : t)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return t;
}

// An unknown or empty name gives Bloom. "blurry" is understood but not written back: it becomes
// Glass, which `text_of` saves as "glass".
ThemeChoice theme_of(std::string_view t) {
    if (t == "hive") return ThemeChoice::Hive;
    if (t == "glass" || t == "blurry") return ThemeChoice::Glass;
    if (t == "inkstone") return ThemeChoice::Inkstone;
    return ThemeChoice::Bloom;
}

ColorMode color_mode_of(std::string_view t) {
    if (t == "light") return ColorMode::Light;
    if (t == "dark") return ColorMode::Dark;
    return ColorMode::System;
}

// M4a stands for anything not listed, including the empty text that `lenient_text` returns for
// null or a number.
RecordingFormat format_of(std::string_view t) {
    if (t == "mp3") return RecordingFormat::Mp3;
    if (t == "wav") return RecordingFormat::Wav;
    if (t == "flac") return RecordingFormat::Flac;
    return RecordingFormat::M4a;
}

// The array is indexed by the enumerator's value, so its order must follow the enumeration's. Each
// name must also be one that `theme_of` knows, or the choice would come back as Bloom after a
// save. The two overloads below depend on the same match with their own readers.
std::string_view text_of(ThemeChoice v) {
    constexpr std::string_view names[] = {"bloom", "hive", "glass", "inkstone"};
    return names[static_cast<int>(v)];
}
std::string_view text_of(ColorMode v) {
    constexpr std::string_view names[] = {"system", "light", "dark"};
    return names[static_cast<int>(v)];
}
std::string_view text_of(RecordingFormat v) {
    constexpr std::string_view names[] = {"m4a", "mp3", "wav", "flac"};
    return names[static_cast<int>(v)];
}

// --- rules ------------------------------------------------------------------------------------------

template <typename Rule, std::size_t N>
std::expected<Rule, Error> read_rule(const Json& v, const RuleKind<Rule, N>& kind) {
    // Only the fields listed in `kind` are looked up, so other keys in the object are ignored.
    if (!v.is_object()) return std::unexpected(std::string(kind.noun) + " is not an object");
    Rule rule;
    // The required texts first, then the switches, then what may be left out: of several missing fields, the
    // one an error names does not depend on the order the file lists them in.
    const auto pass_of = [](const RuleField<Rule>& f) {
        // Pass 0 takes the required texts, pass 1 the required switches, pass 2 the optional
        // fields of either type. If a required switch and a required text are both missing, the
        // error names the text, even when the switch comes first in `kind.fields`.
        return !f.required ? 2 : std::holds_alternative<std::string Rule::*>(f.member) ? 0 : 1;
    };
    for (int pass = 0; pass < 3; ++pass) {
        for (const auto& field : kind.fields) {
            if (pass_of(field) != pass) continue;
            const auto it = v.find(std::string(field.key));
            if (it == v.end()) {
                // An optional field that is left out keeps the value a new Rule starts with.
                if (!field.required) continue;
                return std::unexpected("missing field `" + std::string(field.key) + "`");
            }
            // The member pointer is either to a text or to a switch, so whatever is not a text is
            // read as a bool. A third type in RuleField would need a branch of its own here.
            if (const auto* text = std::get_if<std::string Rule::*>(&field.member)) {
                auto t = read_text(*it, field.key);
                if (!t) return std::unexpected(t.error());
                rule.*(*text) = std::move(*t);
            } else {
                auto b = read_bool(*it, field.key);
                if (!b) return std::unexpected(b.error());
                rule.*std::get<bool Rule::*>(field.member) = *b;
            }
        }
    }
    return rule;
}

// One bad rule fails the whole list, and through `read_field` the whole file, so no rule is
// dropped silently. The rules keep the order of the file.
template <typename Rule, std::size_t N>
std::expected<std::vector<Rule>, Error> read_rules(const Json& v, std::string_view key, const RuleKind<Rule, N>& kind) {
    if (!v.is_array()) return std::unexpected("\"" + std::string(key) + "\" is not a list");
    std::vector<Rule> rules;
    for (const auto& item : v) {
        auto rule = read_rule(item, kind);
        if (!rule) return std::unexpected(rule.error());
        rules.push_back(std::move(*rule));
    }
    return rules;
}

// Writes every field of each rule, the optional ones too, under the same keys `read_rule` looks
// for.
template <typename Rule, std::size_t N>
Json write_rules(const std::vector<Rule>& rules, const RuleKind<Rule, N>& kind) {
    Json list = Json::array();
    for (const auto& rule : rules) {
        Json o = Json::object();
        for (const auto& field : kind.fields)
            std::visit([&](auto member) { o[std::string(field.key)] = rule.*member; }, field.member);
        list.push_back(std::move(o));
    }
    return list;
}

// --- the table ------------------------------------------------------------------------------------

struct Theme {};
struct Mode {};
struct Format {};
struct Nicknames {};
struct FolderRules {};
struct AutomationRules {};
// A tag type marks a field that needs handling its C++ type doesn't call for. Password and Folder
// both hold a text that may be unset, yet an unset password is written as null while an unset
// folder is left out, and a folder gets a UTF-8 check of its own.
struct Password {};
struct Folder {};

using Member = std::variant<bool Settings::*, std::uint8_t Settings::*, std::uint16_t Settings::*,
                            std::uint32_t Settings::*, std::string Settings::*, std::optional<bool> Settings::*,
                            std::optional<std::string> Settings::*, std::optional<std::int32_t> Settings::*, Theme,
                            Mode, Format, Nicknames, FolderRules, AutomationRules, Password, Folder>;

// `key` is the name that gets written; the aliases are accepted on reading only, so a file that
// uses them moves to the main names at its next save. The views don't own their text, which is why
// the table is built from string literals.
struct Field {
    std::string_view key;
    std::vector<std::string_view> aliases;
    Member member;
};

// A row's position is its identity: `field_index`, FieldSet and the `seen` list in `parse` all
// count by it, so FieldSet needs a place for every row. The order is also the order of keys in the
// saved file, as the JSON type keeps insertion order. A Settings member without a row is not read,
// saved, compared or copied by the functions here.
const std::vector<Field>& fields() {
    static const std::vector<Field> table = {
        {"theme", {}, Theme{}},
        {"seed", {"accent"}, &Settings::seed},
        {"colorMode", {"color_mode"}, Mode{}},
        {"amoled", {}, &Settings::amoled},
        {"backdrop", {}, &Settings::backdrop},
        {"combMotion", {"comb_motion"}, &Settings::comb_motion},
        {"closeToTray", {"close_to_tray"}, &Settings::close_to_tray},
        {"autoClipboard", {"auto_clipboard", "clipboard_sync"}, &Settings::auto_clipboard},
        {"clipboardHistory", {"clipboard_history"}, &Settings::clipboard_history},
        {"suggestClipboardActions", {"suggest_clipboard_actions"}, &Settings::suggest_clipboard_actions},
        {"autoCopyOtp", {"auto_copy_otp", "smart_otp_auto_copy"}, &Settings::auto_copy_otp},
        {"pauseMediaOnCall", {"pause_media_on_call", "auto_pause_media"}, &Settings::pause_media_on_call},
        {"language", {}, &Settings::language},
        {"muteWhileWatched", {}, &Settings::mute_while_watched},
        {"syncDnd", {"sync_dnd"}, &Settings::sync_dnd},
        {"sendToMenu", {"send_to_menu"}, &Settings::send_to_menu},
        {"autoUpdate", {"auto_update"}, &Settings::auto_update},
        {"installUpdates", {"install_updates"}, &Settings::install_updates},
        {"updateChannel", {"update_channel"}, &Settings::update_channel},
        {"updateFeedUrl", {}, &Settings::update_feed_url},
        {"updateSigningKey", {}, &Settings::update_signing_key},
        {"batteryAlerts", {"battery_alerts"}, &Settings::battery_alerts},
        {"batteryFullThreshold", {"battery_full_threshold"}, &Settings::battery_full_threshold},
        {"deviceNicknames", {"device_nicknames"}, Nicknames{}},
        {"startWithWindows", {"start_with_windows"}, &Settings::start_with_windows},
        {"recordingsFolder", {"recordings_folder"}, Folder{}},
        {"recordingsFormat", {"recordings_format"}, Format{}},
        {"webcamPhone", {"webcam_phone"}, &Settings::webcam_phone},
        {"webcamHeight", {"webcam_height"}, &Settings::webcam_height},
        {"webcamMirror", {"webcam_mirror"}, &Settings::webcam_mirror},
        {"phoneMicOutput", {}, &Settings::phone_mic_output},
        {"phoneMicGain", {}, &Settings::phone_mic_gain},
        {"webcamCamera", {"webcam_camera"}, &Settings::webcam_camera},
        {"timelineRetentionDays", {"timeline_retention_days"}, &Settings::timeline_retention_days},
        {"continuityPhotoHotkey", {"continuity_photo_hotkey"}, &Settings::continuity_photo_hotkey},
        {"continuityScanHotkey", {"continuity_scan_hotkey"}, &Settings::continuity_scan_hotkey},
        {"commandPaletteHotkey", {"command_palette_hotkey"}, &Settings::command_palette_hotkey},
        {"shelfHotkey", {"shelf_hotkey"}, &Settings::shelf_hotkey},
        {"localApiEnabled", {"local_api_enabled"}, &Settings::local_api_enabled},
        {"localApiPort", {"local_api_port"}, &Settings::local_api_port},
        {"clipboardAutoCopyReceivedFiles", {"clipboard_auto_copy_received_files"},
         &Settings::clipboard_auto_copy_received_files},
        {"openSharedFiles", {"open_shared_files"}, &Settings::open_shared_files},
        {"flowFollowClipboard", {"flow_follow_clipboard"}, &Settings::flow_follow_clipboard},
        {"folderSyncRules", {"folder_sync_rules"}, FolderRules{}},
        {"vellumIsland", {"vellum_island"}, &Settings::vellum_island},
        {"vellumIslandCalls", {"vellum_island_calls"}, &Settings::vellum_island_calls},
        {"vellumIslandTransfers", {"vellum_island_transfers"}, &Settings::vellum_island_transfers},
        {"vellumIslandMedia", {"vellum_island_media"}, &Settings::vellum_island_media},
        {"vellumIslandNotifications", {"vellum_island_notifications"}, &Settings::vellum_island_notifications},
        {"automationRules", {"automation_rules"}, AutomationRules{}},
        {"streamPcAudioToPhone", {"stream_pc_audio_to_phone"}, &Settings::stream_pc_audio_to_phone},
        {"sharePcStorage", {"share_pc_storage"}, &Settings::share_pc_storage},
        {"forwardPcNotificationsToPhone", {"forward_pc_notifications_to_phone"},
         &Settings::forward_pc_notifications_to_phone},
        {"awayMode", {"away_mode"}, &Settings::away_mode},
        {"walkthroughCompleted", {"walkthrough_completed"}, &Settings::walkthrough_completed},
        {"walkthroughStep", {"walkthrough_step"}, &Settings::walkthrough_step},
        {"whatsNewDismissed", {"whats_new_dismissed"}, &Settings::whats_new_dismissed},
        {"hiveInviteDismissed", {"hive_invite_dismissed"}, &Settings::hive_invite_dismissed},
        {"obsPort", {}, &Settings::obs_port},
        {"obsPassword", {}, Password{}},
        {"windowScreen", {"window_screen"}, &Settings::window_screen},
        {"windowX", {"window_x"}, &Settings::window_x},
        {"windowY", {"window_y"}, &Settings::window_y},
        {"windowWidth", {"window_width"}, &Settings::window_width},
        {"windowHeight", {"window_height"}, &Settings::window_height},
        {"windowMaximized", {"window_maximized"}, &Settings::window_maximized},
    };
    return table;
}

/// Compares or copies one field of two records.
template <typename Fn>
void with_field(const Field& field, Fn&& fn) {
    // Calls `fn` once with a pointer to the member, whose type differs from row to row, so `fn`
    // must be generic. A new tag needs a branch here: without one `fn` isn't called, and the field
    // would drop out of comparing and copying with no compile error.
    std::visit(
        [&](auto member) {
            using M = decltype(member);
            // These rows hold the member pointer itself; a tag stands for a member that its branch
            // names.
            if constexpr (std::is_member_object_pointer_v<M>) {
                fn(member);
            } else if constexpr (std::is_same_v<M, Theme>) {
                fn(&Settings::theme);
            } else if constexpr (std::is_same_v<M, Mode>) {
                fn(&Settings::color_mode);
            } else if constexpr (std::is_same_v<M, Format>) {
                fn(&Settings::recordings_format);
            } else if constexpr (std::is_same_v<M, Nicknames>) {
                fn(&Settings::device_nicknames);
            } else if constexpr (std::is_same_v<M, FolderRules>) {
                fn(&Settings::folder_sync_rules);
            } else if constexpr (std::is_same_v<M, AutomationRules>) {
                fn(&Settings::automation_rules);
            } else if constexpr (std::is_same_v<M, Password>) {
                fn(&Settings::obs_password);
            } else if constexpr (std::is_same_v<M, Folder>) {
                fn(&Settings::recordings_folder);
            }
        },
        field.member);
}

// Each branch checks the whole value before it assigns, so an error leaves `s` as it was. Null
// clears a field that may be unset, and is an error for a plain switch, number or text.
std::expected<void, Error> read_field(Settings& s, const Field& field, const Json& v) {
    const std::string_view key = field.key;
    return std::visit(
        [&](auto member) -> std::expected<void, Error> {
            using M = decltype(member);
            if constexpr (std::is_same_v<M, bool Settings::*>) {
                auto b = read_bool(v, key);
                if (!b) return std::unexpected(b.error());
                s.*member = *b;
            } else if constexpr (std::is_same_v<M, std::uint8_t Settings::*> ||
                                 std::is_same_v<M, std::uint16_t Settings::*> ||
                                 std::is_same_v<M, std::uint32_t Settings::*>) {
                using T = std::remove_reference_t<decltype(s.*member)>;
                // The member's own type sets the range: 256 is refused for an 8-bit field and
                // accepted for a 16-bit one.
                auto n = read_unsigned<T>(v, key);
                if (!n) return std::unexpected(n.error());
                s.*member = *n;
            } else if constexpr (std::is_same_v<M, std::string Settings::*>) {
                auto t = read_text(v, key);
                if (!t) return std::unexpected(t.error());
                s.*member = std::move(*t);
            } else if constexpr (std::is_same_v<M, std::optional<bool> Settings::*>) {
                // Null and a missing key are not the same: null clears the value here, while for a
                // missing key this function isn't called and the default stays.
                if (v.is_null()) {
                    s.*member = std::nullopt;
                } else {
                    auto b = read_bool(v, key);
                    if (!b) return std::unexpected(b.error());
                    s.*member = *b;
                }
            } else if constexpr (std::is_same_v<M, std::optional<std::string> Settings::*>) {
                if (v.is_null()) {
                    s.*member = std::nullopt;
                } else {
                    auto t = read_text(v, key);
                    if (!t) return std::unexpected(t.error());
                    s.*member = std::move(*t);
                }
            } else if constexpr (std::is_same_v<M, std::optional<std::int32_t> Settings::*>) {
                if (v.is_null()) {
                    s.*member = std::nullopt;
                } else {
                    auto n = read_i32(v, key);
                    if (!n) return std::unexpected(n.error());
                    s.*member = *n;
                }
            } else if constexpr (std::is_same_v<M, Theme>) {
                auto t = lenient_text(v, key);
                if (!t) return std::unexpected(t.error());
                s.theme = theme_of(*t);
            } else if constexpr (std::is_same_v<M, Mode>) {
                auto t = lenient_text(v, key);
                if (!t) return std::unexpected(t.error());
                s.color_mode = color_mode_of(*t);
            } else if constexpr (std::is_same_v<M, Format>) {
                auto t = lenient_text(v, key);
                if (!t) return std::unexpected(t.error());
                s.recordings_format = format_of(*t);
            } else if constexpr (std::is_same_v<M, Nicknames>) {
                if (!v.is_object()) return std::unexpected(std::string("\"deviceNicknames\" is not an object"));
                // Filled apart from the record, so a nickname that isn't a text, met halfway
                // through, leaves the record's map untouched.
                std::map<std::string, std::string> map;
                for (const auto& [id, name] : v.items()) {
                    if (!name.is_string()) return std::unexpected(std::string("a device nickname is not a text"));
                    map[id] = name.template get<std::string>();
                }
                s.device_nicknames = std::move(map);
            } else if constexpr (std::is_same_v<M, FolderRules>) {
                auto rules = read_rules(v, key, folder_sync_rule);
                if (!rules) return std::unexpected(rules.error());
                s.folder_sync_rules = std::move(*rules);
            } else if constexpr (std::is_same_v<M, AutomationRules>) {
                auto rules = read_rules(v, key, automation_rule);
                if (!rules) return std::unexpected(rules.error());
                s.automation_rules = std::move(*rules);
            } else if constexpr (std::is_same_v<M, Password>) {
                // Accepts the null that `write_field` puts in the file for an unset password.
                if (v.is_null()) {
                    s.obs_password = std::nullopt;
                } else {
                    auto t = read_text(v, key);
                    if (!t) return std::unexpected(t.error());
                    s.obs_password = std::move(*t);
                }
            } else if constexpr (std::is_same_v<M, Folder>) {
                if (v.is_null()) {
                    s.recordings_folder = std::nullopt;
                } else {
                    auto t = read_text(v, key);
                    if (!t) return std::unexpected(t.error());
                    s.recordings_folder = std::move(*t);
                }
            }
            return {};
        },
        field.member);
}

/// Writes the field into `out` unless the writer leaves it out; an error only for a path that is not UTF-8.
std::expected<void, Error> write_field(const Settings& s, const Field& field, Json& out) {
    // Whatever a branch leaves out must read back the same from a missing key, that is, from the
    // value a new Settings starts with.
    const std::string key(field.key);
    return std::visit(
        [&](auto member) -> std::expected<void, Error> {
            using M = decltype(member);
            if constexpr (std::is_same_v<M, bool Settings::*> || std::is_same_v<M, std::string Settings::*>) {
                out[key] = s.*member;
            } else if constexpr (std::is_same_v<M, std::uint8_t Settings::*> ||
                                 std::is_same_v<M, std::uint16_t Settings::*> ||
                                 std::is_same_v<M, std::uint32_t Settings::*>) {
                // Stored as an unsigned number, the one kind `read_unsigned` accepts.
                out[key] = static_cast<std::uint64_t>(s.*member);
            } else if constexpr (std::is_same_v<M, std::optional<bool> Settings::*> ||
                                 std::is_same_v<M, std::optional<std::string> Settings::*> ||
                                 std::is_same_v<M, std::optional<std::int32_t> Settings::*>) {
                // An unset value gets no key at all, so it does not appear in the file as null.
                if (s.*member) out[key] = *(s.*member);
            } else if constexpr (std::is_same_v<M, Theme>) {
                out[key] = text_of(s.theme);
            } else if constexpr (std::is_same_v<M, Mode>) {
                out[key] = text_of(s.color_mode);
            } else if constexpr (std::is_same_v<M, Format>) {
                out[key] = text_of(s.recordings_format);
            } else if constexpr (std::is_same_v<M, Nicknames>) {
                // An empty map is left out rather than written as {}; the two rule lists below
                // follow the same practice.
                if (!s.device_nicknames.empty()) {
                    Json map = Json::object();
                    for (const auto& [id, name] : s.device_nicknames) map[id] = name;
                    out[key] = std::move(map);
                }
            } else if constexpr (std::is_same_v<M, FolderRules>) {
                if (!s.folder_sync_rules.empty()) out[key] = write_rules(s.folder_sync_rules, folder_sync_rule);
            } else if constexpr (std::is_same_v<M, AutomationRules>) {
                if (!s.automation_rules.empty()) out[key] = write_rules(s.automation_rules, automation_rule);
            } else if constexpr (std::is_same_v<M, Password>) {
                // The key is written in both cases, with null for an unset password.
                out[key] = s.obs_password ? Json(*s.obs_password) : Json(nullptr);
            } else if constexpr (std::is_same_v<M, Folder>) {
                if (s.recordings_folder) {
                    // Tested here so that the error speaks of the path. Otherwise the bad bytes
                    // would surface only in `serialize`, as the JSON library's message from the
                    // dump.
                    if (!utf8::is_valid(*s.recordings_folder)) return std::unexpected(std::string(invalid_path_text));
                    out[key] = *s.recordings_folder;
                }
            }
            return {};
        },
        field.member);
}

// Tells `parse` which nested objects may not repeat a key.
bool is_rule_list_pointer(std::string_view pointer) {
    // "/<rules key or alias>/<index>": an element of one of the two rule lists.
    for (std::string_view list : {"folderSyncRules", "folder_sync_rules", "automationRules", "automation_rules"}) {
        const std::string prefix = "/" + std::string(list) + "/";
        // No further slash may follow the index: "/automationRules/0" matches, while
        // "/automationRules/0/x" and "/automationRules" do not.
        if (pointer.starts_with(prefix) && pointer.find('/', prefix.size()) == std::string_view::npos) return true;
    }
    return false;
}

SettingsResult<std::string> read_once(const fs::path& path) {
    using Kind = SettingsError::Kind;
    auto text = files::read_regular(path, file_kind.max_bytes);
    if (!text) {
        using ReadKind = files::ReadError::Kind;
        const auto kind = text.error().kind;
        // The kind decides what `load` does next: Unreadable is tried again, Missing passes
        // without a warning, Refused has the file set aside. Any read error that is neither of the
        // first two becomes Refused.
        return std::unexpected(SettingsError{kind == ReadKind::Missing      ? Kind::Missing
                                             : kind == ReadKind::Unreadable ? Kind::Unreadable
                                                                            : Kind::Refused,
                                             std::move(text.error().message)});
    }
    // Invalid UTF-8 counts as Malformed, like broken JSON, so `load` sets the file aside without
    // trying again.
    if (auto valid = utf8::validate(*text); !valid)
        return std::unexpected(SettingsError{Kind::Malformed, "stream did not contain valid UTF-8"});
    return std::move(*text);
}

// The caller holds the save lock. The temporary file has one fixed name, so two saves running at
// once would write over each other's.
SettingsResult<void> save_locked(const Settings& settings, const fs::path& data_dir) {
    // Serializing comes before any file work: a value that can't be written returns an error and
    // leaves the existing file as it is.
    auto text = serialize(settings);
    if (!text) return std::unexpected(std::move(text.error()));
    // Mode 0600 lets only the owner read and write the file, which may hold a password as plain
    // text. The temporary file sits in the same folder as the settings file.
    auto saved = platform::files::save_atomically(data_dir / file_name, *text,
                                                  platform::files::SaveOptions(0600, data_dir / temp_file_name));
    if (!saved)
        return std::unexpected(
            SettingsError{SettingsError::Kind::Unwritable, platform::files::describe(saved.error())});
    return {};
}

}  // namespace

// Knows the main keys only: "seed" gives 1, while its alias "accent" gives nothing.
std::optional<std::size_t> field_index(std::string_view key) {
    const auto& table = fields();
    for (std::size_t i = 0; i < table.size(); ++i)
        if (table[i].key == key) return i;
    return std::nullopt;
}

// Bit i stands for row i of the table. Passing the result to `copy_fields` carries over just the
// fields that differ and leaves the rest of the target alone.
FieldSet differing_fields(const Settings& a, const Settings& b) {
    FieldSet out;
    const auto& table = fields();
    for (std::size_t i = 0; i < table.size(); ++i)
        with_field(table[i], [&](auto member) { out[i] = !(a.*member == b.*member); });
    return out;
}

// Rows whose bit is clear keep the value `to` already has.
void copy_fields(const Settings& from, Settings& to, const FieldSet& which) {
    const auto& table = fields();
    for (std::size_t i = 0; i < table.size(); ++i)
        if (which[i]) with_field(table[i], [&](auto member) { to.*member = from.*member; });
}

// Applies the same trimming and lower-casing as the file reader, so " MP3 " gives Mp3, and an
// unknown text gives M4a rather than an error.
RecordingFormat parse_recording_format(std::string_view text) {
    std::string t(utf8::trim(text));
    for (char& c : t)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return format_of(t);
}

// All or nothing: the first bad field refuses the whole text. Fields the text doesn't mention keep
// their defaults, and values stay as written, since `normalise` is left to the caller.
SettingsResult<Settings> parse(std::string_view text) {
    const auto malformed = [](std::string message) {
        return std::unexpected(SettingsError{SettingsError::Kind::Malformed, std::move(message)});
    };
    auto parsed = strict_json::parse(text);
    if (!parsed) return malformed(std::move(parsed.error().message));
    for (const auto& d : parsed->duplicates) {
        // An empty pointer means the top-level object. A repeated key there or directly in a rule
        // is an error; repeats elsewhere, for instance among the nicknames or inside an unknown
        // key's value, are let through.
        if (d.object.empty() || is_rule_list_pointer(d.object)) return malformed("duplicate field `" + d.key + "`");
    }
    const Json& o = parsed->value;
    if (!o.is_object()) return malformed("the settings are not a JSON object");

    Settings s;
    const auto& table = fields();
    // Catches one field given under two names. "closeToTray" and "close_to_tray" are different
    // keys to the JSON reader, so the duplicate check above doesn't see them; the error names the
    // main key.
    std::vector<bool> seen(table.size(), false);
    for (const auto& [name, value] : o.items()) {
        // The table's size stands for "not found", and the search stops at the first row whose key
        // or alias matches.
        std::size_t index = table.size();
        for (std::size_t i = 0; i < table.size() && index == table.size(); ++i) {
            if (table[i].key == name) index = i;
            for (auto alias : table[i].aliases)
                if (alias == name) index = i;
        }
        if (index == table.size()) continue;  // unrecognised: read as any JSON and dropped
        if (seen[index]) return malformed("duplicate field `" + std::string(table[index].key) + "`");
        seen[index] = true;
        if (auto read = read_field(s, table[index], value); !read) return malformed(std::move(read.error()));
    }
    return s;
}

// Goes through the rows in table order, so equal records give the same text. It does not
// normalise: what it is given is what gets written.
SettingsResult<std::string> serialize(const Settings& settings) {
    Json out = Json::object();
    for (const auto& field : fields()) {
        if (auto written = write_field(settings, field, out); !written)
            return std::unexpected(SettingsError{SettingsError::Kind::Unrepresentable, std::move(written.error())});
    }
    try {
        return out.dump(2);
    } catch (const nlohmann::json::exception& e) {
        // The dump refuses a text that is not UTF-8: a value the file cannot hold.
        return std::unexpected(SettingsError{SettingsError::Kind::Unrepresentable, e.what()});
    }
}

// Brings values that parse correctly but make no sense into range. Applying it twice gives the
// same record as once, so publishing a record that came from `load` is harmless.
void normalise(Settings& s) {
    s.webcam_camera = [&] {
        std::string t(utf8::trim(s.webcam_camera));
        for (char& c : t)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        // Anything but "front" becomes "back", the empty text included.
        return t == "front" ? std::string("front") : std::string("back");
    }();
    // Steps above 6 are pulled down: 9 becomes 6, while 0 to 6 stay.
    s.walkthrough_step = std::min<std::uint8_t>(s.walkthrough_step, 6);
    if (s.window_screen) {
        std::string trimmed(utf8::trim(*s.window_screen));
        // A name of blanks only counts as no screen at all.
        if (trimmed.empty())
            s.window_screen.reset();
        else
            s.window_screen = std::move(trimmed);
    }
    // A width of 100 becomes 320 and one of 10000 becomes 7680; the height is held to its own
    // limits in the same way.
    s.window_width = std::clamp<std::uint32_t>(s.window_width, 320, 7680);
    s.window_height = std::clamp<std::uint32_t>(s.window_height, 240, 4320);
    // A position needs both coordinates: with x set and y missing, both are cleared.
    if (!s.window_x || !s.window_y) {
        s.window_x.reset();
        s.window_y.reset();
    }
}

// Returns a usable record whatever happens to the file. It reports failures only through the log,
// so the caller can't tell defaults from stored values.
Settings load(const fs::path& data_dir) {
    const fs::path path = data_dir / file_name;
    using Kind = SettingsError::Kind;
    SettingsResult<std::string> text = read_once(path);
    // Another process may hold the file for a moment; a missing or undecodable file is final at once.
    for (int retry = 0; retry < 10 && !text && text.error().kind == Kind::Unreadable; ++retry) {
        // Ten retries of 50 ms hold the caller for about half a second at worst, plus the reads
        // themselves. `Store::update` and the Live constructor wait here with the save lock held.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        text = read_once(path);
    }
    if (!text) {
        // A missing file is the normal state before the first save, so it gives defaults without a
        // warning.
        if (text.error().kind != Kind::Missing)
            logging::log(log_target, Level::Warn, "can't read settings; using defaults",
                         {{"error", text.error().message}});
        // A file that is there but cannot be settings is kept aside like a corrupt one, so the next save,
        // which replaces it, loses nothing.
        if (text.error().kind == Kind::Malformed || text.error().kind == Kind::Refused)
            files::set_aside(path, file_kind, text.error().message);
        return Settings{};
    }
    auto parsed = parse(*text);
    if (!parsed) {
        logging::log(log_target, Level::Warn, "settings file is corrupt; using defaults",
                     {{"error", parsed.error().message}});
        // Set aside before the defaults are returned, because a save that follows would replace
        // the file.
        files::set_aside(path, file_kind, parsed.error().message);
        return Settings{};
    }
    // Done after parsing, so out-of-range values in a readable file are corrected rather than
    // making it count as corrupt.
    normalise(*parsed);
    return *parsed;
}

// Publishing comes after the write, so a failed save leaves the Live records at their former
// values. Both happen under the save lock, which keeps records appearing in the order they were
// saved.
SettingsResult<void> Store::save(const Settings& settings) {
    std::lock_guard lock(m_save_mutex);
    if (auto saved = save_locked(settings, m_data_dir); !saved) return saved;
    publish(settings);
    return {};
}

SettingsResult<Settings> Store::update(const std::function<void(Settings&)>& change) {
    // The load is inside the lock: a change never starts from a record that another change is about to replace.
    std::lock_guard lock(m_save_mutex);
    Settings current = settings::load(m_data_dir);
    // Runs with the save lock held: `change` must not call `save` or `update` on this Store, nor
    // create a Live for it, since those take the same lock.
    change(current);
    if (auto saved = save_locked(current, m_data_dir); !saved) return std::unexpected(std::move(saved.error()));
    publish(current);
    // The caller gets the record as `change` left it, not the normalised copy. If `change` sets a
    // width of 100, the file and this result hold 100, while the Live records show 320.
    return current;
}

// Called with the save lock held, by `save` and `update` alike.
void Store::publish(const Settings& settings) {
    // The record as it will be read back: the reader normalises what it reads.
    Settings normalised = settings;
    normalise(normalised);
    // All Live objects share this one constant record. Each gets a new pointer and the old record
    // is not modified, so a reader that still holds the old pointer keeps a consistent view.
    auto record = std::make_shared<const Settings>(std::move(normalised));
    // Also keeps a Live from leaving the list, and so from being destroyed, while its record is
    // being stored.
    std::lock_guard lock(m_live_mutex);
    for (Live* live : m_live) live->m_record.store(record);
}

// `store` must not be null, as it is used at once. Holding it shared keeps the Store and its locks
// alive until the destructor below has run.
Live::Live(std::shared_ptr<Store> store) : m_store(std::move(store)) {
    // Read and registered under the save lock: a save lands either in the file read here or in this record.
    std::lock_guard saving(m_store->m_save_mutex);
    // Loaded before the live lock is taken, so file reading and its retries don't hold up the
    // destruction of other Live objects.
    m_record.store(std::make_shared<const Settings>(settings::load(m_store->m_data_dir)));
    std::lock_guard lock(m_store->m_live_mutex);
    // The list holds this object's bare address, so the object must stay where it is until its
    // destructor takes it out.
    m_store->m_live.push_back(this);
}

// Waits for a `publish` under way to finish its loop; once the entry is gone, no later one can
// reach this object.
Live::~Live() {
    std::lock_guard lock(m_store->m_live_mutex);
    std::erase(m_store->m_live, this);
}

}  // namespace vellumtide::desktop::settings
