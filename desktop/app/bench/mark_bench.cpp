// Drawing the mark at the sizes the program sets as its window icon before the first window maps.

#include "base/mark.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>

namespace {

using vellumtide::desktop::mark::render;

void BM_MarkAtSize(benchmark::State& state) {
    const auto size = static_cast<std::uint32_t>(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(render(size));
}
BENCHMARK(BM_MarkAtSize)->Arg(16)->Arg(32)->Arg(64)->Arg(256)->Unit(benchmark::kMicrosecond);

// The program's eight icon sizes, as start-up draws them.
void BM_MarkIconSet(benchmark::State& state) {
    for (auto _ : state)
        for (const std::uint32_t size : {16u, 20u, 24u, 32u, 40u, 48u, 64u, 256u}) benchmark::DoNotOptimize(render(size));
}
BENCHMARK(BM_MarkIconSet)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
