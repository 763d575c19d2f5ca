#include "palette/ranking.hpp"

#include <benchmark/benchmark.h>

BENCHMARK_MAIN();
