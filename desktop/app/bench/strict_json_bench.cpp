// Reading a settings file whose objects hold many members: the time grows with the file, not its square.

#include "base/settings.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

namespace {

using vellumtide::desktop::settings::parse;

/// A settings file with `members` device nicknames and as many members the reader does not know.
std::string settings_text(std::int64_t members) {
    std::string text = R"({"seed":"phone","deviceNicknames":{)";
    for (std::int64_t i = 0; i < members; ++i) {
        if (i > 0) text += ',';
        text += "\"device-" + std::to_string(i) + "\":\"Phone " + std::to_string(i) + "\"";
    }
    text += '}';
    for (std::int64_t i = 0; i < members; ++i) text += ",\"unknown-" + std::to_string(i) + "\":" + std::to_string(i);
    text += '}';
    return text;
}

void BM_SettingsWithManyMembers(benchmark::State& state) {
    const std::string text = settings_text(state.range(0));
    for (auto _ : state) {
        auto read = parse(text);
        if (!read) state.SkipWithError(read.error().message.c_str());
        benchmark::DoNotOptimize(read);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["file_bytes"] = static_cast<double>(text.size());
}
// 20,000 of each make a file of about 1 MB: two seconds per read while the reader searched objects member by member.
BENCHMARK(BM_SettingsWithManyMembers)->Arg(1'000)->Arg(5'000)->Arg(20'000)->Arg(40'000)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
