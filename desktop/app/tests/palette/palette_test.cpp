/*
 * Checks how a palette turns its sources into a ranked JSON list, and how long it holds on to the
 * catalogue behind that list. A fake source numbers each build in the phone's name and moves a
 * fake clock, so a result's badge tells which build it came from and timings come out exact.
 * Opening builds and stores a catalogue, searching reuses it or builds one if none is stored, and
 * closing drops it. Most cases share one fixture with the palette, the clock and the recorded
 * notifications; the last one runs real threads against a palette of its own.
 */
#include "palette/palette.hpp"
#include "tests/palette/program_rows.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace cp = vellumtide::desktop::command_palette;
using cp::PaletteEntry;
using namespace std::chrono_literals;

// A monotonic clock the test moves; building a catalogue takes `build_cost` of it.
struct FakeTime {
    // Starting well above zero leaves room for the test that moves the clock back by a second.
    std::chrono::steady_clock::time_point now{std::chrono::seconds(1000)};
    // Added to `now` once per build, so 2500us reads as 2.5 ms of opening time. A negative value
    // makes the clock run backwards during the build.
    std::chrono::steady_clock::duration build_cost = 2500us;
};

// One phone whose name says which build this is, so a result names the catalogue it was ranked from.
struct CountingSources : cp::CatalogueSources {
    explicit CountingSources(std::shared_ptr<FakeTime> time) : time(std::move(time)) {}
    cp::AppSnapshot app_snapshot() override {
        // Kept in a local because the hook below may start another build: the outer one must still
        // call itself "Phone 1" after the nested one has raised the counter to 2.
        const int build = ++builds;
        time->now += time->build_cost;
        if (during_build) {
            // The hook is taken out and cleared before it runs, because it may open the palette
            // and so re-enter this function; left in place, it would call itself without end. The
            // explicit nullptr is needed since a moved-from std::function has an unspecified
            // state.
            auto hook = std::move(during_build);
            during_build = nullptr;
            hook();
        }
        return {{{"dev", "Phone " + std::to_string(build), true}}, {}, {}};
    }
    std::vector<cp::OfferedRow> offered_rows() override { return vellumtide::desktop::palette_testing::program_rows(); }
    std::shared_ptr<FakeTime> time;
    std::atomic<int> builds = 0;
    // Runs once, in the middle of the next build, to let a test interleave another palette call at
    // that point.
    std::function<void()> during_build;
};

// The palette is declared last because it is built from `sources`, and its callbacks use
// `notified` and `time`; it is also destroyed first, while those still exist.
struct PaletteFixture : testing::Test {
    std::shared_ptr<FakeTime> time = std::make_shared<FakeTime>();
    std::shared_ptr<CountingSources> sources = std::make_shared<CountingSources>(time);
    std::vector<std::uint32_t> notified;
    cp::CommandPalette palette{sources, [this](std::uint32_t mask) { notified.push_back(mask); },
                               [this] { return time->now; }};
};

// The badge of the first result: the phone's name (its send-clipboard row leads the empty query).
std::string first_badge(const std::string& json) {
    // An empty result gives an empty string, so a comparison fails plainly instead of at(0)
    // throwing.
    const auto parsed = nlohmann::json::parse(json);
    return parsed.empty() ? std::string() : parsed.at(0).at("badge").get<std::string>();
}

// --- results JSON -----------------------------------------------------------------------------------

TEST(ResultsJson, NoEntriesIsEmptyArray) { EXPECT_EQ(cp::results_json({}), "[]"); }

// The members come out in alphabetical order, and the entry's last two fields ("not written" and
// the number) must not appear. Quotes, backslashes, tabs and newlines are escaped, while non-ASCII
// text stays as UTF-8.
TEST(ResultsJson, SevenStringMembersInFixedOrder) {
    const std::vector<PaletteEntry> entries{{"nav:home", "Go to \"Home\"", "a\\b\tc\n", "Navigation", "home", "", "",
                                             "not written", 50},
                                            {"x", "Caf\u00E9 \u2026", "", "", "", "Pixel", "Ctrl+K", "", 1}};
    EXPECT_EQ(cp::results_json(entries),
              "[{\"badge\":\"\",\"category\":\"Navigation\",\"icon\":\"home\",\"id\":\"nav:home\",\"shortcut\":\"\","
              "\"subtitle\":\"a\\\\b\\tc\\n\",\"title\":\"Go to \\\"Home\\\"\"},"
              "{\"badge\":\"Pixel\",\"category\":\"\",\"icon\":\"\",\"id\":\"x\",\"shortcut\":\"Ctrl+K\","
              "\"subtitle\":\"\",\"title\":\"Caf\u00E9 \u2026\"}]");
}

TEST(ResultsJson, AtMostTwentyFour) {
    const std::vector<PaletteEntry> entries(30, PaletteEntry{"id", "t", "", "", "", "", "", "", 1});
    EXPECT_EQ(nlohmann::json::parse(cp::results_json(entries)).size(), cp::max_results);
}

TEST(ResultsJson, BrokenUtf8FromAPhoneIsReplacedNotFatal) {
    // 0xC3 starts a two-byte UTF-8 sequence, but a space follows instead of a continuation byte.
    // The JSON library throws on such text by default; here the lone byte becomes U+FFFD and the
    // space survives.
    const std::vector<PaletteEntry> entries{{"id", "bad \xC3 text", "", "", "", "", "", "", 1}};
    const auto parsed = nlohmann::json::parse(cp::results_json(entries));
    EXPECT_EQ(parsed.at(0).at("title"), "bad \uFFFD text");
}

// --- open, close, search ----------------------------------------------------------------------------

TEST_F(PaletteFixture, OpenCachesTheCatalogueAndNotifiesEveryTime) {
    const std::string first = palette.open();
    EXPECT_EQ(first_badge(first), "Phone 1");
    EXPECT_EQ(nlohmann::json::parse(first).size(), cp::max_results);
    cp::PaletteState s = palette.state();
    EXPECT_TRUE(s.open);
    // The opening time is taken before the catalogue is built, and the build moved the clock by
    // build_cost, hence the subtraction.
    EXPECT_EQ(s.opened_at, time->now - time->build_cost);
    EXPECT_DOUBLE_EQ(s.open_ms, 2.5);
    EXPECT_FALSE(s.entries.empty());

    // Opening again without closing rebuilds the catalogue, measures afresh and notifies a second
    // time.
    time->build_cost = 4ms;
    EXPECT_EQ(first_badge(palette.open()), "Phone 2");
    s = palette.state();
    EXPECT_DOUBLE_EQ(s.open_ms, 4.0);
    EXPECT_EQ(s.entries.front().badge, "Phone 2");
    EXPECT_EQ(notified, (std::vector<std::uint32_t>{cp::change_mask, cp::change_mask}));
}

TEST_F(PaletteFixture, CloseDropsTheCatalogueOnceOpen) {
    // Closing a palette that was never opened tells nobody.
    palette.close();
    EXPECT_TRUE(notified.empty());
    palette.set_home_device("dev");
    (void)palette.open();
    palette.close();
    palette.close();
    // One notification for the open and one for the first close; the second close adds none.
    EXPECT_EQ(notified, (std::vector<std::uint32_t>{cp::change_mask, cp::change_mask}));
    const cp::PaletteState s = palette.state();
    EXPECT_FALSE(s.open);
    EXPECT_FALSE(s.opened_at.has_value());
    EXPECT_TRUE(s.entries.empty());
    // Zero capacity means the memory itself was given back; clearing the vector would leave it
    // allocated.
    EXPECT_EQ(s.entries.capacity(), 0u);
    // The last measured time and the home device outlive the catalogue.
    EXPECT_DOUBLE_EQ(s.open_ms, 2.5);
    EXPECT_EQ(s.home_device, "dev");
}

TEST_F(PaletteFixture, SearchRanksTheCachedCatalogue) {
    const std::string opened = palette.open();
    EXPECT_EQ(palette.search(""), opened);
    // A query of blanks counts as empty and gives the same list as opening did.
    EXPECT_EQ(palette.search(" \t "), opened);
    const auto found = nlohmann::json::parse(palette.search("wake"));
    ASSERT_FALSE(found.empty());
    EXPECT_EQ(found.at(0).at("id"), "action:wake_pc");
    EXPECT_EQ(sources->builds, 1);
}

TEST_F(PaletteFixture, SearchWhileClosedBuildsAndKeepsUntilClose) {
    EXPECT_EQ(first_badge(palette.search("")), "Phone 1");
    EXPECT_EQ(first_badge(palette.search("")), "Phone 1");
    EXPECT_EQ(sources->builds, 1);
    // Searching fills the cache but neither opens the palette nor notifies.
    EXPECT_FALSE(palette.is_open());
    EXPECT_FALSE(palette.state().entries.empty());
    EXPECT_TRUE(notified.empty());
    palette.close();  // closed already: the cache goes, nobody is told
    EXPECT_TRUE(palette.state().entries.empty());
    EXPECT_TRUE(notified.empty());
    EXPECT_EQ(first_badge(palette.search("")), "Phone 2");
}

TEST_F(PaletteFixture, SearchKeepsACatalogueStoredWhileItBuiltOne) {
    // While the search builds outside the lock, an open stores its own catalogue; that one stays.
    sources->during_build = [this] { (void)palette.open(); };
    // The search starts build 1, whose hook opens the palette and stores build 2. The search then
    // drops its own catalogue and ranks the stored one, so both the result and the state say
    // "Phone 2".
    EXPECT_EQ(first_badge(palette.search("")), "Phone 2");
    EXPECT_EQ(palette.state().entries.front().badge, "Phone 2");
    EXPECT_EQ(sources->builds, 2);
}

TEST_F(PaletteFixture, HomeDeviceChoosesThePrimaryPhone) {
    struct TwoPhones : cp::CatalogueSources {
        cp::AppSnapshot app_snapshot() override { return {{{"a", "Pixel", true}, {"b", "Galaxy", true}}, {}, {}}; }
        std::vector<cp::OfferedRow> offered_rows() override {
            return vellumtide::desktop::palette_testing::program_rows();
        }
    };
    cp::CommandPalette two(std::make_shared<TwoPhones>());
    // With no home device set, the first phone listed leads; the next open after choosing "b" puts
    // that one first.
    EXPECT_EQ(first_badge(two.open()), "Pixel");
    two.set_home_device("b");
    EXPECT_EQ(first_badge(two.open()), "Galaxy");
}

// --- time until shown -------------------------------------------------------------------------------

TEST_F(PaletteFixture, NoteShownMeasuresFromOpenAndLogs) {
    // Captures log lines in memory. The pattern "%v" keeps just the message, without time or
    // level, so whole lines can be compared.
    const auto ring = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(8);
    ring->set_pattern("%v");
    const auto logger = std::make_shared<spdlog::logger>("palette-test", ring);
    const auto previous = spdlog::default_logger();
    spdlog::set_default_logger(logger);

    (void)palette.open();
    time->now += 7ms;
    // 2.5 ms of building plus the 7 ms that passed since. Another millisecond later the second
    // call gives 10.5 and replaces the stored value.
    EXPECT_DOUBLE_EQ(palette.note_shown(), 9.5);
    time->now += 1ms;
    EXPECT_DOUBLE_EQ(palette.note_shown(), 10.5);
    EXPECT_DOUBLE_EQ(palette.open_ms(), 10.5);
    palette.close();
    time->now += 1s;
    // Once closed there is no opening time to measure from, so the extra second is ignored and the
    // last value is returned, and logged again.
    EXPECT_DOUBLE_EQ(palette.note_shown(), 10.5);

    // Other tests share the default logger, so it is put back. The checks above are non-fatal, so
    // a failed one still reaches this line.
    spdlog::set_default_logger(previous);
    EXPECT_EQ(ring->last_formatted(),
              (std::vector<std::string>{"command palette shown open_ms=9.50\n", "command palette shown open_ms=10.50\n",
                                        "command palette shown open_ms=10.50\n"}));
}

TEST_F(PaletteFixture, ClockGoingBackwardsMeasuresZero) {
    // The build ends 3 ms before it began; the difference is held at zero rather than reported as
    // negative.
    time->build_cost = -3ms;
    (void)palette.open();
    EXPECT_DOUBLE_EQ(palette.open_ms(), 0.0);
    time->now -= 1s;
    EXPECT_DOUBLE_EQ(palette.note_shown(), 0.0);
}

// --- threads ----------------------------------------------------------------------------------------

TEST(CommandPalette, SearchesRaceClosesAndOpens) {
    struct Sources : cp::CatalogueSources {
        cp::AppSnapshot app_snapshot() override { return {{{"dev", "Pixel", true}}, {}, {}}; }
        std::vector<cp::OfferedRow> offered_rows() override {
            return vellumtide::desktop::palette_testing::program_rows();
        }
    };
    // Declared before the palette, whose callback refers to it, so it outlives the palette.
    std::atomic<int> notes = 0;
    cp::CommandPalette palette(std::make_shared<Sources>(), [&](std::uint32_t) { ++notes; });
    constexpr int rounds = 200;
    std::atomic<int> valid = 0;
    std::thread searcher([&] {
        for (int i = 0; i < rounds; ++i) {
            // Whichever side wins the race, a search must return a complete JSON array. The empty
            // query and "ring" alternate to cover both the unfiltered and the filtered list.
            if (nlohmann::json::parse(palette.search(i % 2 == 0 ? "ring" : "")).is_array()) ++valid;
        }
    });
    std::thread closer([&] {
        for (int i = 0; i < rounds; ++i) {
            // A single thread alternates open and close, so each close finds the palette open.
            // That makes 100 opens and 100 closes, 200 notifications in all; the searches running
            // alongside must add none.
            if (i % 2 == 0) {
                (void)palette.open();
            } else {
                palette.close();
            }
        }
    });
    searcher.join();
    closer.join();
    EXPECT_EQ(valid, rounds);
    EXPECT_EQ(notes, rounds);  // every open, and every close of an open palette
}

}  // namespace
