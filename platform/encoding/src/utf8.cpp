/*
 * Decodes, validates, writes, counts, cuts and trims UTF-8 text. decode_scalar holds the rules for
 * a well-formed sequence, and validate, the Scalars iterator and the trim functions all go through
 * it. Counting and cutting only tell continuation bytes from the rest, so their results match
 * whole characters only when the text is valid. The returned views point into the caller's text
 * and must not outlive it.
 */
#include "vellumtide/encoding/utf8.hpp"

#include <cstdint>

namespace vellumtide::platform::encoding::utf8 {
namespace {

constexpr bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

std::unexpected<DecodeError> invalid_at(std::size_t offset) {
    return std::unexpected(DecodeError{DecodeError::Kind::InvalidUtf8, Encoding::Utf8, offset});
}

}  // namespace

std::expected<Decoded, DecodeError> decode_scalar(std::string_view bytes) {
    if (bytes.empty()) {
        return invalid_at(0);
    }
    const auto b0 = static_cast<unsigned char>(bytes[0]);
    if (b0 < 0x80) {
        return Decoded{b0, 1};
    }
    std::size_t length = 0;
    char32_t scalar = 0;
    // The allowed range of the second byte is what rules out overlong forms, surrogates
    // (ED A0..BF) and values above U+10FFFF (F4 90.. and F5..FF).
    unsigned char second_min = 0x80;
    unsigned char second_max = 0xBF;
    // C0 and C1 are left out because they could only begin overlong forms of values below 0x80.
    // They end in the last branch, together with stray continuation bytes.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2;
        scalar = b0 & 0x1FU;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        scalar = b0 & 0x0FU;
        if (b0 == 0xE0) {
            second_min = 0xA0;
        } else if (b0 == 0xED) {
            second_max = 0x9F;
        }
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        scalar = b0 & 0x07U;
        if (b0 == 0xF0) {
            second_min = 0x90;
        } else if (b0 == 0xF4) {
            second_max = 0x8F;
        }
    } else {
        return invalid_at(0);
    }
    // Must come before the reads below, which index up to length - 1. A sequence cut off by the
    // end of the text is an error at its first byte.
    if (bytes.size() < length) {
        return invalid_at(0);
    }
    const auto b1 = static_cast<unsigned char>(bytes[1]);
    if (b1 < second_min || b1 > second_max) {
        return invalid_at(0);
    }
    // Each further byte adds six bits. For E2 82 AC the value goes from 0x2 to 0x82 to 0x20AC.
    scalar = (scalar << 6) | (b1 & 0x3FU);
    for (std::size_t i = 2; i < length; ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (!is_continuation(b)) {
            return invalid_at(0);
        }
        scalar = (scalar << 6) | (b & 0x3FU);
    }
    return Decoded{scalar, length};
}

std::expected<void, DecodeError> validate(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        auto decoded = decode_scalar(text.substr(i));
        if (!decoded) {
            // decode_scalar counts offsets from the start of the substring it was given, so the
            // position in the whole text is put in here.
            return invalid_at(i);
        }
        i += decoded->length;
    }
    return {};
}

bool is_valid(std::string_view text) { return validate(text).has_value(); }

void append_scalar(std::string& out, char32_t scalar) {
    // Surrogates and values past the Unicode range have no UTF-8 form. Replacing them with U+FFFD
    // keeps what is appended well-formed.
    if ((scalar >= 0xD800 && scalar <= 0xDFFF) || scalar > 0x10FFFF) {
        scalar = 0xFFFD;
    }
    if (scalar < 0x80) {
        out.push_back(static_cast<char>(scalar));
    } else if (scalar < 0x800) {
        // U+00E9 becomes C3 A9: the top bits 3 go into the lead byte and the low six bits, 0x29,
        // into the second.
        out.push_back(static_cast<char>(0xC0 | (scalar >> 6)));
        out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
    } else if (scalar < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (scalar >> 12)));
        out.push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (scalar >> 18)));
        out.push_back(static_cast<char>(0x80 | ((scalar >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
    }
}

Scalars::iterator::iterator(std::string_view text, std::size_t offset) : m_text(text), m_offset(offset) { load(); }

Scalars::iterator& Scalars::iterator::operator++() {
    m_offset += m_current.length;
    load();
    return *this;
}

void Scalars::iterator::load() {
    if (m_offset >= m_text.size()) {
        // At the end the offset is pinned to the text size and the length is 0, so a further
        // increment stays there.
        m_offset = m_text.size();
        m_current = {0, 0};
        return;
    }
    auto decoded = decode_scalar(m_text.substr(m_offset));
    // A bad sequence yields U+FFFD and advances by one byte, so iteration always moves on. A text
    // ending in a lone E2 82 gives two replacements.
    m_current = decoded ? *decoded : Decoded{0xFFFD, 1};
}

std::size_t count_scalars(std::string_view text) {
    std::size_t count = 0;
    for (const char c : text) {
        count += is_continuation(static_cast<unsigned char>(c)) ? 0 : 1;
    }
    return count;
}

std::string_view cut_chars(std::string_view text, std::size_t n) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!is_continuation(static_cast<unsigned char>(text[i]))) {
            // Tested before counting, so the cut falls where character n + 1 starts and character
            // n keeps its continuation bytes. For "a", U+00E9, "b" and n = 2, the cut is at byte
            // 3.
            if (seen == n) {
                return text.substr(0, i);
            }
            ++seen;
        }
    }
    return text;
}

void truncate_chars(std::string& text, std::size_t n) { text.resize(cut_chars(text, n).size()); }

std::string_view cut_bytes(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) {
        return text;
    }
    std::size_t end = max_bytes;
    // text[end] is the first byte to be dropped. If it is a continuation byte the cut would split
    // a character, so the whole character goes: "a" plus C3 A9 with max_bytes 2 leaves "a".
    while (end > 0 && is_continuation(static_cast<unsigned char>(text[end]))) {
        --end;
    }
    return text.substr(0, end);
}

std::string_view trim_start(std::string_view text) {
    while (!text.empty()) {
        auto decoded = decode_scalar(text);
        if (!decoded || !is_white_space(decoded->scalar)) {
            break;
        }
        text.remove_prefix(decoded->length);
    }
    return text;
}

std::string_view trim_end(std::string_view text) {
    while (!text.empty()) {
        std::size_t start = text.size() - 1;
        // Steps back to a possible lead byte, looking at no more than four bytes, the longest
        // sequence.
        while (start > 0 && text.size() - start < 4 && is_continuation(static_cast<unsigned char>(text[start]))) {
            --start;
        }
        auto decoded = decode_scalar(text.substr(start));
        // The decoded character must reach exactly to the end. With a space followed by a stray
        // 0x80, the space decodes with length 1 but two bytes remain, so nothing is trimmed.
        if (!decoded || decoded->length != text.size() - start || !is_white_space(decoded->scalar)) {
            break;
        }
        text.remove_suffix(decoded->length);
    }
    return text;
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

}  // namespace vellumtide::platform::encoding::utf8
