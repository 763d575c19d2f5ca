/*
 * Checks requests and state reports about tasks, PC audio, toggles, storage, dialling, SIMs,
 * photos and updates. The sanitize functions return a tidied copy, or nothing when a required
 * field ends up unusable; PcAudioState::sanitize instead always returns a state, with unusable
 * devices left out. The is_valid functions only accept or refuse, and photo_request_ids reduces
 * two fields to one list without repeats.
 */
#include "vellumtide/protocol/messages/request_checks.hpp"

#include "vellumtide/protocol/messages/text.hpp"

#include "vellumtide/encoding/utf8.hpp"

#include <algorithm>
#include <unordered_set>

namespace vellumtide::protocol {

namespace utf8 = platform::encoding::utf8;

namespace {

constexpr std::size_t max_audio_output_id_bytes = 256;
constexpr std::size_t max_audio_output_name_bytes = 128;
constexpr std::uint8_t max_percent = 100;
constexpr std::size_t max_short_id_bytes = 64;
constexpr std::size_t max_sim_label_bytes = 256;
constexpr std::size_t max_update_version_bytes = 64;

bool is_ascii_alnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// Printable ASCII without space: 0x21..0x7E.
bool is_visible_ascii(char c) { return c >= 0x21 && c <= 0x7E; }

bool is_short_clean_id(std::string_view id) {
    return !id.empty() && id.size() <= max_short_id_bytes && !messages::has_control_char(id);
}

} // namespace

std::optional<TaskNotify> TaskNotify::sanitize(TaskNotify notice) {
    std::string id;
    // Characters outside the allowed set are skipped rather than refused, so "build #7" becomes
    // "build7". The limit counts kept characters only.
    for (char c : notice.id) {
        if (id.size() == messages::max_task_id_bytes) {
            break;
        }
        if (is_ascii_alnum(c) || c == '-' || c == '.' || c == '_' || c == ':') {
            id += c;
        }
    }
    if (id.empty()) {
        return std::nullopt;
    }
    notice.id = std::move(id);

    // trim yields a view into a temporary, so the result is copied into a string within the same
    // statement.
    std::string title(utf8::trim(messages::remove_control_chars(notice.title)));
    messages::truncate_chars(title, messages::max_task_title_chars);
    if (title.empty()) {
        return std::nullopt;
    }
    notice.title = std::move(title);

    // A task that is still active cannot have an exit code yet.
    if (notice.active) {
        notice.exit_code.reset();
    }
    return notice;
}

std::optional<PcAudioOutput> PcAudioOutput::sanitize(PcAudioOutput device) {
    std::string id(utf8::trim(messages::remove_control_chars(device.id)));
    // An overlong id is refused, not cut, because a shortened id would be a different one. The
    // name below is only for display and may be cut.
    if (id.empty() || id.size() > max_audio_output_id_bytes) {
        return std::nullopt;
    }
    // Held in a local because trimmed is a view into it and must not outlive it.
    std::string name = messages::remove_control_chars(device.name);
    std::string_view trimmed = utf8::trim(name);
    if (trimmed.empty()) {
        return std::nullopt;
    }
    // Trimmed again since the cut can fall right after a space and leave it at the end.
    trimmed = utf8::trim(utf8::cut_bytes(trimmed, max_audio_output_name_bytes));
    if (trimmed.empty()) {
        return std::nullopt;
    }
    device.id = std::move(id);
    device.name = std::string(trimmed);
    return device;
}

PcAudioState PcAudioState::sanitize(PcAudioState state) {
    state.volume = std::min(state.volume, max_percent);
    std::vector<PcAudioOutput> kept;
    for (PcAudioOutput& device : state.output_devices) {
        // Counts kept devices, so refused entries do not use up places.
        if (kept.size() == messages::max_pc_audio_outputs) {
            break;
        }
        if (auto clean = PcAudioOutput::sanitize(std::move(device))) {
            kept.push_back(std::move(*clean));
        }
    }
    state.output_devices = std::move(kept);
    return state;
}

namespace messages {

// The name decides both the type and the range: "volume" takes a number up to 100, so 101 or true
// is refused, and an unknown name fails whatever its value.
bool is_valid_toggle_value(std::string_view name, const PhoneToggleValue& value) {
    if (name == "dnd" || name == "wifi" || name == "hotspot" || name == "bluetooth" || name == "pc_active" ||
        name == "flashlight") {
        return std::holds_alternative<bool>(value);
    }
    if (name == "volume" || name == "brightness") {
        const auto* number = std::get_if<std::uint8_t>(&value);
        return number != nullptr && *number <= max_percent;
    }
    if (name == "ringer") {
        const auto* mode = std::get_if<std::string>(&value);
        return mode != nullptr && (*mode == "ring" || *mode == "silent" || *mode == "vibrate");
    }
    return false;
}

bool is_valid_storage_upload(const StorageWriteOffer& offer) {
    if (offer.id.empty() || offer.id.size() > max_short_id_bytes) {
        return false;
    }
    for (char c : offer.id) {
        // Visible ASCII already rules out spaces and control characters; the two slashes are
        // excluded on top, so an id cannot contain a path separator.
        if (!is_visible_ascii(c) || c == '/' || c == '\\') {
            return false;
        }
    }
    if (!is_valid_storage_path(offer.path)) {
        return false;
    }
    // The modification time is optional, but a negative one is refused.
    return !offer.modified || *offer.modified >= 0;
}

bool is_valid_dial_request(const DialRequest& request) {
    if (is_blank(request.number) || request.number.size() > max_dial_number_bytes ||
        has_control_char(request.number)) {
        return false;
    }
    // Leaving sim out is valid; an empty sim is not.
    return !request.sim || is_short_clean_id(*request.sim);
}

bool is_valid_sim_list(const SimList& list) {
    if (list.sims.size() > max_sims) {
        return false;
    }
    for (const SimInfo& sim : list.sims) {
        if (!is_short_clean_id(sim.id)) {
            return false;
        }
        if (sim.label.size() > max_sim_label_bytes || has_control_char(sim.label)) {
            return false;
        }
    }
    // A default must name a SIM in the list, so an empty list passes only without one.
    if (!list.default_sim) {
        return true;
    }
    return std::any_of(list.sims.begin(), list.sims.end(),
                       [&](const SimInfo& sim) { return sim.id == *list.default_sim; });
}

std::vector<std::string> photo_request_ids(const PhotoRequest& request) {
    std::vector<std::string> taken;
    // The views point into request, which stays unchanged for the whole call. Views into taken
    // would dangle once it grew and moved its strings.
    std::unordered_set<std::string_view> seen;  // views into `request`
    auto take = [&](const std::string& id) {
        if (!id.empty() && seen.insert(id).second) {
            taken.push_back(id);
        }
    };
    // The single id goes first and keeps its place: id "a" with ids "b", "a", "", "c" gives a, b,
    // c.
    take(request.id);
    for (const std::string& id : request.ids) {
        take(id);
    }
    return taken;
}

std::optional<UpdateHint> sanitize_update_hint(UpdateHint hint) {
    if (hint.channel != "nightly" && hint.channel != "stable") {
        return std::nullopt;
    }
    if (hint.version.empty() || hint.version.size() > max_update_version_bytes) {
        return std::nullopt;
    }
    for (char c : hint.version) {
        // A version such as "1.2.0-rc.1+5" passes; one with a space or slash is refused.
        if (!is_ascii_alnum(c) && c != '+' && c != '-' && c != '.') {
            return std::nullopt;
        }
    }
    return hint;
}

} // namespace messages
} // namespace vellumtide::protocol
