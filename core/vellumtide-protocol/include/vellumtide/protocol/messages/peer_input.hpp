#pragma once
// Checks of peer input that owns no cleaning: file offers, transfer ids, storage renames,
// clipboard-image headers and DTMF keys. Each answers yes or no and has no side effects.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellumtide::protocol {

/// One file of a "files.offer".
struct OfferedFile {
    std::string name;
    std::uint64_t size = 0;
    std::optional<std::string> folder;  // folder inside a sent folder, '/'-separated
    std::optional<std::string> blake3;  // hexadecimal digest
    bool operator==(const OfferedFile&) const = default;
};

/// One marker of an offered recording.
struct RecordingMarker {
    std::uint64_t at_ms = 0;
    std::optional<std::string> label;
    bool operator==(const RecordingMarker&) const = default;
};

/// The body of "files.offer".
struct FilesOffer {
    std::string id;
    std::vector<OfferedFile> files;
    std::vector<RecordingMarker> markers;
    bool recording = false;
    bool open_on_arrival = false;
    bool operator==(const FilesOffer&) const = default;
};

/// The body of "storage.rename".
struct StorageRenameRequest {
    std::string from;
    std::string to;
    bool operator==(const StorageRenameRequest&) const = default;
};

/// The first frame of an incoming clipboard-image stream.
struct ClipImageHeader {
    std::string mime;
    std::uint64_t size = 0;
    bool operator==(const ClipImageHeader&) const = default;
};

namespace messages {

inline constexpr std::size_t max_offer_files = 5000;
inline constexpr std::size_t max_recording_markers = 256;
inline constexpr std::size_t max_marker_label_bytes = 256;
inline constexpr std::uint64_t max_clip_image_bytes = 33'554'432;

/// True for 16..64 bytes of A-Z, a-z, 0-9, '-' and '_'.
[[nodiscard]] bool is_valid_transfer_id(std::string_view id);
/// True when a whole "files.offer" body may be accepted.
[[nodiscard]] bool is_valid_files_offer(const FilesOffer& offer);
/// True when both are valid storage paths and they differ.
[[nodiscard]] bool is_valid_rename(std::string_view from, std::string_view to);
/// True for exactly "image/jpeg" or "image/png" and 1..32 MiB.
[[nodiscard]] bool is_valid_clip_image(std::string_view mime, std::uint64_t size);
/// True for exactly one of 0-9, '*' or '#'. Every reader of a single dial key calls this.
[[nodiscard]] bool is_valid_dtmf_key(std::string_view key);

} // namespace messages
} // namespace vellumtide::protocol
