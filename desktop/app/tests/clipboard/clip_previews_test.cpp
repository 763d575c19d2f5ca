/*
 * Checks the cache of clipboard previews with made-up image sources, so no real clip or picture is
 * needed. `load` fills the cache on the calling thread, which lets the first two tests read
 * results with `get` straight away. `request` does the work in the background and reports its end
 * through a callback, so the last test holds the loader at a gate to observe it while busy. In
 * `get`, no value means a clip isn't cached, while empty text means its preview could not be made.
 */
#include "clipboard/clip_previews.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

namespace vellumtide::desktop::clip_previews {
namespace {

using namespace std::chrono_literals;

// With a gate, reading blocks until the test opens it. A promise gives out its future only once,
// so gated sources can serve a single read.
Sources fake_sources(std::promise<void>* gate = nullptr) {
    Sources s;
    s.read_image = [gate](const std::string& id) -> image::ImageResult<std::vector<std::uint8_t>> {
        if (gate != nullptr) gate->get_future().wait();
        if (id == "missing") return std::unexpected(image::ImageError{image::ImageError::Kind::Unreadable, "no such file"});
        return std::vector<std::uint8_t>{1, 2, 3};
    };
    s.make_png = [](const std::vector<std::uint8_t>& bytes) -> image::ImageResult<std::vector<std::uint8_t>> {
        if (bytes.empty()) return std::unexpected(image::ImageError{image::ImageError::Kind::Unreadable, "empty"});
        return std::vector<std::uint8_t>{'P', 'N', 'G'};
    };
    return s;
}

TEST(ClipPreviews, APreviewIsADataUrlAndAClipThatCannotBeReadGetsTheEmptyText) {
    PreviewCache cache;
    EXPECT_EQ(cache.get("c1"), std::nullopt);
    cache.load({"c1", "missing"}, fake_sources());
    // "UE5H" is the base64 form of the three bytes P, N, G.
    EXPECT_EQ(cache.get("c1"), "data:image/png;base64,UE5H");
    EXPECT_EQ(cache.get("missing"), "") << "cached as no preview, so it is not asked for again";
}

TEST(ClipPreviews, TheCacheKeepsTheNewestPreviewsUpToItsBound) {
    PreviewCache cache;
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < max_previews + 40; ++i) ids.push_back("c" + std::to_string(i));
    cache.load({ids.begin(), ids.begin() + 100}, fake_sources());
    // Made again, a preview keeps its place: the bound counts clips, not loads.
    cache.load({ids.front()}, fake_sources());
    cache.load({ids.begin() + 100, ids.end()}, fake_sources());
    std::size_t kept = 0;
    for (const auto& id : ids) kept += cache.get(id).has_value();
    EXPECT_EQ(kept, max_previews);
    // With 40 clips over the bound, c0 to c39 are dropped.
    EXPECT_EQ(cache.get(ids[39]), std::nullopt) << "the oldest made went first";
    // Had reloading c0 counted as a new entry, c40 would be gone too.
    EXPECT_TRUE(cache.get(ids[40]).has_value());
    EXPECT_TRUE(cache.get(ids.back()).has_value());
    cache.load({ids[0]}, fake_sources());
    EXPECT_TRUE(cache.get(ids[0]).has_value()) << "a clip asked for again is made again";
    // Bringing c0 back pushes out c40, by now the oldest.
    EXPECT_EQ(cache.get(ids[40]), std::nullopt) << "and the bound still holds";
}

TEST(ClipPreviews, OneLoaderAtATimeAndItsEndWakesClipboardHistoryAndTimeline) {
    PreviewCache cache;
    std::promise<void> gate;
    std::promise<state::ChangeMask> woken;
    // The closed gate keeps this loader running, so the two checks below don't depend on timing.
    // The callback refers to locals, so the test must wait for it before returning.
    ASSERT_TRUE(cache.request({"c1"}, fake_sources(&gate), [&](state::ChangeMask m) { woken.set_value(m); }));
    EXPECT_TRUE(cache.busy());
    EXPECT_FALSE(cache.request({"c2", "c3"}, fake_sources(), [](state::ChangeMask) {})) << "dropped while one runs";
    gate.set_value();
    auto mask = woken.get_future();
    ASSERT_EQ(mask.wait_for(20s), std::future_status::ready);
    // An exact comparison, so waking anything further fails too.
    EXPECT_EQ(mask.get(), 0x300000u);
    // A callback may therefore start the next request at once.
    EXPECT_FALSE(cache.busy()) << "cleared before the notification";
    EXPECT_EQ(cache.get("c2"), std::nullopt) << "the dropped request loaded nothing";
    std::promise<state::ChangeMask> again;
    ASSERT_TRUE(cache.request({"c2"}, fake_sources(), [&](state::ChangeMask m) { again.set_value(m); }));
    auto second = again.get_future();
    ASSERT_EQ(second.wait_for(20s), std::future_status::ready);
    EXPECT_TRUE(cache.get("c2").has_value());
}

}  // namespace
}  // namespace vellumtide::desktop::clip_previews
