#pragma once
// Why something a phone asked of this PC did not happen, by kind. The phone is told only the words, through the
// core's interface; the kind stays on the desktop for the code that does the work and its callers.

#include <expected>
#include <string>
#include <utility>

namespace vellumtide::desktop {

struct PcActionError {
    enum class Kind {
        Unavailable,  // what would do it isn't running: no interface for the clipboard, no deck, no sound server
        Unsupported,  // something this PC does not take: a picture not PNG or JPEG, a mirror session other than 0
        BadImage,     // the picture's bytes do not decode as its type says, or it can't be converted
        Gone,         // the tile is gone or became another kind, the sound device asked for does not exist
        Refused,      // an action a tile may not do
        Failed,       // the tool, the tile's program or the sound server failed
    };
    Kind kind = Kind::Failed;
    std::string message;

    [[nodiscard]] static PcActionError unavailable(std::string m) { return {Kind::Unavailable, std::move(m)}; }
    [[nodiscard]] static PcActionError unsupported(std::string m) { return {Kind::Unsupported, std::move(m)}; }
    [[nodiscard]] static PcActionError bad_image(std::string m) { return {Kind::BadImage, std::move(m)}; }
    [[nodiscard]] static PcActionError gone(std::string m) { return {Kind::Gone, std::move(m)}; }
    [[nodiscard]] static PcActionError refused(std::string m) { return {Kind::Refused, std::move(m)}; }
    [[nodiscard]] static PcActionError failed(std::string m) { return {Kind::Failed, std::move(m)}; }
    bool operator==(const PcActionError&) const = default;
};

template <typename T>
using PcActionResult = std::expected<T, PcActionError>;

/// The outcome as the core's interface carries it to the phone: the words alone, unchanged.
[[nodiscard]] inline std::expected<void, std::string> on_wire(PcActionResult<void> done) {
    if (!done) return std::unexpected(std::move(done.error().message));
    return {};
}

}  // namespace vellumtide::desktop
