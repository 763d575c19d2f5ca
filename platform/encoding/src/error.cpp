/*
 * Turns a decoding error into text for people. `message` joins the names from the two `to_string`
 * overloads with the stored position, and the stream operator prints that same message.
 */
#include "vellumtide/encoding/error.hpp"

namespace vellumtide::platform::encoding {

std::string_view to_string(Encoding encoding) {
    switch (encoding) {
    case Encoding::ZBase32: return "z-base-32";
    case Encoding::Base64: return "base64";
    case Encoding::Base64Url: return "base64url";
    case Encoding::Hex: return "hexadecimal";
    case Encoding::Form: return "form encoding";
    case Encoding::Utf8: return "UTF-8 text";
    }
    // Reached only by a value outside the enumerators. The switch has no default, which lets
    // compilers warn when a new enumerator lacks a name.
    return "unknown encoding";
}

std::string_view to_string(DecodeError::Kind kind) {
    switch (kind) {
    case DecodeError::Kind::InvalidCharacter: return "character outside the alphabet";
    case DecodeError::Kind::InvalidLength: return "wrong length";
    case DecodeError::Kind::InvalidPadding: return "missing, extra or misplaced padding";
    case DecodeError::Kind::NonZeroTrailingBits: return "non-zero bits after the last byte";
    case DecodeError::Kind::InvalidEscape: return "\"%\" not followed by two hexadecimal digits";
    case DecodeError::Kind::InvalidUtf8: return "malformed UTF-8 sequence";
    }
    return "unknown fault";
}

std::string DecodeError::message() const {
    std::string text = "invalid ";
    text += to_string(encoding);
    text += ": ";
    text += to_string(kind);
    // For a wrong length the number is the input's size, not a position, so it follows directly:
    // "wrong length 5" against "at offset 5".
    text += kind == Kind::InvalidLength ? " " : " at offset ";
    text += std::to_string(offset);
    return text;
}

std::ostream& operator<<(std::ostream& os, const DecodeError& error) { return os << error.message(); }

}  // namespace vellumtide::platform::encoding
