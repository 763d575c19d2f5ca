// Reading and writing query values, and the helpers peers' ids and digests come from.

#include "vellumtide/http/query.hpp"

#include "vellumtide/http/file_digest.hpp"
#include "vellumtide/http/random_id.hpp"

#include <gtest/gtest.h>

// The stand-in random source below uses the library's engine-era hook, the one way to make it fail on purpose.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/rand.h>

#include <cstring>

#include <filesystem>
#include <fstream>
#include <vector>

namespace vellumtide::platform::http {
namespace {

TEST(Query, ReadsNamesAndValues) {
    using Map = std::map<std::string, std::string>;
    const struct {
        const char* query;
        Map expected;
    } cases[] = {
        {"", {}},
        {"a=1&b=2", {{"a", "1"}, {"b", "2"}}},
        {"a=1&a=2", {{"a", "2"}}},                 // the last of a repeated name
        {"q=a+b%2Fc%3d", {{"q", "a b/c="}}},       // "+" and escapes of either case
        {"q=%zz%4&r=%", {{"q", "%zz%4"}, {"r", "%"}}},  // bad escapes stay as written
        {"flag&&=v", {{"flag", ""}, {"", "v"}}},
        {"k%26=v%3D1", {{"k&", "v=1"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_query(c.query), c.expected) << c.query;
}

TEST(Query, WrittenValuesReadBackTheSame) {
    for (const std::string& value : std::vector<std::string>{"s 1+/x", "a&b=c", "%41", "é~._-", std::string("\0\xff", 2)}) {
        const auto encoded = percent_encode(value);
        EXPECT_EQ(encoded.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~%"),
                  std::string::npos)
            << encoded;
        EXPECT_EQ(parse_query("v=" + encoded).at("v"), value);
    }
    EXPECT_EQ(percent_encode("s 1+/x"), "s%201%2B%2Fx");
}

TEST(Helpers, IdsAreSixteenLowerCaseLettersAndDigits) {
    const auto id = random_id();
    EXPECT_EQ(id.size(), 16u);
    EXPECT_EQ(id.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789"), std::string::npos);
    EXPECT_NE(id, random_id());
}

// A random source that fails the way a broken or unseeded one does: every call refused, the buffer zeroed.
int refuse_bytes(unsigned char* buf, int num) {
    std::memset(buf, 0, static_cast<std::size_t>(num));
    return 0;
}

TEST(Helpers, IdsStayUnguessableWhenTheLibrarysRandomSourceFails) {
    RAND_METHOD failing{};
    failing.bytes = refuse_bytes;
    failing.pseudorand = refuse_bytes;
    const RAND_METHOD* before = RAND_get_rand_method();
    ASSERT_EQ(RAND_set_rand_method(&failing), 1);
    unsigned char probe[4];
    const bool refused = RAND_bytes(probe, sizeof probe) != 1;
    const auto first = random_id();
    const auto second = random_id();
    RAND_set_rand_method(before);
    ASSERT_TRUE(refused);  // the stand-in source is the one asked
    EXPECT_EQ(first.size(), 16u);
    EXPECT_NE(first, second);
    EXPECT_NE(first, std::string(16, 'a'));
}

TEST(Helpers, AFilesDigestIsItsSha256) {
    const auto dir = std::filesystem::temp_directory_path() / ("http-digest-" + random_id());
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "abc.txt", std::ios::binary) << "abc";
    // The digest of "abc" (FIPS 180-2, appendix B.1).
    EXPECT_EQ(sha256_file(dir / "abc.txt"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_FALSE(sha256_file(dir / "missing").has_value());
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vellumtide::platform::http
