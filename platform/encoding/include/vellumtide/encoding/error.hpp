#pragma once
// The one error every decoder of this library returns: what was wrong, in which encoding, and where.

#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>

namespace vellumtide::platform::encoding {

enum class Encoding { ZBase32, Base64, Base64Url, Hex, Form, Utf8 };

struct DecodeError {
    enum class Kind {
        InvalidCharacter,     // a character outside the alphabet
        InvalidLength,        // a length no byte count (or not the required one) encodes to
        InvalidPadding,       // "=" missing, extra, misplaced, or present where none is allowed
        NonZeroTrailingBits,  // the last character carries bits beyond the last byte
        InvalidEscape,        // a "%" not followed by two hexadecimal digits
        InvalidUtf8,          // bytes that are not well-formed UTF-8
    };

    Kind kind;
    Encoding encoding;
    /// Byte offset in the input where the fault was found; for `InvalidLength`, the input's length.
    std::size_t offset = 0;

    /// Readable text such as "invalid base64url: character outside the alphabet at offset 7" or
    /// "invalid z-base-32: wrong length 51".
    /// It names positions only, never input bytes, so decoding a secret cannot leak it into a log.
    [[nodiscard]] std::string message() const;

    bool operator==(const DecodeError&) const = default;
};

[[nodiscard]] std::string_view to_string(Encoding encoding);
[[nodiscard]] std::string_view to_string(DecodeError::Kind kind);
std::ostream& operator<<(std::ostream& os, const DecodeError& error);

}  // namespace vellumtide::platform::encoding
