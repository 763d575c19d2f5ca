/*
 * Feeds optional controller and window texts to the transport tuning parser and compares the
 * result with a table of expected values. Text that cannot be used is not an error: that setting
 * falls back to NewReno or to 16 MiB, just as when it is absent.
 */
#include "vellumtide/p2p/types.hpp"

#include <gtest/gtest.h>

namespace vellumtide::platform::p2p {
namespace {

constexpr std::uint32_t mib = 1024 * 1024;

struct TuningCase {
    std::string name;
    std::optional<std::string_view> congestion;
    std::optional<std::string_view> window;
    Congestion expected_congestion;
    std::uint32_t expected_stream_mib;
};

class TuningParse : public ::testing::TestWithParam<TuningCase> {};

TEST_P(TuningParse, GivesControllerAndWindows) {
    const auto& c = GetParam();
    const auto tuning = TransportTuning::parse(c.congestion, c.window);
    EXPECT_EQ(tuning.congestion, c.expected_congestion);
    EXPECT_EQ(tuning.stream_window, c.expected_stream_mib * mib);
    // The connection window is twice the stream window. At the largest setting that is 2048 MiB,
    // or 2^31, which still fits in 32 unsigned bits; the comparison is made in 64 bits so the
    // expected value cannot wrap.
    EXPECT_EQ(std::uint64_t{tuning.connection_window}, std::uint64_t{c.expected_stream_mib} * 2 * mib);
}

// Windows from 1 to 1024 are taken, and 1025 gives the default instead of being clamped.
// 4294967296 is 2^32, which would wrap to 0 in 32 bits. The literal before "bbr" is split because
// a hex escape swallows every hex digit after it, including both letters b. The case names become
// test names, so they must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Texts, TuningParse,
    ::testing::Values(TuningCase{"NothingSet", std::nullopt, std::nullopt, Congestion::NewReno, 16},
                      TuningCase{"Bbr3WithSpaces", " BBR3 \t", std::nullopt, Congestion::Bbr3, 16},
                      TuningCase{"BbrUnicodeSpace", "\xc2\xa0" "bbr\xe3\x80\x80", std::nullopt, Congestion::Bbr3, 16},
                      TuningCase{"Cubic", "Cubic", std::nullopt, Congestion::Cubic, 16},
                      TuningCase{"Reno", "Reno", std::nullopt, Congestion::NewReno, 16},
                      TuningCase{"Unknown", "vegas", std::nullopt, Congestion::NewReno, 16},
                      TuningCase{"Empty", "", "", Congestion::NewReno, 16},
                      TuningCase{"OneMib", std::nullopt, "1", Congestion::NewReno, 1},
                      TuningCase{"PlusSignAndSpaces", std::nullopt, " +64 ", Congestion::NewReno, 64},
                      TuningCase{"Largest", std::nullopt, "1024", Congestion::NewReno, 1024},
                      TuningCase{"AboveLargest", std::nullopt, "1025", Congestion::NewReno, 16},
                      TuningCase{"Zero", std::nullopt, "0", Congestion::NewReno, 16},
                      TuningCase{"LonePlus", std::nullopt, "+", Congestion::NewReno, 16},
                      TuningCase{"Negative", std::nullopt, "-4", Congestion::NewReno, 16},
                      TuningCase{"Overflow", std::nullopt, "4294967296", Congestion::NewReno, 16},
                      TuningCase{"TrailingText", std::nullopt, "8mb", Congestion::NewReno, 16}),
    [](const auto& info) { return info.param.name; });

// The spelling is fixed here including case, although the parser accepts "BBR3" and "Bbr3" alike.
TEST(CongestionName, NamesAsLogsWriteThem) {
    EXPECT_EQ(congestion_name(Congestion::Cubic), "Cubic");
    EXPECT_EQ(congestion_name(Congestion::Bbr3), "Bbr3");
    EXPECT_EQ(congestion_name(Congestion::NewReno), "NewReno");
}

}  // namespace
}  // namespace vellumtide::platform::p2p
