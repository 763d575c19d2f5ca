#pragma once
// Checks of small request and reply bodies: task notices, phone toggle values, the PC audio
// state, storage write offers, dialling, SIM lists, photos and update hints.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vellumtide::protocol {

/// A PC task notice ("task.notify").
struct TaskNotify {
    std::string id;
    std::string title;
    bool active = false;  // the task is still running
    std::uint64_t elapsed_ms = 0;
    std::optional<std::int32_t> exit_code;
    bool operator==(const TaskNotify&) const = default;

    /// The cleaned notice, or nothing when its id or title is left empty.
    [[nodiscard]] static std::optional<TaskNotify> sanitize(TaskNotify notice);
};

/// The value of one phone toggle: a bool, an unsigned 8-bit number or a text.
using PhoneToggleValue = std::variant<bool, std::uint8_t, std::string>;

/// One audio output device of the PC.
struct PcAudioOutput {
    std::string id;
    std::string name;
    bool is_default = false;
    bool operator==(const PcAudioOutput&) const = default;

    /// The device with clean id and name, or nothing when either is unusable.
    [[nodiscard]] static std::optional<PcAudioOutput> sanitize(PcAudioOutput device);
};

/// The PC's audio state ("deck.state").
struct PcAudioState {
    std::vector<PcAudioOutput> output_devices;
    bool playing = false;
    bool muted = false;
    std::optional<bool> mic_muted;
    std::uint8_t volume = 0;
    bool operator==(const PcAudioState&) const = default;

    /// Volume at most 100, at most 32 clean devices. Never refuses.
    [[nodiscard]] static PcAudioState sanitize(PcAudioState state);
};

/// A "storage.write" offer.
struct StorageWriteOffer {
    std::string id;
    std::string path;
    std::uint64_t size = 0;
    std::optional<std::int64_t> modified;
    bool operator==(const StorageWriteOffer&) const = default;
};

/// The body of "call.dial".
struct DialRequest {
    std::string number;
    std::optional<std::string> sim;
    bool operator==(const DialRequest&) const = default;
};

struct SimInfo {
    std::string id;
    std::string label;
    bool operator==(const SimInfo&) const = default;
};

/// The answer to "call.sims".
struct SimList {
    std::vector<SimInfo> sims;
    std::optional<std::string> default_sim;  // wire key "default"
    bool operator==(const SimList&) const = default;
};

/// The body of "photos.get".
struct PhotoRequest {
    std::string id;
    std::vector<std::string> ids;
    bool operator==(const PhotoRequest&) const = default;
};

/// The body of "update.hint".
struct UpdateHint {
    std::string channel;
    std::string version;
    bool operator==(const UpdateHint&) const = default;
};

namespace messages {

inline constexpr std::size_t max_task_id_bytes = 64;
inline constexpr std::size_t max_task_title_chars = 120;
inline constexpr std::size_t max_pc_audio_outputs = 32;
inline constexpr std::size_t max_dial_number_bytes = 256;
inline constexpr std::size_t max_sims = 8;

/// True for the accepted (toggle name, value) pairs, names compared exactly.
[[nodiscard]] bool is_valid_toggle_value(std::string_view name, const PhoneToggleValue& value);
/// True when the id, path and time of a storage write offer are acceptable.
[[nodiscard]] bool is_valid_storage_upload(const StorageWriteOffer& offer);
/// True when the number and SIM of a dial request are acceptable.
[[nodiscard]] bool is_valid_dial_request(const DialRequest& request);
/// True when the SIM list is small, clean, and its default names a listed SIM.
[[nodiscard]] bool is_valid_sim_list(const SimList& list);
/// `id` then `ids`, without empty texts and repeats, in order.
[[nodiscard]] std::vector<std::string> photo_request_ids(const PhotoRequest& request);
/// The hint unchanged when its channel and version are acceptable, else nothing.
[[nodiscard]] std::optional<UpdateHint> sanitize_update_hint(UpdateHint hint);

} // namespace messages
} // namespace vellumtide::protocol
