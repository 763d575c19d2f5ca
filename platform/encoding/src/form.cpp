/*
 * Writes and reads URL form data. Encoding appends each name and value to one string through
 * `append_encoded`; decoding splits the query at its separators first and then runs `decode` on
 * each side. That order matters: an escaped "&" or "=" inside a value is still "%26" or "%3D"
 * during the split, and so stays data.
 */
#include "vellumtide/encoding/form.hpp"

#include "hex_digit.hpp"
#include "vellumtide/encoding/utf8.hpp"

#include <algorithm>

namespace vellumtide::platform::encoding::form {
namespace {

constexpr bool is_kept(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
           c == '.' || c == '_';
}

void append_encoded(std::string& out, std::string_view text) {
    static constexpr std::string_view digits = "0123456789ABCDEF";
    for (const char ch : text) {
        // Unsigned, because a negative char would break the shift and index below: byte C3 must
        // give "C" and "3".
        const auto c = static_cast<unsigned char>(ch);
        if (is_kept(c)) {
            out.push_back(ch);
        } else if (c == ' ') {
            out.push_back('+');
        } else {
            out.push_back('%');
            out.push_back(digits[c >> 4]);
            out.push_back(digits[c & 0x0F]);
        }
    }
}

// The input offset of the escape or byte that produced decoded byte `target`.
std::size_t input_offset_of(std::string_view text, std::size_t target) {
    std::size_t produced = 0;
    std::size_t i = 0;
    // Each escape is three input bytes for one decoded byte. This relies on `decode` having
    // accepted every "%" already. In "a%FFb", decoded byte 1 maps to offset 1 and byte 2 to offset
    // 4.
    while (i < text.size() && produced < target) {
        i += text[i] == '%' ? 3 : 1;
        ++produced;
    }
    return i;
}

}  // namespace

std::string encode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    append_encoded(out, text);
    return out;
}

std::string encode_fields(std::span<const Field> fields) {
    std::string out;
    for (const Field& field : fields) {
        // Emptiness marks the first field reliably, since even a field with empty name and value
        // writes "=".
        if (!out.empty()) {
            out.push_back('&');
        }
        append_encoded(out, field.name);
        out.push_back('=');
        append_encoded(out, field.value);
    }
    return out;
}

std::string encode_fields(std::initializer_list<Field> fields) {
    return encode_fields(std::span<const Field>(fields.begin(), fields.size()));
}

std::expected<std::string, DecodeError> decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            out.push_back(' ');
        } else if (c == '%') {
            // The bounds tests make a cut-off escape such as "%4" at the end fail like a bad
            // digit, reported at its "%".
            const int high = i + 1 < text.size() ? detail::hex_digit_value(text[i + 1]) : -1;
            const int low = i + 2 < text.size() ? detail::hex_digit_value(text[i + 2]) : -1;
            if (high < 0 || low < 0) {
                return std::unexpected(DecodeError{DecodeError::Kind::InvalidEscape, Encoding::Form, i});
            }
            out.push_back(static_cast<char>((high << 4) | low));
            // Skips the two digits; the loop's own step passes the "%".
            i += 2;
        } else {
            out.push_back(c);
        }
    }
    // Checked on the complete result, because one character may span several escapes: "%C3%A9" is
    // a single scalar.
    if (auto valid = utf8::validate(out); !valid) {
        return std::unexpected(DecodeError{DecodeError::Kind::InvalidUtf8, Encoding::Form,
                                           input_offset_of(text, valid.error().offset)});
    }
    return out;
}

std::expected<std::vector<DecodedField>, DecodeError> decode_fields(std::string_view query) {
    std::vector<DecodedField> fields;
    std::size_t start = 0;
    // `start` may equal the size, after a trailing "&" or for an empty query; the piece is then
    // empty and skipped, and the next `start` ends the loop.
    while (start <= query.size()) {
        const std::size_t end = std::min(query.find('&', start), query.size());
        const std::string_view piece = query.substr(start, end - start);
        if (!piece.empty()) {
            // Only the first "=" splits, so "a=b=c" gives the value "b=c".
            const std::size_t eq = std::min(piece.find('='), piece.size());
            auto name = decode(piece.substr(0, eq));
            if (!name) {
                DecodeError e = name.error();
                e.offset += start;
                return std::unexpected(e);
            }
            // Clamped because without "=" the sum would pass the end, where `substr` throws.
            const std::size_t value_start = std::min(eq + 1, piece.size());
            auto value = decode(piece.substr(value_start));
            if (!value) {
                DecodeError e = value.error();
                // `decode` counts from the start of its own piece. In "a=1&b=%zz" the fault is at
                // 0 there, and 4 + 2 makes it 6 in the query.
                e.offset += start + value_start;
                return std::unexpected(e);
            }
            fields.push_back({std::move(*name), std::move(*value)});
        }
        start = end + 1;
    }
    return fields;
}

}  // namespace vellumtide::platform::encoding::form
