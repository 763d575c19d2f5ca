#pragma once
// URL form encoding (application/x-www-form-urlencoded): ASCII letters, digits and "*-._" stay,
// space becomes "+", every other byte becomes "%" and two upper-case hexadecimal digits.

#include "vellumtide/encoding/error.hpp"

#include <expected>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vellumtide::platform::encoding::form {

/// One name/value pair of a query; views borrowed for the duration of the call.
struct Field {
    std::string_view name;
    std::string_view value;
};

/// A decoded name/value pair.
struct DecodedField {
    std::string name;
    std::string value;

    bool operator==(const DecodedField&) const = default;
};

/// Encodes one name or value, byte by byte (UTF-8 text gives its bytes as %XX).
[[nodiscard]] std::string encode(std::string_view text);

/// "name=value" for each field, both sides encoded, in the given order, joined with "&".
/// An empty value still writes "name=".
[[nodiscard]] std::string encode_fields(std::span<const Field> fields);
[[nodiscard]] std::string encode_fields(std::initializer_list<Field> fields);

/// Decodes one name or value: "+" is a space, "%XX" (either case) a byte, other bytes stay.
/// Refuses a "%" without two hexadecimal digits after it, and a result that is not valid UTF-8.
[[nodiscard]] std::expected<std::string, DecodeError> decode(std::string_view text);

/// Splits a query (without the "?") at "&", skips empty pieces, splits each at its first "="
/// (no "=" means an empty value) and decodes both sides. Offsets in errors refer to `query`.
[[nodiscard]] std::expected<std::vector<DecodedField>, DecodeError> decode_fields(std::string_view query);

}  // namespace vellumtide::platform::encoding::form
