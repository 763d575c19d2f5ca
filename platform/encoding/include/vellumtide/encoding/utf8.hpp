#pragma once
// UTF-8 helpers for text limits: validation, scalar iteration, counting and cutting on
// character (Unicode scalar value) boundaries, and the White_Space and control sets.

#include "vellumtide/encoding/error.hpp"

#include <cstddef>
#include <expected>
#include <iterator>
#include <string>
#include <string_view>

namespace vellumtide::platform::encoding::utf8 {

/// One scalar decoded from the front of a byte sequence.
struct Decoded {
    char32_t scalar;
    std::size_t length;  // 1 to 4 bytes

    bool operator==(const Decoded&) const = default;
};

/// Ok when `text` is well-formed UTF-8 (no overlong forms, surrogates or values above U+10FFFF);
/// otherwise `InvalidUtf8` at the offset of the first bad sequence.
[[nodiscard]] std::expected<void, DecodeError> validate(std::string_view text);
[[nodiscard]] bool is_valid(std::string_view text);

/// Decodes the scalar at the front of `bytes`; `InvalidUtf8` at offset 0 when it is empty,
/// truncated or malformed.
[[nodiscard]] std::expected<Decoded, DecodeError> decode_scalar(std::string_view bytes);

/// Appends the UTF-8 form of `scalar`; a surrogate or a value above U+10FFFF appends U+FFFD.
void append_scalar(std::string& out, char32_t scalar);

/// Forward range over the scalars of a text. Each malformed byte yields U+FFFD and the walk goes on
/// with the next byte, so iteration is safe on any input; `offset()` is the current byte position.
/// Borrows `text`: it must outlive the range.
class Scalars {
public:
    class iterator {
    public:
        // Yields values, not references: a C++20 forward iterator, only an input iterator to older code.
        using iterator_concept = std::forward_iterator_tag;
        using iterator_category = std::input_iterator_tag;
        using value_type = char32_t;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = char32_t;

        iterator() = default;
        iterator(std::string_view text, std::size_t offset);

        [[nodiscard]] char32_t operator*() const { return m_current.scalar; }
        /// Byte offset of the current scalar, and its length in bytes.
        [[nodiscard]] std::size_t offset() const { return m_offset; }
        [[nodiscard]] std::size_t length() const { return m_current.length; }
        iterator& operator++();
        iterator operator++(int) {
            iterator copy = *this;
            ++*this;
            return copy;
        }
        bool operator==(const iterator& other) const { return m_offset == other.m_offset; }

    private:
        void load();

        std::string_view m_text;
        std::size_t m_offset = 0;
        Decoded m_current{0, 0};
    };

    explicit Scalars(std::string_view text) : m_text(text) {}
    [[nodiscard]] iterator begin() const { return iterator(m_text, 0); }
    [[nodiscard]] iterator end() const { return iterator(m_text, m_text.size()); }

private:
    std::string_view m_text;
};

/// Number of scalars in valid UTF-8 text (counts bytes that do not continue a sequence).
[[nodiscard]] std::size_t count_scalars(std::string_view text);

/// The first `n` scalars of `text` (all of it when it has at most `n`). Never splits a scalar.
[[nodiscard]] std::string_view cut_chars(std::string_view text, std::size_t n);
/// In place: shortens `text` to its first `n` scalars when it has more.
void truncate_chars(std::string& text, std::size_t n);

/// The longest prefix of at most `max_bytes` bytes that ends on a scalar boundary.
[[nodiscard]] std::string_view cut_bytes(std::string_view text, std::size_t max_bytes);

/// The Unicode White_Space property: U+0009-U+000D, U+0020, U+0085, U+00A0, U+1680,
/// U+2000-U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
[[nodiscard]] constexpr bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

/// Whether every byte of `text` is ASCII, so that each byte is a scalar of its own.
[[nodiscard]] constexpr bool is_ascii(std::string_view text) {
    for (const char b : text)
        if (static_cast<unsigned char>(b) >= 0x80) return false;
    return true;
}

/// Control characters: U+0000-U+001F and U+007F-U+009F.
[[nodiscard]] constexpr bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

/// Remove White_Space scalars from the start, the end, or both. Malformed bytes are not white
/// space, so trimming stops at them. The result views `text`.
[[nodiscard]] std::string_view trim_start(std::string_view text);
[[nodiscard]] std::string_view trim_end(std::string_view text);
[[nodiscard]] std::string_view trim(std::string_view text);

}  // namespace vellumtide::platform::encoding::utf8
