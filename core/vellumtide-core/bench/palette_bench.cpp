// Accent scheme costs: a scheme from a seed colour, and finding the seed of a full-HD wallpaper or artwork.

#include "vellumtide/core/palette/image_seed.hpp"
#include "palette/quantizer.hpp"
#include "vellumtide/core/palette/scheme.hpp"
#include "palette/scheme_cache.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

using namespace vellumtide::core::palette;

// A photo-like 1920 x 1080 picture: a sky-to-ground gradient, a few soft coloured discs, light noise and a thin
// black frame, so every step (trim, sampling, quantizer, hue vote) has work to do.
const std::vector<Colour>& full_hd_image()
{
    static const std::vector<Colour> pixels = [] {
        constexpr int w = 1920, h = 1080;
        std::vector<Colour> p;
        p.reserve(static_cast<std::size_t>(w) * h);
        std::uint32_t noise = 12345;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                noise = noise * 1664525u + 1013904223u;
                const int n = static_cast<int>(noise >> 28) - 8;
                if (y < 24 || y >= h - 24) {
                    p.push_back(0x050505);
                    continue;
                }
                const double t = static_cast<double>(y) / h;
                double r = 40 + 120 * t, g = 90 + 60 * t, b = 200 - 140 * t;
                const double dx = x - 1300.0, dy = y - 400.0;
                const double disc = std::exp(-(dx * dx + dy * dy) / (2 * 180.0 * 180.0));
                r += (250 - r) * disc;
                g += (140 - g) * disc;
                b += (30 - b) * disc;
                const auto clamp = [](double v) { return static_cast<int>(std::max(0.0, std::min(255.0, v))); };
                p.push_back(rgb(clamp(r + n), clamp(g + n), clamp(b + n)));
            }
        }
        return p;
    }();
    return pixels;
}

void BM_SchemeFromSeed(benchmark::State& state)
{
    const Colour seeds[] = {0xFF0000, 0x1E88E5, 0x8B7766, 0x808080, 0xFFFF00, 0x00897B};
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(scheme_from_seed(seeds[i++ % std::size(seeds)]));
    }
}
BENCHMARK(BM_SchemeFromSeed);

void BM_Downsample1080p(benchmark::State& state)
{
    const auto& pixels = full_hd_image();
    for (auto _ : state) {
        benchmark::DoNotOptimize(downsample(pixels, 1920, 1080));
    }
}
BENCHMARK(BM_Downsample1080p)->Unit(benchmark::kMillisecond);

// The seed picker as the artwork and wallpaper paths run it: downsample, then the seed search.
void BM_SeedPicker1080p(benchmark::State& state)
{
    const auto& pixels = full_hd_image();
    for (auto _ : state) {
        const Image small = downsample(pixels, 1920, 1080);
        benchmark::DoNotOptimize(image_seed(small.pixels, small.width, small.height));
    }
}
BENCHMARK(BM_SeedPicker1080p)->Unit(benchmark::kMillisecond);

void BM_SchemeFromImage1080pUncached(benchmark::State& state)
{
    const auto& pixels = full_hd_image();
    for (auto _ : state) {
        benchmark::DoNotOptimize(scheme_from_image(pixels, 1920, 1080));
    }
}
BENCHMARK(BM_SchemeFromImage1080pUncached)->Unit(benchmark::kMillisecond);

void BM_SchemeFromImageCached(benchmark::State& state)
{
    const auto& pixels = full_hd_image();
    SchemeCache cache;
    (void)scheme_from_image(pixels, 1920, 1080, "bench-artwork", cache);
    for (auto _ : state) {
        benchmark::DoNotOptimize(scheme_from_image(pixels, 1920, 1080, "bench-artwork", cache));
    }
}
BENCHMARK(BM_SchemeFromImageCached);

// The seed search without downsampling, on every pixel of the picture.
void BM_ImageSeedFullResolution1080p(benchmark::State& state)
{
    const auto& pixels = full_hd_image();
    for (auto _ : state) {
        benchmark::DoNotOptimize(image_seed(pixels, 1920, 1080));
    }
}
BENCHMARK(BM_ImageSeedFullResolution1080p)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace

BENCHMARK_MAIN();
