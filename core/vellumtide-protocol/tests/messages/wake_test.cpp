/*
 * Checks how wake addresses are cleaned, judged and stored as text. collect_macs repairs its
 * input: it rewrites MACs in one form, drops what it cannot use and cuts long lists, whereas
 * is_valid_wake_info gives a verdict on the same structure. The broadcast table sends an address
 * through both, so the two must agree on what is acceptable. The stored form is then tested in
 * both directions, ending with a round trip.
 */
#include "vellumtide/protocol/messages/wake.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vellumtide::protocol::wake {
namespace {

// GoogleTest needs case names that are unique and made of letters, digits or underscores, so a new
// table row must keep to that.
template <typename Case>
std::string case_name(const testing::TestParamInfo<Case>& info) { return info.param.name; }

using Mac = std::array<std::uint8_t, 6>;
constexpr Mac sample{0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e};

struct MacCase {
    std::string name;
    std::string text;
    std::optional<Mac> expected;
};

class ParseMacTable : public testing::TestWithParam<MacCase> {};

TEST_P(ParseMacTable, Parse) { EXPECT_EQ(parse_mac(GetParam().text), GetParam().expected); }

// One separator has to be used throughout and a group is exactly two digits; blanks around the
// whole text are tolerated.
INSTANTIATE_TEST_SUITE_P(Table, ParseMacTable, testing::ValuesIn(std::vector<MacCase>{
    {"LowerColon", "00:1a:2b:3c:4d:5e", sample},
    {"UpperDash", "00-1A-2B-3C-4D-5E", sample},
    {"SurroundingSpaces", "  00:1a:2b:3c:4d:5e\t", sample},
    {"FiveGroups", "00:1a:2b:3c:4d", std::nullopt},
    {"SevenGroups", "00:1a:2b:3c:4d:5e:6f", std::nullopt},
    {"TrailingSeparator", "00:1a:2b:3c:4d:5e:", std::nullopt},
    {"OneDigitGroup", "0:1a:2b:3c:4d:5e", std::nullopt},
    {"ThreeDigitGroup", "000:1a:2b:3c:4d:5e", std::nullopt},
    {"NonHexLetter", "00:1a:2b:3c:4d:5g", std::nullopt},
    {"MixedSeparators", "00:1a-2b:3c:4d:5e", std::nullopt},
    {"Empty", "", std::nullopt},
}), case_name<MacCase>);

// Gives distinct addresses already in normal form, such as 02:00:00:00:00:07 for 7. Keep i within
// 0 to 255, since a larger value prints a third digit.
std::string mac_n(int i) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "02:00:00:00:00:%02x", i);
    return buf;
}

TEST(CollectMacs, NormalisesAndDeduplicates) {
    // The first two entries are one address in two spellings, so they merge after normalising, and
    // "bad" is dropped.
    const PcWakeInfo out = collect_macs({{"00-1A-2B-3C-4D-5E", "00:1a:2b:3c:4d:5e", "bad"}, {"192.168.1.255"}});
    EXPECT_EQ(out.macs, std::vector<std::string>{"00:1a:2b:3c:4d:5e"});
    EXPECT_EQ(out.broadcasts, std::vector<std::string>{"192.168.1.255"});
}

TEST(CollectMacs, KeepsFirstEightMacs) {
    PcWakeInfo in;
    for (int i = 0; i < 10; ++i) in.macs.push_back(mac_n(i));
    const PcWakeInfo out = collect_macs(in);
    ASSERT_EQ(out.macs.size(), 8u);
    // Of the indices 0 to 9 the last one kept is 7, so the cut is made at the end and the order
    // stays.
    EXPECT_EQ(out.macs.back(), mac_n(7));
}

TEST(CollectMacs, NoValidMacDropsBroadcasts) {
    const PcWakeInfo out = collect_macs({{"zz:zz"}, {"192.168.1.255"}});
    EXPECT_TRUE(out.macs.empty());
    EXPECT_TRUE(out.broadcasts.empty());
}

TEST(CollectMacs, KeepsFirstSixteenBroadcasts) {
    // A valid MAC is needed here, because without one the broadcasts would be dropped before their
    // limit mattered.
    PcWakeInfo in{{mac_n(1)}, {}};
    for (int i = 0; i < 20; ++i) in.broadcasts.push_back("10.0." + std::to_string(i) + ".255");
    const PcWakeInfo out = collect_macs(in);
    ASSERT_EQ(out.broadcasts.size(), 16u);
    EXPECT_EQ(out.broadcasts.back(), "10.0.15.255");
}

struct BroadcastCase {
    std::string name;
    std::string address;
    bool kept;
};

class Broadcast : public testing::TestWithParam<BroadcastCase> {};

TEST_P(Broadcast, Kept) {
    const PcWakeInfo out = collect_macs({{mac_n(1)}, {GetParam().address}});
    EXPECT_EQ(out.broadcasts.size(), GetParam().kept ? 1u : 0u);
    EXPECT_EQ(is_valid_wake_info({{mac_n(1)}, {GetParam().address}}), GetParam().kept);
}

INSTANTIATE_TEST_SUITE_P(Table, Broadcast, testing::ValuesIn(std::vector<BroadcastCase>{
    {"Private", "192.168.1.255", true},
    {"Limited", "255.255.255.255", true},
    {"Loopback", "127.0.0.1", false},
    {"Unspecified", "0.0.0.0", false},
    {"MulticastLow", "224.0.0.1", false},
    {"MulticastHigh", "239.255.255.250", false},
    {"JustAboveMulticast", "240.0.0.255", true},
    {"LinkLocal", "169.254.1.255", false},
    {"WithPort", "192.168.1.255:9", false},
    {"HostName", "broadcast.local", false},
    {"OctetTooLarge", "192.168.1.256", false},
    {"ThreeOctets", "192.168.1", false},
    {"Bytes15Padded", " 192.168.100.255 ", true},
}), case_name<BroadcastCase>);

TEST(IsValidWakeInfo, CountsAndDuplicates) {
    EXPECT_TRUE(is_valid_wake_info({}));
    PcWakeInfo nine;
    for (int i = 0; i < 9; ++i) nine.macs.push_back(mac_n(i));
    EXPECT_FALSE(is_valid_wake_info(nine));
    nine.macs.pop_back();
    EXPECT_TRUE(is_valid_wake_info(nine));
    EXPECT_TRUE(is_valid_wake_info({{mac_n(1), mac_n(1)}, {}}));
    EXPECT_FALSE(is_valid_wake_info({{"bad"}, {}}));
    // Sixteen copies pass and a seventeenth fails, so repeats count towards the limit.
    PcWakeInfo many{{mac_n(1)}, std::vector<std::string>(16, "10.0.0.255")};
    EXPECT_TRUE(is_valid_wake_info(many));
    many.broadcasts.push_back("10.0.0.255");
    EXPECT_FALSE(is_valid_wake_info(many));
}

TEST(StoredForm, FormatsAndParses) {
    // The bar is written even when no broadcast follows, yet parse_stored also accepts text
    // without it.
    EXPECT_EQ(format_stored({"00-1A-2B-3C-4D-5E"}, {}), "00:1a:2b:3c:4d:5e|");
    EXPECT_EQ(format_stored({"bad"}, {"192.168.1.255"}), "");
    EXPECT_EQ(format_stored({mac_n(1), mac_n(2)}, {"192.168.1.255"}),
              "02:00:00:00:00:01,02:00:00:00:00:02|192.168.1.255");

    auto macs_only = parse_stored("00:1a:2b:3c:4d:5e");
    ASSERT_TRUE(macs_only);
    EXPECT_EQ(macs_only->macs, std::vector<std::string>{"00:1a:2b:3c:4d:5e"});
    EXPECT_TRUE(macs_only->broadcasts.empty());

    EXPECT_FALSE(parse_stored("   "));
    EXPECT_FALSE(parse_stored("bad|192.168.1.255"));

    auto round = parse_stored(format_stored({mac_n(1), mac_n(2)}, {"192.168.1.255", "10.0.0.255"}));
    ASSERT_TRUE(round);
    EXPECT_EQ(round->macs.size(), 2u);
    EXPECT_EQ(round->broadcasts, (std::vector<std::string>{"192.168.1.255", "10.0.0.255"}));
}

} // namespace
} // namespace vellumtide::protocol::wake
