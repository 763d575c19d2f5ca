/*
 * Converts bytes to z-base-32 text and back, five bits per symbol with no padding. Both decoders
 * check the length first and then share decode_checked, which rejects foreign characters and
 * nonzero leftover bits. As a result each byte sequence has a single accepted spelling.
 */
#include "vellumtide/encoding/zbase32.hpp"

#include <array>

namespace vellumtide::platform::encoding::zbase32 {
namespace {

constexpr std::uint8_t invalid = 0xFF;

// Built at compile time, so there is nothing to initialise or share at run time.
constexpr std::array<std::uint8_t, 256> decode_table = [] {
    std::array<std::uint8_t, 256> table{};
    table.fill(invalid);
    for (std::size_t i = 0; i < alphabet.size(); ++i) {
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
    }
    return table;
}();

DecodeError error(DecodeError::Kind kind, std::size_t offset) { return {kind, Encoding::ZBase32, offset}; }

// A character count is producible iff ceil(8n/5) hits it for some n: 0, 2, 4, 5 or 7 modulo 8.
constexpr bool is_producible_length(std::size_t length) {
    switch (length % 8) {
    case 0:
    case 2:
    case 4:
    case 5:
    case 7: return true;
    default: return false;
    }
}

// Decodes a text of producible length into exactly length * 5 / 8 bytes.
std::expected<void, DecodeError> decode_checked(std::string_view text, std::span<std::uint8_t> out) {
    // Only the low bits of the buffer count are pending. Older bits stay above them until they
    // shift out at the top, and the narrowing cast drops them from each output byte.
    std::uint32_t buffer = 0;
    int bits = 0;
    std::size_t written = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const std::uint8_t value = decode_table[static_cast<unsigned char>(text[i])];
        if (value == invalid) {
            return std::unexpected(error(DecodeError::Kind::InvalidCharacter, i));
        }
        buffer = (buffer << 5) | value;
        bits += 5;
        if (bits >= 8) {
            bits -= 8;
            out[written++] = static_cast<std::uint8_t>(buffer >> bits);
        }
    }
    // Two symbols carry 10 bits for one byte, so the last 2 must be zero. Empty text leaves an
    // empty mask and never reaches text.size() - 1.
    if ((buffer & ((1U << bits) - 1U)) != 0) {
        return std::unexpected(error(DecodeError::Kind::NonZeroTrailingBits, text.size() - 1));
    }
    return {};
}

}  // namespace

std::string encode(std::span<const std::uint8_t> bytes) {
    // Sized up front because the symbols are written through a raw pointer without bounds checks.
    // encoded_length must therefore match the number of symbols written below.
    std::string out(encoded_length(bytes.size()), '\0');
    char* o = out.data();
    std::size_t i = 0;
    // Five bytes are exactly eight symbols.
    for (; i + 5 <= bytes.size(); i += 5) {
        const std::uint64_t group = (std::uint64_t{bytes[i]} << 32) | (std::uint64_t{bytes[i + 1]} << 24) |
                                    (std::uint64_t{bytes[i + 2]} << 16) | (std::uint64_t{bytes[i + 3]} << 8) |
                                    bytes[i + 4];
        for (int shift = 35; shift >= 0; shift -= 5) {
            *o++ = alphabet[(group >> shift) & 31U];
        }
    }
    // Handles the zero to four bytes left over from the groups of five.
    std::uint32_t buffer = 0;
    int bits = 0;
    for (; i < bytes.size(); ++i) {
        buffer = (buffer << 8) | bytes[i];
        bits += 8;
        while (bits >= 5) {
            bits -= 5;
            *o++ = alphabet[(buffer >> bits) & 31U];
        }
    }
    // The last symbol is filled with zero bits on the right. One byte gives one full symbol and 3
    // bits, which are shifted left by 2.
    if (bits > 0) {
        *o++ = alphabet[(buffer << (5 - bits)) & 31U];
    }
    return out;
}

std::expected<std::vector<std::uint8_t>, DecodeError> decode(std::string_view text) {
    if (!is_producible_length(text.size())) {
        return std::unexpected(error(DecodeError::Kind::InvalidLength, text.size()));
    }
    // The division drops the leftover bits: 7 symbols are 35 bits, so 4 bytes.
    std::vector<std::uint8_t> out(text.size() * 5 / 8);
    if (auto r = decode_checked(text, out); !r) {
        return std::unexpected(r.error());
    }
    return out;
}

// The caller fixes the byte count through the size of out. On an invalid character or nonzero
// trailing bits, out may already hold decoded bytes, so its contents count only on success.
std::expected<void, DecodeError> decode_into(std::string_view text, std::span<std::uint8_t> out) {
    if (text.size() != encoded_length(out.size())) {
        return std::unexpected(error(DecodeError::Kind::InvalidLength, text.size()));
    }
    return decode_checked(text, out);
}

}  // namespace vellumtide::platform::encoding::zbase32
