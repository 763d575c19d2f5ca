/*
 * Rescales 16-bit samples in place, keeping their sign and bending anything above 0.7 of full
 * scale towards 1.0 so a large gain doesn't clip hard.
 */
#include "audio/phone_mic.hpp"

#include <algorithm>
#include <cmath>

namespace vellumtide::desktop::phone_mic {

void apply_loudness(std::span<std::uint8_t> packet, std::uint32_t percent) {
    if (percent == 100) return;
    const float gain = static_cast<float>(percent) / 100.f;
    const std::size_t samples = packet.size() / 2;
    for (std::size_t i = 0; i < samples; ++i) {
        const auto raw = static_cast<std::uint16_t>(packet[2 * i] | (packet[2 * i + 1] << 8));
        const auto s = static_cast<std::int16_t>(raw);
        const float x = static_cast<float>(s) * (1.f / 32768.f) * gain;
        float a = std::fabs(x);
        // A sample of 16384 at 200 percent gives 1.0 here; tanh(1) is about 0.762, so it becomes
        // about 0.928 and is written as 30423.
        if (a > 0.7f) a = std::tanh((a - 0.7f) / 0.3f) * 0.3f + 0.7f;
        const float y = std::copysign(a, x);
        const float scaled = std::clamp(std::round(y * 32767.f), -32768.f, 32767.f);
        const auto out = static_cast<std::uint16_t>(static_cast<std::int16_t>(scaled));
        packet[2 * i] = static_cast<std::uint8_t>(out & 0xFF);
        packet[2 * i + 1] = static_cast<std::uint8_t>(out >> 8);
    }
}

}  // namespace vellumtide::desktop::phone_mic
