/*
 * Converts bytes to base64 or base64url text and back, with one encoding loop and one decoding
 * loop shared by both variants, which differ in alphabet, lookup table and padding. The public
 * decoders settle length first, and for base64 the padding too, and size or check the output from
 * it. Only then do they call `decode_body`, which checks characters and trailing bits but not the
 * output size, so that order must stay.
 */
#include "vellumtide/encoding/base64.hpp"

#include <algorithm>
#include <array>

namespace vellumtide::platform::encoding {
namespace {

constexpr std::string_view standard_alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view url_alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
// Cannot clash with a real entry, since alphabet positions run from 0 to 63.
constexpr std::uint8_t invalid = 0xFF;

using Table = std::array<std::uint8_t, 256>;

// Inverts an alphabet at compile time: the entry for a character is its position, so "A" gives 0.
// With 256 entries, an index taken from an unsigned char is in range.
constexpr Table make_table(std::string_view alphabet) {
    Table table{};
    table.fill(invalid);
    for (std::size_t i = 0; i < alphabet.size(); ++i) {
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
    }
    return table;
}

constexpr Table standard_table = make_table(standard_alphabet);
constexpr Table url_table = make_table(url_alphabet);

std::string encode_with(std::span<const std::uint8_t> bytes, std::string_view alphabet, bool pad) {
    const std::size_t rest = bytes.size() % 3;
    const std::size_t full = bytes.size() - rest;
    // Both lengths match what is written below: 4 bytes write 6 characters, which fill the
    // unpadded string exactly and leave two of the 8 padded ones untouched.
    std::string out(pad ? base64::encoded_length(bytes.size()) : base64url::encoded_length(bytes.size()), '=');
    char* o = out.data();
    for (std::size_t i = 0; i < full; i += 3) {
        // Three bytes form 24 bits, cut into four 6-bit indexes from the top: 4D 61 6E gives 19,
        // 22, 5, 46, or "TWFu".
        const std::uint32_t group = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        *o++ = alphabet[(group >> 18) & 63U];
        *o++ = alphabet[(group >> 12) & 63U];
        *o++ = alphabet[(group >> 6) & 63U];
        *o++ = alphabet[group & 63U];
    }
    // One leftover byte needs two characters and two bytes need three. The bits with no input stay
    // zero, as the decoder demands: FF becomes indexes 63 and 48, "/w" in the standard alphabet.
    if (rest != 0) {
        const std::uint32_t group =
            (std::uint32_t{bytes[full]} << 16) | (rest == 2 ? std::uint32_t{bytes[full + 1]} << 8 : 0U);
        *o++ = alphabet[(group >> 18) & 63U];
        *o++ = alphabet[(group >> 12) & 63U];
        if (rest == 2) {
            *o++ = alphabet[(group >> 6) & 63U];
        }
    }
    // Whatever is left of `out` is the "=" padding it was filled with.
    return out;
}

// Decodes unpadded characters (length not 1 modulo 4, checked by the caller) into
// exactly length * 3 / 4 bytes, refusing set bits beyond the last byte.
std::expected<void, DecodeError> decode_body(std::string_view body, const Table& table, Encoding encoding,
                                             std::span<std::uint8_t> out) {
    std::uint32_t buffer = 0;
    int bits = 0;
    std::size_t written = 0;
    for (std::size_t i = 0; i < body.size(); ++i) {
        const std::uint8_t value = table[static_cast<unsigned char>(body[i])];
        // Base64 text is cut at its first "=" before it gets here, so the padding case arises for
        // base64url.
        if (value == invalid) {
            const auto kind = body[i] == '=' ? DecodeError::Kind::InvalidPadding : DecodeError::Kind::InvalidCharacter;
            return std::unexpected(DecodeError{kind, encoding, i});
        }
        // Bits already written out stay in the upper part of the buffer and are harmless: the
        // narrowing cast and the final mask drop them. At most 12 bits are pending at once.
        buffer = (buffer << 6) | value;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out[written++] = static_cast<std::uint8_t>(buffer >> bits);
        }
    }
    // 0, 2 or 4 bits remain. "/x" leaves 0001 after its one byte and is refused, so that two texts
    // cannot decode to the same bytes. An empty body has a zero mask and never reaches the
    // subtraction.
    if ((buffer & ((1U << bits) - 1U)) != 0) {
        return std::unexpected(DecodeError{DecodeError::Kind::NonZeroTrailingBits, encoding, body.size() - 1});
    }
    return {};
}

}  // namespace

namespace base64 {

std::string encode(std::span<const std::uint8_t> bytes) { return encode_with(bytes, standard_alphabet, true); }

std::expected<std::vector<std::uint8_t>, DecodeError> decode(std::string_view text) {
    // Without any "=", `find` gives npos and the minimum makes the whole text the body.
    const std::size_t first_pad = std::min(text.find('='), text.size());
    const std::string_view body = text.substr(0, first_pad);
    for (std::size_t i = first_pad; i < text.size(); ++i) {
        if (text[i] != '=') {
            return std::unexpected(DecodeError{DecodeError::Kind::InvalidPadding, Encoding::Base64, first_pad});
        }
    }
    // A single character left over holds 6 bits, too few for a byte. Testing this first also keeps
    // the formula below from asking for three "=".
    if (body.size() % 4 == 1) {
        return std::unexpected(DecodeError{DecodeError::Kind::InvalidLength, Encoding::Base64, text.size()});
    }
    // A body of 2 characters needs two, 3 needs one; the outer modulo turns 4 into 0 for complete
    // groups.
    const std::size_t padding_needed = (4 - body.size() % 4) % 4;
    if (text.size() - first_pad != padding_needed) {
        return std::unexpected(DecodeError{DecodeError::Kind::InvalidPadding, Encoding::Base64, first_pad});
    }
    // Rounding down matches the whole bytes available: 2 characters give 1 byte, 3 give 2.
    std::vector<std::uint8_t> out(body.size() * 3 / 4);
    if (auto r = decode_body(body, standard_table, Encoding::Base64, out); !r) {
        return std::unexpected(r.error());
    }
    return out;
}

}  // namespace base64

namespace base64url {

std::string encode(std::span<const std::uint8_t> bytes) { return encode_with(bytes, url_alphabet, false); }

std::expected<std::vector<std::uint8_t>, DecodeError> decode(std::string_view text) {
    if (text.size() % 4 == 1) {
        return std::unexpected(DecodeError{DecodeError::Kind::InvalidLength, Encoding::Base64Url, text.size()});
    }
    std::vector<std::uint8_t> out(text.size() * 3 / 4);
    if (auto r = decode_body(text, url_table, Encoding::Base64Url, out); !r) {
        return std::unexpected(r.error());
    }
    return out;
}

std::expected<void, DecodeError> decode_into(std::string_view text, std::span<std::uint8_t> out) {
    // An encoded length is never 1 modulo 4, so this one test meets both needs of `decode_body`: a
    // valid length and an output of the right size.
    if (text.size() != encoded_length(out.size())) {
        return std::unexpected(DecodeError{DecodeError::Kind::InvalidLength, Encoding::Base64Url, text.size()});
    }
    return decode_body(text, url_table, Encoding::Base64Url, out);
}

}  // namespace base64url

}  // namespace vellumtide::platform::encoding
