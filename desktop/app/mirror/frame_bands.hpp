#pragma once
// Cutting a large video frame's conversion into bands of rows, one scoped thread each, so decoding keeps up
// at full HD and above; smaller frames, or a PC with one processor, convert on the calling thread.

#include <cstdint>
#include <functional>
#include <vector>

namespace vellumtide::desktop::frame_bands {

/// Frames with at least this many pixels are converted in parallel.
inline constexpr std::uint64_t parallel_from_pixels = 2'073'600;
inline constexpr unsigned max_bands = 8;

struct Band {
    std::uint32_t first_row = 0;
    std::uint32_t rows = 0;
    bool operator==(const Band&) const = default;
};

/// The bands for a width × height frame on a PC with `processors`: one band of all rows below the threshold
/// or with fewer than 2 processors; else n = min(processors, 8) bands of ceil(height / n) rows rounded up to
/// an even count (every band starts on an even row), the last one possibly shorter. None for an empty frame.
[[nodiscard]] std::vector<Band> plan(std::uint32_t width, std::uint32_t height, unsigned processors);

/// Runs `convert` for every band of `plan`: on the calling thread for a single band, else one scoped thread
/// per band, returning once all have ended. When a band failed (threw), throws "a scoped thread panicked"
/// after all have ended. A thread that cannot start is a fatal error "failed to spawn thread".
void run(const std::vector<Band>& bands, const std::function<void(const Band&)>& convert);

}  // namespace vellumtide::desktop::frame_bands
