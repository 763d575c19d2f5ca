// The palette's per-keystroke cost: ranking runs on the GUI thread on every change of the search text, over
// the whole cached catalogue, so a large address book must still rank well inside one frame (16 ms). The
// catalogue here is what one phone with `contacts` contacts (one number each) and a hundred apps gives.

#include "palette/catalogue.hpp"
#include "palette/palette.hpp"
#include "palette/ranking.hpp"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace {

namespace cp = vellumtide::desktop::command_palette;

// Times the palette's ranking and opening against a made-up phone held in memory, so no device or
// network adds noise. The ranking benchmarks share one helper, which turns the phone into a flat
// list of entries before timing starts and then ranks that same list on each pass. The opening
// benchmark hands the phone to a palette instead and times the open call. The benchmark argument
// sets the number of contacts.
struct BigPhone : cp::CatalogueSources {
    explicit BigPhone(int contacts) : contacts(contacts) {}
    cp::AppSnapshot app_snapshot() override {
        return {{{"qyzkbtw6u8m3ehg5n9xpjr4cd1fsao7ilv2qyzkbtw6u8m3ehg5n", "Pixel 8 Pro", true}}, {}, {}};
    }
    std::optional<cp::CallsView> claim_calls(const std::string&) override {
        cp::CallsView view;
        for (int i = 0; i < contacts; ++i) {
            const std::string n = std::to_string(i);
            view.contacts.push_back({"Contact " + n + " Lastname", {"+49 170 " + std::to_string(1000000 + i)}});
        }
        // Same number as "Contact 1" (1000000 + 1), so the logged call belongs to a known contact;
        // this needs at least two contacts.
        view.call_log.push_back({"+49 170 1000001", ""});
        return view;
    }
    std::optional<cp::AppListState> app_list(const std::string&) override {
        cp::AppListState list{true, {}};
        for (int i = 0; i < 100; ++i) {
            list.apps.push_back({"com.example.app" + std::to_string(i), "App " + std::to_string(i)});
        }
        return list;
    }
    int contacts;
};

std::vector<cp::PaletteEntry> big_catalogue(int contacts) {
    BigPhone phone(contacts);
    return cp::catalogue(phone, std::nullopt);
}

void rank_query(benchmark::State& state, const char* query) {
    // Built outside the loop, so the time covers ranking alone.
    const auto entries = big_catalogue(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(cp::rank(entries, query));
    state.counters["entries"] = static_cast<double>(entries.size());
    // Counts entries, not calls, so the reported rate is entries ranked per second.
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(entries.size()));
}

void BM_RankEmpty(benchmark::State& state) { rank_query(state, ""); }
void BM_RankOneLetter(benchmark::State& state) { rank_query(state, "c"); }
void BM_RankWord(benchmark::State& state) { rank_query(state, "clip"); }
// The letters of "Contact" and "Lastname" without their vowels, in order, so neither word occurs
// as plain text in a name.
void BM_RankTwoWordsFuzzy(benchmark::State& state) { rank_query(state, "cntct lstnm"); }
// Contacts count from 0, so "Contact 1234" exists with 2000 contacts but not with 200.
void BM_RankTypedCall(benchmark::State& state) { rank_query(state, "call Contact 1234"); }

void BM_OpenPalette(benchmark::State& state) {
    // One palette serves all iterations, so its construction is untimed, but lists it asks of the
    // phone during open() are built anew inside the timing.
    cp::CommandPalette palette(std::make_shared<BigPhone>(static_cast<int>(state.range(0))));
    for (auto _ : state) benchmark::DoNotOptimize(palette.open());
}

BENCHMARK(BM_RankEmpty)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RankOneLetter)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RankWord)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RankTwoWordsFuzzy)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RankTypedCall)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenPalette)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
