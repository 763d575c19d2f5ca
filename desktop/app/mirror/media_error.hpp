#pragma once
// Why decoding or recording a phone's video failed, by kind: a caller tells a PC that lacks a codec from a
// stream that went bad or a recording with nothing in it without reading the words, which stay as they are for
// the log and the notices.

#include <expected>
#include <string>
#include <string_view>

namespace vellumtide::desktop::mirror {

struct MediaError {
    enum class Kind {
        Unsupported,  // this PC has no decoder, GPU decoding or conversion for it
        Refused,      // the codec library refused: it didn't open, or a packet or frame didn't go through it
        Empty,        // nothing to give yet: no picture decoded, no video recorded, a sample with nothing in it
        Ended,        // the recording was finished already
        Write,        // the file couldn't be made or written
        Oversized,    // a picture larger than its stream said its pictures are
    };
    Kind kind = Kind::Refused;
    std::string message;

    [[nodiscard]] static MediaError unsupported(std::string m) { return {Kind::Unsupported, std::move(m)}; }
    [[nodiscard]] static MediaError refused(std::string m) { return {Kind::Refused, std::move(m)}; }
    [[nodiscard]] static MediaError empty(std::string m) { return {Kind::Empty, std::move(m)}; }
    [[nodiscard]] static MediaError ended(std::string m) { return {Kind::Ended, std::move(m)}; }
    [[nodiscard]] static MediaError write(std::string m) { return {Kind::Write, std::move(m)}; }
    [[nodiscard]] static MediaError oversized(std::string m) { return {Kind::Oversized, std::move(m)}; }
    bool operator==(const MediaError&) const = default;
};

template <typename T>
using MediaResult = std::expected<T, MediaError>;

}  // namespace vellumtide::desktop::mirror
