#pragma once
// Why this PC's screen can't be captured or encoded, by kind: a codec this build lacks is told from an encoder
// that refused its input or an X server that isn't there, without reading the words, which stay for the log.

#include <expected>
#include <string>

namespace vellumtide::desktop::pc_screen {

struct ScreenError {
    enum class Kind {
        Unsupported,  // no such codec or encoder here, or a change the encoder can't make while running
        Refused,      // the encoder or the system refused: it didn't open, had no memory, didn't take the picture
        NoDisplay,    // no X server to capture, or one without shared memory
    };
    Kind kind = Kind::Refused;
    std::string message;

    [[nodiscard]] static ScreenError unsupported(std::string m) { return {Kind::Unsupported, std::move(m)}; }
    [[nodiscard]] static ScreenError refused(std::string m) { return {Kind::Refused, std::move(m)}; }
    [[nodiscard]] static ScreenError no_display(std::string m) { return {Kind::NoDisplay, std::move(m)}; }
    bool operator==(const ScreenError&) const = default;
};

template <typename T>
using ScreenResult = std::expected<T, ScreenError>;

}  // namespace vellumtide::desktop::pc_screen
