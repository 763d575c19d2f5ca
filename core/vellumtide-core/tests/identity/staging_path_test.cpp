/*
 * Checks the name and place of the file that collects an upload offered by a phone. The name joins
 * the offer's id with a hash of its path and size, and the folder comes from the data folder and
 * the phone's id. Table tests pin the hash to known values and sort usable ids from refused ones,
 * while a single test compares paths as one part of the input changes at a time.
 */
#include "identity/staging_path.hpp"

#include <gtest/gtest.h>

namespace vellumtide::core::identity {
namespace {

namespace fs = std::filesystem;
using protocol::DeviceId;
using protocol::StorageWriteOffer;

// Repeats one byte through the whole id, so different fill values stand for different phones.
DeviceId phone(std::uint8_t fill) {
    DeviceId::Bytes bytes{};
    bytes.fill(fill);
    return DeviceId(bytes);
}

struct HashCase {
    std::string name;
    std::string path;
    std::uint64_t size;
    std::string expected;
};

class StagingHash : public testing::TestWithParam<HashCase> {};

// Expected values from tests/identity/data/siphash13_reference.py (an independent SipHash-1-3), each also
// confirmed with `openssl mac -macopt hexkey:<16 zero bytes> -macopt c-rounds:1 -macopt d-rounds:3 -macopt size:8
// SIPHASH` over the same bytes (which prints the hash's little-endian bytes).
TEST_P(StagingHash, MatchesTheReferenceImplementation) {
    const auto& c = GetParam();
    // The id is the same in every case, so names differ through the hash alone.
    auto name = staging_file_name(StorageWriteOffer{.id = "up1", .path = c.path, .size = c.size, .modified = {}});
    ASSERT_TRUE(name);
    EXPECT_EQ(*name, "up1-" + c.expected + ".part");
}

// OtherSize and OtherPath each change one input slightly and must give another hash. The sizes
// 1ull << 32 and UINT64_MAX would expose a size cut to 32 bits.
INSTANTIATE_TEST_SUITE_P(
    Cases, StagingHash,
    testing::Values(HashCase{"Photo", "DCIM/Camera/IMG_0001.jpg", 12345, "b9fb0fb84ecf1d58"},
                    HashCase{"OtherSize", "DCIM/Camera/IMG_0001.jpg", 12346, "7ea6b38b499c6862"},
                    HashCase{"OtherPath", "DCIM/Camera/IMG_0002.jpg", 12345, "3013388e373848c0"},
                    HashCase{"Utf8Path", "Documents/r\xc3\xa9sum\xc3\xa9.pdf", 0, "be62ce6aaeb8657f"},
                    HashCase{"EmptyPath", "", 0, "8c2c67c27dc55de3"},
                    HashCase{"SixteenBytes", "abcdefg", 1, "f1f4d36793bf2214"},
                    HashCase{"SeventeenBytes", "abcdefgh", 1ull << 32, "610487a9a020c97a"},
                    HashCase{"LargestSize", "x", UINT64_MAX, "287e0b20f6c89983"}),
    [](const auto& info) { return info.param.name; });

TEST(StagingPath, LivesUnderThePhonesFolderAndRepeatsForTheSameOffer) {
    const fs::path data = "/data";
    const StorageWriteOffer offer{.id = "abc", .path = "DCIM/Camera/IMG_0001.jpg", .size = 12345, .modified = {}};
    auto path = staging_path(data, phone(1), offer);
    ASSERT_TRUE(path);
    // The hash equals that of the Photo case although the id there is "up1": the id goes into the
    // name but not into the hash.
    EXPECT_EQ(*path, data / "incoming" / "storage" / phone(1).to_string() / "abc-b9fb0fb84ecf1d58.part");
    EXPECT_EQ(staging_path(data, phone(1), offer), path);

    // Another phone with the same offer writes elsewhere; only the folder differs.
    auto other = staging_path(data, phone(2), offer);
    ASSERT_TRUE(other);
    EXPECT_NE(other->parent_path(), path->parent_path());
    EXPECT_EQ(other->filename(), path->filename());
    EXPECT_EQ(path->parent_path().filename().string().size(), DeviceId::text_size);

    // The time of the offer does not matter; its size does.
    auto touched = offer;
    touched.modified = 1'700'000'000'000;
    EXPECT_EQ(staging_path(data, phone(1), touched), path);
    auto grown = offer;
    // The size becomes 12346, which alone changes the hash and so the file name.
    grown.size += 1;
    EXPECT_NE(staging_path(data, phone(1), grown), path);
}

struct IdCase {
    std::string name;
    std::string id;
    bool accepted;
};

class StagingOfferId : public testing::TestWithParam<IdCase> {};

TEST_P(StagingOfferId, OnlyPlainIdsNameAFile) {
    const StorageWriteOffer offer{.id = GetParam().id, .path = "a", .size = 1, .modified = {}};
    auto path = staging_path("/data", phone(3), offer);
    // An assertion, because the checks below read the path; a correctly refused id has none and
    // ends the test at the return.
    ASSERT_EQ(path.has_value(), GetParam().accepted);
    if (!path) return;
    EXPECT_EQ(path->parent_path(), fs::path("/data") / "incoming" / "storage" / phone(3).to_string());
    // The id is followed by a dash, 16 hex digits and ".part", so a 64 character id gives a name
    // of 86 characters.
    EXPECT_EQ(path->filename().string().size(), GetParam().id.size() + 1 + 16 + 5);
}

// Length is tried on both sides of the limit, 64 and 65. The id ".." is accepted because the name
// goes on after it, as in "..-" and the hash, and so is no step to the parent folder; a slash
// would split the name into folders and is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, StagingOfferId,
    testing::Values(IdCase{"Longest", std::string(64, 'z'), true}, IdCase{"OneChar", "q", true},
                    IdCase{"DotsStayInside", "..", true}, IdCase{"SpacesAndPunctuation", "a b~!", true},
                    IdCase{"Empty", "", false}, IdCase{"TooLong", std::string(65, 'z'), false},
                    IdCase{"Slash", "../../etc", false}, IdCase{"Backslash", "a\\b", false},
                    IdCase{"Control", "a\nb", false}, IdCase{"NonAscii", "caf\xc3\xa9", false}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace vellumtide::core::identity
