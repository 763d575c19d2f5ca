#pragma once
// What went wrong with this PC's sound, by kind: a PC without a sound server is told apart from a device that
// is missing or a request the server refused. The text is what the log or the user is told.

#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace vellumtide::desktop::audio {

struct SoundError {
    enum class Kind {
        NoServer,  // no sound server answered
        NoDevice,  // the output or source asked for does not exist
        Format,    // a sample format the server can't take
        Failed,    // the server refused the request, or the stream broke
    };
    Kind kind = Kind::Failed;
    std::string message;

    [[nodiscard]] static SoundError no_server(std::string message) { return {Kind::NoServer, std::move(message)}; }
    [[nodiscard]] static SoundError no_device(std::string message) { return {Kind::NoDevice, std::move(message)}; }
    [[nodiscard]] static SoundError format(std::string message) { return {Kind::Format, std::move(message)}; }
    [[nodiscard]] static SoundError failed(std::string message) { return {Kind::Failed, std::move(message)}; }
    /// The same kind, its text after `prefix`.
    [[nodiscard]] SoundError prefixed(std::string_view prefix) const {
        return {kind, std::string(prefix) + message};
    }
    bool operator==(const SoundError&) const = default;
};

template <typename T>
using SoundResult = std::expected<T, SoundError>;

}  // namespace vellumtide::desktop::audio
