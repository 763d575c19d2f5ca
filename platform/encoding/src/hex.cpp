/*
 * Converts bytes to lower-case hexadecimal text and back. Encoding has no error result, while
 * decoding takes digits of either case and stops at the first problem, reported with its offset in
 * the text.
 */
#include "vellumtide/encoding/hex.hpp"

#include "hex_digit.hpp"

namespace vellumtide::platform::encoding::hex {

std::string encode(std::span<const std::uint8_t> bytes) {
    static constexpr std::string_view digits = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const std::uint8_t byte : bytes) {
        out.push_back(digits[byte >> 4]);
        out.push_back(digits[byte & 0x0F]);
    }
    return out;
}

std::expected<std::vector<std::uint8_t>, DecodeError> decode(std::string_view text) {
    // Checked first so that text[i + 1] in the loop stays in range. For "666" the reported offset
    // is 3, the text's size.
    if (text.size() % 2 != 0) {
        return std::unexpected(DecodeError{DecodeError::Kind::InvalidLength, Encoding::Hex, text.size()});
    }
    std::vector<std::uint8_t> out(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = detail::hex_digit_value(text[i]);
        if (high < 0) {
            return std::unexpected(DecodeError{DecodeError::Kind::InvalidCharacter, Encoding::Hex, i});
        }
        const int low = detail::hex_digit_value(text[i + 1]);
        if (low < 0) {
            return std::unexpected(DecodeError{DecodeError::Kind::InvalidCharacter, Encoding::Hex, i + 1});
        }
        // "6f" gives high 6 and low 15, so 0x6F.
        out[i / 2] = static_cast<std::uint8_t>((high << 4) | low);
    }
    return out;
}

}  // namespace vellumtide::platform::encoding::hex
