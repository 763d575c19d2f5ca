/*
 * Splits a frame's rows into bands and converts each on its own thread, the bands sharing only a
 * failure flag that is read once every thread has been joined.
 */
#include "mirror/frame_bands.hpp"

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace vellumtide::desktop::frame_bands {

std::vector<Band> plan(std::uint32_t width, std::uint32_t height, unsigned processors) {
    if (width == 0 || height == 0) return {};
    if (processors < 2 || static_cast<std::uint64_t>(width) * height < parallel_from_pixels) return {Band{0, height}};
    const unsigned n = std::min(processors, max_bands);
    // Rounding up keeps the count of bands within n: 1080 rows for 8 processors give 135, made
    // even as 136, so seven bands of 136 and a last one of 128.
    std::uint32_t rows = (height + n - 1) / n;
    if (rows % 2 != 0) ++rows;
    std::vector<Band> bands;
    for (std::uint32_t first = 0; first < height; first += rows) bands.push_back(Band{first, std::min(rows, height - first)});
    return bands;
}

void run(const std::vector<Band>& bands, const std::function<void(const Band&)>& convert) {
    if (bands.size() == 1) {
        convert(bands.front());
        return;
    }
    // An exception leaving a thread's body would end the process, so each thread only records its
    // failure here.
    std::atomic<bool> failed{false};
    {
        // Leaving this scope joins the threads, so `failed` is final when read below.
        std::vector<std::jthread> threads;
        threads.reserve(bands.size());
        for (const auto& band : bands) {
            try {
                threads.emplace_back([&convert, &failed, band] {
                    try {
                        convert(band);
                    } catch (...) {
                        failed = true;
                    }
                });
            } catch (const std::system_error& e) {
                // The bands already started finish before the fatal error leaves this scope.
                threads.clear();
                throw std::system_error(e.code(), "failed to spawn thread");
            }
        }
    }
    if (failed) throw std::runtime_error("a scoped thread panicked");
}

}  // namespace vellumtide::desktop::frame_bands
