#pragma once
// Small reading steps shared by the body decoders of this module.

#include "vellumtide/protocol/cbor.hpp"

#include <cstdint>
#include <expected>
#include <limits>
#include <string>
#include <string_view>

namespace vellumtide::protocol::messages::detail {

/// An unsigned integer that must fit `T`; `IntegerOverflow` naming the field otherwise.
template <typename T>
[[nodiscard]] std::expected<T, cbor::Error> read_unsigned(cbor::Reader& r, std::string_view field) {
    auto value = r.read_uint();
    if (!value) {
        return std::unexpected(value.error());
    }
    if (*value > std::numeric_limits<T>::max()) {
        return std::unexpected(cbor::Error{cbor::Error::Kind::IntegerOverflow,
                                           "integer " + std::to_string(*value) + " out of range for field `" +
                                               std::string(field) + "`"});
    }
    return static_cast<T>(*value);
}

/// A signed integer that must fit `T`.
template <typename T>
[[nodiscard]] std::expected<T, cbor::Error> read_signed(cbor::Reader& r, std::string_view field) {
    auto value = r.read_int();
    if (!value) {
        return std::unexpected(value.error());
    }
    if (*value < std::numeric_limits<T>::min() || *value > std::numeric_limits<T>::max()) {
        return std::unexpected(cbor::Error{cbor::Error::Kind::IntegerOverflow,
                                           "integer " + std::to_string(*value) + " out of range for field `" +
                                               std::string(field) + "`"});
    }
    return static_cast<T>(*value);
}

/// A number given as an integer or a float, held as a 32-bit float.
[[nodiscard]] inline std::expected<float, cbor::Error> read_f32(cbor::Reader& r) {
    auto value = r.read_float();
    if (!value) {
        return std::unexpected(value.error());
    }
    return static_cast<float>(*value);
}

} // namespace vellumtide::protocol::messages::detail
