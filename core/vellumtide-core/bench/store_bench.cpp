#include "vellumtide/core/store/store.hpp"

#include <benchmark/benchmark.h>

BENCHMARK_MAIN();
