/*
 * Turns hexadecimal text into bytes, as a vector or as an array built from one, and bytes back
 * into lowercase text.
 */
#pragma once
// Hex helpers for the crypto tests: vectors are written as published, in hexadecimal.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vellumtide::platform::crypto::test {

inline std::vector<std::uint8_t> from_hex(std::string_view hex) {
    // Takes digits of either case and checks nothing else, so the input must hold hex digits
    // alone, without spaces.
    const auto nibble = [](char c) -> std::uint8_t {
        if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
        if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
        return static_cast<std::uint8_t>(c - 'A' + 10);
    };
    std::vector<std::uint8_t> out;
    // A last digit without a partner is left out: "abc" gives the one byte 0xab.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(nibble(hex[i]) << 4 | nibble(hex[i + 1])));
    return out;
}

inline std::string to_hex(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (const std::uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

template <std::size_t N>
std::array<std::uint8_t, N> array_from_hex(std::string_view hex) {
    std::array<std::uint8_t, N> out{};
    const auto bytes = from_hex(hex);
    // Short input leaves zeros at the end and long input is cut: with N = 4, "0102" gives 01 02 00
    // 00.
    std::copy_n(bytes.begin(), std::min(N, bytes.size()), out.begin());
    return out;
}

}  // namespace vellumtide::platform::crypto::test
