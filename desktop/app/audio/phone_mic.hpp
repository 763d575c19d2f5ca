#pragma once
// The phone microphone's loudness on the way to the PC output: a gain with a soft limiter above 0.7 of full
// scale. The sink that plays the packets joins it with the PC audio output.

#include <cstdint>
#include <span>

namespace vellumtide::desktop::phone_mic {

/// Scales the little-endian 16-bit samples of `packet` in place by `percent` / 100 with the limiter; at 100
/// nothing is touched. A trailing odd byte is no sample and stays.
void apply_loudness(std::span<std::uint8_t> packet, std::uint32_t percent);

}  // namespace vellumtide::desktop::phone_mic
