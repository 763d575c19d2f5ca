#pragma once
// This PC's output volume and mute on the default output, and the list of outputs. Nothing is kept between
// calls: each opens the sound server afresh, so any thread may call.

#include "audio/pulse.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vellumtide::desktop::audio::volume {

struct Level {
    std::uint8_t level = 0;  // percent, 0..100
    bool muted = false;
    bool operator==(const Level&) const = default;
};

/// One output as the deck and the microphone's choice show it.
struct OutputDevice {
    std::string id;    // the server's name for it
    std::string name;  // its friendly name, "Speakers" when it has none
    bool is_default = false;
    bool operator==(const OutputDevice&) const = default;
};

/// The default output's level and mute; none when it cannot be read.
[[nodiscard]] std::optional<Level> state();
/// The outputs, the default first, then by name; empty on any failure.
[[nodiscard]] std::vector<OutputDevice> output_devices();
/// The default output at `percent` (more than 100 counts as 100).
[[nodiscard]] SoundResult<void> set_level(unsigned percent);
[[nodiscard]] SoundResult<void> set_muted(bool muted);
/// The new muted state.
[[nodiscard]] SoundResult<bool> toggle_mute();

/// What the deck shows of this PC's sound, read over one connection: the outputs, the default output's level
/// and mute and the default microphone's mute (none without one); the server's error when there is none.
struct DeckAudio {
    std::vector<OutputDevice> outputs;
    Level output;
    std::optional<bool> mic_muted;
    bool operator==(const DeckAudio&) const = default;
};
[[nodiscard]] SoundResult<DeckAudio> deck_audio();

/// The ordering of `output_devices` over a listing: blank names become "Speakers", the default (by name)
/// first, then by name in byte order.
[[nodiscard]] std::vector<OutputDevice> order_outputs(const std::vector<Sink>& sinks, const std::string& default_sink);

}  // namespace vellumtide::desktop::audio::volume
