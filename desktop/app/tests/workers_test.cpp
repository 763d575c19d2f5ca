/*
 * Pins down the exact edges of three helpers: which cached images a sweep deletes by age, how a
 * frame's rows are cut into bands and run, and how a gain changes 16-bit samples. The band plans
 * form a table run through one parameterized test, while most loudness checks go through a helper
 * that packs a sample into bytes and reads it back.
 */
#include "mirror/frame_bands.hpp"
#include "image/image_cache.hpp"
#include "audio/phone_mic.hpp"

#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <set>

namespace vellumtide::desktop {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST(ImageCacheSweep, DropsFilesOlderThanTwoDaysOnly) {
    TempDir dir;
    const auto images = image_cache::folder(dir.path());
    fs::create_directories(images);
    // One time serves both the file ages and the sweep, so no clock drift comes between them and a
    // single second decides: 172800 s is kept, 172801 s goes.
    const auto now = std::chrono::system_clock::now();
    const std::pair<std::string, std::chrono::system_clock::duration> files[] = {
        {"exactly-48h.png", 172800s}, {"48h-and-1s.png", 172801s}, {"future.png", -3600s}, {"fresh.png", 10s}};
    for (const auto& [name, age] : files) {
        std::ofstream(images / name) << "x";
        fs::last_write_time(images / name, std::chrono::file_clock::from_sys(now - age));
    }
    EXPECT_EQ(image_cache::sweep(images, now), 1u);
    EXPECT_FALSE(fs::exists(images / "48h-and-1s.png"));
    for (const char* kept : {"exactly-48h.png", "future.png", "fresh.png"}) EXPECT_TRUE(fs::exists(images / kept)) << kept;
    EXPECT_EQ(image_cache::sweep(dir.path() / "absent", now), 0u);
}

struct BandCase {
    std::string name;
    std::uint32_t width;
    std::uint32_t height;
    unsigned processors;
    std::vector<frame_bands::Band> bands;
};
// GoogleTest prints a failing case through this; without it the struct would show as raw bytes.
std::ostream& operator<<(std::ostream& o, const BandCase& c) { return o << c.name; }

// Bands are expected to have an even height, with the rest in the last one: 1080 / 8 = 135 becomes
// 136, seven bands cover 952 rows and 128 are left.
const BandCase band_cases[] = {
    {"OneProcessorConvertsUhdOnTheCaller", 3840, 2160, 1, {{0, 2160}}},
    {"TwoProcessorsCutFullHdInTwo", 1920, 1080, 2, {{0, 540}, {540, 540}}},
    {"TwelveProcessorsUseEightBandsOfEvenRows", 1920, 1080, 12,
     {{0, 136}, {136, 136}, {272, 136}, {408, 136}, {544, 136}, {680, 136}, {816, 136}, {952, 128}}},
    {"OneRowShortOfFullHdStaysOnTheCaller", 1920, 1079, 8, {{0, 1079}}},
    {"EmptyFrameHasNoWork", 0, 1080, 8, {}},
};

class FrameBands : public testing::TestWithParam<BandCase> {};

TEST_P(FrameBands, CutTheRows) {
    const auto& c = GetParam();
    EXPECT_EQ(frame_bands::plan(c.width, c.height, c.processors), c.bands);
}

// The name becomes part of the test's name, so it must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, FrameBands, testing::ValuesIn(band_cases), [](const auto& i) { return i.param.name; });

TEST(FrameBands, EveryBandRunsAndAFailedOneIsReportedAfterAllEnd) {
    const auto bands = frame_bands::plan(1920, 1080, 4);
    ASSERT_EQ(bands.size(), 4u);
    std::mutex mutex;
    std::set<std::uint32_t> done;
    frame_bands::run(bands, [&](const frame_bands::Band& b) {
        std::lock_guard lock(mutex);
        done.insert(b.first_row);
    });
    EXPECT_EQ(done.size(), 4u);

    std::atomic<int> finished{0};
    try {
        frame_bands::run(bands, [&](const frame_bands::Band& b) {
            if (b.first_row == 0) throw std::runtime_error("bad frame");
            ++finished;
        });
        ADD_FAILURE() << "a failed band must be reported";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "a scoped thread panicked");
    }
    EXPECT_EQ(finished.load(), 3) << "the other bands ran to their end first";
}

std::int16_t louder(std::int16_t sample, std::uint32_t percent) {
    // Low byte first; the unsigned cast keeps the shift from dragging sign bits along: -32768 is
    // packed as 0x00, 0x80.
    std::uint8_t packet[2] = {static_cast<std::uint8_t>(sample & 0xFF),
                              static_cast<std::uint8_t>(static_cast<std::uint16_t>(sample) >> 8)};
    phone_mic::apply_loudness(packet, percent);
    return static_cast<std::int16_t>(packet[0] | (packet[1] << 8));
}

TEST(PhoneMicLoudness, GainWithASoftLimiter) {
    EXPECT_EQ(louder(-32768, 100), -32768) << "100 leaves even full scale untouched";
    // 8192 × 2 / 32768 is 0.5, and 0.5 × 32767 = 16383.5 becomes 16384.
    EXPECT_EQ(louder(8192, 200), 16384) << "0.5 × 32767 rounds away from zero";
    EXPECT_EQ(louder(-32768, 400), -32767) << "the limiter reaches full scale";
    // Twice 16384 would be full scale, yet 30423 is expected rather than 32767.
    EXPECT_EQ(louder(16384, 200), 30423) << "above 0.7 the limiter bends";
    std::uint8_t odd[1] = {0x7F};
    phone_mic::apply_loudness(odd, 400);
    EXPECT_EQ(odd[0], 0x7F) << "one byte holds no sample";
}

}  // namespace
}  // namespace vellumtide::desktop
