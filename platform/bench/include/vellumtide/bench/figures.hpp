#pragma once
// Figures a script can read after a benchmark run: one line per figure, "ratio NAME X" or "rate NAME X".
// The console table stays as it was; the lines follow it.

#include "vellumtide/runtime/heap.hpp"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vellumtide::bench {

/// Every counter of every benchmark, by the benchmark's full name ("BM_X/2048/manual_time"). With
/// repetitions the median stands for the benchmark.
using Counters = std::map<std::string, std::map<std::string, double>>;

class FigureReporter : public benchmark::ConsoleReporter {
public:
    // Colours only on a terminal, so saved output stays plain text.
    FigureReporter() : ConsoleReporter(isatty(STDOUT_FILENO) != 0 ? OO_ColorTabular : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
            auto& into = m_counters[run.run_name.str()];
            for (const auto& [name, counter] : run.counters) into[name] = counter.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }

    [[nodiscard]] const Counters& counters() const { return m_counters; }

    /// The counter `counter` of the first benchmark whose name starts with `benchmark`, or none.
    [[nodiscard]] std::optional<double> find(std::string_view benchmark, std::string_view counter) const {
        for (const auto& [name, values] : m_counters) {
            if (!name.starts_with(benchmark)) continue;
            if (auto it = values.find(std::string(counter)); it != values.end()) return it->second;
        }
        return std::nullopt;
    }

private:
    Counters m_counters;
};

/// One figure line; nothing when the figure was not measured (a filtered or failed run).
inline void print_figure(std::string_view kind, std::string_view name, std::optional<double> value) {
    if (!value) return;
    std::printf("%.*s %.*s %.4g\n", static_cast<int>(kind.size()), kind.data(), static_cast<int>(name.size()),
                name.data(), *value);
}

/// Runs the benchmarks chosen on the command line, with the heap set up as the program sets it, then `figures`
/// with what they measured.
inline int run_with_figures(int argc, char** argv, const std::function<void(const FigureReporter&)>& figures) {
    platform::runtime::keep_heap_warm();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    FigureReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::fflush(stdout);
    figures(reporter);
    return 0;
}

}  // namespace vellumtide::bench
