#include "vellumtide/crypto/siphash.hpp"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "test_bytes.hpp"

namespace vellumtide::platform::crypto {
namespace {

using test::from_hex;

// The text form used in file names: the number as 16 lower-case hex digits, most significant first.
std::string hex16(std::uint64_t value) {
    char text[17];
    std::snprintf(text, sizeof text, "%016" PRIx64, value);
    return text;
}

// Values from `openssl mac -macopt hexkey:KEY -macopt c-rounds:1 -macopt d-rounds:3 -macopt size:8 SIPHASH`, an
// independent implementation. It prints the standard byte form (little-endian), so each value below is that output
// read backwards: e.g. the empty message prints 2C530C1562A7FBD1.
struct SipCase {
    const char* name;
    const char* key;
    const char* message;
    std::uint64_t value;
};

void PrintTo(const SipCase& c, std::ostream* os) { *os << c.name; }

class SipHash13Vectors : public testing::TestWithParam<SipCase> {};

TEST_P(SipHash13Vectors, MatchesIndependentImplementation) {
    const auto key = test::array_from_hex<16>(GetParam().key);
    const auto message = from_hex(GetParam().message);
    EXPECT_EQ(hex16(siphash13(key, message)), hex16(GetParam().value));
}

TEST_P(SipHash13Vectors, EverySplitGivesTheSameValue) {
    const auto key = test::array_from_hex<16>(GetParam().key);
    const auto message = from_hex(GetParam().message);
    for (std::size_t a = 0; a <= message.size(); ++a) {
        for (std::size_t b = a; b <= message.size(); ++b) {
            SipHasher13 hasher(key);
            hasher.update(ByteView(message).first(a))
                .update(ByteView(message).subspan(a, b - a))
                .update(ByteView(message).subspan(b));
            ASSERT_EQ(hex16(hasher.finish()), hex16(GetParam().value)) << "split at " << a << " and " << b;
        }
    }
}

constexpr const char* zero_key = "00000000000000000000000000000000";
constexpr const char* counting_key = "000102030405060708090a0b0c0d0e0f";

const SipCase sip_cases[] = {
    {"Empty", zero_key, "", 0xd1fba762150c532cULL},
    {"OneByte", zero_key, "61", 0x407448d2b89b1813ULL},
    {"SevenBytes", zero_key, "61626364656667", 0x6db12aae9070f506ULL},
    {"OneWord", zero_key, "6162636465666768", 0x3f7b849c0b8e35eaULL},
    {"NineBytes", zero_key, "616263646566676869", 0xf89b34a3d11eb6e5ULL},
    {"KeyedFifteenBytes", counting_key, "000102030405060708090a0b0c0d0e", 0xd320d86d2a519956ULL},
    {"KeyedSixtyFourBytes", counting_key,
     "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f202122232425262728292a2b2c2d2e2f303132333435363738"
     "393a3b3c3d3e3f",
     0xf17997ec4b4a6065ULL},
};

INSTANTIATE_TEST_SUITE_P(OpenSslCli, SipHash13Vectors, testing::ValuesIn(sip_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SipHash13, StagingNameHashPrintsTheNumberMostSignificantDigitFirst) {
    // A storage-write staging name hashes, with the zero key: the path's bytes, one 0xFF byte, then the size as 8
    // little-endian bytes. The name shows the 64-bit value as a number; the standard byte form (what openssl
    // prints, E8E17291E6C727EF here) is the reverse.
    SipHasher13 hasher;
    hasher.update(bytes_of("DCIM/Camera/IMG_0001.jpg")).update_u8(0xFF).update_u64_le(123456789);
    const std::uint64_t value = hasher.finish();
    EXPECT_EQ(hex16(value), "ef27c7e69172e1e8");

    // The same bytes fed in one piece give the same value.
    auto bytes = from_hex("ff15cd5b0700000000");
    const auto path = bytes_of("DCIM/Camera/IMG_0001.jpg");
    bytes.insert(bytes.begin(), path.begin(), path.end());
    EXPECT_EQ(siphash13({}, bytes), value);

    // A different size or path is a different staging file.
    EXPECT_NE(SipHasher13().update(bytes_of("DCIM/Camera/IMG_0001.jpg")).update_u8(0xFF).update_u64_le(123456790).finish(),
              value);
    EXPECT_NE(SipHasher13().update(bytes_of("DCIM/Camera/IMG_0002.jpg")).update_u8(0xFF).update_u64_le(123456789).finish(),
              value);
}

TEST(SipHash13, MatchesOpenSslCliOnRandomMessages) {
    // Live cross-check of lengths 0..40 and a long one. scripts/setup installs the openssl command, so a missing
    // one, or one without SipHash round options, fails the test.
    if (std::system("openssl version > /dev/null 2>&1") != 0)
        FAIL() << "the openssl command is not installed (Debian package openssl; scripts/setup installs it)";
    const auto dir = std::filesystem::temp_directory_path() /
                     ("vellumtide-sip-" + std::to_string(std::random_device{}()) + "-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto input = dir / "message";
    const auto run = [&](const std::vector<std::uint8_t>& message, const std::string& key_hex) {
        std::ofstream(input, std::ios::binary)
            .write(reinterpret_cast<const char*>(message.data()), static_cast<std::streamsize>(message.size()));
        const std::string command = "openssl mac -macopt hexkey:" + key_hex +
                                    " -macopt c-rounds:1 -macopt d-rounds:3 -macopt size:8 -in '" + input.string() +
                                    "' SIPHASH 2>/dev/null";
        std::string out;
        if (FILE* pipe = popen(command.c_str(), "r")) {
            char buffer[128];
            while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
            pclose(pipe);
        }
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
        return out;
    };
    if (const auto probe = run({}, zero_key); probe != "2C530C1562A7FBD1") {
        std::filesystem::remove_all(dir);
        FAIL() << "the openssl command cannot compute SipHash-1-3 (it needs OpenSSL 3 with c-rounds and d-rounds): "
               << "it answered \"" << probe << "\" for the empty message";
    }
    std::mt19937 rng(13);
    for (std::size_t length : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 15, 16, 17, 23, 24, 31, 32, 33, 40, 1000}) {
        std::vector<std::uint8_t> message(length);
        for (auto& b : message) b = static_cast<std::uint8_t>(rng());
        SipKey key{};
        for (auto& b : key) b = static_cast<std::uint8_t>(rng());
        std::string cli = run(message, test::to_hex(key));
        // The CLI prints the little-endian bytes; turn them into the number.
        const auto bytes = from_hex(cli);
        ASSERT_EQ(bytes.size(), 8u) << cli;
        std::uint64_t expected = 0;
        for (int i = 7; i >= 0; --i) expected = (expected << 8) | bytes[static_cast<std::size_t>(i)];
        EXPECT_EQ(hex16(siphash13(key, message)), hex16(expected)) << "length " << length;
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vellumtide::platform::crypto
