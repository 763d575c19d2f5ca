#pragma once
// What went wrong with a received recording, by kind: a file that isn't sound this PC can read is told apart
// from a format it can't write and from the disk. The text is what the log is told.

#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace vellumtide::desktop::recordings {

struct RecordingError {
    enum class Kind {
        Decode,  // the received file can't be read as sound: not MP4, no audio stream, the decoder refused it
        Encode,  // the chosen format can't be written: no encoder, or the resampler, encoder or muxer refused
        Disk,    // the folder or a file couldn't be made, written, moved or copied
    };
    Kind kind = Kind::Disk;
    std::string message;

    [[nodiscard]] static RecordingError decode(std::string message) { return {Kind::Decode, std::move(message)}; }
    [[nodiscard]] static RecordingError encode(std::string message) { return {Kind::Encode, std::move(message)}; }
    [[nodiscard]] static RecordingError disk(std::string message) { return {Kind::Disk, std::move(message)}; }
    /// The same kind, its text after `prefix`.
    [[nodiscard]] RecordingError prefixed(std::string_view prefix) const {
        return {kind, std::string(prefix) + message};
    }
    bool operator==(const RecordingError&) const = default;
};

template <typename T>
using RecordingResult = std::expected<T, RecordingError>;

}  // namespace vellumtide::desktop::recordings
