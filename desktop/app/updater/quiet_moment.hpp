#pragma once
// The quiet moment an automatic update waits for: what is read (the user's idle time, a phone's screen shown, a
// transfer moving, a call, the webcam, this PC's screen shared) and when those readings allow an install.

#include <chrono>
#include <functional>
#include <optional>

namespace vellumtide::desktop::updater {

/// What the quiet-moment test reads beyond the application state's transfers, each from its owner under its
/// owner's lock. A reader left out counts as busy: an install must never cut off what nobody asked about.
struct QuietSources {
    /// Time since the user last touched the PC; none when unknown (the user then counts as away).
    std::function<std::optional<std::chrono::milliseconds>()> since_last_input;
    /// Whether a phone's screen is shown here: a window asking or showing (an ended one doesn't count).
    std::function<bool()> mirroring;
    /// Whether a phone is in a call, ringing or active.
    std::function<bool()> call;
    /// Whether the webcam is in any phase but idle (an ended session counts until it is idle again).
    std::function<bool()> webcam;
    /// Whether this PC's screen is shared with a phone.
    std::function<bool()> screen_shared;
};

/// One reading of everything the quiet-moment test asks about.
struct QuietReadings {
    std::optional<std::chrono::milliseconds> since_last_input;
    bool mirroring = false;
    bool transfer_moving = false;
    bool call = false;
    bool webcam = false;
    bool screen_shared = false;
    bool operator==(const QuietReadings&) const = default;
};

/// Whether `readings` make a quiet moment: the user away longer than `idle_threshold` (or unknown), no phone
/// screen shown, no transfer moving, no call, the webcam idle and this PC's screen not shared.
[[nodiscard]] bool quiet_now(const QuietReadings& readings, std::chrono::milliseconds idle_threshold);
/// The readings of `sources`, each taken once before any is combined; a reader left out reads as busy.
[[nodiscard]] QuietReadings read_quiet_sources(const QuietSources& sources, bool transfer_moving);

}  // namespace vellumtide::desktop::updater
